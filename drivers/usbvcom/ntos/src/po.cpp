// Power manager: device power requests asked for by drivers are built and sent on a thread of
// their own, as the system's power worker does, and completed back to the asking driver.
#include <thread>
#include <vector>

#include "internal.h"
#include "ntos/testing.h"

using namespace ntos::detail;

namespace {

// in_flight counts requests whose final completion has not yet run. refuse holds one status to
// fail the next request with. threads keeps every sender thread so it can be joined either here or
// in DrainPowerRequests.
struct PowerWork {
  std::mutex lock;
  std::condition_variable idle;
  unsigned in_flight = 0;
  NTSTATUS refuse = STATUS_SUCCESS;
  std::vector<std::thread> threads;
  ~PowerWork() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

PowerWork& Work() {
  static PowerWork work;
  return work;
}

}  // namespace

// Returns STATUS_PENDING once a sender thread is queued. The IRP is freed after its final
// completion, so *irp_out stays usable only until completion has been called.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* irp_out) {
  RequireAtMostDispatch("PoRequestPowerIrp");
  if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER && minor != IRP_MN_WAIT_WAKE)
    return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> hold(Work().lock);
    // A refusal applies to one request only and is cleared as it is returned.
    if (Work().refuse != STATUS_SUCCESS) {
      NTSTATUS status = Work().refuse;
      Work().refuse = STATUS_SUCCESS;
      return status;
    }
    // The request is counted before the IRP exists, so DrainPowerRequests waits for it.
    ++Work().in_flight;
  }
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  PIRP irp = BuildIrp(top, IRP_MJ_POWER, minor);
  // A power request that no driver handles completes with STATUS_NOT_SUPPORTED.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  if (minor == IRP_MN_WAIT_WAKE) {
    next->Parameters.WaitWake.PowerState = state;
  } else {
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = state;
  }
  irp->State->on_final = [device, minor, state, completion, context, top](PIRP done) {
    // The status is copied because the IRP is freed right after the callback.
    IO_STATUS_BLOCK status = done->IoStatus;
    if (completion != nullptr) completion(device, minor, state, context, &status);
    IoFreeIrp(done);
    // Releases the reference taken by IoGetAttachedDeviceReference.
    ObfDereferenceObject(top);
    std::lock_guard<std::mutex> hold(Work().lock);
    --Work().in_flight;
    Work().idle.notify_all();
  };
  if (irp_out != nullptr) *irp_out = irp;
  std::lock_guard<std::mutex> hold(Work().lock);
  Work().threads.emplace_back([top, irp] { IoCallDriver(top, irp); });
  return STATUS_PENDING;
}

void PoStartNextPowerIrp(PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
    BugCheck(0x000000C9u, "PoStartNextPowerIrp on a request that is not a power request",
             reinterpret_cast<ULONG_PTR>(irp));
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IofCallDriver(device, irp); }

namespace ntos::testing {

void RefuseNextPowerRequest(NTSTATUS status) {
  std::lock_guard<std::mutex> hold(Work().lock);
  Work().refuse = status;
}

// Waits until every request has completed, then joins the threads outside the lock, because each
// completion takes this same lock.
void DrainPowerRequests() {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> hold(Work().lock);
    Work().idle.wait(hold, [] { return Work().in_flight == 0; });
    threads.swap(Work().threads);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace ntos::testing
