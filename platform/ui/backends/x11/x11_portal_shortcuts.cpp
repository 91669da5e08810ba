// The GlobalShortcuts portal: CreateSession, then BindShortcuts with the combinations, each
// answered by a Response signal on its request object; Activated signals are the shortcut.
// One connection to the session bus and one thread that reads it; the requests are made under
// the same lock from the claiming thread.
#include "x11_portal_shortcuts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/user32.h"
#include "x11_desktop.h"
#include "x11_keys.h"

namespace ui::x11 {
namespace {

// The portal's bus name, object path and shortcuts interface. Every call and signal match below
// uses them.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// Await gives up after this, and the Bind step it serves then fails.
constexpr int kAnswerMs = 5000;  // the portal may ask the user before it answers

// The shortcut id carries the combination itself, so an Activated signal can be turned back into
// it by ParseId without a lookup table. For example, modifiers 3 with vk 65 give "hotkey-3-65".
std::string IdOf(UINT modifiers, BYTE vk) { return "hotkey-" + std::to_string(modifiers) + "-" + std::to_string(vk); }

// Rejects a null id, text that is not two numbers, and a vk of 0 or above 255, which would not fit
// a BYTE. The modifier bits are passed through unchecked.
bool ParseId(const char* id, UINT* modifiers, BYTE* vk) {
  unsigned m = 0, k = 0;
  if (!id || std::sscanf(id, "hotkey-%u-%u", &m, &k) != 2 || k == 0 || k > 255) return false;
  *modifiers = m;
  *vk = static_cast<BYTE>(k);
  return true;
}

// The trigger the desktop is asked for, in the shortcut notation of the freedesktop portal.
std::string TriggerOf(UINT modifiers, BYTE vk) {
  // The prefix order is fixed whatever the flags. Ctrl+Shift with vk 'A' gives "CTRL+SHIFT+a",
  // since KeysymOf yields the lowercase keysym.
  std::string t;
  if (modifiers & MOD_CONTROL) t += "CTRL+";
  if (modifiers & MOD_ALT) t += "ALT+";
  if (modifiers & MOD_SHIFT) t += "SHIFT+";
  if (modifiers & MOD_WIN) t += "LOGO+";
  const char* sym = XKeysymToString(KeysymOf(vk));
  // A vk with no keysym name leaves only the modifier prefix.
  return t + (sym ? sym : "");
}

}  // namespace

// State shared by Bind, which runs on the claiming thread, and Run, which runs on the reader
// thread. The stop flag and wake pipe let the destructor interrupt Run's untimed poll.
struct PortalShortcuts::Impl {
  sd_bus* bus = nullptr;
  Activated activated;
  std::mutex lock;  // the bus and everything below
  // OnResponse fills this for every Response on the bus, awaited or not. Await removes an entry
  // and passes its reference to the caller, and the destructor releases whatever is left.
  std::map<std::string, sd_bus_message*> responses;  // request path -> its Response (referenced)
  std::string session;                                // the bound session's handle
  std::vector<std::pair<UINT, BYTE>> pending;         // activations read, not yet acted on
  // Counts Bind calls, so that each request's handle_token differs.
  int token = 0;
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};
  std::thread thread;

  // The thread is stopped and joined first, so no callback can run while the stored messages and
  // the bus are released.
  ~Impl() {
    stop = true;
    WakeThread();
    if (thread.joinable()) thread.join();
    for (auto& [path, m] : responses) sd_bus_message_unref(m);
    if (bus) sd_bus_flush_close_unref(bus);
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }

