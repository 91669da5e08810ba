// The class library's common dialogs: CFileDialog over GetOpenFileNameA/GetSaveFileNameA.
#pragma once

#include <string>

#include "afx/afxwin.h"
#include "ui/commdlg.h"

// An Explorer-style open or save dialog with the class library's hook. During DoModal the
// object is attached to the dialog's child window (the hook's dialog, made from the template
// when OFN_ENABLETEMPLATE names one); GetParent() is the file dialog itself. The notifications
// reach the overridables below.
class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)

 public:
  // `filter` is in the class library's form: "Text (*.a;*.b)|*.a;*.b|All|*.*||".
  explicit CFileDialog(BOOL open_file_dialog, LPCSTR def_ext = nullptr, LPCSTR file_name = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr,
                       CWnd* parent = nullptr);
  ~CFileDialog() override;

  // IDOK with the path chosen, IDCANCEL when cancelled or when the dialog could not be shown.
  INT_PTR DoModal() override;

  // While the dialog runs: the selected or typed path (CDM_GETFILEPATH); afterwards the path
  // chosen. The others are parts of it.
  CString GetPathName() const;
  CString GetFileName() const;   // "photo.jpg"
  CString GetFileExt() const;    // "jpg"
  CString GetFileTitle() const;  // "photo"
  CString GetFolderPath() const; // while the dialog runs

  OPENFILENAMEA m_ofn;
  BOOL m_bOpenFileDialog;

 protected:
  // The notification hooks: the dialog is laid out (CDN_INITDONE), the selection changed
  // (CDN_SELCHANGE), the folder changed, the file type changed. They do nothing here.
  virtual void OnInitDone();
  virtual void OnFileNameChange();
  virtual void OnFolderChange();
  virtual void OnTypeChange();
  // CDN_FILEOK: FALSE accepts the path chosen, TRUE keeps the dialog open.
  virtual BOOL OnFileNameOK();
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  static UINT_PTR CALLBACK HookProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  std::string filter_;        // zero-separated pairs, as the dialog takes them
  char file_name_[4096] = {}; // Linux paths reach 4096 bytes
  char file_title_[256] = {};
};
