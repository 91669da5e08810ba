// The invisible owner of the tray menu: made for one menu and destroyed after it.
#pragma once

#include "afx/afxwin.h"

class CTrayMenuWnd : public CWnd {
 public:
  // Shows `popup` at the cursor and waits for the choice: the chosen command, or 0 when the
  // menu was dismissed or could not be shown.
  UINT Track(CMenu* popup);
};
