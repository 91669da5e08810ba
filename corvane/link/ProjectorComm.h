// The projector command channel: the COM port plus one reader thread, sending one command line
// and turning the projector's answer into a result code or a value.
#pragma once

#include <atomic>

#include "CommPort.h"
#include "afx/afxmt.h"
#include "afx/afxwin.h"

class CDIB;

class CProjectorComm : public CCommPort {
 public:
  CProjectorComm();
  ~CProjectorComm() override;

  int Connect(int port);
  void Disconnect();
  // Sends command word + up to two arguments + CR; returns a result code or a query's value.
  int SendCommand(const char* command, const char* arg1, const char* arg2, DWORD timeout);
  int SendLine(const char* text, DWORD length);
  int WaitAnswer(char* buffer, DWORD size);
  int StartCommandReader();
  int StartTransferReader();
  void StopReader();

  // The last ACK/NAK/CAN seen by the transfer reader, and when (ticks).
  int LastControlByte() const { return lastControl.load(); }
  DWORD AckStamp() const { return ackStamp.load(); }
  DWORD NakStamp() const { return nakStamp.load(); }
  DWORD CanStamp() const { return canStamp.load(); }

 protected:
  static UINT CommandReaderProc(LPVOID self);
  static UINT TransferReaderProc(LPVOID self);
  int StartReader(AFX_THREADPROC proc);
  void StoreAnswer(const char* collected);

  DWORD answerTimeout;             // set by every SendCommand; used by WaitAnswer
  DWORD sendStamp;                 // tick when the last line was handed to the port
  DWORD answerStamp;               // answerLock; tick of the last complete answer, 0 once taken
  std::atomic<int> lastControl;    // transfer reader: 6, 21 or 24; 0 after StartTransferReader
  std::atomic<DWORD> ackStamp;
  std::atomic<DWORD> nakStamp;
  std::atomic<DWORD> canStamp;
  char answer[128];                // answerLock; the last complete answer as received
  std::atomic<int> stopRequest;    // asks the running reader thread to end
  CWinThread* readerThread;        // the one reader thread, if any

  CCriticalSection answerLock;     // hands answer and answerStamp over together
  HANDLE answerArrived;            // auto-reset; lets WaitAnswer block instead of polling
};
