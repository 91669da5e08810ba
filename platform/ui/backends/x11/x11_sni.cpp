// Notification-area icons as StatusNotifierItems on the D-Bus session bus (sd-bus). Each icon
// has a connection of its own with the well-known name org.kde.StatusNotifierItem-<pid>-<n>, the
// item at /StatusNotifierItem and its menu at /MenuBar (com.canonical.dbusmenu), and registers
// that name with the StatusNotifierWatcher; when a watcher appears again (restarted), the items
// register again. Activate is the icon's double click, ContextMenu its right click,
// SecondaryActivate its middle click; a click on an entry of the menu the host draws is the
// owner's right click with that entry chosen (input::TrayMenuChoice).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
constexpr std::uint64_t kCallTimeoutUs = 2'000'000;
// A registration the watcher has not confirmed in this time is asked again, this many times in
// all (some hosts drop an item that comes while they start).
constexpr auto kConfirmWithin = std::chrono::seconds(10);
constexpr int kRegisterAttempts = 3;
// The sizes hosts pick from (panels of 16 to 64 pixels); the host scales the nearest.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

class SniTray;

struct Pixmap {
  int width = 0, height = 0;
  std::vector<std::uint8_t> argb;  // ARGB32 in network order, not premultiplied
};

struct Item {
  SniTray* tray = nullptr;
  HWND owner = nullptr;
  UINT id = 0;
  std::string name;
  std::string title;
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  sd_bus_slot* menu_object = nullptr;
  std::vector<Pixmap> pixmaps;
  std::uint32_t revision = 1;  // of the menu's layout
  // The watcher's word that it shows the item: awaited until `check_at`, else the registration
  // is asked again (some hosts drop one that comes while they start).
  bool confirmed = false;
  int attempts = 0;
  std::chrono::steady_clock::time_point check_at{};
};

// The icon's theme name when the icon theme has it: hosts then draw the theme's picture at
// their own size. `*theme_path` is the icons folder when it is one the desktop does not search
// (a tree installed or unpacked outside the data folders), else empty.
std::string ThemeIconName(std::string* theme_path) {
  namespace fs = std::filesystem;
  const std::string name = ProgramName();
  auto has = [&](const fs::path& icons) {
    std::error_code ec;
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "scalable"})
      for (const char* ext : {".png", ".svg"})
        if (fs::exists(icons / "hicolor" / size / "apps" / (name + ext), ec)) return true;
    return false;
  };
  std::vector<std::string> data;
  const char* home_data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (home_data && *home_data) data.push_back(home_data);
  else if (home && *home) data.push_back(std::string(home) + "/.local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) data.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  theme_path->clear();
  for (const auto& d : data)
    if (has(fs::path(d) / "icons")) return name;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path icons = exe.parent_path().parent_path() / "share" / "icons";
    if (has(icons)) {
      *theme_path = icons.string();
      return name;
    }
  }
  return {};
}

