// The projector command channel: the COM port plus one reader thread, sending one command line
// and turning the projector's answer into a result code or a value.
#pragma once

#include <atomic>

#include "CommPort.h"
#include "ImageSendUi.h"
#include "afx/afxmt.h"
#include "afx/afxwin.h"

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

  // Carries a picture stream to the projector in 1024-byte blocks (a remainder of the length
  // is not sent). 0 when every block was acknowledged, -1 when the transfer was aborted; the
  // command reader runs again when it returns, whatever happened.
  int SendImageData(const BYTE* stream, DWORD length, CImageSendUi& ui);

  // Waits `ms` on the tick clock, handling only paint messages and the messages other threads
  // send meanwhile.
  static void Pause(DWORD ms);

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
  int AwaitStartByte(CImageSendUi& ui, BOOL* crc);
  enum BlockAnswer { BLOCK_ACK, BLOCK_CAN, BLOCK_NAK, BLOCK_SILENT, BLOCK_CANCELLED };
  BlockAnswer AwaitBlockAnswer(DWORD start, DWORD seen, HANDLE cancel);
  int EndTransfer();
  int AbortTransfer(CImageSendUi& ui, ImageSendFailure failure, int detail);
  void TakePrompt();

  DWORD answerTimeout;             // set by every SendCommand; used by WaitAnswer
  DWORD sendStamp;                 // tick when the last line was handed to the port
  DWORD answerStamp;               // answerLock; tick of the last complete answer, 0 once taken
  std::atomic<int> lastControl;    // transfer reader: 6, 21 or 24; 0 after StartTransferReader
  std::atomic<DWORD> ackStamp;
  std::atomic<DWORD> nakStamp;
  std::atomic<DWORD> canStamp;
  // Tick stamps cannot order two bytes of the same millisecond, so the transfer reader also
  // counts: controlCount grows by one for every ACK, NAK or CAN, and ackCount and nakCount
  // hold its value at the last ACK and NAK. A block's answer is one counted after its start.
  std::atomic<DWORD> controlCount;
  std::atomic<DWORD> ackCount;
  std::atomic<DWORD> nakCount;
  char answer[128];                // answerLock; the last complete answer as received
  std::atomic<int> stopRequest;    // asks the running reader thread to end
  CWinThread* readerThread;        // the one reader thread, if any

  CCriticalSection answerLock;     // hands answer and answerStamp over together
  HANDLE answerArrived;            // auto-reset; lets WaitAnswer block instead of polling
  HANDLE controlArrived;           // auto-reset; set by the transfer reader for ACK, NAK, CAN
};
