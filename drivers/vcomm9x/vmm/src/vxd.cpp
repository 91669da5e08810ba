// The VxD kit: control dispatch, the device loader, and the port-function stubs.
#include "vmm/vxd.h"

#include <mutex>
#include <unordered_map>

namespace vxd {

// Any message without a case here, known or not, returns TRUE, so the device accepts it as done;
// only the five listed messages reach a handler that can refuse.
BOOL VDevice::ControlDispatch(DWORD message) {
  switch (message) {
    case Sys_Critical_Init: return OnSysCriticalInit();
    case Device_Init: return OnDeviceInit();
    case Init_Complete: return OnInitComplete();
    case Sys_Dynamic_Device_Init: return OnSysDynamicDeviceInit();
    case Sys_Dynamic_Device_Exit: return OnSysDynamicDeviceExit();
    default: return TRUE;
  }
}

// The three start-up messages go out in this order. The first handler that returns FALSE stops the
// sequence: the later messages are never sent, and returning nullptr destroys the LoadedDevice
// together with the device created just above.
std::unique_ptr<LoadedDevice> LoadAtStartup(const DeviceDeclaration& ddb) {
  auto loaded = std::make_unique<LoadedDevice>(ddb, ddb.create());
  for (DWORD message : {Sys_Critical_Init, Device_Init, Init_Complete})
    if (!loaded->device().ControlDispatch(message)) return nullptr;
  return loaded;
}

// A dynamic load sends only Sys_Dynamic_Device_Init. If it fails, the new device is destroyed
// before nullptr is returned.
std::unique_ptr<LoadedDevice> LoadDynamic(const DeviceDeclaration& ddb) {
  auto loaded = std::make_unique<LoadedDevice>(ddb, ddb.create());
  if (!loaded->device().ControlDispatch(Sys_Dynamic_Device_Init)) return nullptr;
  return loaded;
}

// FALSE covers both an empty pointer and a device whose exit handler refuses. In the second case
// the caller still owns the loaded device, which stays as it was; it is reset only after a
// successful exit.
BOOL Unload(std::unique_ptr<LoadedDevice>& device) {
  if (!device) return FALSE;
  if (!device->device().ControlDispatch(Sys_Dynamic_Device_Exit)) return FALSE;
  device.reset();
  return TRUE;
}

// ---- Port registry and stubs ---------------------------------------------------------------
namespace {

// Guards the map from Ports(). Registration, removal and lookup below all take it.
std::mutex g_ports_lock;
// A function-local static is built on its first call, so the map exists before the first port
// registers, whatever the order of static initialisation.
std::unordered_map<HPORT, VCommPort*>& Ports() {  // g_ports_lock
  static std::unordered_map<HPORT, VCommPort*> ports;
  return ports;
}

// One stub per entry: finds the port object behind the handle and calls its member.
template <class Member, Member M>
struct Stub;
// The specialisation takes the parameter list A... from the member-pointer type, so Call has the
// member's own parameters after a leading HPORT.
template <class... A, BOOL (VCommPort::*M)(A...)>
struct Stub<BOOL (VCommPort::*)(A...), M> {
  static BOOL Call(HPORT port, A... args) {
    // FromHandle takes and releases g_ports_lock before the member runs. A member can therefore
    // look up ports itself without deadlocking on the non-recursive mutex. An unknown handle gives
    // FALSE and calls nothing.
    VCommPort* object = VCommPort::FromHandle(port);
    return object ? (object->*M)(args...) : FALSE;
  }
};
// Expands to the address of a plain static function, which is what the entries of the table below
// hold.
#define VXD_STUB(name) &Stub<decltype(&VCommPort::name), &VCommPort::name>::Call

}  // namespace

// The port's PortData pointer is its handle. operator[] replaces any object already registered
// under the same data.
VCommPort::VCommPort(PortData* data) : data_(data) {
  std::lock_guard<std::mutex> hold(g_ports_lock);
  Ports()[data_] = this;
}

VCommPort::~VCommPort() {
  std::lock_guard<std::mutex> hold(g_ports_lock);
  Ports().erase(data_);
}

VCommPort* VCommPort::FromHandle(HPORT port) {
  std::lock_guard<std::mutex> hold(g_ports_lock);
  auto it = Ports().find(port);
  return it == Ports().end() ? nullptr : it->second;
}

// Built once, on the first call. The braced list fills PortFunctions in order, so each stub must
// stay at the position of its field.
const PortFunctions& VCommPort::Stubs() {
  static const PortFunctions stubs = {
      VXD_STUB(PortSetCommState),      VXD_STUB(PortGetCommState),
      VXD_STUB(PortSetup),             VXD_STUB(PortTransmitChar),
      VXD_STUB(PortClose),             VXD_STUB(PortGetQueueStatus),
      VXD_STUB(PortClearError),        VXD_STUB(PortSetModemStatusShadow),
      VXD_STUB(PortGetProperties),     VXD_STUB(PortEscapeFunction),
      VXD_STUB(PortPurge),             VXD_STUB(PortSetEventMask),
      VXD_STUB(PortGetEventMask),      VXD_STUB(PortWrite),
      VXD_STUB(PortRead),              VXD_STUB(PortEnableNotification),
      VXD_STUB(PortSetReadCallBack),   VXD_STUB(PortSetWriteCallBack),
      VXD_STUB(PortGetModemStatus),    VXD_STUB(PortGetCommConfig),
      VXD_STUB(PortSetCommConfig),     VXD_STUB(PortGetError),
      VXD_STUB(PortDeviceIOCtl),
  };
  return stubs;
}

}  // namespace vxd
