// A loaded port driver (TAVROVPD unless told otherwise) over the VMM substitute, with a recording
// module in place of its USB COM driver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "port/virtual_com_driver.h"
#include "port/virtual_com_port.h"
#include "tavropd/tavropd.h"
#include "tavrovpd/tavrovpd.h"
#include "vmm/peldr.h"
#include "vmm/testing.h"
#include "win32/testing.h"

// A USB COM driver module that records every request a port hands off; answers 1 unless told
// otherwise per request code. Loaded through PELDR under the names a driver looks up.
class RecordingUsbDriver {
 public:
  struct Request {
    DWORD code;
    const char* name;         // the packet's NamePtr
    std::vector<char> bytes;  // PACKET_WRITE
    DWORD words[5] = {};      // PACKET_RX_STATE (3), PACKET_TIMEOUTS (5)
    PacketSetupParams setup{};
  };

  RecordingUsbDriver(const char* module, const char* export_name)
      : export_{export_name, reinterpret_cast<void*>(&Export)}, image_{module, &export_, 1} {}
  ~RecordingUsbDriver() { Unload(); }

  void Load() {
    ASSERT_EQ(handle_, 0u);
    active_.store(this);
    handle_ = peldr::LoadModule(image_);
    ASSERT_NE(handle_, 0u);
  }
  void Unload() {
    if (handle_ == 0) return;
    peldr::FreeModule(handle_);
    handle_ = 0;
    active_.store(nullptr);
  }

  void Answer(DWORD code, DWORD result) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[code] = result;
  }
  unsigned Count(DWORD code) {
    std::lock_guard<std::mutex> hold(lock_);
    unsigned n = 0;
    for (auto& r : requests_) n += r.code == code;
    return n;
  }
  Request Last(DWORD code) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
      if (it->code == code) return *it;
    return Request{0, nullptr, {}};
  }
  std::vector<Request> All() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.clear();
  }

 private:
  static DWORD VXD_STDCALL Export(VxdPacket* packet) {
    RecordingUsbDriver* self = active_.load();
    return self ? self->Record(*packet) : 0;
  }

  DWORD Record(const VxdPacket& packet) {
    Request r{packet.Request, packet.NamePtr, {}};
    void* params = packet.Params;
    if (r.code == PACKET_WRITE) {
      auto* p = static_cast<PacketWriteParams*>(params);
      r.bytes.assign(p->Buffer, p->Buffer + p->Count);
    } else if (r.code == PACKET_RX_STATE) {
      // Words of the port's record that a reception may be changing meanwhile.
      for (int i = 0; i < 3; ++i) r.words[i] = std::atomic_ref<DWORD>(static_cast<DWORD*>(params)[i]).load();
    } else if (r.code == PACKET_TIMEOUTS) {
      std::memcpy(r.words, params, 5 * sizeof(DWORD));
    } else if (r.code == PACKET_SETUP) {
      r.setup = *static_cast<PacketSetupParams*>(params);
    }
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(r);
    auto it = answers_.find(r.code);
    return it == answers_.end() ? 1 : it->second;
  }

  static inline std::atomic<RecordingUsbDriver*> active_{nullptr};
  const PeExport export_;
  const PeModuleImage image_;
  HPEMODULE handle_ = 0;
  std::mutex lock_;
  std::vector<Request> requests_;
  std::map<DWORD, DWORD> answers_;
};

// Notifications a client received.
struct Notices {
  struct Notice {
    HPORT port;
    DWORD ref;
    DWORD kind;
    DWORD events;
  };
  static std::mutex lock;
  static std::vector<Notice> list;
  static void Record(HPORT port, DWORD ref, DWORD kind, DWORD events) {
    std::lock_guard<std::mutex> hold(lock);
    list.push_back({port, ref, kind, events});
  }
  static unsigned Count(DWORD kind) {
    std::lock_guard<std::mutex> hold(lock);
    unsigned n = 0;
    for (auto& x : list) n += x.kind == kind;
    return n;
  }
  static void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    list.clear();
  }
};

// Runs `call` on another thread, moving the tick clock 50 ms every few real milliseconds
// until it returns, so that timed waits inside it pass without real waiting.
template <class F>
auto Advancing(F call) {
  auto result = std::async(std::launch::async, call);
  while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
    win32::testing::AdvanceTicks(50);
  return result.get();
}

