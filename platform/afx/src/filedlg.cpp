// CFileDialog: the open and save dialogs with the class library's hook and notifications.
#include <cstring>
#include <vector>

#include "afx/afxdlgs.h"

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL open_file_dialog, LPCSTR def_ext, LPCSTR file_name, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : CDialog(0, parent), m_ofn{}, m_bOpenFileDialog(open_file_dialog) {
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hInstance = AfxGetResourceHandle();
  m_ofn.lpstrFile = file_name_;
  m_ofn.nMaxFile = sizeof file_name_;
  m_ofn.lpstrFileTitle = file_title_;
  m_ofn.nMaxFileTitle = sizeof file_title_;
  m_ofn.lpstrDefExt = def_ext;
  m_ofn.Flags = flags | OFN_ENABLEHOOK | OFN_EXPLORER;
  m_ofn.lpfnHook = &CFileDialog::HookProc;
  if (file_name) std::snprintf(file_name_, sizeof file_name_, "%s", file_name);
  if (filter) {
    // "Label|patterns|...||" to zero-separated pairs ended by an empty string.
    filter_ = filter;
    for (char& c : filter_)
      if (c == '|') c = '\0';
    filter_.push_back('\0');
    m_ofn.lpstrFilter = filter_.c_str();
    m_ofn.nFilterIndex = 1;
  }
}

CFileDialog::~CFileDialog() = default;

INT_PTR CFileDialog::DoModal() {
  if (m_hWnd) return -1;
  m_ofn.hwndOwner = OwnerForDialog();
  m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
  m_ofn.Flags |= OFN_ENABLEHOOK | OFN_EXPLORER;
  m_ofn.lpfnHook = &CFileDialog::HookProc;
  BOOL chosen = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
  // The child window went with the dialog; the object let go of it when it was destroyed.
  return chosen ? IDOK : IDCANCEL;
}

UINT_PTR CALLBACK CFileDialog::HookProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  if (msg != WM_INITDIALOG) return FALSE;
  // The child dialog is being made: the object takes it over, and every later message goes
  // through the object's message table first.
  auto* ofn = reinterpret_cast<OPENFILENAMEA*>(lParam);
  auto* dlg = ofn ? reinterpret_cast<CFileDialog*>(ofn->lCustData) : nullptr;
  if (!dlg) return FALSE;
  if (!dlg->m_hWnd) dlg->SubclassWindow(hwnd);
  return dlg->OnInitDialog();
}

BOOL CFileDialog::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  auto* n = reinterpret_cast<const OFNOTIFYA*>(lParam);
  if (!n) return FALSE;
  switch (n->hdr.code) {
    case CDN_INITDONE: OnInitDone(); break;
    case CDN_SELCHANGE: OnFileNameChange(); break;
    case CDN_FOLDERCHANGE: OnFolderChange(); break;
    case CDN_TYPECHANGE: OnTypeChange(); break;
    case CDN_FILEOK: *result = OnFileNameOK() ? 1 : 0; return TRUE;
    default: return FALSE;
  }
  *result = 0;
  return TRUE;
}

void CFileDialog::OnInitDone() {}
void CFileDialog::OnFileNameChange() {}
void CFileDialog::OnFolderChange() {}
void CFileDialog::OnTypeChange() {}
BOOL CFileDialog::OnFileNameOK() { return FALSE; }

namespace {

// A CDM_ text request to the file dialog, grown until the answer fits; empty when it has none.
CString AskDialog(HWND dialog, UINT msg) {
  std::vector<char> buffer(4096);
  for (int tries = 0; tries < 4; ++tries) {
    LRESULT n = ::SendMessageA(dialog, msg, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    if (n < 0) return CString();
    if (static_cast<size_t>(n) <= buffer.size()) return CString(buffer.data());
    buffer.resize(static_cast<size_t>(n));
  }
  return CString();
}

}  // namespace

CString CFileDialog::GetPathName() const {
  if ((m_ofn.Flags & OFN_EXPLORER) && m_hWnd) return AskDialog(::GetParent(m_hWnd), CDM_GETFILEPATH);
  return CString(m_ofn.lpstrFile);
}

CString CFileDialog::GetFolderPath() const {
  if (!m_hWnd) return CString();
  return AskDialog(::GetParent(m_hWnd), CDM_GETFOLDERPATH);
}

CString CFileDialog::GetFileName() const {
  CString path = GetPathName();
  int slash = path.ReverseFind('/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot < 0 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot < 0 ? name : name.Left(dot);
}