  // Runs inside sd_bus_process, which both Run and Await call with the lock held. The map is
  // therefore touched only under it.
  static int OnResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);  // lock held: the bus is read under it
    self->responses[sd_bus_message_get_path(m)] = sd_bus_message_ref(m);
    return 0;
  }

  // The body starts with the session handle and the shortcut id. Signals for any other session,
  // including one closed by a later Bind, and ids not made by IdOf are ignored.
  static int OnActivated(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    UINT modifiers = 0;
    BYTE vk = 0;
    if (sd_bus_message_read(m, "os", &session, &id) < 0 || !session || self->session != session ||
        !ParseId(id, &modifiers, &vk))
      return 0;
    // Acted on by the thread once the lock is let go: the hooks may wait for the thread that
    // is binding right now.
    self->pending.emplace_back(modifiers, vk);
    return 0;
  }

  // One byte makes Run's poll return. Because the pipe is non-blocking, a full pipe makes the
  // write fail instead of block, and the bytes already queued still wake the thread.
  void WakeThread() {
    if (wake[1] < 0) return;
    char c = 1;
    ssize_t n = write(wake[1], &c, 1);
    (void)n;
  }

  // The Response of the request `path` (lock held): 0 and the results, or the portal's code.
  sd_bus_message* Await(const std::string& path) {
    // Each pass first dispatches everything queued, which may run OnResponse or OnActivated, then
    // checks the map, then waits. The deadline is fixed once, so unrelated traffic cannot stretch
    // the total wait past kAnswerMs.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;) {
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      if (auto it = responses.find(path); it != responses.end()) {
        sd_bus_message* m = it->second;
        responses.erase(it);
        return m;
      }
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      // Blocks until the bus has input or the remaining time runs out.
      sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
    }
  }

  // Reads a Response: its code, and the string result `key` (empty when none).
  static bool Succeeded(sd_bus_message* m, const char* key, std::string* value) {
    // Starts non-zero, so a body that cannot be read counts as a failure. The portal reports
    // success as 0.
    std::uint32_t code = 1;
    if (!m || sd_bus_message_read(m, "u", &code) < 0 || code != 0) return false;
    // BindShortcuts needs only the code.
    if (!key) return true;
    // Walks the results dictionary for `key`, accepting its value as either an object path or a
    // string. Every other entry is skipped whole.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      sd_bus_message_read(m, "s", &name);
      if (name && std::string(name) == key && sd_bus_message_enter_container(m, 'v', "o") > 0) {
        const char* v = nullptr;
        sd_bus_message_read(m, "o", &v);
        if (v) *value = v;
        sd_bus_message_exit_container(m);
      } else if (name && std::string(name) == key && sd_bus_message_enter_container(m, 'v', "s") > 0) {
        const char* v = nullptr;
        sd_bus_message_read(m, "s", &v);
        if (v) *value = v;
        sd_bus_message_exit_container(m);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    // A successful code without the wanted key still fails, as CreateSession is useless without a
    // session handle.
    return !value->empty();
  }

  // Each pass dispatches the bus under the lock and takes the queued activations. It calls
  // `activated` with the lock released, then sleeps in poll until the bus or the wake pipe has
  // input.
  void Run() {
    int fd = sd_bus_get_fd(bus);
    while (!stop) {
      std::vector<std::pair<UINT, BYTE>> now;
      {
        std::lock_guard<std::mutex> hold(lock);
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        now.swap(pending);
      }
      for (const auto& [modifiers, vk] : now) activated(modifiers, vk);
      // Events are re-asked every pass, because the bus wants POLLOUT only while it has unsent
      // output.
      pollfd fds[2] = {{fd, static_cast<short>(sd_bus_get_events(bus)), 0}, {wake[0], POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char buf[16];
        // Drains every byte, so the next poll does not return at once. The non-blocking read stops
        // when the pipe is empty.
        while (read(wake[0], buf, sizeof buf) > 0) {
        }
      }
    }
  }
};

PortalShortcuts::PortalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalShortcuts::~PortalShortcuts() = default;

std::unique_ptr<PortalShortcuts> PortalShortcuts::Open(Activated activated) {
  auto impl = std::make_unique<Impl>();
  impl->activated = std::move(activated);
  // Cleared so that ~Impl does not release a bus that never opened.
  if (sd_bus_open_user(&impl->bus) < 0) {
    impl->bus = nullptr;
    return nullptr;
  }
  // The portal is there when it answers for the interface's version.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::uint32_t version = 0;
  int r = sd_bus_get_property_trivial(impl->bus, kPortal, kPath, kShortcuts, "version", &error, 'u', &version);
  sd_bus_error_free(&error);
  // No readable version means no portal. Dropping `impl` closes the bus, and the thread is not yet
  // joinable.
  if (r < 0 || version == 0) return nullptr;
  // Response is matched from any path, because request paths are known only after each call. Both
  // matches and the pipe exist before the thread starts and before any request is made.
  if (sd_bus_match_signal(impl->bus, nullptr, nullptr, nullptr, "org.freedesktop.portal.Request", "Response",
                          &Impl::OnResponse, impl.get()) < 0 ||
      sd_bus_match_signal(impl->bus, nullptr, nullptr, kPath, kShortcuts, "Activated", &Impl::OnActivated,
                          impl.get()) < 0 ||
      pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return nullptr;
  // The thread keeps a plain pointer. This holds only because ~Impl joins it before the Impl is
  // freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<PortalShortcuts>(new PortalShortcuts(std::move(impl)));
}

// Replaces the whole set. The old session is closed first, so an empty list only unbinds.
bool PortalShortcuts::Bind(const std::vector<std::pair<UINT, BYTE>>& combinations) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> hold(d.lock);
  if (!d.session.empty()) {
    // The Close result is not checked. Clearing `session` is what makes OnActivated drop that
    // session's signals from here on.
    sd_bus_call_method(d.bus, kPortal, d.session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                       nullptr, "");
    d.session.clear();
  }
  if (combinations.empty()) return true;
  // The process id and counter keep tokens apart across processes and calls, so a third Bind in
  // process 1234 ends in "1234_3".
  const std::string token = "corvane" + std::to_string(getpid()) + "_" + std::to_string(++d.token);
  sd_bus_message* reply = nullptr;
  const char* path = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The reply holds only the request's path. The outcome, with session_handle, arrives later as a
  // Response signal on that path.
  int r = sd_bus_call_method(d.bus, kPortal, kPath, kShortcuts, "CreateSession", &error, &reply, "a{sv}", 2,
                             "handle_token", "s", token.c_str(), "session_handle_token", "s", token.c_str());
  sd_bus_error_free(&error);
  if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0 || !path) {
    sd_bus_message_unref(reply);
    return false;
  }
  // Copied before the unref, because `path` points into the reply.
  std::string request = path;
  sd_bus_message_unref(reply);
  sd_bus_message* answer = d.Await(request);
  std::string session;
  bool created = Impl::Succeeded(answer, "session_handle", &session);
  sd_bus_message_unref(answer);
  if (!created) return false;

  sd_bus_message* call = nullptr;
  // Arguments in order: session handle, then the array of (id, options), then the parent window,
  // then options.
  sd_bus_message_new_method_call(d.bus, &call, kPortal, kPath, kShortcuts, "BindShortcuts");
  sd_bus_message_append(call, "o", session.c_str());
  sd_bus_message_open_container(call, 'a', "(sa{sv})");
  for (const auto& [modifiers, vk] : combinations) {
    std::string id = IdOf(modifiers, vk), description = "Shortcut " + CombinationName(modifiers, vk),
                trigger = TriggerOf(modifiers, vk);
    sd_bus_message_append(call, "(sa{sv})", id.c_str(), 2, "description", "s", description.c_str(),
                          "preferred_trigger", "s", trigger.c_str());
  }
  sd_bus_message_close_container(call);
  // The suffix gives the bind request a handle_token, and so a path, distinct from
  // CreateSession's.
  const std::string bind_token = token + "b";
  // An empty parent window means the portal's dialog belongs to no window.
  sd_bus_message_append(call, "sa{sv}", "", 1, "handle_token", "s", bind_token.c_str());
  r = sd_bus_call(d.bus, call, 0, &error, &reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0 || !path) {
    sd_bus_message_unref(reply);
    return false;
  }
  request = path;
  sd_bus_message_unref(reply);
  answer = d.Await(request);
  bool bound = Impl::Succeeded(answer, nullptr, nullptr);
  sd_bus_message_unref(answer);
  // Only a successful bind is kept, so OnActivated matches nothing from a session that failed to
  // bind.
  if (bound) d.session = session;
  // Await may have read activations off the socket, so the bus fd will not wake Run for them. The
  // pipe has to.
  if (!d.pending.empty()) d.WakeThread();  // read while waiting here
  return bound;
}

}  // namespace ui::x11
