// The notification-area icon as a StatusNotifierItem: a private session bus (dbus-daemon) with
// a StatusNotifierWatcher that has a host, played by the test. The item registers, carries the
// icon as pixmaps and by name, Activate and ContextMenu reach the owner as the double click and
// the right click, its menu is read and clicked as a host draws it (com.canonical.dbusmenu), a
// watcher that starts again gets the item again, and the icon moves between a watcher that
// comes late and goes and the XEmbed tray.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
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
  // Forgets `item` and says so, as a host that failed to take it does.
  void Drop(const std::string& item) {
    {
      std::lock_guard<std::mutex> hold(items_lock_);
      items_.clear();
    }
    std::lock_guard<std::mutex> hold(lock_);
    sd_bus_emit_signal(bus_, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemUnregistered", "s", item.c_str());
    sd_bus_flush(bus_);
  }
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
  static int RegisteredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                             sd_bus_error*) {
    auto* self = static_cast<Watcher*>(data);
    std::lock_guard<std::mutex> hold(self->items_lock_);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& item : self->items_)
      if (r >= 0) r = sd_bus_message_append(reply, "s", item.c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", Register, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", HostRegistered, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", RegisteredItems, 0, 0),
      SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::thread thread_;
  std::mutex items_lock_;
  std::vector<std::string> items_;
};

// A private session bus for the test program: the back end, and with it the tray, lives as
// long as the program, so the bus does too.
class SessionBus {
 public:
  static SessionBus& Get() {
    static SessionBus bus;
    return bus;
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }
  ~SessionBus() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

