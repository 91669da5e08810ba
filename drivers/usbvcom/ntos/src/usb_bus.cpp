// The USB bus driver under each physical device object, and the Plug and Play and power
// managers' side of one device node. URBs are queued and served on the port's own thread
// (the request pends, then completes at DISPATCH_LEVEL); queued URBs can be cancelled.
#include <deque>
#include <map>
#include <thread>

#include "internal.h"
#include "ntos/harness.h"
#include "ntos/testing.h"
#include "ntos/usb.h"

using namespace ntos::detail;

namespace ntos {

class UsbPort {
 public:
  struct Pipe {
    UCHAR endpoint;
    USBD_PIPE_TYPE type;
    bool halted;
  };

  std::shared_ptr<usb::Function> function;
  DeviceNodeConfig config;
  PDEVICE_OBJECT pdo = nullptr;

  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<PIRP> queue;  // URB requests not yet served
  bool answering = true;
  unsigned silent_after_bulk = 0;  // bulk transfers still answered before falling silent
  unsigned stall_next = 0;
  unsigned short_next = 0;
  ULONG short_keep = 0;
  bool gone = false;  // removed or surprise-removed: URBs fail
  bool stopping = false;
  std::vector<UsbTransferRecord> log;
  std::map<ULONG_PTR, Pipe> pipes;  // by handle value
  ULONG_PTR next_handle = 0x10000;
  DEVICE_POWER_STATE power = PowerDeviceD0;
  bool hold_power_up = false;
  std::vector<PIRP> held_power;
  PIRP wait_wake = nullptr;
  std::thread thread;

  void Run();
  void Serve(PIRP irp);
};

}  // namespace ntos

using ntos::UsbPort;

namespace {

// Recovers the port stored in the device object's extension by the DeviceNode constructor; valid
// only for device objects created there.
UsbPort* PortOf(PDEVICE_OBJECT pdo) {
  return static_cast<UsbPort*>(pdo->DeviceObjectExtension->bus_port);
}

// Raises to DISPATCH_LEVEL around IoCompleteRequest so completion routines above run at the IRQL a
// real bus driver would use, then restores the caller's IRQL.
void CompleteAtDispatch(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  KeLowerIrql(old);
}

// Maps a URB status to the IRP status. Any success code gives STATUS_SUCCESS; a stall gives
// STATUS_UNSUCCESSFUL; every unlisted failure, such as an invalid pipe handle, falls through to
// STATUS_INVALID_PARAMETER.
NTSTATUS StatusOf(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
  if (status == USBD_STATUS_CANCELED) return STATUS_CANCELLED;
  if (status == USBD_STATUS_DEVICE_GONE) return STATUS_DEVICE_NOT_CONNECTED;
  if (status == USBD_STATUS_STALL_PID) return STATUS_UNSUCCESSFUL;
  return STATUS_INVALID_PARAMETER;
}

PURB UrbOf(PIRP irp) {
  return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}

// Runs only after another path cleared the cancel pointer to nothing else, so this routine owns
// the IRP; the cancel spin lock is dropped before taking the port mutex.
void CancelUrb(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  UsbPort* port = PortOf(device);
  {
    std::lock_guard<std::mutex> hold(port->lock);
    // The IRP may already have left the queue if Run popped it just before losing the
    // IoSetCancelRoutine race; then nothing is erased and only the completion below happens.
    for (auto it = port->queue.begin(); it != port->queue.end(); ++it) {
      if (*it == irp) {
        port->queue.erase(it);
        break;
      }
    }
  }
  PURB urb = UrbOf(irp);
  urb->UrbHeader.Status = USBD_STATUS_CANCELED;
  // Nothing of a cancelled transfer reached the wire.
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
      break;
    case URB_FUNCTION_VENDOR_DEVICE:
      urb->UrbControlVendorClassRequest.TransferBufferLength = 0;
      break;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      urb->UrbControlDescriptorRequest.TransferBufferLength = 0;
      break;
    default:
      break;
  }
  CompleteAtDispatch(irp, STATUS_CANCELLED, 0);
}

// Owns the pending wait-wake IRP once called; clears the port's pointer only if it still names
// this IRP, so a newer wait-wake is left alone.
void CancelWaitWake(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  UsbPort* port = PortOf(device);
  {
    std::lock_guard<std::mutex> hold(port->lock);
    if (port->wait_wake == irp) port->wait_wake = nullptr;
  }
  PoStartNextPowerIrp(irp);
  CompleteAtDispatch(irp, STATUS_CANCELLED, 0);
}

