// The USB COM driver stand-ins: requests from the port drivers, the worker that answers with
// confirmations and received bytes, and the two modules.
#include "usbcom/usb_com_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace usbcom {
namespace {

// Received bytes per callback when the port tells nothing of its ring.
constexpr std::size_t kChunk = 4096;
// The longest the worker sleeps without a reason to wake (a missed wake costs no more).
constexpr std::uint64_t kMaxIdleMs = 1000;

}  // namespace

UsbComDriver::UsbComDriver(const Identity& identity)
    : identity_(identity),
      export_{identity.export_name, reinterpret_cast<void*>(identity.entry)},
      image_{identity.module, &export_, 1} {}

UsbComDriver::~UsbComDriver() {
  // PELDR's own state may be gone at exit: only the worker is stopped here.
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::string UsbComDriver::Key(const char* name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

bool UsbComDriver::Load() {
  std::lock_guard<std::mutex> control(control_lock_);
  std::lock_guard<std::mutex> hold(lock_);
  if (module_ != 0) return false;
  HPEMODULE module = peldr::LoadModule(image_);
  if (module == 0) return false;
  module_ = module;
  stopping_ = false;
  worker_ = std::thread([this] { Work(); });
  return true;
}

bool UsbComDriver::Unload() {
  std::lock_guard<std::mutex> control(control_lock_);
  HPEMODULE module;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (module_ == 0) return false;
    module = module_;
    module_ = 0;
    stopping_ = true;
  }
  peldr::FreeModule(module);
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& [name, binding] : bindings_) {
    std::shared_ptr<Device> device = std::move(binding.device);
    binding = Binding{};
    binding.device = std::move(device);
  }
  closing_.clear();
  return true;
}

bool UsbComDriver::Loaded() {
  std::lock_guard<std::mutex> hold(lock_);
  return module_ != 0;
}

void UsbComDriver::Plug(const std::string& port_name, std::shared_ptr<Device> device) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    bindings_[Key(port_name.c_str())].device = std::move(device);
  }
  cv_.notify_all();
}

void UsbComDriver::Unplug(const std::string& port_name) {
  PFN_PACKET_CALLBACK callback = nullptr;
  void* port = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = bindings_.find(Key(port_name.c_str()));
    if (it == bindings_.end()) return;
    Binding& binding = it->second;
    binding.device.reset();
    if (module_ != 0) {
      callback = binding.callback;
      port = binding.port;
    }
    // The port learns of the removal and stops handing requests over; a new binding comes
    // with its next setup.
    binding.callback = nullptr;
    binding.port = nullptr;
    binding.unconfirmed = 0;
  }
  if (callback) callback(port, identity_.event_removed, nullptr, 0);
}

void UsbComDriver::Wake() {
  // Taking the lock first makes sure the worker is waiting, or has yet to look.
  { std::lock_guard<std::mutex> hold(lock_); }
  cv_.notify_all();
}

DWORD UsbComDriver::SendPacketFromVxD(const VxdPacket* packet) {
  if (packet == nullptr || packet->NamePtr == nullptr) return 0;
  const std::string key = Key(packet->NamePtr);
  std::unique_lock<std::mutex> lock(lock_);
  if (module_ == 0) return SEND_PACKET_NO_DRIVER;
  auto found = bindings_.find(key);
  Binding* binding = found == bindings_.end() ? nullptr : &found->second;
  switch (packet->Request) {
    case PACKET_OPEN:
      if (binding == nullptr || !binding->device) return 0;
      binding->open = true;
      return 1;
    case PACKET_CLOSE:
      if (binding) {
        // The device has the bytes already: they are confirmed, as the port's close waits for.
        if (binding->unconfirmed != 0 && binding->callback != nullptr) {
          closing_.push_back({binding->callback, binding->port, identity_.event_tx_done, {},
                              binding->unconfirmed});
        }
        binding->open = false;
        binding->callback = nullptr;
        binding->port = nullptr;
        binding->unconfirmed = 0;
        lock.unlock();
        cv_.notify_all();
      }
      return 1;
    case PACKET_SETUP: {
      if (packet->Params == nullptr) return 0;
      PacketSetupParams setup;
      std::memcpy(&setup, packet->Params, sizeof setup);
      Binding& b = bindings_[key];
      b.callback = setup.Callback;
      b.port = setup.Port;
      lock.unlock();
      cv_.notify_all();
      return 1;
    }
    case PACKET_WRITE: {
      if (binding == nullptr || !binding->device || packet->Params == nullptr) return 0;
      PacketWriteParams write;
      std::memcpy(&write, packet->Params, sizeof write);
      if (write.Buffer == nullptr && write.Count != 0) return 0;
      // The caller's buffer is valid only during this call: the device takes a copy now.
      if (write.Count != 0) {
        binding->device->FromHost(reinterpret_cast<const std::uint8_t*>(write.Buffer),
                                  write.Count, win32::clock::Now64());
        binding->unconfirmed += write.Count;
      }
      lock.unlock();
      cv_.notify_all();
      return 1;
    }
    case PACKET_RX_STATE: {
      if (packet->Params == nullptr) return 0;
      // QInCount, QInGet and QInPut of the port, which a reception may be changing meanwhile.
      const DWORD held = std::atomic_ref<DWORD>(*static_cast<DWORD*>(packet->Params)).load();
      if (identity_.ring_state) bindings_[key].ring_count = held;
      lock.unlock();
      cv_.notify_all();
      return 1;
    }
    case PACKET_TIMEOUTS:
      // The byte pipe has no line time-outs to apply.
      return packet->Params != nullptr ? 1 : 0;
    default:
      return 0;
  }
}

