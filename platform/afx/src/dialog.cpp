// CDialog, the control classes, dialog data exchange and message boxes.
#include "afx/afxwin.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

namespace afx::detail {
void BeginCreate(CWnd* wnd, HHOOK* previous);
void EndCreate(HHOOK previous);
}  // namespace afx::detail

namespace {

// The dialog procedure under every CDialog: WM_INITDIALOG goes to OnInitDialog; everything
// else has already been through the object's message table.
INT_PTR CALLBACK AfxDlgProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  // Every message except WM_INITDIALOG gets FALSE, which tells the dialog manager to do its
  // default handling.
  if (msg != WM_INITDIALOG) return FALSE;
  // The creation hook has attached the object by now; a window with no permanent object, or one
  // that is not a CDialog, gives a null pointer here.
  auto* dlg = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hwnd));
  // TRUE without an object lets the system give focus to the first control, as the default
  // OnInitDialog also asks.
  return dlg ? dlg->OnInitDialog() : TRUE;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT template_id, CWnd* parent) : m_nIDTemplate(template_id), m_pParentWnd(parent) {}
CDialog::~CDialog() = default;

// The owner is the given parent if there is one. Otherwise it is the main window's last active
// popup, so the dialog sits above whatever popup is in front. It is null when there is no main
// window or this dialog is the main window.
HWND CDialog::OwnerForDialog() const {
  if (m_pParentWnd) return m_pParentWnd->m_hWnd;
  CWnd* main = AfxGetMainWnd();
  if (!main || !main->m_hWnd || main == this) return nullptr;
  return ::GetLastActivePopup(main->m_hWnd);
}

INT_PTR CDialog::DoModal() {
  const ui::res::DialogTemplate* t = ui::res::FindDialog(m_nIDTemplate);
  // -1 means nothing was shown: the template id is unknown or the object already has a window.
  // Otherwise the result is the value passed to EndDialog, such as IDOK or IDCANCEL from the
  // handlers below.
  if (!t || m_hWnd) return -1;
  HHOOK previous;
  afx::detail::BeginCreate(this, &previous);
  // The hook attaches the object to the dialog window as it is created; the controls that
  // follow are made after the hook has let go of the object.
  INT_PTR r = ::DialogBoxIndirectParamA(AfxGetInstanceHandle(), t, OwnerForDialog(), AfxDlgProc,
                                        reinterpret_cast<LPARAM>(this));
  // This runs whether or not the dialog box came up, and hands back the value BeginCreate stored
  // in previous.
  afx::detail::EndCreate(previous);
  return r;
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  m_nIDTemplate = template_id;
  // A null parent keeps any parent given to the constructor.
  if (parent) m_pParentWnd = parent;
  const ui::res::DialogTemplate* t = ui::res::FindDialog(template_id);
  // Unlike DoModal, this returns at once; keyboard navigation for the modeless window comes
  // through PreTranslateMessage.
  if (!t || m_hWnd) return FALSE;
  HHOOK previous;
  afx::detail::BeginCreate(this, &previous);
  HWND h = ::CreateDialogIndirectParamA(AfxGetInstanceHandle(), t, OwnerForDialog(), AfxDlgProc,
                                        reinterpret_cast<LPARAM>(this));
  afx::detail::EndCreate(previous);
  return h != nullptr;
}

BOOL CDialog::OnInitDialog() {
  // Fills the controls from the member variables before the dialog shows.
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // If a control is missing or a value fails to parse, the dialog stays open and members before
  // the failure may already be updated.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // A modeless dialog's keyboard navigation; a modal one's loop does this itself.
  if (!m_hWnd || !msg || msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) return FALSE;
  // IsChild also accepts descendants, so keys aimed at controls inside nested child windows are
  // handled too.
  if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)) return FALSE;
  return ::IsDialogMessageA(m_hWnd, msg);
}

// ---- data exchange -----------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int id) {
  HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
  // A missing control marks the whole exchange as failed, which UpdateData reports as FALSE.
  if (!h) m_bFailed = TRUE;
  return h;
}

void AFXAPI DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // A control that is already attached is left alone, so repeated UpdateData calls never subclass
  // it twice.
  if (control.m_hWnd) return;
  if (HWND h = dx->PrepareCtrl(id)) control.SubclassWindow(h);
}

void AFXAPI DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    CWnd::FromHandle(h)->GetWindowText(value);
  } else {
    ::SetWindowTextA(h, value);
  }
}

void AFXAPI DDX_Text(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    BOOL ok = FALSE;
    // Reads a signed number: "-12" gives -12, while "abc" or an empty field sets ok to FALSE,
    // leaves the member unchanged and fails the exchange.
    int v = static_cast<int>(::GetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, &ok, TRUE));
    if (ok) value = v;
    else dx->m_bFailed = TRUE;
  } else {
    ::SetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, static_cast<UINT>(value), TRUE);
  }
}

BOOL CWnd::UpdateData(BOOL save) {
  // TRUE reads the controls into the members and FALSE writes the members into the controls; each
  // DDX_ call picks its direction from dx.
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return !dx.m_bFailed;
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND h = ::GetDlgItem(m_hWnd, id);
  // A missing control yields empty text and a length of 0.
  if (!h) {
    text.Empty();
    return 0;
  }
  CWnd::FromHandle(h)->GetWindowText(text);
  return text.GetLength();
}

// ---- controls -----------------------------------------------------------------------------

void CComboBox::GetLBText(int index, CString& text) const {
  int n = GetLBTextLen(index);
  // An invalid index gives empty text without sending CB_GETLBTEXT.
  if (n == CB_ERR) {
    text.Empty();
    return;
  }
  // GetBuffer(n) leaves room for the terminator the combo box writes, and ReleaseBuffer(n) then
  // sets the length to exactly n.
  char* p = text.GetBuffer(n);
  ::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(p));
  text.ReleaseBuffer(n);
}

void CProgressCtrl::GetRange(int& low, int& high) const {
  // Zeroed so that a failed message reports a range of 0 to 0.
  PBRANGE r{};
  ::SendMessageA(m_hWnd, PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&r));
  low = r.iLow;
  high = r.iHigh;
}

// ---- message boxes ------------------------------------------------------------------------

int AFXAPI AfxMessageBox(LPCSTR text, UINT type, UINT) {
  // When the caller names no icon, OK and OK/Cancel boxes get the exclamation icon and Yes/No
  // boxes get the question icon; other button sets keep no icon.
  if ((type & MB_ICONMASK) == 0) {
    switch (type & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL: type |= MB_ICONEXCLAMATION; break;
      case MB_YESNO:
      case MB_YESNOCANCEL: type |= MB_ICONQUESTION; break;
      default: break;
    }
  }
  CWnd* main = AfxGetMainWnd();
  // The box is owned by the main window's front popup while that window still exists, and has no
  // owner otherwise.
  HWND owner = main && main->m_hWnd && ::IsWindow(main->m_hWnd) ? ::GetLastActivePopup(main->m_hWnd) : nullptr;
  CWinApp* app = AfxGetApp();
  return ::MessageBoxA(owner, text, app ? app->m_pszAppName : nullptr, type);
}

int AFXAPI AfxMessageBox(UINT string_id, UINT type, UINT help_id) {
  CString text;
  // An unknown string id shows nothing and returns 0.
  if (!text.LoadString(string_id)) return 0;
  // A help id of -1 is replaced by the string id.
  return AfxMessageBox(text, type, help_id == static_cast<UINT>(-1) ? string_id : help_id);
}