// Completes at the caller's IRQL and returns the status, so dispatch routines can end with a
// single return.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusPnp(PDEVICE_OBJECT pdo, PIRP irp) {
  UsbPort* port = PortOf(pdo);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Starts from the status already in the IRP, so minor codes this driver does not handle pass
  // back whatever the sender preset.
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      // Clears the removal flag so a restarted device accepts URBs again after an earlier removal.
      std::lock_guard<std::mutex> hold(port->lock);
      port->gone = false;
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE: {
      // Queued IRPs are collected under the lock but completed after it is released, because
      // completion routines may submit new URBs and take the same lock.
      std::deque<PIRP> failed;
      {
        std::lock_guard<std::mutex> hold(port->lock);
        port->gone = true;
        port->pipes.clear();
        for (PIRP queued : port->queue)
          if (IoSetCancelRoutine(queued, nullptr) != nullptr) failed.push_back(queued);
        port->queue.clear();
      }
      for (PIRP queued : failed) {
        UrbOf(queued)->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        CompleteAtDispatch(queued, STATUS_DEVICE_NOT_CONNECTED, 0);
      }
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      // Rejects a caller buffer that is missing, of another version or too small to hold the whole
      // structure.
      if (caps == nullptr || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      // Saves the caller's Size because the copy below overwrites it with the configured value;
      // the caller's larger size is then restored.
      USHORT size = caps->Size;
      *caps = port->config.capabilities;
      caps->Size = size;
      caps->Version = 1;
      status = STATUS_SUCCESS;
      break;
    }
    default:
      break;  // not ours: the status stays as the requester set it
  }
  return Complete(irp, status);
}

NTSTATUS BusPower(PDEVICE_OBJECT pdo, PIRP irp) {
  UsbPort* port = PortOf(pdo);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
      if (stack->Parameters.Power.Type == DevicePowerState) {
        std::lock_guard<std::mutex> hold(port->lock);
        DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        // While HoldPowerUp(true) is in force, a device power-up to D0 is parked and left pending;
        // port->power keeps its old value until HoldPowerUp(false) completes it.
        if (state == PowerDeviceD0 && port->hold_power_up) {
          IoMarkIrpPending(irp);
          port->held_power.push_back(irp);
          return STATUS_PENDING;
        }
        port->power = state;
      }
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_POWER:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_WAIT_WAKE: {
      std::lock_guard<std::mutex> hold(port->lock);
      // Only one wait-wake request may be outstanding; a second one is failed at once with
      // STATUS_INVALID_DEVICE_STATE.
      if (port->wait_wake != nullptr) {
        status = STATUS_INVALID_DEVICE_STATE;
        break;
      }
      IoMarkIrpPending(irp);
      port->wait_wake = irp;
      IoSetCancelRoutine(irp, CancelWaitWake);
      // Cancel may have been requested before the routine was set; if clearing it back returns
      // non-null, this path still owns the IRP and completes it here, otherwise CancelWaitWake
      // will.
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        port->wait_wake = nullptr;
        irp->IoStatus.Status = STATUS_CANCELLED;
        PoStartNextPowerIrp(irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      }
      // STATUS_PENDING is returned on both branches because the IRP was already marked pending.
      return STATUS_PENDING;
    }
    default:
      break;
  }
  // Every power IRP completed on this path first lets the power manager start the next one.
  PoStartNextPowerIrp(irp);
  return Complete(irp, status);
}

// Accepts only URB submissions. Each one passes the removal check and the cancel race, then joins
// the queue for the port thread; completion always comes later, from Serve, CancelUrb or a removal
// path.
NTSTATUS BusInternalIoctl(PDEVICE_OBJECT pdo, PIRP irp) {
  UsbPort* port = PortOf(pdo);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  PURB urb = UrbOf(irp);
  if (urb == nullptr) return Complete(irp, STATUS_INVALID_PARAMETER);
  // Marks the URB pending before any outcome, so a caller that inspects it early never sees a
  // stale status.
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  std::unique_lock<std::mutex> hold(port->lock);
  // After removal or surprise removal, URBs fail at once with USBD_STATUS_DEVICE_GONE instead of
  // being queued.
  if (port->gone) {
    hold.unlock();
    urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
    return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
  }
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelUrb);
  // Same ownership rule as in the wait-wake path: a non-null result means cancellation came too
  // early for CancelUrb to run, so the IRP is completed here and never queued.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    hold.unlock();
    urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  port->queue.push_back(irp);
  // Wakes Run, which may be blocked waiting for work.
  port->wake.notify_all();
  return STATUS_PENDING;
}

// System-control IRPs are completed with whatever status they arrived with.
NTSTATUS BusSystemControl(PDEVICE_OBJECT, PIRP irp) {
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusOther(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_INVALID_DEVICE_REQUEST); }

// Builds one shared driver object on first use; the static initializer runs once even when several
// device nodes are created from different threads.
PDRIVER_OBJECT BusDriver() {
  static PDRIVER_OBJECT driver = [] {
    auto* d = new DRIVER_OBJECT();
    d->Type = 4;
    d->Size = sizeof(DRIVER_OBJECT);
    d->DriverExtension = new DRIVER_EXTENSION();
    d->DriverExtension->DriverObject = d;
    RtlInitUnicodeString(&d->DriverName, u"\\Driver\\usbhub");
    // Every major function defaults to failing with STATUS_INVALID_DEVICE_REQUEST before the four
    // handled ones are installed.
    for (auto& f : d->MajorFunction) f = BusOther;
    d->MajorFunction[IRP_MJ_PNP] = BusPnp;
    d->MajorFunction[IRP_MJ_POWER] = BusPower;
    d->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusInternalIoctl;
    d->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = BusSystemControl;
    return d;
  }();
  return driver;
}

