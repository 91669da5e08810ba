// The parts of the system around a driver, for tests and host programs: the loader, the Plug
// and Play and power managers for one device on the USB bus (with the bus driver under its
// physical device object), and the I/O manager's client side (opening a device by name and
// sending it requests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ntos/ntddk.h"
#include "ntos/usb_function.h"

namespace ntos {

// Told of every symbolic link created or deleted in the object namespace (the name as the
// driver gave it), after the fact, in the creating or deleting thread at PASSIVE_LEVEL. One
// observer at a time; returns the one it replaces.
using LinkObserver = std::function<void(const std::u16string& link, bool created)>;
LinkObserver SetSymbolicLinkObserver(LinkObserver observer);

// A loaded driver: its driver object, filled by the driver's entry routine.
class Driver {
 public:
  explicit Driver(PDRIVER_INITIALIZE entry, const char16_t* name = u"\\Driver\\TAVROVCM64");
  ~Driver();  // unloads when still loaded
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  NTSTATUS entry_status() const { return entry_status_; }
  PDRIVER_OBJECT object() const { return object_; }
  // Calls DriverUnload and checks what the driver left behind. Returns an empty string when
  // nothing is left, else one line per device object still present and per pool block still
  // allocated (tag, size).
  std::string Unload();

 private:
  std::u16string name_;
  PDRIVER_OBJECT object_ = nullptr;
  NTSTATUS entry_status_ = STATUS_UNSUCCESSFUL;
  bool loaded_ = false;
};

// What the bus driver did with one URB, for tests to inspect.
struct UsbTransferRecord {
  USHORT function = 0;      // URB_FUNCTION_*
  usb::SetupPacket setup{};  // control transfers
  std::uint8_t endpoint = 0;  // bulk transfers
  ULONG requested = 0;
  ULONG transferred = 0;
  NTSTATUS status = STATUS_SUCCESS;
};

struct DeviceNodeConfig {
  // Device instance path below Enum; its "Device Parameters" subkey is the hardware key.
  std::u16string instance_path = u"USB\\VID_04B8&PID_0514&MI_02\\6&2a8f1c3&0&0002";
  DEVICE_CAPABILITIES capabilities = DefaultCapabilities();
  static DEVICE_CAPABILITIES DefaultCapabilities();
};

class UsbPort;  // the bus driver's state for one device (internal)

// One device on the USB bus as the Plug and Play and power managers see it: a physical device
// object served by the bus driver, and the stack a function driver builds on it. Every request
// goes to the top of the stack and the call returns when the request has completed.
class DeviceNode {
 public:
  explicit DeviceNode(std::shared_ptr<usb::Function> function, DeviceNodeConfig config = {});
  ~DeviceNode();  // the device leaves the bus: its physical device object is deleted
  DeviceNode(const DeviceNode&) = delete;
  DeviceNode& operator=(const DeviceNode&) = delete;

  PDEVICE_OBJECT pdo() const { return pdo_; }
  PDEVICE_OBJECT top() const;
  // \REGISTRY\MACHINE\SYSTEM\CurrentControlSet\Enum\<instance>\Device Parameters
  std::u16string HardwareKeyPath() const;

  NTSTATUS AddDevice(const Driver& driver);
  // Sends IRP_MJ_PNP with `minor` (status preset to STATUS_NOT_SUPPORTED, as the PnP manager
  // does) and waits for it.
  NTSTATUS Pnp(UCHAR minor);
  NTSTATUS Start() { return Pnp(IRP_MN_START_DEVICE); }
  NTSTATUS QueryStop() { return Pnp(IRP_MN_QUERY_STOP_DEVICE); }
  NTSTATUS CancelStop() { return Pnp(IRP_MN_CANCEL_STOP_DEVICE); }
  NTSTATUS Stop() { return Pnp(IRP_MN_STOP_DEVICE); }
  NTSTATUS QueryRemove() { return Pnp(IRP_MN_QUERY_REMOVE_DEVICE); }
  NTSTATUS CancelRemove() { return Pnp(IRP_MN_CANCEL_REMOVE_DEVICE); }
  NTSTATUS SurpriseRemove() { return Pnp(IRP_MN_SURPRISE_REMOVAL); }
  // The device is pulled out: the hub fails the transfers waiting on the bus and every later
  // one (STATUS_DEVICE_NOT_CONNECTED), then the PnP manager sends the surprise removal. Its
  // status.
  NTSTATUS Unplug();
  NTSTATUS Remove() { return Pnp(IRP_MN_REMOVE_DEVICE); }