// A menu text as dbusmenu shows it: '_' before the mnemonic, "__" a plain '_'; the part after a
// tab (a shortcut's text) is left out.
std::string MenuLabel(const std::string& text) {
  std::string out;
  bool mnemonic = false;
  for (size_t i = 0; i < text.size() && text[i] != '\t'; ++i) {
    const char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else if (!mnemonic && i + 1 < text.size() && text[i + 1] != '\t') {
        out += '_';
        mnemonic = true;
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

class SniTray final : public StatusNotifierIcons {
 public:
  explicit SniTray(sd_bus* bus);
  ~SniTray() override;
  bool Set(HWND owner, UINT id, const SurfaceView* picture, const std::string& title) override;
  void MenuChanged(HWND owner, UINT id) override;
  bool HostPresent() override { return present_; }
  void OnHostChange(std::function<void(bool)> changed) override {
    std::lock_guard<std::mutex> hold(lock_);
    changed_ = std::move(changed);
  }

  // For the bus callbacks (called with the lock held): what to do once the lock is let go.
  void Later(std::function<void()> action) { later_.push_back(std::move(action)); }
  void Recheck(bool watcher_new) {
    recheck_ = true;
    if (watcher_new) reregister_ = true;
  }
  const std::string& icon_name() const { return icon_name_; }
  const std::string& theme_path() const { return theme_path_; }
  // The watcher says it shows `service` (a bus name, or a name with the item's path).
  void Confirmed(const std::string& service);
  // The watcher dropped `service` while the item is still here (a host that failed to take
  // it): the item registers again, a few times.
  void Dropped(const std::string& service);

 private:
  void Wake();
  void Loop();
  void Register(Item& item, bool again);
  void RegisterAll();
  void CheckRegistrations();
  static void Close(Item& item);
  bool Open(Item& item);

  sd_bus* const bus_;  // watches the watcher
  std::string icon_name_, theme_path_;
  std::mutex lock_;
  std::map<std::pair<HWND, UINT>, Item> items_;
  std::map<std::pair<HWND, UINT>, int> serials_;  // an icon keeps its name when it comes back
  std::vector<std::function<void()>> later_;
  std::function<void(bool)> changed_;
  int serial_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> present_{false};
  bool recheck_ = false, reregister_ = false;  // the loop's thread only (or with the lock)
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the item object --------------------------------------------------------------------

int AppendPixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps) {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  for (const Pixmap& p : pixmaps) {
    if ((r = sd_bus_message_open_container(reply, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ii", p.width, p.height)) < 0) return r;
    if ((r = sd_bus_message_append_array(reply, 'y', p.argb.data(), p.argb.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

int GetString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
              sd_bus_error*) {
  const Item* item = static_cast<const Item*>(data);
  std::string value;
  if (!std::strcmp(property, "Category")) value = "ApplicationStatus";
  else if (!std::strcmp(property, "Id")) value = ProgramName();
  else if (!std::strcmp(property, "Title")) value = item->title;
  else if (!std::strcmp(property, "Status")) value = "Active";
  else if (!std::strcmp(property, "IconName")) value = item->tray->icon_name();
  else if (!std::strcmp(property, "IconThemePath")) value = item->tray->theme_path();
  return sd_bus_message_append(reply, "s", value.c_str());
}

int GetWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "i", 0);
}

int GetItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

int GetMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "o", kMenuPath);
}

int GetPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
  return AppendPixmaps(reply, static_cast<const Item*>(data)->pixmaps);
}

// (icon name, icon pixmaps, title, description): the icon as the item shows it and its name.
int GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
  const Item* item = static_cast<const Item*>(data);
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(reply, "s", item->tray->icon_name().c_str())) < 0) return r;
  if ((r = AppendPixmaps(reply, item->pixmaps)) < 0) return r;
  if ((r = sd_bus_message_append(reply, "ss", item->title.c_str(), "")) < 0) return r;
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
    SD_BUS_PROPERTY("Title", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("Status", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", GetWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetPixmap, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", GetMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_VTABLE_END};

// ---- the menu object (com.canonical.dbusmenu) -------------------------------------------
//
// Entry i of ui::TrayMenuItems has the id i + 1; 0 is the menu itself. The entries are read
// afresh for every request, so the host always sees the owner's menu as it stands.

bool Wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// One property of an entry: a string, a boolean or an integer.
struct Property {
  const char* key;
  char type;  // 's', 'b' or 'i'
  std::string text;
  int number = 0;
};

std::vector<Property> EntryProperties(const std::vector<TrayMenuItem>& items, int id) {
  std::vector<Property> out;
  if (id == 0) {
    out.push_back({"children-display", 's', "submenu"});
    return out;
  }
  const TrayMenuItem& item = items[static_cast<size_t>(id - 1)];
  if (item.separator) {
    out.push_back({"type", 's', "separator"});
  } else {
    out.push_back({"label", 's', MenuLabel(item.text)});
    out.push_back({"enabled", 'b', "", !item.grayed});
    if (item.popup) out.push_back({"children-display", 's', "submenu"});
    if (item.checked) {
      out.push_back({"toggle-type", 's', "checkmark"});
      out.push_back({"toggle-state", 'i', "", 1});
    }
  }
  out.push_back({"visible", 'b', "", 1});
  return out;
}

int AppendValue(sd_bus_message* reply, const Property& p) {
  switch (p.type) {
    case 's': return sd_bus_message_append(reply, "v", "s", p.text.c_str());
    case 'b': return sd_bus_message_append(reply, "v", "b", p.number);
    default: return sd_bus_message_append(reply, "v", "i", p.number);
  }
}

int AppendProperties(sd_bus_message* reply, const std::vector<TrayMenuItem>& items, int id,
                     const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  for (const Property& p : EntryProperties(items, id)) {
    if (!Wanted(names, p.key)) continue;
    if ((r = sd_bus_message_open_container(reply, 'e', "sv")) < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", p.key)) < 0) return r;
    if ((r = AppendValue(reply, p)) < 0) return r;
    if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

// One node of the layout, (ia{sv}av), with its children `depth` levels down (-1: all).
int AppendNode(sd_bus_message* reply, const std::vector<TrayMenuItem>& items, int id, int depth,
               const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(reply, "i", id)) < 0) return r;
  if ((r = AppendProperties(reply, items, id, names)) < 0) return r;
  if ((r = sd_bus_message_open_container(reply, 'a', "v")) < 0) return r;
  if (depth != 0)
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].parent != id) continue;
      if ((r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)")) < 0) return r;
      if ((r = AppendNode(reply, items, static_cast<int>(i) + 1, depth < 0 ? -1 : depth - 1, names)) < 0) return r;
      if ((r = sd_bus_message_close_container(reply)) < 0) return r;
    }
  if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  return sd_bus_message_close_container(reply);
}

int ReadNames(sd_bus_message* m, std::vector<std::string>* names) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* s = nullptr;
  while ((r = sd_bus_message_read(m, "s", &s)) > 0) names->push_back(s);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

bool KnownId(const std::vector<TrayMenuItem>& items, int id) {
  return id >= 0 && static_cast<size_t>(id) <= items.size();
}

int UnknownId(sd_bus_error* error) {
  return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownId", "No such menu entry");
}

int OnGetLayout(sd_bus_message* m, void* data, sd_bus_error* error) {
  const Item* item = static_cast<const Item*>(data);
  int parent = 0, depth = -1;
  std::vector<std::string> names;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0 || (r = ReadNames(m, &names)) < 0) return r;
  const auto items = TrayMenuItems(item->owner, item->id);
  if (!KnownId(items, parent)) return UnknownId(error);
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  if ((r = sd_bus_message_append(reply, "u", item->revision)) >= 0 &&
      (r = AppendNode(reply, items, parent, depth, names)) >= 0)
    r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int OnGetGroupProperties(sd_bus_message* m, void* data, sd_bus_error*) {
  const Item* item = static_cast<const Item*>(data);
  std::vector<int> ids;
  std::vector<std::string> names;
  int r = sd_bus_message_enter_container(m, 'a', "i");
  if (r < 0) return r;
  int id = 0;
  while ((r = sd_bus_message_read(m, "i", &id)) > 0) ids.push_back(id);
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = ReadNames(m, &names)) < 0) return r;
  const auto items = TrayMenuItems(item->owner, item->id);
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int want : ids) {
    if (r < 0) break;
    if (!KnownId(items, want)) continue;  // unknown entries are left out
    if ((r = sd_bus_message_open_container(reply, 'r', "ia{sv}")) < 0) break;
    if ((r = sd_bus_message_append(reply, "i", want)) < 0) break;
    if ((r = AppendProperties(reply, items, want, names)) < 0) break;
    r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int OnGetProperty(sd_bus_message* m, void* data, sd_bus_error* error) {
  const Item* item = static_cast<const Item*>(data);
  int id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  const auto items = TrayMenuItems(item->owner, item->id);
  if (!KnownId(items, id)) return UnknownId(error);
  for (const Property& p : EntryProperties(items, id)) {
    if (!name || std::strcmp(p.key, name) != 0) continue;
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    if ((r = AppendValue(reply, p)) >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownProperty", "The entry has no such property");
}

// One event of the host's menu; false when the entry is unknown.
bool HandleEvent(Item* item, int id, const char* event) {
  const auto items = TrayMenuItems(item->owner, item->id);
  if (id < 0 || static_cast<size_t>(id) > items.size()) return false;
  if (id == 0 || !event || std::strcmp(event, "clicked") != 0) return true;
  const TrayMenuItem& entry = items[static_cast<size_t>(id - 1)];
  if (!entry.command || entry.grayed) return true;
  HWND owner = item->owner;
  UINT icon = item->id, command = entry.command;
  item->tray->Later([owner, icon, command] { input::TrayMenuChoice(owner, icon, command); });
  return true;
}

int OnEvent(sd_bus_message* m, void* data, sd_bus_error* error) {
  int id = 0;
  const char* event = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event);
  if (r < 0) return r;
  std::string name = event ? event : "";  // the message's strings go with the next read
  if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
  if (!HandleEvent(static_cast<Item*>(data), id, name.c_str())) return UnknownId(error);
  return sd_bus_reply_method_return(m, "");
}

int OnEventGroup(sd_bus_message* m, void* data, sd_bus_error*) {
  std::vector<int> unknown;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int id = 0;
    const char* event = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &event)) < 0) return r;
    std::string name = event ? event : "";
    if ((r = sd_bus_message_skip(m, "vu")) < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    if (!HandleEvent(static_cast<Item*>(data), id, name.c_str())) unknown.push_back(id);
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// The entries are always current: nothing to update before the host shows them.
int OnAboutToShow(sd_bus_message* m, void* data, sd_bus_error* error) {
  const Item* item = static_cast<const Item*>(data);
  int id = 0;
  int r = sd_bus_message_read(m, "i", &id);
  if (r < 0) return r;
  if (!KnownId(TrayMenuItems(item->owner, item->id), id)) return UnknownId(error);
  return sd_bus_reply_method_return(m, "b", 0);
}

int OnAboutToShowGroup(sd_bus_message* m, void* data, sd_bus_error*) {
  const Item* item = static_cast<const Item*>(data);
  const auto items = TrayMenuItems(item->owner, item->id);
  std::vector<int> unknown;
  int r = sd_bus_message_enter_container(m, 'a', "i");
  if (r < 0) return r;
  int id = 0;
  while ((r = sd_bus_message_read(m, "i", &id)) > 0)
    if (!KnownId(items, id)) unknown.push_back(id);
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
  r = sd_bus_message_append_array(reply, 'i', nullptr, 0);  // none needs an update
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int GetMenuVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "u", 3u);
}

int GetMenuString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  return sd_bus_message_append(reply, "s", !std::strcmp(property, "TextDirection") ? "ltr" : "normal");
}

int GetMenuThemePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                     sd_bus_error*) {
  const Item* item = static_cast<const Item*>(data);
  const std::string& path = item->tray->theme_path();
  if (path.empty()) return sd_bus_message_append(reply, "as", 0);
  return sd_bus_message_append(reply, "as", 1, path.c_str());
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", GetMenuVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", GetMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", GetMenuThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", OnGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", OnGetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", OnGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", OnEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", OnEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", OnAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", OnAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// ---- the watcher --------------------------------------------------------------------------

// A watcher that has a host: the desktop shows the items registered with it.
bool QueryHost(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int present = 0;
  int r = sd_bus_get_property_trivial(bus, kWatcher, kWatcherPath, kWatcher, "IsStatusNotifierHostRegistered",
                                      &error, 'b', &present);
  sd_bus_error_free(&error);
  return r >= 0 && present;
}

int OnWatcherOwner(sd_bus_message* m, void* data, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 && name && !std::strcmp(name, kWatcher))
    static_cast<SniTray*>(data)->Recheck(new_owner && *new_owner);
  return 0;
}

int OnHostSignal(sd_bus_message*, void* data, sd_bus_error*) {
  static_cast<SniTray*>(data)->Recheck(false);
  return 0;
}

int OnItemRegistered(sd_bus_message* m, void* data, sd_bus_error*) {
  const char* service = nullptr;
  if (sd_bus_message_read(m, "s", &service) > 0 && service) static_cast<SniTray*>(data)->Confirmed(service);
  return 0;
}

