// The question "Power OFF?" with Yes and No, asked before the projector is switched off.
#pragma once

#include "afx/afxwin.h"

class CPowerOffDlg : public CDialog {
 public:
  // Without a parent the dialog belongs to the program's main window, the panel.
  explicit CPowerOffDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
};
