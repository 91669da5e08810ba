// The receive ring, filled by the poll thread and emptied by reads; RxLock covers every change.
#include "usbvcom.h"

// Appends count bytes under RxLock and returns the new fill level. It returns 0 when the port is
// closed or has no ring (the bytes are dropped) and -1 when they don't fit (nothing is copied).
LONG RxBufferPut(PDEVICE_OBJECT device, const UCHAR* bytes, USHORT count) {
  PDEVICE_EXTENSION ext = Extension(device);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
  if (!ext->PortOpen || ext->RxBuffer == nullptr) {
    KeReleaseSpinLock(&ext->RxLock, old);
    return 0;
  }
  if (ext->RxCount + count > ext->RxBufferSize) {
    KeReleaseSpinLock(&ext->RxLock, old);
    return -1;
  }
  // The copy wraps in two parts: with size 8, write index 6 and 5 bytes, 2 go to the end and 3 to
  // the start, leaving the index at 3.
  ULONG first = ext->RxBufferSize - ext->RxWriteIndex;
  if (count < first) first = count;
  RtlCopyMemory(ext->RxBuffer + ext->RxWriteIndex, bytes, first);
  RtlCopyMemory(ext->RxBuffer, bytes + first, count - first);
  ext->RxWriteIndex = count > first ? count - first : ext->RxWriteIndex + first;
  // An index that lands exactly on the end wraps to 0.
  if (ext->RxWriteIndex == ext->RxBufferSize) ext->RxWriteIndex = 0;
  WriteShared(ext->RxCount, ext->RxCount + count);
  LONG result = static_cast<LONG>(ext->RxCount);
  KeReleaseSpinLock(&ext->RxLock, old);
  return result;
}

ULONG RxBufferGet(PDEVICE_OBJECT device, PUCHAR destination, ULONG count) {
  PDEVICE_EXTENSION ext = Extension(device);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
  // RxBufferGet takes at most what is held, so a read may return fewer bytes than asked. The read
  // index moves the same way as the write index in RxBufferPut.
  ULONG n = count < ext->RxCount ? count : ext->RxCount;
  if (n == 0 || ext->RxBuffer == nullptr) {
    KeReleaseSpinLock(&ext->RxLock, old);
    return 0;
  }
  ULONG first = ext->RxBufferSize - ext->RxReadIndex;
  if (n < first) first = n;
  RtlCopyMemory(destination, ext->RxBuffer + ext->RxReadIndex, first);
  RtlCopyMemory(destination + first, ext->RxBuffer, n - first);
  ext->RxReadIndex = n > first ? n - first : ext->RxReadIndex + first;
  if (ext->RxReadIndex == ext->RxBufferSize) ext->RxReadIndex = 0;
  WriteShared(ext->RxCount, ext->RxCount - n);
  KeReleaseSpinLock(&ext->RxLock, old);
  return n;
}