int OnItemUnregistered(sd_bus_message* m, void* data, sd_bus_error*) {
  const char* service = nullptr;
  if (sd_bus_message_read(m, "s", &service) > 0 && service) static_cast<SniTray*>(data)->Dropped(service);
  return 0;
}

// ---- the tray -----------------------------------------------------------------------------

SniTray::SniTray(sd_bus* bus) : bus_(bus) {
  icon_name_ = ThemeIconName(&theme_path_);
  sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameOwnerChanged", OnWatcherOwner, this);
  sd_bus_match_signal(bus_, nullptr, nullptr, kWatcherPath, kWatcher, "StatusNotifierHostRegistered", OnHostSignal,
                      this);
  sd_bus_match_signal(bus_, nullptr, nullptr, kWatcherPath, kWatcher, "StatusNotifierHostUnregistered", OnHostSignal,
                      this);
  sd_bus_match_signal(bus_, nullptr, nullptr, kWatcherPath, kWatcher, "StatusNotifierItemRegistered", OnItemRegistered,
                      this);
  sd_bus_match_signal(bus_, nullptr, nullptr, kWatcherPath, kWatcher, "StatusNotifierItemUnregistered",
                      OnItemUnregistered, this);
  present_ = QueryHost(bus_);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Loop(); });
}

