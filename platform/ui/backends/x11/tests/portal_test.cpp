// Hot keys under a Wayland session through the GlobalShortcuts portal: a private session bus
// (dbus-daemon) with a portal played by the test, which speaks the documented interface
// (CreateSession and BindShortcuts answered by Response signals on their request objects,
// Activated for a pressed shortcut).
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

#include "x11_fixture.h"

namespace x11test {
namespace {

// The object the portal's methods are exported on, and also the prefix of the request and session
// paths it hands out.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// The desktop's portal, on a connection and a thread of its own.
class Portal {
 public:
  // sd_bus_open_user connects to the bus named by DBUS_SESSION_BUS_ADDRESS, so the portal must be
  // made after SetUp points that at the private daemon. ok_ becomes true and the thread starts
  // only once the portal name is owned.
  Portal() {
    if (sd_bus_open_user(&bus_) < 0) {
      bus_ = nullptr;
      return;
    }
    sd_bus_add_object_vtable(bus_, nullptr, kPath, kInterface, kVtable, this);
    if (sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0) return;
    ok_ = true;
    // Pending messages are handled under lock_. The thread then waits up to 20 ms (the timeout is
    // in microseconds) without the lock, so Bound and Activate can take it and stop_ is seen
    // within that time.
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard<std::mutex> hold(lock_);
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
        }
        sd_bus_wait(bus_, 20'000);
      }
    });
  }
  // The thread is joined before the bus is closed, because it uses bus_ until it stops.
  ~Portal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  // "id trigger" of each bound shortcut, and the session they were bound in.
  std::vector<std::string> Bound() {
    std::lock_guard<std::mutex> hold(lock_);
    return bound_;
  }
  // The signal names the session path recorded by CreateSession, the shortcut id, a zero timestamp
  // and an empty options dictionary.
  void Activate(const std::string& id) {
    std::lock_guard<std::mutex> hold(lock_);
    sd_bus_emit_signal(bus_, kPath, kInterface, "Activated", "osta{sv}", session_.c_str(), id.c_str(),
                       std::uint64_t{0}, 0);
  }

 private:
  // Reads a whole a{sv} dictionary from the message's current position and returns the string
  // value under key, or an empty string when key is absent. Other entries are skipped, and the
  // message is left positioned after the dictionary.
  static std::string Token(sd_bus_message* m, const char* key) {
    std::string value;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return value;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      sd_bus_message_read(m, "s", &name);
      const char* v = nullptr;
      if (name && std::string(name) == key && sd_bus_message_read(m, "v", "s", &v) >= 0 && v)
        value = v;
      else if (!v)
        sd_bus_message_skip(m, "v");
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return value;
  }
  // The options dictionary is read twice, with a rewind between, to take handle_token and then
  // session_handle_token. The reply gives the request path, and the Response (code 0) on that path
  // carries the session path that Activate later uses.
  static int CreateSession(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Portal*>(data);  // lock_ held by the thread
    sd_bus_message* copy = m;
    std::string handle = Token(copy, "handle_token");
    sd_bus_message_rewind(m, true);
    std::string session_token = Token(m, "session_handle_token");
    std::string request = std::string(kPath) + "/request/test/" + handle;
    self->session_ = std::string(kPath) + "/session/test/" + session_token;
    sd_bus_reply_method_return(m, "o", request.c_str());
    sd_bus_emit_signal(self->bus_, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u, 1,
                       "session_handle", "s", self->session_.c_str());
    return 1;
  }
  // Reads the arguments in signature order: the session, the (id, options) array, the parent
  // window string, then the options holding handle_token. Each shortcut's preferred_trigger is
  // recorded as "id trigger". It answers with a request path and a Response of code 0 with empty
  // results.
  static int BindShortcuts(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Portal*>(data);
    const char* session = nullptr;
    sd_bus_message_read(m, "o", &session);
    sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
      const char* id = nullptr;
      sd_bus_message_read(m, "s", &id);
      std::string trigger = Token(m, "preferred_trigger");
      self->bound_.push_back(std::string(id ? id : "") + " " + trigger);
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    const char* parent = nullptr;
    sd_bus_message_read(m, "s", &parent);
    std::string handle = Token(m, "handle_token");
    std::string request = std::string(kPath) + "/request/test/" + handle;
    sd_bus_reply_method_return(m, "o", request.c_str());
    sd_bus_emit_signal(self->bus_, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u, 0);
    return 1;
  }
  static int Version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 1u);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CreateSession", "a{sv}", "o", CreateSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", BindShortcuts, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("version", "u", Version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string session_;
  std::vector<std::string> bound_;
  std::thread thread_;
};

class GlobalShortcuts : public X11Test {
 protected:
  // dbus-daemon is started on a socket in a fresh temporary directory. The socket is polled for up
  // to 500 × 10 ms = 5 s, and the test is skipped if it never appears. The environment and the
  // portal are set before the fixture's own SetUp, so the back end starts on the private bus, in a
  // Wayland-looking session, with the portal name already owned.
  void SetUp() override {
    char dir_template[] = "/tmp/corvane-portal-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::string socket = dir_ + "/bus", address = "--address=unix:path=" + socket;
    daemon_ = fork();
    if (daemon_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
             static_cast<char*>(nullptr));
      // Reached only if exec fails, so the child never runs the test's code.
      _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 500 && stat(socket.c_str(), &st) != 0; ++i) usleep(10'000);
    if (stat(socket.c_str(), &st) != 0) GTEST_SKIP() << "dbus-daemon did not start (tools/setup-deps.sh)";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    portal_ = std::make_unique<Portal>();
    ASSERT_TRUE(portal_->ok());
    X11Test::SetUp();
  }
  // Torn down in reverse order: the fixture, then the portal's connection, then the daemon
  // (terminated and reaped), then the socket file and its directory.
  void TearDown() override {
    X11Test::TearDown();
    unsetenv("WAYLAND_DISPLAY");
    portal_.reset();
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (!dir_.empty()) {
      unlink((dir_ + "/bus").c_str());
      rmdir(dir_.c_str());
    }
  }

  std::string dir_;
  pid_t daemon_ = -1;
  std::unique_ptr<Portal> portal_;
};

TEST_F(GlobalShortcuts, ClaimedCombinationIsBoundAndItsActivationIsTheHotKey) {
  HWND w = Popup(0, 0, 20, 20);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(RegisterHotKey(w, 4, MOD_CONTROL, VK_SPACE));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Wayland"), std::string::npos) << said;  // the portal takes it: nothing to say
  // In the expected id, 2 is MOD_CONTROL and 32 is VK_SPACE, and the trigger is "CTRL+space".
  EXPECT_EQ(portal_->Bound(), (std::vector<std::string>{"hotkey-2-32 CTRL+space"}));
  portal_->Activate("hotkey-2-32");
  ASSERT_TRUE(PumpUntil([] { return !Recorder::Get().Only(WM_HOTKEY).empty(); }, 5000));
  auto hot = Recorder::Get().Only(WM_HOTKEY);
  EXPECT_EQ(hot[0].wparam, WPARAM{4});
  EXPECT_EQ(hot[0].lparam, MAKELPARAM(MOD_CONTROL, VK_SPACE));
  EXPECT_TRUE(UnregisterHotKey(w, 4));
  DestroyWindow(w);
}

}  // namespace
}  // namespace x11test
