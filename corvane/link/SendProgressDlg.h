// The small window that shows which picture is being sent and how far the transfer has come.
#pragma once

#include "afx/afxwin.h"

class CSendProgressDlg : public CDialog {
  DECLARE_MESSAGE_MAP()

 public:
  explicit CSendProgressDlg(CWnd* parent = nullptr);

  CProgressCtrl progress;  // control 1007, range 0 to 100
  CString path;            // the picture's path, the text of control 1006

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // The window lives as long as the transfer: Enter, Esc and Alt+F4 do not end it.
  void OnOK() override {}
  void OnCancel() override {}
  void OnPaint();
};
