#include "ProjectorComm.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ui/user32.h"

namespace {

constexpr DWORD kLineWriteTimeout = 1000;
constexpr DWORD kReaderByteTimeout = 1000;
constexpr int kAnswerSize = 128;

// The block transfer.
constexpr DWORD kBlockSize = 1024;
constexpr BYTE kStx = 0x02;
constexpr BYTE kEot = 0x04;
constexpr BYTE kAck = 0x06;
constexpr BYTE kNak = 0x15;
constexpr BYTE kCan = 0x18;
constexpr BYTE kStartCrc = 'C';
constexpr BYTE kErrorReply = 'E';
constexpr DWORD kErrorReplyRest = 4;       // bytes that follow the "E" of an error reply
constexpr unsigned kErrorRepeats = 2;      // error replies answered by sending "IMAGE" again
constexpr DWORD kStartWindow = 10000;
constexpr DWORD kRepeatPause = 1000;
constexpr DWORD kFrameWriteTimeout = 1000;   // block header, CRC or checksum, EOT, CAN CAN
constexpr DWORD kDataWriteTimeout = 10000;
constexpr DWORD kBlockAnswerTimeout = 10000;  // from the start of the block
constexpr DWORD kEotReplyTimeout = 1000;
constexpr DWORD kPromptTimeout = 10000;
constexpr DWORD kPromptLead = 1000;         // the prompt wait counts from this long before it
// The one-byte checksum adds up the first 128 data bytes of a block, as the projectors that
// start with NAK have always been sent; a projector that sums all 1024 refuses every block.
constexpr DWORD kChecksumBytes = 128;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final exclusive-or.
WORD Crc16(const BYTE* data, DWORD n) {
  WORD crc = 0;
  for (DWORD i = 0; i < n; ++i) {
    crc ^= static_cast<WORD>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<WORD>((crc << 1) ^ 0x1021) : static_cast<WORD>(crc << 1);
  }
  return crc;
}

// True when `count` was taken after `seen`, as a difference so the counter may wrap.
bool CountedAfter(DWORD count, DWORD seen) { return static_cast<std::int32_t>(count - seen) > 0; }

// Runs the handlers of messages other threads sent to this thread; takes nothing from the queue.
void DeliverSentMessages() {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// An answer stamped at `answer` belongs to a line sent at `sent` when it is not older: measured
// as a tick difference so the 32-bit wrap between the two does not hide it. 0 means taken.
bool IsNewAnswer(DWORD answer, DWORD sent) {
  return answer != 0 && static_cast<std::int32_t>(answer - sent) >= 0;
}

// strtol with base 16 on a 32-bit long: blanks, sign, optional 0x, digits up to the first
// other character; out of range gives the range's limit.
int ReadHex(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  long long value = 0;
  bool clamped = false;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    int digit = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::tolower(*p) - 'a' + 10;
    if (!clamped) {
      value = value * 16 + digit;
      if (value > static_cast<long long>(INT_MAX) + 1) clamped = true;
    }
  }
  if (negative) {
    if (clamped || -value < INT_MIN) return INT_MIN;
    return static_cast<int>(-value);
  }
  if (clamped || value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

DWORD StampNow() {
  DWORD now = GetTickCount();
  return now == 0 ? 1 : now;  // 0 stands for "taken"
}

}  // namespace

CProjectorComm::CProjectorComm()
    : answerTimeout(0),
      sendStamp(0),
      answerStamp(0),
      lastControl(0),
      ackStamp(0),
      nakStamp(0),
      canStamp(0),
      controlCount(0),
      ackCount(0),
      nakCount(0),
      answer{},
      stopRequest(0),
      readerThread(nullptr),
      answerArrived(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      controlArrived(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CProjectorComm::~CProjectorComm() {
  Disconnect();
  if (answerArrived) CloseHandle(answerArrived);
  if (controlArrived) CloseHandle(controlArrived);
}

int CProjectorComm::Connect(int port) {
  int result = OpenPort(port);
  if (result < 0) return result;
  return StartCommandReader();
}

void CProjectorComm::Disconnect() {
  StopReader();
  ClosePort();
}

int CProjectorComm::SendCommand(const char* command, const char* arg1, const char* arg2,
                                DWORD timeout) {
  answerTimeout = timeout;
  char line[kAnswerSize] = {};
  size_t length = std::strlen(command);
  size_t a1 = arg1 ? std::strlen(arg1) : 0;
  size_t a2 = (arg1 && arg2) ? std::strlen(arg2) : 0;
  // Every line of the command set fits; one that would not is refused unsent.
  if (length + a1 + a2 + 1 > kAnswerSize - 1) return COMM_ERR_TIMEOUT;
  std::memcpy(line, command, length);
  if (arg1) {
    std::memcpy(line + length, arg1, a1);
    length += a1;
    if (arg2) {
      std::memcpy(line + length, arg2, a2);
      length += a2;
    }
  }
  line[length++] = '\r';

  int result = SendLine(line, static_cast<DWORD>(length));
  if (result < 0) return result;

  // The key of a query: the text before its first '?'. "IMAGE?" has none.
  const char* question = std::strchr(command, '?');
  bool keyed = question != nullptr && std::strcmp(command, "IMAGE?") != 0;
  size_t keyLength = keyed ? static_cast<size_t>(question - command) : 0;

  char reply[kAnswerSize] = {};
  result = WaitAnswer(reply, kAnswerSize - 1);
  if (result < 0) return result;
  if (!keyed) return COMM_OK;
  for (;;) {
    const char* equals = std::strchr(reply, '=');
    if (equals && static_cast<size_t>(equals - reply) == keyLength &&
        std::strncmp(reply, command, keyLength) == 0)
      break;
    result = WaitAnswer(reply, kAnswerSize - 1);
    if (result < 0) return result;
  }
  if (char* cr = std::strchr(reply, '\r')) *cr = 0;
  const char* value = reply + keyLength;  // at the '='
  if (std::strcmp(command, "MUTE?") == 0) {
    if (std::strcmp(value, "=OFF") == 0) return 1;
    if (std::strcmp(value, "=ON") == 0) return 2;
  }
  return ReadHex(value + 1);
}

int CProjectorComm::SendLine(const char* text, DWORD length) {
  sendStamp = GetTickCount();
  return WriteBytes(text, length, kLineWriteTimeout);
}

// Lets only paint messages through while it waits (sent messages are delivered by every
// PeekMessage); blocks on the answer's arrival, the thread's paint and sent messages and the
// deadline together instead of polling.
int CProjectorComm::WaitAnswer(char* buffer, DWORD size) {
  std::memset(buffer, 0, size);
  if (GetTickCount() - sendStamp >= answerTimeout) return COMM_ERR_TIMEOUT;
  for (;;) {
    {
      CSingleLock lock(&answerLock, TRUE);
      if (IsNewAnswer(answerStamp, sendStamp)) {
        std::memcpy(buffer, answer, size < sizeof answer ? size : sizeof answer);
        answerStamp = 0;
        break;
      }
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    DWORD elapsed = GetTickCount() - sendStamp;
    if (elapsed >= answerTimeout) return COMM_ERR_TIMEOUT;
    MsgWaitForMultipleObjects(1, &answerArrived, FALSE, answerTimeout - elapsed,
                              QS_PAINT | QS_SENDMESSAGE);
  }
  return std::strncmp(buffer, "ERR", 3) == 0 ? COMM_ERR_REFUSED : COMM_OK;
}

void CProjectorComm::StoreAnswer(const char* collected) {
  {
    CSingleLock lock(&answerLock, TRUE);
    std::memcpy(answer, collected, sizeof answer);
    answerStamp = StampNow();
  }
  SetEvent(answerArrived);
}

UINT CProjectorComm::CommandReaderProc(LPVOID param) {
  auto* self = static_cast<CProjectorComm*>(param);
  char collected[kAnswerSize] = {};
  int position = 0;
  while (!self->stopRequest.load()) {
    if (position >= kAnswerSize) {  // 128 bytes without a prompt are dropped
      std::memset(collected, 0, sizeof collected);
      position = 0;
    }
    if (self->ReadBytes(collected + position, 1, kReaderByteTimeout) < 0) continue;
    if (collected[position] == ':') {
      self->StoreAnswer(collected);
      std::memset(collected, 0, sizeof collected);
      position = 0;
    } else {
      ++position;
    }
  }
  return 0;
}

UINT CProjectorComm::TransferReaderProc(LPVOID param) {
  auto* self = static_cast<CProjectorComm*>(param);
  while (!self->stopRequest.load()) {
    unsigned char byte = 0;
    if (self->ReadBytes(&byte, 1, kReaderByteTimeout) < 0) continue;
    std::atomic<DWORD>* stamp = byte == 0x06 ? &self->ackStamp
                                : byte == 0x15 ? &self->nakStamp
                                : byte == 0x18 ? &self->canStamp
                                               : nullptr;
    if (stamp) {
      stamp->store(StampNow());
      const DWORD count = self->controlCount.load() + 1;  // this thread alone writes it
      if (byte == kAck) self->ackCount.store(count);
      if (byte == kNak) self->nakCount.store(count);
      self->controlCount.store(count);
      self->lastControl.store(byte);
      SetEvent(self->controlArrived);
    }
  }
  return 0;
}

int CProjectorComm::StartReader(AFX_THREADPROC proc) {
  if (readerThread) return COMM_ERR_PORT;  // one reader at a time
  stopRequest.store(0);
  CWinThread* thread = AfxBeginThread(proc, this, THREAD_PRIORITY_TIME_CRITICAL, 0, CREATE_SUSPENDED);
  if (thread == nullptr) return COMM_ERR_PORT;
  thread->m_bAutoDelete = FALSE;
  readerThread = thread;
  thread->ResumeThread();
  return COMM_OK;
}

int CProjectorComm::StartCommandReader() { return StartReader(CommandReaderProc); }

int CProjectorComm::StartTransferReader() {
  lastControl.store(0);
  ackStamp.store(0);
  nakStamp.store(0);
  canStamp.store(0);
  return StartReader(TransferReaderProc);
}

void CProjectorComm::StopReader() {
  if (readerThread == nullptr) return;
  stopRequest.store(1);
  WaitForSingleObject(readerThread->m_hThread, INFINITE);
  delete readerThread;
  readerThread = nullptr;
}

// ---- picture transfer ------------------------------------------------------------------------

// Lets paint and sent messages through, as an answer wait does, so that a window does not look
// frozen during a pause.
void CProjectorComm::Pause(DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= ms) return;
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_PAINT | QS_SENDMESSAGE) == WAIT_OBJECT_0)
      DeliverSentMessages();
  }
}

namespace {

// The user interface's cancel event (if it has one) is set.
bool Cancelled(HANDLE cancel) { return cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0; }

// How long one read for the start byte lasts when a cancel event is to be watched meanwhile.
constexpr DWORD kCancelSlice = 200;

}  // namespace

// Blocks of 1024 bytes after the projector's start byte. The user-interface thread reads the
// port itself until the blocks begin; then the transfer reader counts the answers.
int CProjectorComm::SendImageData(const BYTE* stream, DWORD length, CImageSendUi& ui) {
  const DWORD blocks = length / kBlockSize;
  StopReader();
  BOOL crc = TRUE;
  if (AwaitStartByte(ui, &crc) != COMM_OK) return -1;  // aborted there

  StartTransferReader();
  const HANDLE cancel = ui.CancelEvent();
  for (DWORD i = 0; i < blocks;) {
    if (Cancelled(cancel)) return AbortTransfer(ui, IMAGE_FAIL_INTERRUPTED, static_cast<int>(i));
    const BYTE* data = stream + static_cast<size_t>(i) * kBlockSize;
    const BYTE number = static_cast<BYTE>(i + 1);
    const BYTE frame[3] = {kStx, number, static_cast<BYTE>(255 - number)};
    BYTE check[2];
    DWORD checkLength;
    if (crc) {
      const WORD value = Crc16(data, kBlockSize);
      check[0] = static_cast<BYTE>(value >> 8);
      check[1] = static_cast<BYTE>(value);
      checkLength = 2;
    } else {
      BYTE sum = 0;
      for (DWORD k = 0; k < kChecksumBytes; ++k) sum = static_cast<BYTE>(sum + data[k]);
      check[0] = sum;
      checkLength = 1;
    }

    const DWORD start = GetTickCount();
    const DWORD seen = controlCount.load();
    const bool written = WriteBytes(frame, sizeof frame, kFrameWriteTimeout) == COMM_OK &&
                         WriteBytes(data, kBlockSize, kDataWriteTimeout) == COMM_OK &&
                         WriteBytes(check, checkLength, kFrameWriteTimeout) == COMM_OK;
    if (!written) {
      if (ui.RetryCommError(IMAGE_FAIL_BLOCK_WRITE, static_cast<int>(i))) continue;
      return AbortTransfer(ui, IMAGE_FAIL_BLOCK_WRITE, static_cast<int>(i));
    }
    ImageSendFailure failure;
    switch (AwaitBlockAnswer(start, seen, cancel)) {
      case BLOCK_ACK:
        ui.SetProgress(static_cast<int>(std::uint64_t{i} * 100 / blocks), i + 1, blocks);
        ui.DispatchPending();
        ++i;
        continue;
      case BLOCK_CAN:
        return AbortTransfer(ui, IMAGE_FAIL_PROJECTOR_CANCEL, static_cast<int>(i));
      case BLOCK_CANCELLED:
        return AbortTransfer(ui, IMAGE_FAIL_INTERRUPTED, static_cast<int>(i));
      case BLOCK_NAK:
        failure = IMAGE_FAIL_BLOCK_REFUSED;
        break;
      default:
        failure = IMAGE_FAIL_BLOCK_TIMEOUT;
        break;
    }
    if (!ui.RetryCommError(failure, static_cast<int>(i))) return AbortTransfer(ui, failure, static_cast<int>(i));
  }
  return EndTransfer();
}

// The start request and the projector's start byte; 0 with *crc set, or -1 after an abort.
int CProjectorComm::AwaitStartByte(CImageSendUi& ui, BOOL* crc) {
  static const char kRequest[] = "IMAGE\r";
  unsigned repeats = 0;  // error replies answered by a repeat since the last message
  const HANDLE cancel = ui.CancelEvent();
  for (bool first = true;; first = false) {
    if (first && Cancelled(cancel)) {
      // Nothing asked of the projector yet: no CAN CAN and no prompt to wait for.
      ui.TransferAborted(IMAGE_FAIL_INTERRUPTED, 0);
      StartCommandReader();
      return -1;
    }
    if (Cancelled(cancel)) return AbortTransfer(ui, IMAGE_FAIL_INTERRUPTED, 0);
    int sent;
    while ((sent = SendLine(kRequest, sizeof kRequest - 1)) != COMM_OK) {
      if (!ui.RetryCommError(IMAGE_FAIL_START_REQUEST, sent))
        return AbortTransfer(ui, IMAGE_FAIL_START_REQUEST, sent);
    }
    const DWORD start = sendStamp;
    bool again = false;
    for (;;) {
      DWORD elapsed = GetTickCount() - start;
      if (elapsed >= kStartWindow) break;
      if (Cancelled(cancel)) return AbortTransfer(ui, IMAGE_FAIL_INTERRUPTED, 0);
      BYTE byte = 0;
      const DWORD wait = cancel ? std::min(kStartWindow - elapsed, kCancelSlice) : kStartWindow - elapsed;
      const int got = ReadBytes(&byte, 1, wait);
      if (got == COMM_ERR_PORT) break;  // nothing more can come
      if (got != 1) continue;
      if (byte == kStartCrc || byte == kNak) {
        *crc = byte == kStartCrc;
        return COMM_OK;
      }
      if (byte != kErrorReply) continue;
      elapsed = GetTickCount() - start;
      if (elapsed < kStartWindow) {
        BYTE rest[kErrorReplyRest];
        ReadBytes(rest, sizeof rest, kStartWindow - elapsed);
      }
      if (repeats < kErrorRepeats) {
        ++repeats;
        Pause(kRepeatPause);
      } else {
        if (!ui.RetryCommError(IMAGE_FAIL_ERROR_REPLY, static_cast<int>(repeats)))
          return AbortTransfer(ui, IMAGE_FAIL_ERROR_REPLY, static_cast<int>(repeats));
        repeats = 0;
      }
      again = true;
      break;
    }
    if (again) continue;
    if (!ui.RetryCommError(IMAGE_FAIL_NO_START_BYTE, 0))
      return AbortTransfer(ui, IMAGE_FAIL_NO_START_BYTE, 0);
  }
}

// Waits for the answer to the block started at tick `start`, checking in this order: an ACK
// counted after `seen`, any CAN since the transfer reader started, a NAK counted after `seen`;
// until 10000 ms from the start. Blocks on the reader's event and lets only sent messages in.
// A set `cancel` event ends the wait with BLOCK_CANCELLED when no answer is there.
CProjectorComm::BlockAnswer CProjectorComm::AwaitBlockAnswer(DWORD start, DWORD seen, HANDLE cancel) {
  const HANDLE events[2] = {controlArrived, cancel};
  const DWORD count = cancel ? 2 : 1;
  for (;;) {
    if (CountedAfter(ackCount.load(), seen)) return BLOCK_ACK;
    if (canStamp.load() != 0) return BLOCK_CAN;
    if (CountedAfter(nakCount.load(), seen)) return BLOCK_NAK;
    if (Cancelled(cancel)) return BLOCK_CANCELLED;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kBlockAnswerTimeout) return BLOCK_SILENT;
    if (MsgWaitForMultipleObjects(count, events, FALSE, kBlockAnswerTimeout - elapsed, QS_SENDMESSAGE) ==
        WAIT_OBJECT_0 + count)
      DeliverSentMessages();
  }
}

int CProjectorComm::EndTransfer() {
  StopReader();
  const BYTE eot = kEot;
  if (WriteBytes(&eot, 1, kFrameWriteTimeout) == COMM_OK) {
    BYTE reply;
    ReadBytes(&reply, 1, kEotReplyTimeout);
  }
  StartCommandReader();
  TakePrompt();
  return 0;
}

int CProjectorComm::AbortTransfer(CImageSendUi& ui, ImageSendFailure failure, int detail) {
  ui.TransferAborted(failure, detail);
  StopReader();
  const BYTE cancel[2] = {kCan, kCan};
  WriteBytes(cancel, sizeof cancel, kFrameWriteTimeout);
  StartCommandReader();
  TakePrompt();
  return -1;
}

// The projector's prompt after the end or an abort, so it is not taken for the next
// command's answer.
void CProjectorComm::TakePrompt() {
  sendStamp = GetTickCount() - kPromptLead;
  answerTimeout = kPromptTimeout;
  char prompt[kAnswerSize];
  WaitAnswer(prompt, kAnswerSize - 1);
}