void UsbComDriver::Collect(Binding& binding, std::uint64_t now, std::vector<Delivery>* out) {
  if (binding.callback == nullptr) return;
  if (binding.unconfirmed != 0) {
    out->push_back({binding.callback, binding.port, identity_.event_tx_done, {},
                    binding.unconfirmed});
    binding.unconfirmed = 0;
  }
  if (!binding.device) return;
  std::size_t room = kChunk;
  if (identity_.ring_state)
    room = binding.ring_count < kReceiveRing ? kReceiveRing - binding.ring_count : 0;
  if (room == 0) return;
  std::vector<std::uint8_t> bytes(room);
  std::size_t n = binding.device->ToHost(bytes.data(), room, now);
  if (n == 0) return;
  bytes.resize(n);
  if (identity_.ring_state) binding.ring_count += static_cast<DWORD>(n);
  out->push_back({binding.callback, binding.port, identity_.event_rx_data, std::move(bytes),
                  static_cast<DWORD>(n)});
}

void UsbComDriver::Work() {
  win32::clock::ScopedWake wake(lock_, cv_);
  std::unique_lock<std::mutex> lock(lock_);
  std::vector<Delivery> deliveries;
  while (!stopping_) {
    const std::uint64_t now = win32::clock::Now64();
    deliveries.clear();
    deliveries.swap(closing_);
    std::optional<std::uint64_t> next;
    for (auto& [name, binding] : bindings_) {
      Collect(binding, now, &deliveries);
      if (binding.callback == nullptr || !binding.device) continue;
      if (identity_.ring_state && binding.ring_count >= kReceiveRing) continue;  // until told
      if (auto due = binding.device->NextDue()) next = next ? std::min(*next, *due) : *due;
    }
    if (!deliveries.empty()) {
      // The port may call the export from its callback (PACKET_RX_STATE).
      lock.unlock();
      for (Delivery& d : deliveries)
        d.callback(d.port, d.event, d.bytes.empty() ? nullptr : d.bytes.data(), d.count);
      lock.lock();
      continue;
    }
    std::uint64_t wait = kMaxIdleMs;
    if (next) wait = std::clamp<std::uint64_t>(*next > now ? *next - now : 1, 1, kMaxIdleMs);
    cv_.wait_for(lock, std::chrono::milliseconds(wait));
  }
}

// ---- The two modules -------------------------------------------------------------------------

namespace {

DWORD VXD_STDCALL TavrovcmSendPacketFromVxD(VxdPacket* packet) {
  return Tavrovcm().SendPacketFromVxD(packet);
}
DWORD VXD_STDCALL TavrocomSendPacketFromVxD(VxdPacket* packet) {
  return Tavrocom().SendPacketFromVxD(packet);
}

}  // namespace

UsbComDriver& Tavrovcm() {
  static UsbComDriver driver({"TAVROVCM.SYS", "__TAVROVCM_SendPacketFromVxD@4",
                              &TavrovcmSendPacketFromVxD, EVENT_RX_DATA, EVENT_TX_DONE,
                              EVENT_REMOVED, true});
  return driver;
}

UsbComDriver& Tavrocom() {
  static UsbComDriver driver({"Tavrocom.sys", "__TAVRO_SendPacketFromVxD@4",
                              &TavrocomSendPacketFromVxD, TAVRO_EVENT_RX_DATA,
                              TAVRO_EVENT_TX_DONE, TAVRO_EVENT_REMOVED, false});
  return driver;
}

}  // namespace usbcom
