// A loaded driver over one simulated projector on the USB bus, with the registry values the
// setup file would store. Every test ends with the driver unloaded, no pool, IRP or system
// thread left, and within its time limit: a request that is never completed stops the binary
// with the test's name rather than hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "ntos/harness.h"
#include "ntos/testing.h"
#include "projector_sim/engine.h"
#include "projector_sim/usb_device.h"
#include "usbvcom.h"
#include "usbvcom/projector_on_bus.h"
#include "win32/clock.h"

using usbvcom::ProjectorFunction;

// Ends the process, naming the test, when the test (its tear-down included) outlasts its limit
// in real time.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
    thread_ = std::thread([this, limit, name] {
      std::unique_lock<std::mutex> hold(lock_);
      if (!cv_.wait_for(hold, limit, [this] { return done_; })) {
        std::fprintf(stderr, "%s did not finish within %lld s (a request never completed?)\n",
                     name.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Waits in real time for a request the test expects to end; false (and a failure naming
// `what`) when it does not.
inline bool Ends(ntos::IoRequest& request, const char* what, int limit_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!request.Done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << what << " did not complete within " << limit_ms << " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return request.Wait(0);
}

// Polls `done` in real time for up to `limit_ms`.
template <class Pred>
bool Within(int limit_ms, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watchdog_ = std::make_unique<Watchdog>(TimeLimit());
    driver_ = std::make_unique<ntos::Driver>(DriverEntry);
    ASSERT_EQ(driver_->entry_status(), STATUS_SUCCESS);
    engine_ = std::make_unique<projsim::Engine>(EngineConfig());
    model_ = usbvcom::MakeProjectorModel(*engine_);
    node_ = std::make_unique<ntos::DeviceNode>(MakeFunction());
    key_ = node_->HardwareKeyPath();
    usbvcom::StorePortSettings(key_, {});
  }

  void TearDown() override {
    file_.reset();
    if (fdo_ != nullptr && node_->top() == fdo_) {
      EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);
    }
    node_.reset();
    EXPECT_EQ(driver_->Unload(), "");
    EXPECT_EQ(ntos::testing::LiveIrps(), 0u);
    watchdog_.reset();
  }

  virtual std::chrono::seconds TimeLimit() { return std::chrono::seconds(30); }

  virtual projsim::Config EngineConfig() { return {}; }
  // The device on the bus; the projector's USB face unless a test brings its own.
  virtual std::shared_ptr<ntos::usb::Function> MakeFunction() {
    return std::make_shared<ProjectorFunction>(model_);
  }

  NTSTATUS Add() {
    NTSTATUS status = node_->AddDevice(*driver_);
    if (NT_SUCCESS(status)) fdo_ = node_->top();
    return status;
  }
  void AddAndStart() {
    ASSERT_EQ(Add(), STATUS_SUCCESS);
    ASSERT_EQ(node_->Start(), STATUS_SUCCESS);
  }
  NTSTATUS Open() { return ntos::File::Open(u"\\DosDevices\\COM5", &file_); }
  PDEVICE_EXTENSION ext() const { return Extension(fdo_); }

  std::unique_ptr<Watchdog> watchdog_;
  std::unique_ptr<ntos::Driver> driver_;
  std::unique_ptr<projsim::Engine> engine_;
  std::shared_ptr<projsim::usb::ProjectorUsbDevice> model_;
  std::unique_ptr<ntos::DeviceNode> node_;
  std::u16string key_;
  PDEVICE_OBJECT fdo_ = nullptr;
  std::unique_ptr<ntos::File> file_;
};
