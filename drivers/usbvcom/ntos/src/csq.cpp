// Cancel-safe IRP queues: the I/O manager's half (insertion, removal, the cancel routine of a
// queued IRP) over the queue and lock the driver keeps.
#include "internal.h"

using namespace ntos::detail;

namespace {

// What DriverContext[3] of a queued IRP points to: the queue, or the caller's context record
// (whose first field tells them apart).
PIO_CSQ QueueOf(PIRP irp, PIO_CSQ_IRP_CONTEXT* context) {
  auto* owner = static_cast<IO_CSQ_IRP_CONTEXT*>(irp->Tail.Overlay.DriverContext[3]);
  if (owner != nullptr && owner->Type == IO_TYPE_CSQ_IRP_CONTEXT) {
    *context = owner;
    return owner->Csq;
  }
  *context = nullptr;
  return reinterpret_cast<PIO_CSQ>(owner);
}

// Called with the queue's lock held, once the IRP's cancel routine is cleared.
void TakeOut(PIO_CSQ csq, PIRP irp) {
  PIO_CSQ_IRP_CONTEXT context;
  QueueOf(irp, &context);
  csq->CsqRemoveIrp(csq, irp);
  if (context != nullptr) context->Irp = nullptr;
  irp->Tail.Overlay.DriverContext[3] = nullptr;
}

// The cancel routine of every queued IRP; entered with the cancel spin lock held. The IRP is
// still in the queue: whoever clears the cancel routine owns the IRP, and removals leave an
// IRP without one where it is.
void CancelQueuedIrp(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  PIO_CSQ_IRP_CONTEXT context;
  PIO_CSQ csq = QueueOf(irp, &context);
  if (csq == nullptr)
    BugCheck(0x000000C9u, "cancel of a queued IRP that names no queue", reinterpret_cast<ULONG_PTR>(irp));
  KIRQL irql;
  csq->CsqAcquireLock(csq, &irql);
  TakeOut(csq, irp);
  csq->CsqReleaseLock(csq, irql);
  csq->CsqCompleteCanceledIrp(csq, irp);
}

}  // namespace

NTSTATUS IoCsqInitialize(PIO_CSQ csq, PIO_CSQ_INSERT_IRP insert, PIO_CSQ_REMOVE_IRP remove,
                         PIO_CSQ_PEEK_NEXT_IRP peek, PIO_CSQ_ACQUIRE_LOCK acquire,
                         PIO_CSQ_RELEASE_LOCK release, PIO_CSQ_COMPLETE_CANCELED_IRP complete) {
  if (csq == nullptr || insert == nullptr || remove == nullptr || peek == nullptr ||
      acquire == nullptr || release == nullptr || complete == nullptr)
    return STATUS_INVALID_PARAMETER;
  csq->Type = IO_TYPE_CSQ;
  csq->CsqInsertIrp = insert;
  csq->CsqRemoveIrp = remove;
  csq->CsqPeekNextIrp = peek;
  csq->CsqAcquireLock = acquire;
  csq->CsqReleaseLock = release;
  csq->CsqCompleteCanceledIrp = complete;
  csq->ReservePointer = nullptr;
  return STATUS_SUCCESS;
}

void IoCsqInsertIrp(PIO_CSQ csq, PIRP irp, PIO_CSQ_IRP_CONTEXT context) {
  RequireAtMostDispatch("IoCsqInsertIrp");
  KIRQL irql;
  csq->CsqAcquireLock(csq, &irql);
  if (context != nullptr) {
    context->Type = IO_TYPE_CSQ_IRP_CONTEXT;
    context->Irp = irp;
    context->Csq = csq;
    irp->Tail.Overlay.DriverContext[3] = context;
  } else {
    irp->Tail.Overlay.DriverContext[3] = csq;
  }
  csq->CsqInsertIrp(csq, irp);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelQueuedIrp);
  // A cancel that came first found no routine to call: the IRP is cancelled here instead.
  if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    TakeOut(csq, irp);
    csq->CsqReleaseLock(csq, irql);
    csq->CsqCompleteCanceledIrp(csq, irp);
    return;
  }
  csq->CsqReleaseLock(csq, irql);
}

PIRP IoCsqRemoveNextIrp(PIO_CSQ csq, PVOID peek_context) {
  RequireAtMostDispatch("IoCsqRemoveNextIrp");
  KIRQL irql;
  csq->CsqAcquireLock(csq, &irql);
  PIRP irp = csq->CsqPeekNextIrp(csq, nullptr, peek_context);
  while (irp != nullptr) {
    if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
      TakeOut(csq, irp);
      break;
    }
    // Its cancel routine is on its way to the queue's lock: leave the IRP to it.
    irp = csq->CsqPeekNextIrp(csq, irp, peek_context);
  }
  csq->CsqReleaseLock(csq, irql);
  return irp;
}

PIRP IoCsqRemoveIrp(PIO_CSQ csq, PIO_CSQ_IRP_CONTEXT context) {
  RequireAtMostDispatch("IoCsqRemoveIrp");
  KIRQL irql;
  csq->CsqAcquireLock(csq, &irql);
  PIRP irp = context->Irp;
  if (irp != nullptr && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    TakeOut(csq, irp);
  } else {
    irp = nullptr;
  }
  csq->CsqReleaseLock(csq, irql);
  return irp;
}