// Reads the device's whole configuration descriptor, as the hub did when the device arrived.
bool DeviceConfiguration(ntos::usb::Function& function, std::vector<std::uint8_t>* out) {
  // A standard device-to-host GET_DESCRIPTOR (request 6) for only the first 9 bytes, enough to
  // learn wTotalLength from bytes 2 and 3.
  ntos::usb::SetupPacket setup{0x80, 6, USB_CONFIGURATION_DESCRIPTOR_TYPE << 8, 0, 9};
  std::uint8_t head[9] = {};
  size_t n = 0;
  if (function.ControlIn(setup, head, &n) != ntos::usb::Handshake::kAck || n < 4) return false;
  // Little-endian total length; for example head[2]=0x20 and head[3]=0x00 give 32 bytes.
  USHORT total = static_cast<USHORT>(head[2] | (head[3] << 8));
  if (total < 9) return false;
  out->assign(total, 0);
  setup.wLength = total;
  n = 0;
  if (function.ControlIn(setup, out->data(), &n) != ntos::usb::Handshake::kAck) return false;
  // Trims the buffer if the device returned fewer bytes than it announced, and then requires at
  // least a full 9-byte header.
  out->resize(std::min<size_t>(n, total));
  return out->size() >= 9;
}

}  // namespace

namespace ntos {

// The port's single worker: it holds the lock except while serving, so URBs are served one at a
// time in submission order, and only while answering is true.
void UsbPort::Run() {
  std::unique_lock<std::mutex> hold(lock);
  while (!stopping) {
    if (answering && !queue.empty()) {
      PIRP irp = queue.front();
      queue.pop_front();
      // Clearing the cancel routine claims the IRP; a null result means CancelUrb already owns it
      // and will complete it, so it is dropped here.
      if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;  // its cancel routine has it
      const bool bulk = UrbOf(irp)->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
      // The lock is released during Serve so that cancellation, removal and test controls are not
      // blocked by a slow function.
      hold.unlock();
      Serve(irp);
      hold.lock();
      // Counts down served bulk transfers; for example, with a count of 2, answering turns false
      // after the second one, and later URBs stay queued until SetAnswering(true).
      if (bulk && silent_after_bulk > 0 && --silent_after_bulk == 0) answering = false;
      continue;
    }
    // Also reached while answering is false, even with a non-empty queue; SetAnswering and removal
    // wake the thread again.
    wake.wait(hold);
  }
}

// Executes one URB against the emulated function, writes the USB status and lengths into the URB,
// appends a record to the transfer log and completes the IRP with Information 0.
void UsbPort::Serve(PIRP irp) {
  PURB urb = UrbOf(irp);
  UsbTransferRecord record;
  record.function = urb->UrbHeader.Function;
  USBD_STATUS result = USBD_STATUS_SUCCESS;
  bool stall = false;
  ULONG shorten = ~0u;
  {
    std::lock_guard<std::mutex> hold(lock);
    // Injected stalls and short reads are consumed only by descriptor, vendor and bulk URBs;
    // configuration and pipe-reset requests leave the counters untouched.
    bool transfer = record.function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
                    record.function == URB_FUNCTION_VENDOR_DEVICE ||
                    record.function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    // A pending stall takes precedence; the short-read counter is not decremented on a URB that
    // stalls.
    if (transfer && stall_next > 0) {
      --stall_next;
      stall = true;
    } else if (transfer && short_next > 0) {
      --short_next;
      shorten = short_keep;
    }
  }

  // Shared IN control path: the function fills a scratch buffer of wLength bytes, and at most the
  // smaller of the returned count, wLength and the shorten limit is copied back.
  auto control_in = [&](const usb::SetupPacket& setup, PVOID buffer, ULONG* length) {
    record.setup = setup;
    record.requested = *length;
    std::vector<std::uint8_t> data(setup.wLength);
    size_t n = 0;
    if (stall || function->ControlIn(setup, data.data(), &n) != usb::Handshake::kAck) {
      *length = 0;
      return USBD_STATUS_STALL_PID;
    }
    // For example, a function returning 64 bytes with wLength 18 yields 18; after ShortenNext(1,
    // 4) it yields 4. The default ~0u places no limit.
    n = std::min<size_t>({n, setup.wLength, shorten});
    if (n > 0 && buffer != nullptr) std::memcpy(buffer, data.data(), n);
    *length = static_cast<ULONG>(n);
    return USBD_STATUS_SUCCESS;
  };

  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto& r = urb->UrbControlDescriptorRequest;
      // Standard GET_DESCRIPTOR: type in the high byte and index in the low byte of wValue, with
      // the language id as wIndex and the length clamped to 16 bits.
      usb::SetupPacket setup{0x80, 6, static_cast<std::uint16_t>((r.DescriptorType << 8) | r.Index),
                             r.LanguageId,
                             static_cast<std::uint16_t>(std::min<ULONG>(r.TransferBufferLength, 0xFFFF))};
      result = control_in(setup, r.TransferBuffer, &r.TransferBufferLength);
      record.transferred = r.TransferBufferLength;
      break;
    }
    case URB_FUNCTION_VENDOR_DEVICE: {
      auto& r = urb->UrbControlVendorClassRequest;
      const bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      // bmRequestType combines the direction bit, the vendor type bit (0x40) and the caller's
      // reserved bits, with the device as recipient.
      usb::SetupPacket setup{static_cast<std::uint8_t>((in ? 0x80 : 0x00) | 0x40 | r.RequestTypeReservedBits),
                             r.Request, r.Value, r.Index,
                             static_cast<std::uint16_t>(std::min<ULONG>(r.TransferBufferLength, 0xFFFF))};
      // The setup packet above is already clamped, but oversized or buffer-less requests are
      // rejected before anything reaches the function.
      if (r.TransferBufferLength > 0xFFFF || (r.TransferBufferLength > 0 && r.TransferBuffer == nullptr)) {
        result = USBD_STATUS_INVALID_PARAMETER;
      } else if (in) {
        result = control_in(setup, r.TransferBuffer, &r.TransferBufferLength);
      } else {
        record.setup = setup;
        record.requested = r.TransferBufferLength;
        result = !stall && function->ControlOut(setup, static_cast<const std::uint8_t*>(r.TransferBuffer),
                                                r.TransferBufferLength) == usb::Handshake::kAck
                     ? USBD_STATUS_SUCCESS
                     : USBD_STATUS_STALL_PID;
        // A failed OUT transfer reports zero bytes sent.
        if (!USBD_SUCCESS(result)) r.TransferBufferLength = 0;
      }
      record.transferred = r.TransferBufferLength;
      break;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
      auto& r = urb->UrbSelectConfiguration;
      record.setup = usb::SetupPacket{0x00, 9, 0, 0, 0};
      // A null configuration descriptor asks to unconfigure: SET_CONFIGURATION with value 0 is
      // sent, its handshake is ignored, and all pipes are dropped.
      if (r.ConfigurationDescriptor == nullptr) {
        function->ControlOut(record.setup, nullptr, 0);
        std::lock_guard<std::mutex> hold(lock);
        pipes.clear();
        r.ConfigurationHandle = nullptr;
        break;
      }
      std::vector<std::uint8_t> config;
      // The URB must hold at least one interface entry, and the device's own descriptor is read
      // again rather than trusting the one the caller passed.
      if (urb->UrbHeader.Length < sizeof(_URB_SELECT_CONFIGURATION) ||
          !DeviceConfiguration(*function, &config)) {
        result = USBD_STATUS_INVALID_PARAMETER;
        break;
      }
      // New pipes are built aside and installed only after the device accepts the configuration,
      // so a failed request leaves the old pipes and next_handle unchanged.
      std::map<ULONG_PTR, Pipe> fresh;
      ULONG_PTR handle = next_handle;
      auto* base = reinterpret_cast<std::uint8_t*>(urb);
      size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
      const size_t end = urb->UrbHeader.Length;
      // Walks the caller's variable-length interface entries, each advanced by its own Length, and
      // stops at the first one that would run past the URB.
      while (USBD_SUCCESS(result) && offset + sizeof(USBD_INTERFACE_INFORMATION) <= end) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(base + offset);
        if (info->Length < sizeof(USBD_INTERFACE_INFORMATION) || offset + info->Length > end) break;
        // Find the interface in the device's own descriptor.
        const USB_INTERFACE_DESCRIPTOR* found = nullptr;
        size_t pos = 0, found_at = 0;
        // Steps through descriptors by their length byte and stops on any length below 2 or one
        // that runs past the buffer, so malformed data cannot loop or overrun.
        while (pos + 2 <= config.size() && config[pos] >= 2 && pos + config[pos] <= config.size()) {
          if (config[pos + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && config[pos] >= 9 &&
              config[pos + 2] == info->InterfaceNumber && config[pos + 3] == info->AlternateSetting) {
            found = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(&config[pos]);
            found_at = pos;
            break;
          }
          pos += config[pos];
        }
        if (found == nullptr) {
          result = USBD_STATUS_INVALID_PARAMETER;
          break;
        }
        // USBD_INTERFACE_INFORMATION already holds one pipe entry, so an entry sized for two extra
        // pipes has room for three.
        const ULONG room = 1 + (info->Length - sizeof(USBD_INTERFACE_INFORMATION)) /
                                   sizeof(USBD_PIPE_INFORMATION);
        if (found->bNumEndpoints > room) {
          result = USBD_STATUS_BUFFER_TOO_SMALL;
          break;
        }
        info->Class = found->bInterfaceClass;
        info->SubClass = found->bInterfaceSubClass;
        info->Protocol = found->bInterfaceProtocol;
        // Handles are sequential counters times 16. Starting from 0x10000, an interface with two
        // endpoints gets 0x100000, its pipes 0x100010 and 0x100020, and the configuration
        // 0x100030, leaving next_handle at 0x10004.
        info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(handle++ * 16);
        info->NumberOfPipes = 0;
        pos = found_at + config[found_at];
        // Endpoints are taken from the descriptors after the matching interface, up to the next
        // interface descriptor or bNumEndpoints, whichever comes first.
        while (info->NumberOfPipes < found->bNumEndpoints && pos + 2 <= config.size() &&
               config[pos] >= 2 && pos + config[pos] <= config.size() &&
               config[pos + 1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
          if (config[pos + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && config[pos] >= 7) {
            auto* ep = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(&config[pos]);
            USBD_PIPE_INFORMATION& pipe = info->Pipes[info->NumberOfPipes++];
            pipe.MaximumPacketSize = ep->wMaxPacketSize;
            pipe.EndpointAddress = ep->bEndpointAddress;
            pipe.Interval = ep->bInterval;
            pipe.PipeType = static_cast<USBD_PIPE_TYPE>(ep->bmAttributes & USB_ENDPOINT_TYPE_MASK);
            ULONG_PTR id = handle++ * 16;
            pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(id);
            // A caller-supplied maximum transfer size is kept; only zero is replaced by the
            // default.
            if (pipe.MaximumTransferSize == 0) pipe.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            fresh[id] = Pipe{ep->bEndpointAddress, pipe.PipeType, false};
          }
          pos += config[pos];
        }
        offset += info->Length;
      }
      if (!USBD_SUCCESS(result)) break;
      // Byte 5 of a configuration descriptor is bConfigurationValue, which SET_CONFIGURATION
      // carries in wValue.
      record.setup.wValue = config[5];
      if (function->ControlOut(record.setup, nullptr, 0) != usb::Handshake::kAck) {
        result = USBD_STATUS_STALL_PID;
        break;
      }
      std::lock_guard<std::mutex> hold(lock);
      next_handle = handle;
      pipes = std::move(fresh);
      r.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(handle++ * 16);
      next_handle = handle;
      break;
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
      auto& r = urb->UrbBulkOrInterruptTransfer;
      // Pipe state is copied out under the lock, so removal clearing the map during the transfer
      // cannot invalidate it.
      Pipe pipe{};
      bool valid;
      {
        std::lock_guard<std::mutex> hold(lock);
        auto it = pipes.find(reinterpret_cast<ULONG_PTR>(r.PipeHandle));
        valid = it != pipes.end();
        if (valid) pipe = it->second;
      }
      record.endpoint = pipe.endpoint;
      record.requested = r.TransferBufferLength;
      if (!valid) {
        result = USBD_STATUS_INVALID_PIPE_HANDLE;
      } else if ((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) || !USB_ENDPOINT_DIRECTION_OUT(pipe.endpoint) ||
                 (r.TransferBufferLength > 0 && r.TransferBuffer == nullptr)) {
        result = USBD_STATUS_INVALID_PARAMETER;  // only bulk OUT is served
      } else if (pipe.halted || stall) {
        result = USBD_STATUS_STALL_PID;
      } else {
        size_t accepted = 0;
        if (function->BulkOut(pipe.endpoint, static_cast<const std::uint8_t*>(r.TransferBuffer),
                              r.TransferBufferLength, &accepted) != usb::Handshake::kAck)
          result = USBD_STATUS_STALL_PID;
        // The reported length never exceeds the requested one, even if the function claims it
        // accepted more.
        r.TransferBufferLength = static_cast<ULONG>(std::min<size_t>(accepted, r.TransferBufferLength));
      }
      // Any stall, whether from the function, an injected stall or an already halted pipe, halts
      // the pipe and reports zero bytes.
      if (result == USBD_STATUS_STALL_PID) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = pipes.find(reinterpret_cast<ULONG_PTR>(r.PipeHandle));
        if (it != pipes.end()) it->second.halted = true;
        r.TransferBufferLength = 0;
      } else if (!USBD_SUCCESS(result)) {
        r.TransferBufferLength = 0;
      }
      record.transferred = r.TransferBufferLength;
      break;
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
      auto& r = urb->UrbPipeRequest;
      std::unique_lock<std::mutex> hold(lock);
      auto it = pipes.find(reinterpret_cast<ULONG_PTR>(r.PipeHandle));
      if (it == pipes.end()) {
        result = USBD_STATUS_INVALID_PIPE_HANDLE;
        break;
      }
      UCHAR endpoint = it->second.endpoint;
      // The lock is dropped for the CLEAR_FEATURE request (ENDPOINT_HALT to this endpoint), so the
      // pipe is looked up again afterwards because removal may have cleared the map meanwhile.
      hold.unlock();
      record.endpoint = endpoint;
      record.setup = usb::SetupPacket{0x02, 1, 0, endpoint, 0};
      if (function->ControlOut(record.setup, nullptr, 0) != usb::Handshake::kAck) {
        result = USBD_STATUS_STALL_PID;
        break;
      }
      hold.lock();
      it = pipes.find(reinterpret_cast<ULONG_PTR>(r.PipeHandle));
      // The halt flag is cleared only when the device acknowledged the request.
      if (it != pipes.end()) it->second.halted = false;
      break;
    }
    default:
      result = USBD_STATUS_INVALID_URB_FUNCTION;
      break;
  }
  urb->UrbHeader.Status = result;
  record.status = StatusOf(result);
  {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(record);
  }
  // Transfer lengths travel in the URB itself; the IRP's Information is always 0.
  CompleteAtDispatch(irp, record.status, 0);
}

