// TAVROVPD's device shell: identity, control messages and the entries that reach its driver.
#include "tavrovpd/tavrovpd.h"

#include <atomic>

namespace tavrovpd {
namespace {

constexpr PortVariant kVariant = {
    4096,        // min_rx_queue
    0,           // prov_capabilities
    2,           // settable_params
    0x10000000,  // settable_baud
};

std::atomic<VirtualComDriver*> g_driver{nullptr};
std::atomic<PacketHandOff*> g_hand_off{nullptr};

class TavrovpdDevice final : public vxd::VDevice {
 public:
  TavrovpdDevice()
      : driver_(kVariant, DriverEntries{&OpenVirtualPort, &CloseVirtualPort}, g_hand_off.load()) {
    g_driver.store(&driver_);
  }
  ~TavrovpdDevice() override { g_driver.store(nullptr); }

  BOOL OnDeviceInit() override { return driver_.Register(&DriverControl); }
  BOOL OnSysDynamicDeviceInit() override { return driver_.Register(&DriverControl); }
  BOOL OnSysDynamicDeviceExit() override { return driver_.Unload(); }

 private:
  VirtualComDriver driver_;
};

std::unique_ptr<vxd::VDevice> CreateDevice() {
  return std::make_unique<TavrovpdDevice>();
}

}  // namespace

const vxd::DeviceDeclaration TAVROVPD_DDB = {
    {'T', 'A', 'V', 'R', 'O', 'V', 'P', 'D'}, 1, 0, UNDEFINED_DEVICE_ID, 0x2FFFFF00, &CreateDevice,
};

VirtualComDriver* Driver() { return g_driver.load(); }

void SetPacketHandOff(PacketHandOff* hand_off) {
  g_hand_off.store(hand_off);
  if (VirtualComDriver* driver = g_driver.load()) driver->SetHandOff(hand_off);
}

DWORD DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base, DWORD irq,
                    const char* port_name) {
  VirtualComDriver* driver = g_driver.load();
  if (driver == nullptr) return function == DC_Initialize ? 0 : function;
  return driver->DriverControl(function, devnode, ref_data, base, irq, port_name);
}

HPORT OpenVirtualPort(const char* port_name, DWORD vm, LONG* error) {
  VirtualComDriver* driver = g_driver.load();
  if (driver == nullptr) {
    if (error) *error = IE_HARDWARE;
    return nullptr;
  }
  return driver->OpenVirtualPort(port_name, vm, error);
}

BOOL CloseVirtualPort(HPORT port) {
  VirtualComDriver* driver = g_driver.load();
  return driver ? driver->CloseVirtualPort(port) : FALSE;
}

}  // namespace tavrovpd
