// What every driver shell of the family shares: the one driver object while the device is
// loaded, the control messages, and the fixed-signature entries VCOMM calls, which reach that
// object. A shell names its identity in a traits type:
//   static const PortVariant& Variant();
//   static DriverEntries Entries();         // the shell's own OpenVirtualPort/CloseVirtualPort
//   static PFN_DRIVER_CONTROL Control();     // the shell's own DriverControl
#pragma once

#include <atomic>
#include <memory>

#include "port/virtual_com_driver.h"
#include "vmm/vxd.h"

template <class Traits>
class DriverShell {
 public:
  static VirtualComDriver* Driver() { return driver_.load(); }

  static std::unique_ptr<vxd::VDevice> CreateDevice() { return std::make_unique<Device>(); }

  static DWORD DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base,
                             DWORD irq, const char* port_name) {
    VirtualComDriver* driver = driver_.load();
    if (driver == nullptr) return function == DC_Initialize ? 0 : function;
    return driver->DriverControl(function, devnode, ref_data, base, irq, port_name);
  }

  static HPORT OpenVirtualPort(const char* port_name, DWORD vm, LONG* error) {
    VirtualComDriver* driver = driver_.load();
    if (driver == nullptr) {
      if (error) *error = IE_HARDWARE;
      return nullptr;
    }
    return driver->OpenVirtualPort(port_name, vm, error);
  }

  static BOOL CloseVirtualPort(HPORT port) {
    VirtualComDriver* driver = driver_.load();
    return driver ? driver->CloseVirtualPort(port) : FALSE;
  }

 private:
  class Device final : public vxd::VDevice {
   public:
    Device() : driver_object_(Traits::Variant(), Traits::Entries()) {
      driver_.store(&driver_object_);
    }
    ~Device() override { driver_.store(nullptr); }

    BOOL OnDeviceInit() override { return driver_object_.Register(Traits::Control()); }
    BOOL OnSysDynamicDeviceInit() override { return driver_object_.Register(Traits::Control()); }
    BOOL OnSysDynamicDeviceExit() override { return driver_object_.Unload(); }

   private:
    VirtualComDriver driver_object_;
  };

  static inline std::atomic<VirtualComDriver*> driver_{nullptr};
};

// The fixed entries a shell exports in its own namespace (VCOMM knows each driver's by name),
// all reaching DriverShell `Shell`.
#define VCOMM9X_SHELL_ENTRIES(Shell)                                                                \
  VirtualComDriver* Driver() { return Shell::Driver(); }                                            \
  DWORD DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base, DWORD irq,       \
                      const char* port_name) {                                                      \
    return Shell::DriverControl(function, devnode, ref_data, base, irq, port_name);                 \
  }                                                                                                 \
  HPORT OpenVirtualPort(const char* port_name, DWORD vm, LONG* error) {                             \
    return Shell::OpenVirtualPort(port_name, vm, error);                                            \
  }                                                                                                 \
  BOOL CloseVirtualPort(HPORT port) { return Shell::CloseVirtualPort(port); }