// ---- Device node -------------------------------------------------------------------------

DEVICE_CAPABILITIES DeviceNodeConfig::DefaultCapabilities() {
  // The node's default power capabilities: D0 when working, D2 in sleep states S1 to S3 and D3 for
  // hibernate and shutdown, with wake allowed from D2 and S3.
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof(DEVICE_CAPABILITIES);
  caps.Version = 1;
  caps.DeviceD2 = 1;
  caps.Removable = 1;
  caps.SurpriseRemovalOK = 1;
  caps.WakeFromD2 = 1;
  caps.Address = 2;
  caps.UINumber = 0xFFFFFFFF;
  caps.DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
  caps.DeviceState[PowerSystemWorking] = PowerDeviceD0;
  caps.DeviceState[PowerSystemSleeping1] = PowerDeviceD2;
  caps.DeviceState[PowerSystemSleeping2] = PowerDeviceD2;
  caps.DeviceState[PowerSystemSleeping3] = PowerDeviceD2;
  caps.DeviceState[PowerSystemHibernate] = PowerDeviceD3;
  caps.DeviceState[PowerSystemShutdown] = PowerDeviceD3;
  caps.SystemWake = PowerSystemSleeping3;
  caps.DeviceWake = PowerDeviceD2;
  return caps;
}

