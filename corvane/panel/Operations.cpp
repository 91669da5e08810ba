// The panel's projector operations: power, mute, the two source buttons, the adjustment and
// image buttons with their support queries, and the adjustment page's steps.
#include <iterator>

#include "CorvaneApp.h"
#include "CorvaneDlg.h"
#include "PowerOffDlg.h"
#include "SourceTable.h"
#include "resource.h"

namespace {

// Answer times, ms.
constexpr DWORD kPowerQueryMs = 2000;
constexpr DWORD kPowerOnMs = 60000;
constexpr DWORD kPowerOffMs = 500;
constexpr DWORD kCommandMs = 10000;
constexpr DWORD kSupportQueryMs = 1000;

// A refused support query is asked again after this pause, at most this often in all.
constexpr DWORD kRefusalPauseMs = 100;
constexpr int kSupportAttempts = 3;

constexpr const char* kSourceTable[] = {nullptr, " 10",   " 20",   " 30",   nullptr, " 50",   nullptr,
                                        nullptr, nullptr, nullptr, nullptr, " B0",   " C0",   " D0"};
constexpr int kLastSource = static_cast<int>(std::size(kSourceTable)) - 1;

// In the order of AdjustItem.
struct AdjustCommand {
  const char* word;
  const char* query;
};
constexpr AdjustCommand kAdjustCommands[kAdjustItemCount] = {
    {"BRIGHT", "BRIGHT?"}, {"CONTRAST", "CONTRAST?"},   {"VOL", "VOL?"},
    {"SHARP", "SHARP?"},   {"HKEYSTONE", "HKEYSTONE?"}, {"VKEYSTONE", "VKEYSTONE?"},
};

CProjectorComm& Comm() { return static_cast<CCorvaneApp*>(AfxGetApp())->comm; }

// Sends a command with retry: a result of 0 or more is an acceptance and -10 a refusal, both
// left in *result; any other failure asks the user with message 116, Retry sending the same
// command again. False when the user chose Cancel: the operation then ends as it stands.
bool SendWithRetry(const char* command, const char* arg, DWORD timeout, int* result) {
  for (;;) {
    *result = Comm().SendCommand(command, arg, nullptr, timeout);
    if (*result >= 0 || *result == COMM_ERR_REFUSED) return true;
    if (AfxMessageBox(IDS_COMM_ERROR, MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) return false;
  }
}

void ShowNotSupported() { AfxMessageBox(IDS_NOT_SUPPORTED, MB_OK | MB_ICONHAND); }

}  // namespace

bool IsValidSource(int n) { return n >= 1 && n <= kLastSource && kSourceTable[n] != nullptr; }

int NextSource(int n) {
  do {
    n = (n < 1 || n >= kLastSource) ? 1 : n + 1;
  } while (!IsValidSource(n));
  return n;
}

const char* SourceArgument(int n) { return IsValidSource(n) ? kSourceTable[n] : nullptr; }

void CCorvaneDlg::OnPower() {
  int state = Comm().SendCommand("PWR?", nullptr, nullptr, kPowerQueryMs);
  if (state == 1) {
    CPowerOffDlg question;
    if (question.DoModal() == IDOK) Comm().SendCommand("PWR", " OFF", nullptr, kPowerOffMs);
  } else if (state == 0 || state == 4 || state < 0) {
    int result;
    SendWithRetry("PWR", " ON", kPowerOnMs, &result);
  }
  // Warming up, cooling down and the rest: nothing to do.
}

void CCorvaneDlg::OnMute() {
  int muted;
  if (!SendWithRetry("MUTE?", nullptr, kCommandMs, &muted) || muted == COMM_ERR_REFUSED) return;
  int result;
  if (muted == 2) SendWithRetry("MUTE", " OFF", kCommandMs, &result);
  else if (muted == 1) SendWithRetry("MUTE", " ON", kCommandMs, &result);
}

// The projector's own next computer source first; when it refuses that, the walk up the source
// table from the one after the current source, skipping refused sources, ending at index 1.
void CCorvaneDlg::OnSourceF1() {
  int result;
  if (!SendWithRetry("SOURCE", " F1", kCommandMs, &result) || result != COMM_ERR_REFUSED) return;
  if (!SendWithRetry("SOURCE?", nullptr, kCommandMs, &result) || result == COMM_ERR_REFUSED) return;
  if (IsValidSource(result / 16)) source = NextSource(result / 16);
  int refused = 0;
  for (;;) {
    if (!SendWithRetry("SOURCE", SourceArgument(source), kCommandMs, &result)) return;
    if (result != COMM_ERR_REFUSED) return;
    ++refused;
    if (source == 1) break;
    source = NextSource(source);
  }
  // Every source of the table refused: the button did nothing the user could see.
  if (refused == kSourceCount) ShowNotSupported();
}

void CCorvaneDlg::OnSourceF2() {
  int result;
  if (!SendWithRetry("SOURCE", " F2", kCommandMs, &result) || result != COMM_ERR_REFUSED) return;
  if (!SendWithRetry("SOURCE?", nullptr, kCommandMs, &result)) return;
  if (result >= 0 && IsValidSource(result / 16)) source = result / 16;
  if (!SendWithRetry("SOURCE", " 40", kCommandMs, &result)) return;
  if (result == COMM_ERR_REFUSED) ShowNotSupported();
}

// Opens or closes the adjustment page after asking the projector what it supports.
void CCorvaneDlg::OnAdjust() {
  if (page == &adjustPage) {
    SelectPage(nullptr);
    ApplyPlacement();
    Invalidate(FALSE);
    return;
  }
  for (int& flag : adjustSupported) flag = 0;
  for (int item = 0; item < kAdjustItemCount; ++item) {
    for (int attempt = 0; attempt < kSupportAttempts; ++attempt) {
      int result;
      if (!SendWithRetry(kAdjustCommands[item].query, nullptr, kSupportQueryMs, &result)) return;
      if (result != COMM_ERR_REFUSED) {
        adjustSupported[item] = 1;
        break;
      }
      CProjectorComm::Pause(kRefusalPauseMs);
    }
  }
  SelectPage(&adjustPage);
  ApplyPlacement();
  Invalidate(FALSE);
}

// Opens or closes the image page after asking whether the projector takes pictures.
void CCorvaneDlg::OnImage() {
  if (page == &imagePage) {
    SelectPage(nullptr);
    ApplyPlacement();
    Invalidate(FALSE);
    return;
  }
  // The flag keeps its value until the projector answers.
  for (int attempt = 0; attempt < kSupportAttempts; ++attempt) {
    int result;
    if (!SendWithRetry("IMAGE?", nullptr, kSupportQueryMs, &result)) return;
    if (result != COMM_ERR_REFUSED) {
      imageSupported = 1;
      break;
    }
    imageSupported = 0;
    CProjectorComm::Pause(kRefusalPauseMs);
  }
  SelectPage(&imagePage);
  ApplyPlacement();
  Invalidate(FALSE);
}

int CCorvaneDlg::StepAdjustment(int item, BOOL increase) {
  if (item < 0 || item >= kAdjustItemCount) return 1;
  int result;
  return SendWithRetry(kAdjustCommands[item].word, increase ? " INC" : " DEC", kCommandMs, &result) ? 1 : 0;
}
