// The VxD kit: the device declaration block, control-message dispatch, a device loader standing
// for the VMM's, the port base class, and the stubs that turn VCOMM's port-function table into
// calls on the port object.
#pragma once

#include <memory>

#include "vmm/vcomm.h"

// Control messages.
#define Sys_Critical_Init 0x0000u
#define Device_Init 0x0001u
#define Init_Complete 0x0002u
#define Sys_VM_Init 0x0003u
#define System_Exit 0x0005u
#define Sys_Critical_Exit 0x0006u
#define Sys_Dynamic_Device_Init 0x001Bu
#define Sys_Dynamic_Device_Exit 0x001Cu

#define UNDEFINED_DEVICE_ID 0x0000u

namespace vxd {

// A virtual device. Each handler returns nonzero for success; messages without a handler succeed.
class VDevice {
 public:
  virtual ~VDevice() = default;
  virtual BOOL OnSysCriticalInit() { return TRUE; }
  virtual BOOL OnDeviceInit() { return TRUE; }
  virtual BOOL OnInitComplete() { return TRUE; }
  virtual BOOL OnSysDynamicDeviceInit() { return TRUE; }
  virtual BOOL OnSysDynamicDeviceExit() { return TRUE; }
  // The V86 and protected-mode API entries.
  virtual void V86_API_Entry() {}
  virtual void PM_API_Entry() {}

  // Routes one control message to its handler.
  BOOL ControlDispatch(DWORD message);
};

// The device declaration block.
struct DeviceDeclaration {
  char name[8];  // blank-padded, not NUL-terminated
  BYTE major_version;
  BYTE minor_version;
  WORD device_id;
  DWORD init_order;
  std::unique_ptr<VDevice> (*create)();
};

// A loaded device; the loader owns the object.
class LoadedDevice {
 public:
  LoadedDevice(const DeviceDeclaration& ddb, std::unique_ptr<VDevice> device)
      : ddb_(ddb), device_(std::move(device)) {}
  const DeviceDeclaration& ddb() const { return ddb_; }
  VDevice& device() { return *device_; }

 private:
  const DeviceDeclaration& ddb_;
  std::unique_ptr<VDevice> device_;
};

// Loads a device at system start: Sys_Critical_Init, Device_Init, Init_Complete. Null when a
// message fails (the device is then not kept).
std::unique_ptr<LoadedDevice> LoadAtStartup(const DeviceDeclaration& ddb);
// Loads a device dynamically: Sys_Dynamic_Device_Init.
std::unique_ptr<LoadedDevice> LoadDynamic(const DeviceDeclaration& ddb);
// Sends Sys_Dynamic_Device_Exit; when the device agrees, destroys it and returns TRUE. When it
// refuses, it stays loaded and `device` keeps it.
BOOL Unload(std::unique_ptr<LoadedDevice>& device);

// ---- Ports ------------------------------------------------------------------------------
// A port object that VCOMM reaches through a function table built from the kit's stubs. The
// object registers its PortData so that a stub finds it from the handle VCOMM passes.
class VCommPort {
 public:
  explicit VCommPort(PortData* data);
  virtual ~VCommPort();
  VCommPort(const VCommPort&) = delete;
  VCommPort& operator=(const VCommPort&) = delete;

  // The port whose PortData is `port`, or null.
  static VCommPort* FromHandle(HPORT port);
  // Every entry routed to the virtual functions below.
  static const PortFunctions& Stubs();

  virtual BOOL PortSetCommState(_DCB*, DWORD) { return FALSE; }
  virtual BOOL PortGetCommState(_DCB*) { return FALSE; }
  virtual BOOL PortSetup(BYTE*, DWORD, BYTE*, DWORD) { return FALSE; }
  virtual BOOL PortTransmitChar(char) { return FALSE; }
  virtual BOOL PortClose() { return FALSE; }
  virtual BOOL PortGetQueueStatus(_COMSTAT*) { return FALSE; }
  virtual BOOL PortClearError(_COMSTAT*, DWORD*) { return FALSE; }
  virtual BOOL PortSetModemStatusShadow(BYTE*) { return FALSE; }
  virtual BOOL PortGetProperties(_COMMPROP*) { return FALSE; }
  virtual BOOL PortEscapeFunction(DWORD, ULONG_PTR, void*) { return FALSE; }
  virtual BOOL PortPurge(DWORD) { return FALSE; }
  virtual BOOL PortSetEventMask(DWORD, DWORD*) { return FALSE; }
  virtual BOOL PortGetEventMask(DWORD, DWORD*) { return FALSE; }
  virtual BOOL PortWrite(const char*, DWORD, DWORD*) { return FALSE; }
  virtual BOOL PortRead(char*, DWORD, DWORD*) { return FALSE; }
  virtual BOOL PortEnableNotification(PFN_NOTIFY, DWORD) { return FALSE; }
  virtual BOOL PortSetReadCallBack(DWORD, PFN_NOTIFY, DWORD) { return FALSE; }
  virtual BOOL PortSetWriteCallBack(DWORD, PFN_NOTIFY, DWORD) { return FALSE; }
  virtual BOOL PortGetModemStatus(DWORD*) { return FALSE; }
  virtual BOOL PortGetCommConfig(COMMCONFIG*, DWORD*) { return FALSE; }
  virtual BOOL PortSetCommConfig(COMMCONFIG*, DWORD) { return FALSE; }
  virtual BOOL PortGetError(DWORD*) { return FALSE; }
  virtual BOOL PortDeviceIOCtl(DWORD, void*, DWORD, void*, DWORD, DWORD*) { return FALSE; }

 private:
  PortData* data_;
};

}  // namespace vxd