// Holds the thread that sends one wait-wake IRP and blocks until it completes, together with its
// final status; STATUS_PENDING means no result yet.
struct DeviceNode::WaitWake {
  std::thread thread;
  NTSTATUS status = STATUS_PENDING;
};

DeviceNode::DeviceNode(std::shared_ptr<usb::Function> function, DeviceNodeConfig config)
    : port_(std::make_unique<UsbPort>()), wait_wake_(std::make_unique<WaitWake>()) {
  // Process-wide counter that gives each node a distinct name, such as USBPDO-0 and then USBPDO-1.
  static std::atomic<unsigned> serial{0};
  port_->function = std::move(function);
  port_->config = std::move(config);
  std::u16string name = u"\\Device\\USBPDO-";
  for (char c : std::to_string(serial.fetch_add(1))) name += static_cast<char16_t>(c);
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name.c_str());
  if (!NT_SUCCESS(IoCreateDevice(BusDriver(), 0, &text, FILE_DEVICE_UNKNOWN,
                                 FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo_)))
    BugCheck(0x000000CAu, "physical device object could not be created");
  pdo_->DeviceObjectExtension->bus_port = port_.get();
  pdo_->DeviceObjectExtension->instance_path = port_->config.instance_path;
  // Clearing the initializing flag lets function drivers attach to the new physical device object.
  pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  port_->pdo = pdo_;
  // The worker starts last, only once the port's function, config and pdo are all set.
  port_->thread = std::thread([p = port_.get()] { p->Run(); });
}