SniTray::~SniTray() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  for (auto& [key, item] : items_) Close(item);
  sd_bus_flush_close_unref(bus_);  // its matches go with it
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
  sd_bus_slot_unref(item.menu_object);
  sd_bus_slot_unref(item.object);
  item.object = item.menu_object = nullptr;
  if (item.bus) sd_bus_flush_close_unref(item.bus);  // the name goes with the connection
  item.bus = nullptr;
}

bool SniTray::Open(Item& item) {
  if (sd_bus_open_user(&item.bus) < 0) {
    item.bus = nullptr;
    return false;
  }
  sd_bus_set_method_call_timeout(item.bus, kCallTimeoutUs);
  auto key = std::make_pair(item.owner, item.id);
  auto serial = serials_.find(key);
  if (serial == serials_.end()) serial = serials_.emplace(key, ++serial_).first;
  item.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial->second);
  if (sd_bus_add_object_vtable(item.bus, &item.object, kItemPath, kItemInterface, kItemVtable, &item) < 0 ||
      sd_bus_add_object_vtable(item.bus, &item.menu_object, kMenuPath, kMenuInterface, kMenuVtable, &item) < 0 ||
      sd_bus_request_name(item.bus, item.name.c_str(), 0) < 0) {
    Close(item);
    return false;
  }
  return true;
}

// The item tells the watcher its name; no answer is awaited (a watcher that is gone learns of
// the items when it comes back), but the watcher's confirmation is.
void SniTray::Register(Item& item, bool again) {
  if (!item.bus) return;
  item.attempts = again ? item.attempts + 1 : 1;
  item.confirmed = false;
  item.check_at = std::chrono::steady_clock::now() + kConfirmWithin;
  sd_bus_call_method_async(item.bus, nullptr, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", nullptr,
                           nullptr, "s", item.name.c_str());
}

void SniTray::RegisterAll() {
  for (auto& [key, item] : items_) Register(item, false);
  Wake();
}

// Whether the watcher's `service` names `item`: by its name, or by its connection's own name.
bool Names(const std::string& service, Item& item) {
  const char* unique = nullptr;
  if (item.bus) sd_bus_get_unique_name(item.bus, &unique);
  return service.find(item.name) != std::string::npos || (unique && service.find(unique) != std::string::npos);
}

void SniTray::Confirmed(const std::string& service) {
  for (auto& [key, item] : items_)
    if (Names(service, item)) item.confirmed = true;
}

void SniTray::Dropped(const std::string& service) {
  for (auto& [key, item] : items_)
    if (item.bus && Names(service, item) && item.attempts < kRegisterAttempts) Register(item, true);
  Wake();
}

