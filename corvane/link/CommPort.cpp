#include "CommPort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kReadInterval = 100;
constexpr DWORD kReadMultiplier = 100;
constexpr DWORD kReadConstant = 100;
constexpr DWORD kWriteMultiplier = 0;
constexpr DWORD kWriteConstant = 5000;
constexpr DWORD kQueueSize = 4096;
constexpr DWORD kWaitSlice = 1000;

// Read and write, no sharing, existing device only, overlapped.
HANDLE OpenComm(int port) {
  char name[8];
  std::snprintf(name, sizeof name, "COM%d", port);
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

CCommPort::CCommPort() : handle(INVALID_HANDLE_VALUE), readRequest{}, writeRequest{} {}

CCommPort::~CCommPort() { ClosePort(); }

DWORD CCommPort::ProbePorts() {
  DWORD mask = 0;
  for (int n = 1; n <= 9; ++n) {
    HANDLE h = OpenComm(n);
    if (h == INVALID_HANDLE_VALUE) continue;
    if (GetFileType(h) == FILE_TYPE_CHAR) mask |= 1u << n;
    CloseHandle(h);
  }
  return mask;
}

int CCommPort::OpenPort(int port) {
  if (IsOpen()) return COMM_ERR_PORT;
  if (port < 1 || port > 9) return COMM_ERR_PORT;  // only COM1..COM9 have names here
  HANDLE h = OpenComm(port);
  if (h == INVALID_HANDLE_VALUE) return COMM_ERR_PORT;
  handle = h;
  std::memset(&readRequest, 0, sizeof readRequest);
  std::memset(&writeRequest, 0, sizeof writeRequest);
  readRequest.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  writeRequest.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  COMMTIMEOUTS timeouts{kReadInterval, kReadMultiplier, kReadConstant, kWriteMultiplier,
                        kWriteConstant};
  // Without both events no transfer could be waited for, so that fails the open too.
  bool ok = readRequest.hEvent != nullptr && writeRequest.hEvent != nullptr &&
            SetCommTimeouts(handle, &timeouts) && SetupComm(handle, kQueueSize, kQueueSize) &&
            SetLineFormat(CBR_9600, 8, NOPARITY, ONESTOPBIT) == COMM_OK;
  if (!ok) {
    ClosePort();
    return COMM_ERR_PORT;
  }
  return COMM_OK;
}

int CCommPort::SetLineFormat(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits) {
  if (!IsOpen()) return COMM_ERR_PORT;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return COMM_ERR_PORT;
  dcb.BaudRate = baudRate;
  dcb.ByteSize = dataBits;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  return SetCommState(handle, &dcb) ? COMM_OK : COMM_ERR_PORT;
}

int CCommPort::WriteBytes(const void* buffer, DWORD count, DWORD timeout) {
  return Transfer(true, static_cast<BYTE*>(const_cast<void*>(buffer)), count, timeout);
}

int CCommPort::ReadBytes(void* buffer, DWORD count, DWORD timeout) {
  return Transfer(false, static_cast<BYTE*>(buffer), count, timeout);
}

// One request at a time for everything still outstanding, each waited for in 1000 ms slices,
// until all is moved or the deadline passes. A request still pending when its slice ends is
// cancelled and collected before the record is used again; whatever it did move before the
// cancel is counted, so no byte is lost (reads) or sent twice (writes). A request that fails
// outright (a port whose device is gone) lets the rest of its slice pass without CPU before
// the next one, so the reader thread cannot spin a core.
int CCommPort::Transfer(bool writing, BYTE* buffer, DWORD count, DWORD timeout) {
  if (!IsOpen()) return COMM_ERR_PORT;
  const DWORD start = GetTickCount();
  if (GetTickCount() - start >= timeout) return COMM_ERR_TIMEOUT;
  OVERLAPPED& request = writing ? writeRequest : readRequest;
  DWORD outstanding = count;
  DWORD position = 0;
  for (;;) {
    DWORD moved = 0;
    const DWORD issued = GetTickCount();
    BOOL done = writing ? WriteFile(handle, buffer + position, outstanding, &moved, &request)
                        : ReadFile(handle, buffer + position, outstanding, &moved, &request);
    if (!done) {
      if (GetLastError() == ERROR_IO_PENDING) {
        moved = 0;
        bool collected = false;
        if (WaitForSingleObject(request.hEvent, kWaitSlice) == WAIT_OBJECT_0) {
          collected = GetOverlappedResult(handle, &request, &moved, FALSE) ||
                      GetLastError() != ERROR_IO_INCOMPLETE;
        }
        if (!collected) {  // still outstanding: never issue the next one on the same record
          CancelIo(handle);
          moved = 0;
          GetOverlappedResult(handle, &request, &moved, TRUE);
        }
      } else {
        moved = 0;
        const DWORD now = GetTickCount();
        const DWORD slice_used = now - issued, elapsed = now - start;
        if (slice_used < kWaitSlice && elapsed < timeout)
          Sleep(std::min(kWaitSlice - slice_used, timeout - elapsed));
      }
    }
    if (moved > outstanding) moved = outstanding;
    outstanding -= moved;
    position += moved;
    if (outstanding == 0) return writing ? COMM_OK : static_cast<int>(count);
    if (GetTickCount() - start >= timeout) return COMM_ERR_TIMEOUT;
  }
}

void CCommPort::ClosePort() {
  if (IsOpen()) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (readRequest.hEvent) {
    CloseHandle(readRequest.hEvent);
    readRequest.hEvent = nullptr;
  }
  if (writeRequest.hEvent) {
    CloseHandle(writeRequest.hEvent);
    writeRequest.hEvent = nullptr;
  }
}