 private:
  SessionBus() {
    char dir_template[] = "/tmp/corvane-sni-XXXXXX";
    if (!mkdtemp(dir_template)) return;
    dir_ = dir_template;
    std::string socket = dir_ + "/bus", listen = "--address=unix:path=" + socket;
    // The daemon prints its address once it takes connections (the socket file comes before).
    int ready[2];
    if (pipe(ready) != 0) return;
    daemon_ = fork();
    if (daemon_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed at its time-out leaves no bus behind
      dup2(ready[1], 3);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
             listen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char line[256];
    ok_ = poll(&wait, 1, 10000) == 1 && read(ready[0], line, sizeof line) > 0;
    close(ready[0]);
    address_ = "unix:path=" + socket;
    // The user's icon theme has the program's icon (the tray looks when it is made).
    const std::string apps = dir_ + "/data/icons/hicolor/32x32/apps";
    std::filesystem::create_directories(apps);
    std::ofstream(apps + "/" + program_invocation_short_name + ".png") << "png";
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  }
  std::string dir_, address_;
  pid_t daemon_ = -1;
  bool ok_ = false;
};

// Standard error into a file for as long as it lives, readable meanwhile.
class StderrCatcher {
 public:
  StderrCatcher() {
    char name[] = "/tmp/corvane-stderr-XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0) return;
    unlink(name);
    fflush(stderr);
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  ~StderrCatcher() {
    if (saved_ >= 0) {
      fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
    }
    if (fd_ >= 0) close(fd_);
  }
  std::string Text() {
    fflush(stderr);
    std::string out;
    char buf[512];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1, saved_ = -1;
};

class StatusNotifier : public TrayTest {
 protected:
  void SetUp() override {
    if (!SessionBus::Get().ok()) GTEST_SKIP() << "dbus-daemon did not start (tools/setup-deps.sh)";
    setenv("DBUS_SESSION_BUS_ADDRESS", SessionBus::Get().address().c_str(), 1);
    unsetenv("CORVANE_TRAY");
    if (WatcherAtStart()) {
      watcher_ = std::make_unique<Watcher>();
      ASSERT_TRUE(watcher_->ok());
    }
    ASSERT_GE(sd_bus_open_user(&client_), 0);
    TrayTest::SetUp();
  }
  virtual bool WatcherAtStart() { return true; }
  void TearDown() override {
    TrayTest::TearDown();
    watcher_.reset();
    if (client_) sd_bus_flush_close_unref(client_);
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

  std::unique_ptr<Watcher> watcher_;
  sd_bus* client_ = nullptr;
};

TEST_F(StatusNotifier, RegistersCarriesThePixmapAndReportsActivateAndContextMenu) {
  Add();  // shown once the tray has seen the watcher (an earlier test's may just have gone)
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
  ASSERT_EQ(width, 16) << "the smallest first";
  ASSERT_EQ(height, 16);
  ASSERT_EQ(pixmap.size(), 16u * 16u * 4u);
  const unsigned char* p = pixmap.data();
  const size_t left = (8 * 16 + 2) * 4, right = (8 * 16 + 14) * 4;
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
  // The watcher drops the item while it is still there (a host that failed to take it): it
  // registers again.
  watcher_->Drop(item);
  ASSERT_TRUE(PumpUntil([&] { return !watcher_->Items().empty(); }, 5000)) << "not registered after the drop";
  EXPECT_EQ(watcher_->Items()[0], item);

  ASSERT_TRUE(Remove());
  EXPECT_TRUE(PumpUntil([&] { return !HasOwner(item); }, 5000)) << "the item's name stays on the bus";
}

// What a host reads of the item: the sizes of its pixmaps, its names, and its menu's layout.
struct Entry {
  int id = 0;
  std::string label, type;
  bool enabled = true;
  std::vector<Entry> children;
};

// One node of a GetLayout answer, (ia{sv}av), with its children.
bool ReadNode(sd_bus_message* m, Entry* out) {
  if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
  if (sd_bus_message_read(m, "i", &out->id) < 0) return false;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return false;
    const std::string k = key;
    char type = 0;
    const char* contents = nullptr;
    sd_bus_message_peek_type(m, &type, &contents);
    if (contents && !std::strcmp(contents, "s")) {
      const char* v = nullptr;
      sd_bus_message_read(m, "v", "s", &v);
      if (k == "label") out->label = v;
      if (k == "type") out->type = v;
    } else if (contents && !std::strcmp(contents, "b")) {
      int v = 0;
      sd_bus_message_read(m, "v", "b", &v);
      if (k == "enabled") out->enabled = v != 0;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  if (sd_bus_message_enter_container(m, 'a', "v") < 0) return false;
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    Entry child;
    if (!ReadNode(m, &child)) return false;
    out->children.push_back(child);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return sd_bus_message_exit_container(m) >= 0;
}

class StatusNotifierMenu : public StatusNotifier {
 protected:
  void SetUp() override {
    StatusNotifier::SetUp();
    if (IsSkipped()) return;
    menu_ = CreatePopupMenu();
    AppendMenuA(menu_, MF_STRING, 32771, "&Display Tessaro");
    AppendMenuA(menu_, MF_STRING, 32772, "E&xit");
    // The owner's right click runs its menu code: the menu, unless it is busy (then it only
    // notes that it would bring itself forward).
    Recorder::Get().handler = [this](HWND h, UINT m, WPARAM, LPARAM l, LRESULT* r) {
      if (h != owner_ || m != kCallback || l != WM_RBUTTONUP) return false;
      if (busy_) {
        answers_.push_back(-1);
      } else {
        PostMessageA(owner_, WM_KEYDOWN, VK_ESCAPE, 0);  // a menu that does show is dismissed
        answers_.push_back(TrackPopupMenu(menu_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr));
      }
      *r = 0;
      return true;
    };
  }
  void TearDown() override {
    Recorder::Get().handler = nullptr;
    StatusNotifier::TearDown();
    if (menu_) DestroyMenu(menu_);
  }
  std::string Item() {
    if (!PumpUntil([&] { return watcher_ && !watcher_->Items().empty(); }, 5000)) return {};
    return watcher_->Items().back();
  }
  bool Layout(const std::string& item, unsigned* revision, Entry* root) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool ok = sd_bus_call_method(client_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error,
                                 &reply, "iias", 0, -1, 0) >= 0 &&
              sd_bus_message_read(reply, "u", revision) >= 0 && ReadNode(reply, root);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return ok;
  }
  bool Clicked(const std::string& item, int id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(client_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error, nullptr,
                               "isvu", id, "clicked", "i", 0, 0u);
    sd_bus_error_free(&error);
    return r >= 0;
  }
  std::string StringProperty(const std::string& item, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    std::string out = "<missing>";
    if (sd_bus_get_property_string(client_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", name,
                                   &error, &value) >= 0)
      out = value;
    free(value);
    sd_bus_error_free(&error);
    return out;
  }

  HMENU menu_ = nullptr;
  bool busy_ = false;
  std::vector<int> answers_;
};

TEST_F(StatusNotifierMenu, HostReadsTheOwnersMenuAndAClickRunsItsMenuCode) {
  Add();
  ASSERT_TRUE(Shell_NotifyIconMenuA(owner_, 256, menu_));
  const std::string item = Item();
  ASSERT_FALSE(item.empty()) << "no registration";

  // The item as a host sees it.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* path = nullptr;
  ASSERT_GE(sd_bus_get_property(client_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu",
                                &error, &reply, "o"),
            0);
  ASSERT_GE(sd_bus_message_read(reply, "o", &path), 0);
  EXPECT_STREQ(path, "/MenuBar");
  sd_bus_message_unref(reply);
  reply = nullptr;
  EXPECT_EQ(StringProperty(item, "Title"), "Corvane") << "the owner's title";
  EXPECT_EQ(StringProperty(item, "IconName"), program_invocation_short_name) << "the theme has the icon";
  EXPECT_EQ(StringProperty(item, "IconThemePath"), "") << "in the user's data folder, which hosts search";
  ASSERT_GE(sd_bus_get_property(client_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "ToolTip", &error, &reply, "(sa(iiay)ss)"),
            0);
  const char *icon_name = nullptr, *title = nullptr, *text = nullptr;
  ASSERT_GE(sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss"), 0);
  ASSERT_GE(sd_bus_message_read(reply, "s", &icon_name), 0);
  ASSERT_GE(sd_bus_message_skip(reply, "a(iiay)"), 0);
  ASSERT_GE(sd_bus_message_read(reply, "ss", &title, &text), 0);
  EXPECT_STREQ(title, "Corvane");
  sd_bus_message_unref(reply);
  reply = nullptr;
  ASSERT_GE(sd_bus_get_property(client_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "IconPixmap", &error, &reply, "a(iiay)"),
            0);
  std::vector<int> sizes;
  ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
  while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
    int w = 0, h = 0;
    const void* bytes = nullptr;
    size_t size = 0;
    sd_bus_message_read(reply, "ii", &w, &h);
    sd_bus_message_read_array(reply, 'y', &bytes, &size);
    EXPECT_EQ(size, static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
    sizes.push_back(w);
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));

  // The menu: the owner's two entries, mnemonics as dbusmenu marks them.
  unsigned revision = 0;
  Entry root;
  ASSERT_TRUE(Layout(item, &revision, &root));
  EXPECT_EQ(root.id, 0);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].label, "_Display Tessaro");
  EXPECT_EQ(root.children[1].label, "E_xit");
  EXPECT_TRUE(root.children[1].enabled);
  int needs_update = 1;
  reply = nullptr;
  ASSERT_GE(sd_bus_call_method(client_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", &error,
                               &reply, "i", 0),
            0);
  sd_bus_message_read(reply, "b", &needs_update);
  sd_bus_message_unref(reply);
  EXPECT_EQ(needs_update, 0);

  // A click on "E_xit": the owner's right click, whose TrackPopupMenu answers the entry.
  ASSERT_TRUE(Clicked(item, root.children[1].id));
  ASSERT_TRUE(PumpUntil([&] { return !answers_.empty(); }, 5000));
  EXPECT_EQ(answers_, (std::vector<int>{32772}));
  EXPECT_EQ(Seen(), (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
  // Busy: the owner brings itself forward instead, and the choice is not kept.
  busy_ = true;
  ASSERT_TRUE(Clicked(item, root.children[0].id));
  ASSERT_TRUE(PumpUntil([&] { return answers_.size() == 2; }, 5000));
  busy_ = false;
  ASSERT_TRUE(Call(item, "ContextMenu", 10, 10));
  ASSERT_TRUE(PumpUntil([&] { return answers_.size() == 3; }, 5000));
  EXPECT_EQ(answers_, (std::vector<int>{32772, -1, 0})) << "the later menu is the user's own";
  EXPECT_FALSE(Clicked(item, 9)) << "no such entry";

  // The owner's menu changes: the layout's revision moves on and it shows the new entry.
  AppendMenuA(menu_, MF_STRING | MF_GRAYED, 32773, "Under_score");
  ASSERT_TRUE(Shell_NotifyIconMenuA(owner_, 256, menu_));
  unsigned later = 0;
  Entry again;
  ASSERT_TRUE(Layout(item, &later, &again));
  EXPECT_GT(later, revision);
  ASSERT_EQ(again.children.size(), 3u);
  EXPECT_EQ(again.children[2].label, "Under__score");
  EXPECT_FALSE(again.children[2].enabled);
}

// No watcher at the start: the icon is in the XEmbed tray (trayer); a watcher with a host that
// comes later takes it, and when that watcher goes it is back in the tray. With neither, the
// program says so once.
class LateWatcher : public StatusNotifierMenu {
 protected:
  bool WatcherAtStart() override { return false; }
};

TEST_F(LateWatcher, IconMovesToAWatcherThatComesAndBackToTheTrayWhenItGoes) {
  auto tray = StartTrayer();
  if (!tray) GTEST_SKIP() << "trayer is not installed (tools/setup-deps.sh)";
  ASSERT_TRUE(PumpUntil([&] { return Manager() != 0; }, 10000)) << "trayer took no tray selection";
  Add();
  RECT icon{};
  ASSERT_TRUE(PumpUntil([&] { return Docked(&icon); }, 10000)) << "docked in the XEmbed tray";

  watcher_ = std::make_unique<Watcher>();
  ASSERT_TRUE(watcher_->ok());
  const std::string item = Item();
  ASSERT_FALSE(item.empty()) << "the item registers with the new watcher";
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;
  EXPECT_TRUE(PumpUntil([&] { return IconWindow() == 0; }, 5000)) << "and leaves the XEmbed tray";
  ASSERT_TRUE(Shell_NotifyIconMenuA(owner_, 256, menu_));
  ASSERT_TRUE(Clicked(item, 2));
  ASSERT_TRUE(PumpUntil([&] { return !answers_.empty(); }, 5000));
  EXPECT_EQ(answers_, (std::vector<int>{32772}));

  watcher_.reset();
  ASSERT_TRUE(PumpUntil([&] { return Docked(&icon); }, 10000)) << "back in the XEmbed tray";
  EXPECT_TRUE(PumpUntil([&] { return !HasOwner(item); }, 5000)) << "the item left the bus";

  // Neither a watcher nor a tray: said once on standard error, and the icon comes back with
  // the next tray.
  StderrCatcher caught;
  tray->Stop();
  ASSERT_TRUE(PumpUntil([&] { return Manager() == 0; }, 5000));
  watcher_ = std::make_unique<Watcher>();
  ASSERT_TRUE(watcher_->ok());
  ASSERT_FALSE(Item().empty()) << "the item registers again";
  EXPECT_EQ(caught.Text().find("No system tray"), std::string::npos) << "shown on the watcher's host";
  watcher_.reset();
  ASSERT_TRUE(PumpUntil([&] { return caught.Text().find("No system tray") != std::string::npos; }, 5000));
  NOTIFYICONDATAA again = Record();
  Shell_NotifyIconA(NIM_MODIFY, &again);
  const std::string said = caught.Text();
  EXPECT_EQ(said.find("No system tray"), said.rfind("No system tray")) << "said once: " << said;
  tray = StartTrayer();
  EXPECT_TRUE(PumpUntil([&] { return Docked(&icon); }, 10000)) << "docked in the tray that starts";
}

}  // namespace
}  // namespace x11test