// Runs `call` on another thread and moves the tick clock by what each Time_Slice_Sleep inside
// it asks for, once that sleep has begun: the clock then runs only as far as the sleeps take it
// (plus real time), never ahead of a sleeper that has not been scheduled yet.
template <class F>
auto SleepStepping(F call) {
  unsigned asked = vmm::testing::SleptMs();
  auto result = std::async(std::launch::async, call);
  while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    unsigned now = vmm::testing::SleptMs();
    if (now == asked) continue;
    win32::testing::AdvanceTicks(now - asked);
    asked = now;
  }
  return result.get();
}

// The driver a fixture loads, and the names of its USB COM driver.
struct DriverUnderTest {
  const vxd::DeviceDeclaration* ddb;
  VirtualComDriver* (*driver)();
  const char* usb_module;
  const char* usb_export;
  DWORD rx_data_event;
};
inline const DriverUnderTest kTavrovpd = {&tavrovpd::TAVROVPD_DDB, &tavrovpd::Driver,
                                          tavrovpd::kUsbModule, tavrovpd::kUsbExport,
                                          EVENT_RX_DATA};
inline const DriverUnderTest kTavropd = {&tavropd::TAVROPD_DDB, &tavropd::Driver,
                                         tavropd::kUsbModule, tavropd::kUsbExport,
                                         TAVRO_EVENT_RX_DATA};

class DriverTest : public ::testing::Test {
 protected:
  explicit DriverTest(const DriverUnderTest& under_test = kTavrovpd)
      : usb(under_test.usb_module, under_test.usb_export), under_test_(under_test) {}

  void SetUp() override {
    vcomm::testing::Reset();
    Notices::Clear();
    heap_blocks_ = vmm::testing::LiveHeapBlocks();
    usb.Load();
    device_ = vxd::LoadDynamic(*under_test_.ddb);
    ASSERT_TRUE(device_);
  }

  void TearDown() override {
    for (HPORT port : opened_) {
      if (port->ValidPortData != 0) Advancing([&] { return VCOMM_CloseComm(port); });
    }
    EXPECT_TRUE(vxd::Unload(device_));
    usb.Unload();
    vcomm::testing::Reset();
    EXPECT_EQ(vmm::testing::LiveHeapBlocks(), heap_blocks_) << "heap blocks leaked";
  }

  VirtualComDriver& driver() { return *under_test_.driver(); }

  // Adds the name through VCOMM (as Configuration Manager would) and opens it.
  HPORT Open(const char* name) {
    if (driver().FindPort(name) == nullptr) {
      EXPECT_NE(vcomm::InitializePort(name), 0u);
    }
    LONG error = 0;
    HPORT port = VCOMM_OpenComm(name, 1, &error);
    EXPECT_NE(port, nullptr) << "error " << error;
    if (port) opened_.push_back(port);
    return port;
  }
  void Close(HPORT port) {
    std::erase(opened_, port);
    EXPECT_TRUE(Advancing([&] { return VCOMM_CloseComm(port); }));
  }
  // Open plus a 4096-byte receive queue and settings applied once (the settle wait is behind).
  HPORT OpenReady(const char* name) {
    HPORT port = Open(name);
    EXPECT_TRUE(VCOMM_SetupComm(port, nullptr, 4096, nullptr, 0));
    _DCB dcb{};
    dcb.BaudRate = 9600;
    EXPECT_TRUE(Advancing([&] { return VCOMM_SetCommState(port, &dcb, MASK_BAUD_RATE); }));
    usb.Clear();
    return port;
  }

  VirtualComPort& Port(HPORT port) { return *driver().FindPort(port); }

  void Receive(HPORT port, const std::string& bytes) {
    EXPECT_EQ(PacketCallback(&Port(port), under_test_.rx_data_event, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              1u);
  }
  void Event(HPORT port, DWORD event, DWORD count = 0) {
    EXPECT_EQ(PacketCallback(&Port(port), event, nullptr, count), 1u);
  }

  // Waits (real time, generous) until the VMM timer thread has run `n` more time-outs.
  static bool WaitForTimeOuts(unsigned from, unsigned n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (vmm::testing::FiredTimeOuts() < from + n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  RecordingUsbDriver usb;

 private:
  const DriverUnderTest& under_test_;
  std::unique_ptr<vxd::LoadedDevice> device_;
  std::vector<HPORT> opened_;
  unsigned heap_blocks_ = 0;
};
