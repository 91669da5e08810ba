#include "ImageSender.h"

#include "image/dib.h"
#include "image/dib_convert.h"
#include "image/global_block.h"
#include "image/picture_file.h"
#include "image/picture_stream.h"

namespace {

constexpr DWORD kQueryTimeout = 10000;
constexpr DWORD kSpeedTimeout = 10000;
constexpr DWORD kRefusalPause = 1000;
constexpr DWORD kRatePause = 1000;
constexpr int kRefusalsBeforeGivingUp = 3;

struct Speed {
  const char* arg;
  DWORD baud;
};
// Fastest first; the first one the projector accepts is taken.
constexpr Speed kSpeeds[] = {{" 03", CBR_57600}, {" 02", CBR_38400}, {" 01", CBR_19200}, {" 00", CBR_9600}};

// "IMAGE?" until accepted; three refusals show message 144, other failures message 116.
ImageSendResult AskImageSupport(CProjectorComm& comm, CImageSendUi& ui) {
  int refusals = 0;
  for (;;) {
    const int result = comm.SendCommand("IMAGE?", nullptr, nullptr, kQueryTimeout);
    if (result >= 0) return IMAGE_SENT;  // supported: go on
    if (result == COMM_ERR_REFUSED) {
      if (++refusals < kRefusalsBeforeGivingUp) {
        CProjectorComm::Pause(kRefusalPause);
        continue;
      }
      ui.ShowNotSupported();
      return IMAGE_NOT_SUPPORTED;
    }
    if (!ui.RetryCommError(IMAGE_FAIL_QUERY, result)) return IMAGE_QUERY_FAILED;
    refusals = 0;
  }
}

// The loaded, fitted picture as its stream; null with the reason in *result.
BYTE* PrepareStream(LPCSTR path, WORD zoom, DWORD* length, ImageSendResult* result) {
  CDIB dib;
  const int loaded = LoadPictureFile(dib, path);
  if (loaded != DIB_OK) {
    *result = loaded == DIB_ERR_MEMORY ? IMAGE_NO_MEMORY
              : loaded == DIB_ERR_FORMAT ? IMAGE_UNUSABLE
                                         : IMAGE_UNREADABLE;
    return nullptr;
  }
  if (FitDibToProjector(dib) == 0) {
    *result = IMAGE_UNUSABLE;
    return nullptr;
  }
  BYTE* stream = BuildPictureStream(dib, zoom, length);
  if (stream == nullptr) *result = IMAGE_NO_MEMORY;  // the only way a fitted picture fails
  return stream;
}

bool Cancelled(CImageSendUi& ui) {
  const HANDLE cancel = ui.CancelEvent();
  return cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
}

// "SPEED" from the fastest down until one is accepted; the port follows with a pause. Stops
// trying when the user interface cancels (9600 baud then).
DWORD RaiseSpeed(CProjectorComm& comm, CImageSendUi& ui) {
  for (const Speed& speed : kSpeeds) {
    if (Cancelled(ui)) break;
    if (comm.SendCommand("SPEED", speed.arg, nullptr, kSpeedTimeout) < 0) continue;
    comm.SetLineFormat(speed.baud, 8, NOPARITY, ONESTOPBIT);
    CProjectorComm::Pause(kRatePause);
    return speed.baud;
  }
  return CBR_9600;
}

// "SPEED 00" until accepted or the user cancels; TRUE when accepted.
BOOL LowerSpeed(CProjectorComm& comm, CImageSendUi& ui) {
  int refusals = 0;
  for (;;) {
    const int result = comm.SendCommand("SPEED", " 00", nullptr, kSpeedTimeout);
    if (result >= 0) return TRUE;
    if (result == COMM_ERR_REFUSED && ++refusals < kRefusalsBeforeGivingUp) {
      CProjectorComm::Pause(kRefusalPause);
      continue;
    }
    if (!ui.RetryCommError(IMAGE_FAIL_SPEED_RESET, result)) return FALSE;
    refusals = 0;
  }
}

}  // namespace

ImageSendReport SendImageFile(CProjectorComm& comm, LPCSTR path, WORD zoom, CImageSendUi& ui) {
  ImageSendReport report;
  if (path == nullptr || *path == '\0') return report;
  report.result = AskImageSupport(comm, ui);
  if (report.result != IMAGE_SENT) return report;
  if (Cancelled(ui)) {
    report.result = IMAGE_CANCELLED;
    return report;
  }

  ui.OpenProgress(path);
  DWORD length = 0;
  BYTE* stream = PrepareStream(path, zoom, &length, &report.result);
  if (stream != nullptr && Cancelled(ui)) {  // nothing asked of the projector yet
    FreeLockedBlock(stream);
    stream = nullptr;
    report.result = IMAGE_CANCELLED;
  }
  if (stream != nullptr) {
    report.blocks = length / kPictureBlockSize;
    report.baudRate = RaiseSpeed(comm, ui);
    if (Cancelled(ui)) {
      report.result = IMAGE_CANCELLED;
    } else {
      const int sent = comm.SendImageData(stream, length, ui);
      report.result = sent == 0 ? IMAGE_SENT : Cancelled(ui) ? IMAGE_CANCELLED : IMAGE_ABORTED;
    }
    // Whatever happened, the projector and the port go back to 9600 baud.
    report.speedRestored = LowerSpeed(comm, ui);
    comm.SetLineFormat(CBR_9600, 8, NOPARITY, ONESTOPBIT);
    CProjectorComm::Pause(kRatePause);
    FreeLockedBlock(stream);
  }
  ui.CloseProgress();
  return report;
}
