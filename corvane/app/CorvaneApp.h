// The application object: the program's one projector channel, and its whole life from the
// single-instance check to the end of the message loop.
#pragma once

#include "ProjectorComm.h"
#include "afx/afxwin.h"

class CCorvaneApp : public CWinApp {
 public:
  CCorvaneApp();
  // Runs the program: a second start brings the running panel up and ends; the first creates
  // the hidden panel and runs the message loop until the panel posts the quit message.
  // Returns FALSE either way, so the class library ends the process after it.
  BOOL InitInstance() override;

  CProjectorComm comm;
};
