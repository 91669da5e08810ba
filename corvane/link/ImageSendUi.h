// What the user sees while a picture is sent: the part of the picture transfer that differs
// between the panel (message boxes, a progress dialog) and projectorctl (its terminal).
#pragma once

#include "win32/types.h"

// What went wrong where the communication error message (116, Retry and Cancel) is shown, and
// why a transfer was aborted.
enum ImageSendFailure {
  IMAGE_FAIL_QUERY,             // "IMAGE?" failed (detail: its result, -1 or -2)
  IMAGE_FAIL_START_REQUEST,     // the "IMAGE" line was not written (detail: the result)
  IMAGE_FAIL_NO_START_BYTE,     // no start byte within 10000 ms of the request
  IMAGE_FAIL_ERROR_REPLY,       // error replies beyond the two automatic repeats
  IMAGE_FAIL_BLOCK_WRITE,       // a block was not written in time (detail: block index)
  IMAGE_FAIL_BLOCK_REFUSED,     // the projector answered a block with NAK (detail: block index)
  IMAGE_FAIL_BLOCK_TIMEOUT,     // no ACK, NAK or CAN within 10000 ms (detail: block index)
  IMAGE_FAIL_PROJECTOR_CANCEL,  // the projector sent CAN (detail: the block waited for); never
                                // shown, only reported by TransferAborted
  IMAGE_FAIL_SPEED_RESET,       // "SPEED 00" refused three times or failed (detail: the result)
  IMAGE_FAIL_INTERRUPTED,       // the user interface's cancel event was set (detail: the block
                                // next to go); never shown, only reported by TransferAborted
};

class CImageSendUi {
 public:
  virtual ~CImageSendUi() = default;

  // The communication error message (116) for `failure`. TRUE: Retry, FALSE: Cancel.
  virtual BOOL RetryCommError(ImageSendFailure failure, int detail) = 0;
  // "Please check if this function is supported on the projector." (144).
  virtual void ShowNotSupported() = 0;

  // The progress window for the picture at `path`: shown and drawn before the work starts.
  virtual void OpenProgress(LPCSTR path) = 0;
  // Block `acknowledged` - 1 of `blocks` was acknowledged; `position` is the progress bar's
  // new position in its range 0 to 100: (index x 100) / blocks, so 0 after the first block
  // and (blocks - 1) x 100 / blocks after the last.
  virtual void SetProgress(int position, DWORD acknowledged, DWORD blocks) = 0;
  // Right after SetProgress: handle every message pending for the thread, so the progress
  // window repaints once per block.
  virtual void DispatchPending() = 0;
  virtual void CloseProgress() = 0;

  // An event that, once set, stops the send at the next point it can: before the transfer
  // nothing more happens; during it the blocks stop with CAN CAN; either way a projector whose
  // speed was raised is brought back to 9600 baud. Waits end early when it is set. The panel
  // has none (a send there ends with the projector or with Cancel in message 116).
  virtual HANDLE CancelEvent() { return nullptr; }

  // A transfer is being aborted with CAN CAN, for `failure` (the one whose message was
  // cancelled, or the projector's CAN). Nothing is shown for it in the panel.
  virtual void TransferAborted(ImageSendFailure failure, int detail) {
    (void)failure;
    (void)detail;
  }
};
