// The COM port of the projector link: opened for overlapped I/O, set to the projector's line
// format, with byte transfers bounded by a deadline.
#pragma once

#include "win32/kernel32.h"

// Projector link results (shared with the command channel and the picture transfer).
constexpr int COMM_OK = 0;
constexpr int COMM_ERR_PORT = -1;
constexpr int COMM_ERR_TIMEOUT = -2;
constexpr int COMM_ERR_REFUSED = -10;

class CCommPort {
 public:
  CCommPort();
  virtual ~CCommPort();
  CCommPort(const CCommPort&) = delete;
  CCommPort& operator=(const CCommPort&) = delete;

  // Bit n (1..9) set when COMn opens in the port's open mode and is a character device.
  static DWORD ProbePorts();

  int OpenPort(int port);
  int SetLineFormat(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits);
  int WriteBytes(const void* buffer, DWORD count, DWORD timeout);
  int ReadBytes(void* buffer, DWORD count, DWORD timeout);
  void ClosePort();

  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

 protected:
  HANDLE handle;             // INVALID_HANDLE_VALUE while closed
  OVERLAPPED readRequest;    // every read; its event is created at open
  OVERLAPPED writeRequest;   // every write; its own event

 private:
  int Transfer(bool writing, BYTE* buffer, DWORD count, DWORD timeout);
};