// Items whose registration the watcher has not confirmed in time: the watcher's list is read
// (not every watcher signals), and an item it does not have registers again, a few times.
void SniTray::CheckRegistrations() {
  const auto now = std::chrono::steady_clock::now();
  bool due = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [key, item] : items_)
      if (item.bus && !item.confirmed && now >= item.check_at) due = true;
  }
  if (!due || !present_) return;
  std::vector<std::string> listed;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus_, kWatcher, kWatcherPath, kWatcher, "RegisteredStatusNotifierItems", &error, &reply,
                          "as") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
    const char* s = nullptr;
    while (sd_bus_message_read(reply, "s", &s) > 0) listed.push_back(s);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& service : listed) Confirmed(service);
  for (auto& [key, item] : items_) {
    if (!item.bus || item.confirmed || now < item.check_at) continue;
    if (item.attempts < kRegisterAttempts) Register(item, true);
    else item.confirmed = true;  // the watcher keeps its own counsel; asked no more
  }
}

bool SniTray::Set(HWND owner, UINT id, const SurfaceView* picture, const std::string& title) {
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
  const std::string new_title = title.empty() ? ProgramName() : title;
  const bool retitled = !fresh && item.title != new_title;
  item.title = new_title;
  // The picture at the sizes hosts pick from, each scaled by area (so edges get partial
  // alpha), and at its own size when that is none of them.
  item.pixmaps.clear();
  std::vector<int> sizes(std::begin(kPixmapSizes), std::end(kPixmapSizes));
  if (picture->width != picture->height || std::find(sizes.begin(), sizes.end(), picture->width) == sizes.end())
    sizes.push_back(0);  // 0: as it is
  for (int size : sizes) {
    Pixmap p;
    std::vector<std::uint32_t> scaled;
    const std::uint32_t* src = picture->pixels;
    int stride = picture->stride;
    if (size) {
      scaled = ScaleTrayPicture(*picture, size, size);
      src = scaled.data();
      stride = size;
      p.width = p.height = size;
    } else {
      p.width = picture->width;
      p.height = picture->height;
    }
    p.argb.reserve(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const std::uint32_t px = src[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)];
        for (int shift = 24; shift >= 0; shift -= 8) p.argb.push_back(static_cast<std::uint8_t>(px >> shift));
      }
    item.pixmaps.push_back(std::move(p));
  }
  if (fresh) {
    if (!Open(item)) {
      items_.erase(key);
      return false;
    }
    Register(item, false);
  } else if (item.bus) {
    sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, "NewIcon", "");
    sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, "NewToolTip", "");
    if (retitled) sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, "NewTitle", "");
  }
  Wake();
  return present_;
}

void SniTray::MenuChanged(HWND owner, UINT id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = items_.find(std::make_pair(owner, id));
  if (it == items_.end() || !it->second.bus) return;
  Item& item = it->second;
  ++item.revision;
  sd_bus_emit_signal(item.bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", item.revision, 0);
  Wake();
}

void SniTray::Loop() {
  while (!stop_) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::vector<sd_bus*> buses{bus_};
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
    // The watcher or its host changed: asked here, with nothing locked (the watcher may be
    // slow to answer), and told to the owner of the items.
    bool acted = false;
    if (recheck_) {
      recheck_ = false;
      const bool now = QueryHost(bus_);
      const bool again = reregister_;
      reregister_ = false;
      const bool was = present_.exchange(now);
      std::function<void(bool)> changed;
      {
        std::lock_guard<std::mutex> hold(lock_);
        changed = changed_;
        if (now && again) RegisterAll();  // a new watcher: the items it does not know yet
      }
      if (now != was && changed) changed(now);
      acted = true;
    }
    CheckRegistrations();
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard<std::mutex> hold(lock_);
      actions.swap(later_);
    }
    for (auto& a : actions) a();
    if (acted || !actions.empty()) continue;
    fds.push_back(pollfd{wake_[0], POLLIN, 0});
    if (poll(fds.data(), fds.size(), wake_[0] >= 0 ? 1000 : 100) < 0) continue;
    char buf[64];
    while (wake_[0] >= 0 && read(wake_[0], buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace

std::unique_ptr<StatusNotifierIcons> MakeStatusNotifierIcons() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  return std::make_unique<SniTray>(bus);
}

}  // namespace ui::x11