  // System power requests; each waits until the request and what it caused have completed.
  NTSTATUS QueryPower(SYSTEM_POWER_STATE state);
  NTSTATUS SetPower(SYSTEM_POWER_STATE state);
  // Sends IRP_MN_WAIT_WAKE for `state`; returns at once. The bus driver holds it until
  // SignalWake or until it is cancelled.
  void StartWaitWake(SYSTEM_POWER_STATE state);
  // The device signals a wake: the bus driver completes the held wait-wake request.
  void SignalWake();
  // Waits for the wait-wake request sent by StartWaitWake; its final status.
  NTSTATUS WaitWakeResult();

  // The device power state the bus driver last accepted (D0 after creation).
  DEVICE_POWER_STATE BusPowerState() const;
  // While held, device set-power requests for D0 stay pending at the bus driver.
  void HoldPowerUp(bool hold);

  // USB faults and the transfer log.
  void SetAnswering(bool answering);  // false: URBs pend until cancelled or answered again
  // The device falls silent (SetAnswering(false)) once `count` more bulk transfers have been
  // served: a device that stops answering in the middle of a write.
  void StopAnsweringAfterBulkTransfers(unsigned count);
  void StallNext(unsigned count);     // the next `count` transfers stall
  void ShortenNext(unsigned count, ULONG keep);  // the next `count` IN transfers carry `keep` bytes
  std::vector<UsbTransferRecord> TransferLog() const;
  size_t PendingUrbs() const;
  // URB_FUNCTION_* of the URBs waiting on the bus, oldest first.
  std::vector<USHORT> PendingUrbFunctions() const;

 private:
  NTSTATUS SendPower(UCHAR minor, SYSTEM_POWER_STATE state);

  std::unique_ptr<UsbPort> port_;
  PDEVICE_OBJECT pdo_ = nullptr;
  struct WaitWake;
  std::unique_ptr<WaitWake> wait_wake_;
};

// The result of one request sent through a File.
struct IoResult {
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  CCHAR boost = 0;
  std::vector<std::uint8_t> output;  // reads and control requests: the bytes handed back
};

// A request in flight. Destroying it cancels it if needed and waits for its completion.
class IoRequest {
 public:
  ~IoRequest();
  IoRequest(const IoRequest&) = delete;
  IoRequest& operator=(const IoRequest&) = delete;

  bool Done() const;
  // Waits on the tick clock; true when the request has completed.
  bool Wait(DWORD timeout_ms = INFINITE);
  // IoCancelIrp on the request; true when a cancel routine was called.
  bool Cancel();
  // Valid once Done().
  const IoResult& result() const { return result_; }

 private:
  friend class File;
  friend struct IoRequestAccess;
  IoRequest() = default;
  struct Shared;
  std::shared_ptr<Shared> shared_;
  PIRP irp_ = nullptr;
  IoResult result_;
  bool harvested_ = false;
  void Harvest();
};

// An open handle to a device, as the I/O manager keeps it: a file object on the device found
// by name (symbolic links followed).
class File {
 public:
  // IRP_MJ_CREATE; on success *file holds the open handle.
  static NTSTATUS Open(const std::u16string& name, std::unique_ptr<File>* file);
  ~File();  // closes when still open
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // IRP_MJ_CLEANUP, then IRP_MJ_CLOSE when the last reference goes; the close's status.
  NTSTATUS Close();

  // Called with the result when the request completes, on the completing thread, before
  // the request counts as Done(); it must not destroy its IoRequest.
  using Completion = std::function<void(const IoResult&)>;

  std::unique_ptr<IoRequest> StartRead(ULONG length, Completion completion = nullptr);
  std::unique_ptr<IoRequest> StartWrite(const void* data, ULONG length,
                                        Completion completion = nullptr);
  std::unique_ptr<IoRequest> StartIoctl(ULONG code, const void* input, ULONG input_length,
                                        ULONG output_length, Completion completion = nullptr);
  IoResult Read(ULONG length);
  IoResult Write(const void* data, ULONG length);
  IoResult Ioctl(ULONG code, const void* input, ULONG input_length, ULONG output_length);

  PFILE_OBJECT object() const { return file_; }

 private:
  File() = default;
  std::unique_ptr<IoRequest> Start(UCHAR major, ULONG code, const void* input, ULONG input_length,
                                   ULONG output_length, Completion completion);
  PFILE_OBJECT file_ = nullptr;
  NTSTATUS close_status_ = STATUS_SUCCESS;
  bool open_ = false;
};

}  // namespace ntos