// Shuts down in dependency order: the wait-wake thread is cancelled and joined first since it
// sends IRPs through pdo_, held power IRPs are released, the worker is stopped and joined,
// remaining URBs are failed, and only then is the device deleted.
DeviceNode::~DeviceNode() {
  if (wait_wake_->thread.joinable()) {
    PIRP held;
    {
      std::lock_guard<std::mutex> hold(port_->lock);
      held = port_->wait_wake;
    }
    // Cancelling the pending wait-wake IRP makes CallAndWait return, so the join below cannot
    // block forever; if none is pending, the join waits for that thread to finish on its own.
    if (held != nullptr) IoCancelIrp(held);
    wait_wake_->thread.join();
  }
  HoldPowerUp(false);
  std::deque<PIRP> failed;
  {
    std::lock_guard<std::mutex> hold(port_->lock);
    port_->stopping = true;
    port_->gone = true;
    for (PIRP queued : port_->queue)
      if (IoSetCancelRoutine(queued, nullptr) != nullptr) failed.push_back(queued);
    port_->queue.clear();
    port_->wake.notify_all();
  }
  port_->thread.join();
  // These are completed only after the worker has stopped, so none can still be in Serve.
  for (PIRP queued : failed) {
    UrbOf(queued)->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
    CompleteAtDispatch(queued, STATUS_DEVICE_NOT_CONNECTED, 0);
  }
  testing::DrainPowerRequests();
  IoDeleteDevice(pdo_);
}

// Returns the highest device object currently attached on top of the PDO.
PDEVICE_OBJECT DeviceNode::top() const { return IoGetAttachedDevice(pdo_); }

