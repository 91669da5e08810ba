// The notification-area icon as a StatusNotifierItem: a private session bus (dbus-daemon) with
// a StatusNotifierWatcher that has a host, played by the test. The item registers, carries the
// icon as a pixmap, Activate and ContextMenu reach the owner as the double click and the right
// click, and a watcher that starts again gets the item again.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "tray_fixture.h"

namespace x11test {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The watcher and host of a desktop's panel, on a connection and a thread of its own.
class Watcher {
 public:
  Watcher() {
    if (sd_bus_open_user(&bus_) < 0) {
      bus_ = nullptr;
      return;
    }
    sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", kWatcher, kVtable, this);
    if (sd_bus_request_name(bus_, kWatcher, 0) < 0) return;
    ok_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::lock_guard<std::mutex> hold(lock_);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~Watcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> hold(items_lock_);
    return items_;
  }

 private:
  static int Register(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Watcher*>(data);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) >= 0 && service) {
      std::lock_guard<std::mutex> hold(self->items_lock_);
      self->items_.push_back(service);
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int HostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                            sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", Register, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", HostRegistered, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::thread thread_;
  std::mutex items_lock_;
  std::vector<std::string> items_;
};

class StatusNotifier : public TrayTest {
 protected:
  void SetUp() override {
    // A private session bus for this test.
    char dir_template[] = "/tmp/corvane-sni-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::string socket = dir_ + "/bus", address = "--address=unix:path=" + socket;
    daemon_ = fork();
    if (daemon_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 500 && stat(socket.c_str(), &st) != 0; ++i) usleep(10'000);
    if (stat(socket.c_str(), &st) != 0) GTEST_SKIP() << "dbus-daemon did not start (tools/setup-deps.sh)";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    unsetenv("CORVANE_TRAY");
    watcher_ = std::make_unique<Watcher>();
    ASSERT_TRUE(watcher_->ok());
    ASSERT_GE(sd_bus_open_user(&client_), 0);
    TrayTest::SetUp();
  }
  void TearDown() override {
    TrayTest::TearDown();
    watcher_.reset();
    if (client_) sd_bus_flush_close_unref(client_);
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (!dir_.empty()) {
      unlink((dir_ + "/bus").c_str());
      rmdir(dir_.c_str());
    }
  }
  bool Call(const std::string& item, const char* method, int x, int y) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(client_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                               &error, nullptr, "ii", x, y);
    sd_bus_error_free(&error);
    return r >= 0;
  }
  bool HasOwner(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error, &reply, "s", name.c_str()) >= 0)
      sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return has != 0;
  }

  std::string dir_;
  pid_t daemon_ = -1;
  std::unique_ptr<Watcher> watcher_;
  sd_bus* client_ = nullptr;
};

TEST_F(StatusNotifier, RegistersCarriesThePixmapAndReportsActivateAndContextMenu) {
  ASSERT_TRUE(Add());
  ASSERT_TRUE(PumpUntil([&] { return !watcher_->Items().empty(); }, 5000)) << "no registration";
  const std::string item = watcher_->Items()[0];
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

  // The icon as ARGB32 in network order: red on the left, blue on the right, opaque.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_get_property(client_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "IconPixmap", &error, &reply, "a(iiay)"),
            0)
      << error.message;
  int width = 0, height = 0;
  const void* bytes = nullptr;
  size_t size = 0;
  ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
  ASSERT_GT(sd_bus_message_enter_container(reply, 'r', "iiay"), 0);
  ASSERT_GE(sd_bus_message_read(reply, "ii", &width, &height), 0);
  ASSERT_GE(sd_bus_message_read_array(reply, 'y', &bytes, &size), 0);
  const std::vector<unsigned char> pixmap(static_cast<const unsigned char*>(bytes),
                                          static_cast<const unsigned char*>(bytes) + size);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  ASSERT_EQ(width, 32);
  ASSERT_EQ(height, 32);
  ASSERT_EQ(pixmap.size(), 32u * 32u * 4u);
  const unsigned char* p = pixmap.data();
  const size_t left = (16 * 32 + 4) * 4, right = (16 * 32 + 28) * 4;
  EXPECT_EQ(std::vector<int>(p + left, p + left + 4), (std::vector<int>{255, 255, 0, 0}));
  EXPECT_EQ(std::vector<int>(p + right, p + right + 4), (std::vector<int>{255, 0, 0, 255}));

  ASSERT_TRUE(Call(item, "Activate", 100, 200));
  ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONDBLCLK); }));
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 100);
  EXPECT_EQ(cursor.y, 200);
  Clear();
  ASSERT_TRUE(Call(item, "ContextMenu", 300, 400));
  ASSERT_TRUE(PumpUntil([&] { return Saw(WM_RBUTTONUP); }));
  EXPECT_EQ(Seen(), (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}));

  // The panel's watcher starts again: the item registers with the new one.
  watcher_.reset();
  watcher_ = std::make_unique<Watcher>();
  ASSERT_TRUE(watcher_->ok());
  ASSERT_TRUE(PumpUntil([&] { return !watcher_->Items().empty(); }, 5000)) << "not registered again";
  EXPECT_EQ(watcher_->Items()[0], item);

  ASSERT_TRUE(Remove());
  EXPECT_TRUE(PumpUntil([&] { return !HasOwner(item); }, 5000)) << "the item's name stays on the bus";
}

}  // namespace
}  // namespace x11test
