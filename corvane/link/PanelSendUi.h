// What the panel shows while it sends a picture: message boxes 116 and 144, the progress
// window over the panel, and the panel's messages handled after every block.
#pragma once

#include <memory>

#include "ImageSendUi.h"
#include "SendProgressDlg.h"

class CPanelSendUi : public CImageSendUi {
 public:
  // `panel`: the progress window's owner.
  explicit CPanelSendUi(CWnd* panel);
  ~CPanelSendUi() override;
  CPanelSendUi(const CPanelSendUi&) = delete;
  CPanelSendUi& operator=(const CPanelSendUi&) = delete;

  // The same communication error text for every failure; Retry or Cancel.
  BOOL RetryCommError(ImageSendFailure failure, int detail) override;
  void ShowNotSupported() override;
  void OpenProgress(LPCSTR path) override;
  void SetProgress(int position, DWORD acknowledged, DWORD blocks) override;
  void DispatchPending() override;
  void CloseProgress() override;

  // The progress window while it is open, else null.
  CSendProgressDlg* Progress() const { return dialog.get(); }

 private:
  CWnd* panel;
  std::unique_ptr<CSendProgressDlg> dialog;
};