std::u16string DeviceNode::HardwareKeyPath() const {
  return u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + port_->config.instance_path +
         u"\\Device Parameters";
}

NTSTATUS DeviceNode::AddDevice(const Driver& driver) {
  PDRIVER_OBJECT object = driver.object();
  if (object == nullptr || object->DriverExtension->AddDevice == nullptr) return STATUS_NOT_SUPPORTED;
  return object->DriverExtension->AddDevice(object, pdo_);
}

// Sends a PnP IRP down from the top of the stack and waits; the preset STATUS_NOT_SUPPORTED is
// what a stack that never sets a status reports back.
NTSTATUS DeviceNode::Pnp(UCHAR minor) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
  PIRP irp = BuildIrp(top, IRP_MJ_PNP, minor);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  CallAndWait(top, irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObfDereferenceObject(top);
  return status;
}

NTSTATUS DeviceNode::SendPower(UCHAR minor, SYSTEM_POWER_STATE state) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
  PIRP irp = BuildIrp(top, IRP_MJ_POWER, minor);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.Power.Type = SystemPowerState;
  next->Parameters.Power.State.SystemState = state;
  // Picks the shutdown type from the target state: S0 gives no action, hibernate and shutdown give
  // their own actions, and any other state counts as sleep.
  next->Parameters.Power.ShutdownType =
      state == PowerSystemWorking ? PowerActionNone
      : state == PowerSystemHibernate ? PowerActionHibernate
      : state == PowerSystemShutdown ? PowerActionShutdown
                                     : PowerActionSleep;
  CallAndWait(top, irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObfDereferenceObject(top);
  // Lets device-power IRPs requested during the system IRP run before returning.
  testing::DrainPowerRequests();
  return status;
}

NTSTATUS DeviceNode::QueryPower(SYSTEM_POWER_STATE state) { return SendPower(IRP_MN_QUERY_POWER, state); }
NTSTATUS DeviceNode::SetPower(SYSTEM_POWER_STATE state) { return SendPower(IRP_MN_SET_POWER, state); }

// Any earlier wait-wake thread is joined before its slot is reused, and the status is reset to
// pending so WaitWakeResult cannot return an old result.
void DeviceNode::StartWaitWake(SYSTEM_POWER_STATE state) {
  if (wait_wake_->thread.joinable()) wait_wake_->thread.join();
  wait_wake_->status = STATUS_PENDING;
  wait_wake_->thread = std::thread([this, state] {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
    PIRP irp = BuildIrp(top, IRP_MJ_POWER, IRP_MN_WAIT_WAKE);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoGetNextIrpStackLocation(irp)->Parameters.WaitWake.PowerState.SystemState = state;
    CallAndWait(top, irp);
    wait_wake_->status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    ObfDereferenceObject(top);
  });
}

