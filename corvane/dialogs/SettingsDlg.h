// The settings dialog: the projector's COM port and the shortcut that brings the panel up.
#pragma once

#include "afx/afxwin.h"

class CSettingsDlg : public CDialog {
  DECLARE_MESSAGE_MAP()

 public:
  explicit CSettingsDlg(CWnd* parent = nullptr);

  CComboBox shortcutList;  // 1003: the texts of the shortcut table, in its order
  CComboBox portList;      // 1002: "COMn" with n as item data, for the ports present

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  // No title bar: the dialog is dragged by any point that is not on a control.
  LRESULT OnNcHitTest(CPoint point);
};
