// Notification-area icons as StatusNotifierItems on the D-Bus session bus (sd-bus). Each icon
// has a connection of its own with the well-known name org.kde.StatusNotifierItem-<pid>-<n> and
// the object /StatusNotifierItem, and registers that name with the StatusNotifierWatcher;
// when a watcher appears again (restarted), the items register again. Activate is the icon's
// double click, ContextMenu its right click, SecondaryActivate its middle click.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "ui/user32.h"
#include "x11_tray.h"

namespace ui::x11 {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr std::uint64_t kCallTimeoutUs = 2'000'000;

class SniTray;

struct Item {
  SniTray* tray = nullptr;
  HWND owner = nullptr;
  UINT id = 0;
  std::string name;
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  std::vector<std::uint8_t> argb;  // big-endian ARGB32, as the protocol carries it
  int width = 0, height = 0;
};

class SniTray final : public TrayIcons {
 public:
  explicit SniTray(sd_bus* bus);
  ~SniTray() override;
  bool Set(HWND owner, UINT id, const SurfaceView* picture) override;

  // For the bus callbacks (called with the lock held): the mouse on an item, reported once
  // the lock is let go.
  void Later(std::function<void()> action) { later_.push_back(std::move(action)); }
  void RegisterAll();

 private:
  void Wake();
  void Loop();
  static void Close(Item& item);
  bool Open(Item& item);

  sd_bus* const bus_;  // watches the watcher
  sd_bus_slot* match_ = nullptr;
  std::mutex lock_;
  std::map<std::pair<HWND, UINT>, Item> items_;
  std::vector<std::function<void()>> later_;
  int serial_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the item object --------------------------------------------------------------------

int GetString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
              sd_bus_error*) {
  const char* value = "";
  if (!std::strcmp(property, "Category")) value = "ApplicationStatus";
  else if (!std::strcmp(property, "Id")) value = "corvane";
  else if (!std::strcmp(property, "Title")) value = "Corvane";
  else if (!std::strcmp(property, "Status")) value = "Active";
  return sd_bus_message_append(reply, "s", value);
}

int GetWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "i", 0);
}

int GetItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

int GetPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
  const Item* item = static_cast<const Item*>(data);
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  if (!item->argb.empty()) {
    if ((r = sd_bus_message_open_container(reply, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ii", item->width, item->height)) < 0) return r;
    if ((r = sd_bus_message_append_array(reply, 'y', item->argb.data(), item->argb.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

// Activate, SecondaryActivate, ContextMenu (x, y) and Scroll (delta, orientation).
int OnMethod(sd_bus_message* m, void* data, sd_bus_error*) {
  Item* item = static_cast<Item*>(data);
  const char* member = sd_bus_message_get_member(m);
  std::vector<UINT> msgs;
  POINT at{};
  if (member && std::strcmp(member, "Scroll") != 0) {
    int x = 0, y = 0;
    if (sd_bus_message_read(m, "ii", &x, &y) < 0) return sd_bus_reply_method_return(m, "");
    at = POINT{x, y};
    if (!std::strcmp(member, "Activate")) msgs = {WM_LBUTTONDBLCLK};
    else if (!std::strcmp(member, "ContextMenu")) msgs = {WM_RBUTTONDOWN, WM_RBUTTONUP};
    else if (!std::strcmp(member, "SecondaryActivate")) msgs = {WM_MBUTTONDOWN, WM_MBUTTONUP};
  }
  HWND owner = item->owner;
  UINT id = item->id;
  if (!msgs.empty())
    item->tray->Later([owner, id, msgs, at] {
      for (UINT msg : msgs) input::TrayMouse(owner, id, msg, at);
    });
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", GetWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetPixmap, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_METHOD("Activate", "ii", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_VTABLE_END};

// A watcher that has a host: the desktop shows the items registered with it.
bool HostPresent(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int present = 0;
  int r = sd_bus_get_property_trivial(bus, kWatcher, kWatcherPath, kWatcher, "IsStatusNotifierHostRegistered",
                                      &error, 'b', &present);
  sd_bus_error_free(&error);
  return r >= 0 && present;
}

int OnWatcherOwner(sd_bus_message* m, void* data, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 && name && !std::strcmp(name, kWatcher) &&
      new_owner && *new_owner)
    static_cast<SniTray*>(data)->RegisterAll();
  return 0;
}

// ---- the tray -----------------------------------------------------------------------------

SniTray::SniTray(sd_bus* bus) : bus_(bus) {
  sd_bus_match_signal(bus_, &match_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameOwnerChanged", OnWatcherOwner, this);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Loop(); });
}

SniTray::~SniTray() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  for (auto& [key, item] : items_) Close(item);
  sd_bus_slot_unref(match_);
  sd_bus_flush_close_unref(bus_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void SniTray::Wake() {
  if (wake_[1] < 0) return;
  char c = 1;
  ssize_t n = write(wake_[1], &c, 1);
  (void)n;
}

void SniTray::Close(Item& item) {
  sd_bus_slot_unref(item.object);
  item.object = nullptr;
  if (item.bus) sd_bus_flush_close_unref(item.bus);  // the name goes with the connection
  item.bus = nullptr;
}

bool SniTray::Open(Item& item) {
  if (sd_bus_open_user(&item.bus) < 0) {
    item.bus = nullptr;
    return false;
  }
  sd_bus_set_method_call_timeout(item.bus, kCallTimeoutUs);
  item.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
  if (sd_bus_add_object_vtable(item.bus, &item.object, kItemPath, kItemInterface, kItemVtable, &item) < 0 ||
      sd_bus_request_name(item.bus, item.name.c_str(), 0) < 0) {
    Close(item);
    return false;
  }
  return true;
}

// Every item tells the watcher its name; no answer is awaited (a watcher that is gone learns
// of the items when it comes back).
void SniTray::RegisterAll() {
  for (auto& [key, item] : items_)
    if (item.bus)
      sd_bus_call_method_async(item.bus, nullptr, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                               nullptr, nullptr, "s", item.name.c_str());
  Wake();
}

bool SniTray::Set(HWND owner, UINT id, const SurfaceView* picture) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto key = std::make_pair(owner, id);
  auto it = items_.find(key);
  if (!picture) {
    if (it != items_.end()) {
      Close(it->second);
      items_.erase(it);
    }
    Wake();
    return true;
  }
  if (!picture->pixels || picture->width <= 0 || picture->height <= 0 || picture->width > 256 ||
      picture->height > 256 || picture->stride < picture->width)
    return false;
  bool fresh = it == items_.end();
  Item& item = items_[key];
  item.tray = this;
  item.owner = owner;
  item.id = id;
  item.width = picture->width;
  item.height = picture->height;
  item.argb.clear();
  for (int y = 0; y < picture->height; ++y)
    for (int x = 0; x < picture->width; ++x) {
      std::uint32_t p = picture->pixels[static_cast<size_t>(y) * picture->stride + static_cast<size_t>(x)];
      for (int shift = 24; shift >= 0; shift -= 8) item.argb.push_back(static_cast<std::uint8_t>(p >> shift));
    }
  if (fresh) {
    if (!Open(item)) {
      items_.erase(key);
      return false;
    }
    sd_bus_call_method_async(item.bus, nullptr, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                             nullptr, nullptr, "s", item.name.c_str());
  } else if (item.bus) {
    sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, "NewIcon", "");
  }
  Wake();
  return true;
}

void SniTray::Loop() {
  while (!stop_) {
    std::vector<pollfd> fds;
    std::vector<sd_bus*> buses;
    {
      std::lock_guard<std::mutex> hold(lock_);
      buses.push_back(bus_);
      for (auto& [key, item] : items_)
        if (item.bus) buses.push_back(item.bus);
      for (sd_bus* b : buses) {
        // Each connection is run until it has nothing to do, then waited on; one that broke
        // (the bus went away) is waited on no more.
        int r;
        while ((r = sd_bus_process(b, nullptr)) > 0) {
        }
        if (r < 0 || !sd_bus_is_open(b)) continue;
        sd_bus_flush(b);
        fds.push_back(pollfd{sd_bus_get_fd(b), static_cast<short>(sd_bus_get_events(b)), 0});
      }
    }
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard<std::mutex> hold(lock_);
      actions.swap(later_);
    }
    for (auto& a : actions) a();
    if (!actions.empty()) continue;
    fds.push_back(pollfd{wake_[0], POLLIN, 0});
    if (poll(fds.data(), fds.size(), wake_[0] >= 0 ? 1000 : 100) < 0) continue;
    char buf[64];
    while (wake_[0] >= 0 && read(wake_[0], buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace

std::unique_ptr<TrayIcons> MakeStatusNotifierTray() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  if (!HostPresent(bus)) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return std::make_unique<SniTray>(bus);
}

}  // namespace ui::x11
