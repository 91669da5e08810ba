/*
 * Shows the panel's side of a picture send: every failure gets the same Retry/Cancel box, a
 * modeless progress dialog owned by this object follows the blocks, and all queued messages run
 * between blocks. OpenProgress must come before SetProgress can move anything; CloseProgress,
 * which the destructor also runs, ends the window.
 */
#include "PanelSendUi.h"

#include "resource.h"

CPanelSendUi::CPanelSendUi(CWnd* panel) : panel(panel) {}

CPanelSendUi::~CPanelSendUi() { CloseProgress(); }

BOOL CPanelSendUi::RetryCommError(ImageSendFailure, int) {
  return AfxMessageBox(IDS_COMM_ERROR, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

void CPanelSendUi::ShowNotSupported() { AfxMessageBox(IDS_NOT_SUPPORTED, MB_OK | MB_ICONHAND); }

void CPanelSendUi::OpenProgress(LPCSTR path) {
  // Opening again replaces any earlier window instead of leaving it behind.
  CloseProgress();
  dialog = std::make_unique<CSendProgressDlg>(panel);
  dialog->path = path;
  if (!dialog->Create(IDD_SEND_PROGRESS, panel)) {
    dialog.reset();  // the picture still goes, without a window
    return;
  }
  dialog->CenterWindow();
  dialog->ShowWindow(SW_SHOW);
  // Drawn before the work begins, which takes no input until the first block is through.
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

void CPanelSendUi::SetProgress(int position, DWORD, DWORD) {
  if (dialog) dialog->progress.SetPos(position);
}

void CPanelSendUi::DispatchPending() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

void CPanelSendUi::CloseProgress() {
  if (!dialog) return;
  // The window may already be gone; the object is freed either way.
  if (dialog->m_hWnd) dialog->DestroyWindow();
  dialog.reset();
}