// Completes the outstanding wait-wake with success; it does nothing if none is pending or if
// cancellation has already claimed the IRP.
void DeviceNode::SignalWake() {
  PIRP irp;
  {
    std::lock_guard<std::mutex> hold(port_->lock);
    irp = port_->wait_wake;
    if (irp == nullptr || IoSetCancelRoutine(irp, nullptr) == nullptr) return;
    port_->wait_wake = nullptr;
  }
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Blocks until the wait-wake thread finishes, so call SignalWake first or this waits for a cancel.
NTSTATUS DeviceNode::WaitWakeResult() {
  if (wait_wake_->thread.joinable()) wait_wake_->thread.join();
  return wait_wake_->status;
}

DEVICE_POWER_STATE DeviceNode::BusPowerState() const {
  std::lock_guard<std::mutex> hold(port_->lock);
  return port_->power;
}

// Passing false completes every parked D0 request with success, and the recorded state becomes D0
// only when at least one was parked.
void DeviceNode::HoldPowerUp(bool hold_up) {
  std::vector<PIRP> release;
  {
    std::lock_guard<std::mutex> hold(port_->lock);
    port_->hold_power_up = hold_up;
    if (!hold_up) {
      release.swap(port_->held_power);
      if (!release.empty()) port_->power = PowerDeviceD0;
    }
  }
  for (PIRP irp : release) {
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

void DeviceNode::SetAnswering(bool answering) {
  std::lock_guard<std::mutex> hold(port_->lock);
  port_->answering = answering;
  port_->wake.notify_all();
}

// A count of 0 stops answering at once; otherwise Run counts down served bulk transfers.
void DeviceNode::StopAnsweringAfterBulkTransfers(unsigned count) {
  std::lock_guard<std::mutex> hold(port_->lock);
  port_->silent_after_bulk = count;
  if (count == 0) port_->answering = false;
}

// Fails queued URBs as gone before the surprise-removal IRP is sent, so function drivers see the
// transfers fail before they learn of the removal.
NTSTATUS DeviceNode::Unplug() {
  std::deque<PIRP> failed;
  {
    std::lock_guard<std::mutex> hold(port_->lock);
    port_->gone = true;
    port_->pipes.clear();
    for (PIRP queued : port_->queue)
      if (IoSetCancelRoutine(queued, nullptr) != nullptr) failed.push_back(queued);
    port_->queue.clear();
  }
  for (PIRP queued : failed) {
    UrbOf(queued)->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
    CompleteAtDispatch(queued, STATUS_DEVICE_NOT_CONNECTED, 0);
  }
  return SurpriseRemove();
}

void DeviceNode::StallNext(unsigned count) {
  std::lock_guard<std::mutex> hold(port_->lock);
  port_->stall_next = count;
}

// The next count transfers return at most keep bytes each.
void DeviceNode::ShortenNext(unsigned count, ULONG keep) {
  std::lock_guard<std::mutex> hold(port_->lock);
  port_->short_next = count;
  port_->short_keep = keep;
}

// Returns a copy, taken under the lock.
std::vector<UsbTransferRecord> DeviceNode::TransferLog() const {
  std::lock_guard<std::mutex> hold(port_->lock);
  return port_->log;
}

size_t DeviceNode::PendingUrbs() const {
  std::lock_guard<std::mutex> hold(port_->lock);
  return port_->queue.size();
}

// Lists queued URB function codes in queue order.
std::vector<USHORT> DeviceNode::PendingUrbFunctions() const {
  std::lock_guard<std::mutex> hold(port_->lock);
  std::vector<USHORT> functions;
  for (PIRP irp : port_->queue) functions.push_back(UrbOf(irp)->UrbHeader.Function);
  return functions;
}

}  // namespace ntos

// ---- USBD library --------------------------------------------------------------------------

void USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION version) {
  if (version == nullptr) return;
  version->USBDI_Version = 0x00000600;
  version->Supported_USB_Version = 0x0200;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR descriptor, PVOID start, LONG interface_number,
    LONG alternate_setting, LONG interface_class, LONG interface_subclass,
    LONG interface_protocol) {
  if (descriptor == nullptr) return nullptr;
  auto* base = reinterpret_cast<std::uint8_t*>(descriptor);
  const size_t total = descriptor->wTotalLength;
  // A start pointer resumes the search from that offset in the descriptor; null starts from its
  // beginning.
  size_t pos = start == nullptr ? 0 : static_cast<size_t>(static_cast<std::uint8_t*>(start) - base);
  while (pos + 2 <= total) {
    UCHAR length = base[pos];
    // Stops with null on a malformed length rather than skipping ahead, so a bad descriptor cannot
    // cause an overrun.
    if (length < 2 || pos + length > total) return nullptr;
    if (base[pos + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(base + pos);
      // Each criterion of -1 matches any value; for example, (0, -1, -1, -1, -1) returns the first
      // interface numbered 0, whatever its alternate setting.
      if ((interface_number == -1 || i->bInterfaceNumber == interface_number) &&
          (alternate_setting == -1 || i->bAlternateSetting == alternate_setting) &&
          (interface_class == -1 || i->bInterfaceClass == interface_class) &&
          (interface_subclass == -1 || i->bInterfaceSubClass == interface_subclass) &&
          (interface_protocol == -1 || i->bInterfaceProtocol == interface_protocol))
        return i;
    }
    pos += length;
  }
  return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR descriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaces) {
  if (descriptor == nullptr || interfaces == nullptr) return nullptr;
  // The list ends at the first entry with a null InterfaceDescriptor. Each interface entry holds
  // one pipe slot, so only extra endpoints add size: interfaces with 2 and 0 endpoints need two
  // entries plus one extra pipe slot.
  size_t size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
  unsigned count = 0;
  for (auto* e = interfaces; e->InterfaceDescriptor != nullptr; ++e, ++count) {
    unsigned pipes = e->InterfaceDescriptor->bNumEndpoints;
    size += sizeof(USBD_INTERFACE_INFORMATION) +
            (pipes > 0 ? pipes - 1 : 0) * sizeof(USBD_PIPE_INFORMATION);
  }
  // The total must fit the URB header's 16-bit Length.
  if (count == 0 || size > 0xFFFF) return nullptr;
  constexpr ULONG kUsbdTag = 0x44425355;  // 'USBD'
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
  if (urb == nullptr) return nullptr;
  UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), descriptor);
  auto* cursor = reinterpret_cast<std::uint8_t*>(&urb->UrbSelectConfiguration.Interface);
  for (auto* e = interfaces; e->InterfaceDescriptor != nullptr; ++e) {
    unsigned pipes = e->InterfaceDescriptor->bNumEndpoints;
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(cursor);
    info->Length = static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +
                                       (pipes > 0 ? pipes - 1 : 0) * sizeof(USBD_PIPE_INFORMATION));
    info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
    info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
    info->NumberOfPipes = pipes;
    for (unsigned p = 0; p < pipes; ++p) info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    // Points each list entry at its slot in the URB so the caller can read pipe handles after the
    // request completes; the URB comes from nonpaged pool and belongs to the caller.
    e->Interface = info;
    cursor += info->Length;
  }
  return urb;
}
