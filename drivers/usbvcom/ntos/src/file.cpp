// The I/O manager's client side: opening a device by name (IRP_MJ_CREATE on a new file
// object), buffered reads, writes and control requests, cleanup and close.
#include "internal.h"
#include "ntos/harness.h"

using namespace ntos::detail;

namespace {

// Makes the deleted and initializing checks and the open_files count one step, so two racing opens
// cannot both pass the exclusive check.
std::mutex& OpenLock() {
  static std::mutex lock;
  return lock;
}

// Sends a create, cleanup or close and waits for it.
NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major) {
  // The request goes to the top of the device's attachment stack, as Start does. The reference
  // taken here is dropped once the IRP has come back and been freed.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file->DeviceObject);
  PIRP irp = BuildIrp(top, major, 0);
  // Preset to success, so a driver that completes without writing Status reports success.
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->Tail.Overlay.OriginalFileObject = file;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  CallAndWait(top, irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObfDereferenceObject(top);
  return status;
}

}  // namespace

namespace ntos {

// Shared between the IoRequest and the completion lambda. The system buffer the IRP points into
// and the result stay alive as long as either side holds them.
struct IoRequest::Shared {
  KEVENT done;
  std::vector<std::uint8_t> system_buffer;
  ULONG output_length = 0;
  IoResult result;
};

// An unfinished request is cancelled and then waited for without a timeout. The IRP points into
// shared state, and only Harvest frees it.
IoRequest::~IoRequest() {
  if (irp_ == nullptr) return;
  if (!Done()) Cancel();
  Wait();
}

bool IoRequest::Done() const { return KeReadStateEvent(&shared_->done) != 0; }

// The timeout becomes a negative, and so relative, count of 100 ns units: 250 ms becomes
// -2,500,000. Any other wait status, such as a timeout, returns false and leaves the IRP
// unharvested.
bool IoRequest::Wait(DWORD timeout_ms) {
  NTSTATUS status;
  if (timeout_ms == INFINITE) {
    status = KeWaitForSingleObject(&shared_->done, Executive, KernelMode, FALSE, nullptr);
  } else {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(timeout_ms) * 10000;
    status = KeWaitForSingleObject(&shared_->done, Executive, KernelMode, FALSE, &timeout);
  }
  if (status != STATUS_WAIT_0) return false;
  Harvest();
  return true;
}

// Runs at most once. done is set last in the completion lambda, so the result is complete and the
// IRP is no longer in use when it is freed here.
void IoRequest::Harvest() {
  if (harvested_) return;
  harvested_ = true;
  result_ = shared_->result;
  IoFreeIrp(irp_);
  irp_ = nullptr;
}

// Returns false when nothing is outstanding. Otherwise it returns what IoCancelIrp reports, which
// is only whether a cancel routine was called, not that the request has ended.
bool IoRequest::Cancel() {
  if (irp_ == nullptr || Done()) return false;
  return IoCancelIrp(irp_) != FALSE;
}

// Refuses, in this order, a deleted device, one still initializing, and an exclusive device that
// is already open. open_files is raised before the create goes out, and a failed create lowers it
// again and drops the file object.
NTSTATUS File::Open(const std::u16string& name, std::unique_ptr<File>* file) {
  RequirePassive("open");
  file->reset();
  PDEVICE_OBJECT device = ReferenceDeviceByName(name);
  if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  DEVOBJ_EXTENSION* ext = device->DeviceObjectExtension;
  {
    std::lock_guard<std::mutex> hold(OpenLock());
    NTSTATUS refused = STATUS_SUCCESS;
    if (ext->deleted) refused = STATUS_DELETE_PENDING;
    else if (device->Flags & DO_DEVICE_INITIALIZING) refused = STATUS_NO_SUCH_DEVICE;
    else if ((device->Flags & DO_EXCLUSIVE) && ext->open_files > 0) refused = STATUS_ACCESS_DENIED;
    if (refused != STATUS_SUCCESS) {
      ObfDereferenceObject(device);
      return refused;
    }
    ++ext->open_files;
  }
  auto* f = new FILE_OBJECT();
  f->Type = 5;
  f->Size = sizeof(FILE_OBJECT);
  f->DeviceObject = device;  // the reference taken by the lookup
  // The file object takes over the device reference from the lookup. Its last dereference releases
  // both the device reference and the object.
  RegisterObject(f, ObjectKind::kFile, [f] {
    ObfDereferenceObject(f->DeviceObject);
    delete f;
  });
  NTSTATUS status = SendFileRequest(f, IRP_MJ_CREATE);
  if (!NT_SUCCESS(status)) {
    {
      std::lock_guard<std::mutex> hold(OpenLock());
      --ext->open_files;
    }
    ObfDereferenceObject(f);
    return status;
  }
  std::unique_ptr<File> opened(new File());
  opened->file_ = f;
  opened->open_ = true;
  *file = std::move(opened);
  return status;
}

File::~File() {
  if (open_) Close();
}

// Later calls return the first close's status. Cleanup's status is ignored, and only the status of
// IRP_MJ_CLOSE is reported.
NTSTATUS File::Close() {
  if (!open_) return close_status_;
  open_ = false;
  SendFileRequest(file_, IRP_MJ_CLEANUP);
  close_status_ = SendFileRequest(file_, IRP_MJ_CLOSE);
  {
    std::lock_guard<std::mutex> hold(OpenLock());
    --file_->DeviceObject->DeviceObjectExtension->open_files;
  }
  ObfDereferenceObject(file_);
  file_ = nullptr;
  return close_status_;
}

// One system buffer serves both directions and is sized to the larger length. An ioctl with 16
// input and 64 output bytes gets 64 bytes, with the input copied to the front.
std::unique_ptr<IoRequest> File::Start(UCHAR major, ULONG code, const void* input,
                                       ULONG input_length, ULONG output_length,
                                       Completion completion) {
  std::unique_ptr<IoRequest> request(new IoRequest());
  request->shared_ = std::make_shared<IoRequest::Shared>();
  auto shared = request->shared_;
  KeInitializeEvent(&shared->done, NotificationEvent, FALSE);
  shared->system_buffer.assign(std::max(input_length, output_length), 0);
  if (input_length > 0) std::memcpy(shared->system_buffer.data(), input, input_length);
  shared->output_length = output_length;

  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file_->DeviceObject);
  PIRP irp = BuildIrp(top, major, 0);
  irp->IoStatus.Status = STATUS_SUCCESS;
  // A request with no input and no output passes a null SystemBuffer rather than an empty vector's
  // pointer.
  irp->AssociatedIrp.SystemBuffer = shared->system_buffer.empty() ? nullptr : shared->system_buffer.data();
  irp->Tail.Overlay.OriginalFileObject = file_;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->FileObject = file_;
  switch (major) {
    case IRP_MJ_READ:
      next->Parameters.Read.Length = output_length;
      break;
    case IRP_MJ_WRITE:
      next->Parameters.Write.Length = input_length;
      break;
    default:
      next->Parameters.DeviceIoControl.IoControlCode = code;
      next->Parameters.DeviceIoControl.InputBufferLength = input_length;
      next->Parameters.DeviceIoControl.OutputBufferLength = output_length;
      break;
  }
  // Runs on final completion. Output is copied only for reads and control requests and is clipped
  // to both Information and the asked length: Information 100 with output_length 64 gives 64
  // bytes. The callback runs before done is signalled, so a returned Wait means it has finished.
  irp->State->on_final = [shared, major, completion = std::move(completion)](PIRP done) {
    IoResult& r = shared->result;
    r.status = done->IoStatus.Status;
    r.information = done->IoStatus.Information;
    r.boost = done->State->boost;
    if (major != IRP_MJ_WRITE) {
      size_t n = std::min<size_t>(r.information, shared->output_length);
      r.output.assign(shared->system_buffer.begin(), shared->system_buffer.begin() + n);
    }
    if (completion) completion(r);
    KeSetEvent(&shared->done, IO_NO_INCREMENT, FALSE);
  };
  request->irp_ = irp;
  // The status returned here is not used. The outcome, pending or not, is read from on_final.
  IoCallDriver(top, irp);
  ObfDereferenceObject(top);
  return request;
}

std::unique_ptr<IoRequest> File::StartRead(ULONG length, Completion completion) {
  return Start(IRP_MJ_READ, 0, nullptr, 0, length, std::move(completion));
}
std::unique_ptr<IoRequest> File::StartWrite(const void* data, ULONG length, Completion completion) {
  return Start(IRP_MJ_WRITE, 0, data, length, 0, std::move(completion));
}
std::unique_ptr<IoRequest> File::StartIoctl(ULONG code, const void* input, ULONG input_length,
                                            ULONG output_length, Completion completion) {
  return Start(IRP_MJ_DEVICE_CONTROL, code, input, input_length, output_length,
               std::move(completion));
}

// The synchronous forms start the request, wait without a timeout and return the harvested result.
IoResult File::Read(ULONG length) {
  auto r = StartRead(length);
  r->Wait();
  return r->result();
}
IoResult File::Write(const void* data, ULONG length) {
  auto r = StartWrite(data, length);
  r->Wait();
  return r->result();
}
IoResult File::Ioctl(ULONG code, const void* input, ULONG input_length, ULONG output_length) {
  auto r = StartIoctl(code, input, input_length, output_length);
  r->Wait();
  return r->result();
}

}  // namespace ntos
