#include "ProjectorComm.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ui/user32.h"

namespace {

constexpr DWORD kLineWriteTimeout = 1000;
constexpr DWORD kReaderByteTimeout = 1000;
constexpr int kAnswerSize = 128;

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
      answer{},
      stopRequest(0),
      readerThread(nullptr),
      answerArrived(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CProjectorComm::~CProjectorComm() {
  Disconnect();
  if (answerArrived) CloseHandle(answerArrived);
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
      self->lastControl.store(byte);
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
