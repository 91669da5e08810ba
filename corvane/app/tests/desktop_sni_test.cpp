// The program on desktops whose tray hosts StatusNotifierItems and draws their menus from
// com.canonical.dbusmenu, each on a private session bus under Xvfb: Xfce (xfwm4 and
// xfce4-panel's status tray) and GNOME Shell in X11 mode with the AppIndicator extension. The
// icon shows, comes back after the host restarts (Xfce), a double click on it brings the panel
// up, and Exit from the menu the host draws ends the program.
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "IniFile.h"
#include "desktop_fixture.h"
#include "pty_projector.h"

namespace {

namespace fs = std::filesystem;

// One panel at the bottom of the screen: a spacer and the status tray at the right end.
constexpr const char* kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=512;y=755"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

// A desktop with a StatusNotifierItem host on a session bus of the test's own.
class HostDesktop : public desktop::Desktop {
 protected:
  void TearDown() override {
    StopPanel();
    Desktop::TearDown();  // the window manager and the program
    for (pid_t bus : {bus_, system_bus_})
      if (bus > 0) {
        kill(bus, SIGTERM);  // the desktop's services started on demand end with their bus
        Reap(bus, 10000);
      }
    if (client_) sd_bus_flush_close_unref(client_);
  }

  // A dbus-daemon at `socket` (session configuration); its pid.
  pid_t StartBus(const std::string& socket) {
    // The daemon prints its address once it takes connections (the socket file comes before).
    int ready[2] = {-1, -1};
    if (pipe(ready) != 0) return -1;
    pid_t pid = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
                       "--address=unix:path=" + socket},
                      ready[1]);
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char line[256];
    if (poll(&wait, 1, 10000) != 1 || read(ready[0], line, sizeof line) <= 0) ADD_FAILURE() << "no bus at " << socket;
    close(ready[0]);
    return pid;
  }
  void StartSessionBus() {
    bus_ = StartBus(dir_ + "/bus");
    session_bus_ = "unix:path=" + dir_ + "/bus";
    if (sd_bus_new(&client_) >= 0) {
      sd_bus_set_address(client_, session_bus_.c_str());
      sd_bus_set_bus_client(client_, 1);
      if (sd_bus_start(client_) < 0) client_ = sd_bus_flush_close_unref(client_);
    }
  }
  virtual void StopPanel() {}
  // More of the desktop's environment, set in its processes.
  virtual void Environment() {}

  // `fd3`, when given, is the child's file descriptor 3.
  pid_t Spawn(std::vector<std::string> argv, int fd3 = -1) {
    pid_t pid = fork();
    if (pid == 0) {
      if (fd3 >= 0) dup2(fd3, 3);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // nothing outlives a test killed at its time-out
      setenv("DISPLAY", xvfb_->display().c_str(), 1);
      setenv("HOME", (dir_ + "/home").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (dir_ + "/home/.cache").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ + "/home/.local/share").c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus of the desktop's own
      if (!session_bus_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", session_bus_.c_str(), 1);
      unsetenv("SESSION_MANAGER");
      Environment();
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid;
  }

  // The items the panel's watcher has: "<bus name>/<path>" or the bus name alone.
  std::vector<std::string> Registered() {
    std::vector<std::string> out;
    if (!client_) return out;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(client_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", &error, &reply,
                            "as") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
      const char* s = nullptr;
      while (sd_bus_message_read(reply, "s", &s) > 0) out.push_back(s);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
  }
  bool OurItemRegistered() {
    const std::string ours = "org.kde.StatusNotifierItem-" + std::to_string(corvane_) + "-";
    for (const auto& item : Registered())
      if (item.find(ours) != std::string::npos) return true;
    return false;
  }

  // Where the host draws the icon now, when it does.
  virtual bool TrayContent(RECT* box) = 0;
  // The icon as the host shows it: registered, drawn, and still for half a second.
  bool IconShown(RECT* where, int ms) {
    RECT last{};
    int same = 0;
    return WaitFor(
        [&] {
          RECT now{};
          if (!OurItemRegistered() || !TrayContent(&now)) {
            same = 0;
            return false;
          }
          same = now.left == last.left && now.right == last.right && now.top == last.top ? same + 1 : 0;
          last = now;
          if (same < 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
          }
          *where = now;
          return true;
        },
        ms);
  }
  // The screen's pixels.
  std::vector<unsigned long> Pixels() {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(dpy_, root_, 0, 0, 1024, 768, AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(1024 * 768);
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1024; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
  }
  // The box of what changed from `before` within `area`.
  bool Changed(const std::vector<unsigned long>& before, const RECT& area, RECT* box) {
    const std::vector<unsigned long> now = Pixels();
    if (now.size() != before.size() || now.empty()) return false;
    RECT found{10000, 10000, -1, -1};
    for (LONG y = area.top; y < area.bottom; ++y)
      for (LONG x = area.left; x < area.right; ++x)
        if (now[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)] !=
            before[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)]) {
          found.left = std::min(found.left, x);
          found.right = std::max(found.right, x + 1);
          found.top = std::min(found.top, y);
          found.bottom = std::max(found.bottom, y + 1);
        }
    if (found.right < 0) return false;
    *box = found;
    return true;
  }
  // A double click as a hand gives it (GTK's buttons take a press and release given at once
  // as nothing).
  void DoubleClick(int x, int y) {
    Pointer(x - 2, y);
    Pointer(x, y);
    for (int i = 0; i < 2; ++i) {
      XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
      XFlush(dpy_);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
      XFlush(dpy_);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Our XEmbed icon window (class "corvane"), wherever it is; the panel's own plugins are
  // XEmbed clients too.
  bool OurXEmbedIcon(Window w = 0) {
    if (!w) {
      XSync(dpy_, False);
      w = root_;
    }
    XClassHint cls{};
    bool ours = false;
    if (XGetClassHint(dpy_, w, &cls)) {
      ours = cls.res_name && std::string(cls.res_name) == "corvane";
      XWindowAttributes a;
      Atom info = XInternAtom(dpy_, "_XEMBED_INFO", False), type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      ours = ours && XGetWindowProperty(dpy_, w, info, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                                        &data) == Success && count == 2 &&
             XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
      if (data) XFree(data);
      if (cls.res_name) XFree(cls.res_name);
      if (cls.res_class) XFree(cls.res_class);
    }
    if (ours) return true;
    Window r, p, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &r, &p, &children, &n)) return false;
    for (unsigned i = 0; i < n && !ours; ++i) ours = OurXEmbedIcon(children[i]);
    if (children) XFree(children);
    return ours;
  }
  std::vector<Window> TopWindows() {
    XSync(dpy_, False);
    std::vector<Window> out;
    Window r, p, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy_, root_, &r, &p, &children, &n))
      for (unsigned i = 0; i < n; ++i) out.push_back(children[i]);
    if (children) XFree(children);
    return out;
  }

  pid_t bus_ = -1, system_bus_ = -1;
  sd_bus* client_ = nullptr;
};

class XfceDesktop : public HostDesktop {
 protected:
  void SetUp() override {
    for (const char* program : {"xfwm4", "xfce4-panel", "dbus-daemon"})
      if (desktop::FindProgram(program).empty())
        GTEST_SKIP() << program << " is not installed (tools/setup-deps.sh)";
    HostDesktop::SetUp();
  }
  // The session bus first (the settings service it starts on demand reads the panel's layout
  // from the test's folder), then xfwm4 and the panel.
  pid_t StartWm() override {
    const std::string xml = dir_ + "/config/xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(xml);
    std::ofstream(xml + "/xfce4-panel.xml") << kPanelConfig;
    StartSessionBus();
    pid_t wm = Spawn({"xfwm4", "--compositor=off"});
    StartPanel();
    return wm;
  }
  void StartPanel() { panel_ = Spawn({"xfce4-panel", "--disable-wm-check"}); }
  void StopPanel() override {
    if (panel_ <= 0) return;
    kill(panel_, SIGTERM);
    if (Reap(panel_, 10000) < 0) {
      kill(panel_, SIGKILL);
      Reap(panel_, 5000);
    }
    panel_ = -1;
  }
  // The panel's strip (below the work area) and, in it, the box of what differs from the
  // panel's ground at the right end: the status tray's icons.
  bool TrayContent(RECT* box) override {
    const int top = work_.bottom, height = 768 - top, left = 512;
    if (height <= 4) return false;
    XImage* image = XGetImage(dpy_, root_, left, top, 1024 - left, static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    // The ground: the middle of the strip, well left of the tray (its top row is an edge).
    const unsigned long ground = XGetPixel(image, image->width / 2, height / 2);
    RECT found{10000, 10000, -1, -1};
    for (int y = 2; y < height - 2; ++y)
      for (int x = image->width / 2; x < image->width - 2; ++x)
        if (XGetPixel(image, x, y) != ground) {
          found.left = std::min<LONG>(found.left, left + x);
          found.right = std::max<LONG>(found.right, left + x + 1);
          found.top = std::min<LONG>(found.top, top + y);
          found.bottom = std::max<LONG>(found.bottom, top + y + 1);
        }
    XDestroyImage(image);
    if (found.right < 0 || found.right - found.left < 8 || found.bottom - found.top < 8) return false;
    *box = found;
    return true;
  }
  // A mapped override-redirect window that came after `before`: the menu the panel pops up.
  bool PopupMenu(const std::vector<Window>& before, RECT* where) {
    XSync(dpy_, False);
    Window r, p, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, root_, &r, &p, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (std::find(before.begin(), before.end(), children[i]) != before.end()) continue;
      if (!XGetWindowAttributes(dpy_, children[i], &a) || !a.override_redirect || a.map_state != IsViewable ||
          a.width < 30 || a.height < 20)
        continue;
      *where = RECT{a.x, a.y, a.x + a.width, a.y + a.height};
      found = true;
    }
    if (children) XFree(children);
    return found;
  }

  pid_t panel_ = -1;
};

TEST_F(XfceDesktop, TrayIconOnTheStatusNotifierHostDoubleClickMenuAndExit) {
  PtyProjector com1(dir_ + "/dosdevices", 1, "PWR=01\r:");
  corvane_ = Start();
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 1; }, 30000)) << "the start-up search";
  RECT icon{};
  ASSERT_TRUE(IconShown(&icon, 30000)) << "the panel shows the item";
  EXPECT_FALSE(OurXEmbedIcon()) << "not in the XEmbed tray as well";

  // The panel starts again: the item goes to the new panel's watcher.
  StopPanel();
  EXPECT_TRUE(WaitFor([&] { return !OurItemRegistered(); }, 10000)) << "the watcher went with the panel";
  StartPanel();
  ASSERT_TRUE(IconShown(&icon, 30000)) << "the item is shown again";
  EXPECT_TRUE(WaitFor([&] { return !OurXEmbedIcon(); }, 10000)) << "and only as an item";
  Screenshot("desktop-xfce-tray.png");

  const int x = (icon.left + icon.right) / 2, y = (icon.top + icon.bottom) / 2;
  DoubleClick(x, y);
  RECT panel{};
  const bool up = WaitFor([&] { return Panel(&panel); }, 30000);
  if (!up) Screenshot("desktop-xfce-no-panel.png");
  ASSERT_TRUE(up) << "the double click brings the panel up";
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 2; }, 30000)) << "and it checks the projector";
  EXPECT_EQ(panel.right, work_.right);
  EXPECT_EQ(panel.bottom, work_.bottom) << "above the Xfce panel";

  // The right click: the panel draws the menu from the item's dbusmenu; ours does not open.
  const std::vector<Window> before = TopWindows();
  Pointer(x, y);
  Button(true, 3);
  Button(false, 3);
  RECT menu{};
  ASSERT_TRUE(WaitFor([&] { return PopupMenu(before, &menu); }, 20000)) << "the panel's menu opens";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RECT ours{};
  EXPECT_FALSE(Menu(&ours)) << "the program's own menu stays closed";
  Screenshot("desktop-xfce-tray-menu.png");
  // Two entries: "Display Tessaro" above "Exit".
  Pointer((menu.left + menu.right) / 2, menu.top + (menu.bottom - menu.top) * 3 / 4);
  Button(true);
  Button(false);
  EXPECT_EQ(Reap(corvane_, 30000), 0) << "Exit ends the program";
  corvane_ = -1;
  CIniFile settings((dir_ + "/config/corvane/corvane.ini").c_str());
  EXPECT_EQ(settings.GetInt("Corvane", "WindowPosX"), panel.left) << "the place is stored";
}

// GNOME Shell as an X11 window manager with the AppIndicator extension (Debian's
// "ubuntu-appindicators@ubuntu.com"), its settings in a key file of the test's folder, and a
// stand-in system bus (the shell asks it for the login manager).
class GnomeDesktop : public HostDesktop {
 protected:
  static constexpr const char* kExtension = "ubuntu-appindicators@ubuntu.com";
  void SetUp() override {
    if (desktop::FindProgram("gnome-shell").empty() ||
        !fs::exists(std::string("/usr/share/gnome-shell/extensions/") + kExtension))
      GTEST_SKIP() << "gnome-shell and gnome-shell-extension-appindicator are not installed (tools/setup-deps.sh)";
    HostDesktop::SetUp();
  }
  pid_t StartWm() override {
    const std::string settings = dir_ + "/config/glib-2.0/settings";
    fs::create_directories(settings);
    std::ofstream(settings + "/keyfile") << "[org/gnome/shell]\nenabled-extensions=['" << kExtension
                                         << "']\nwelcome-dialog-last-shown-version='999'\n";
    fs::create_directories(dir_ + "/run");
    fs::permissions(dir_ + "/run", fs::perms::owner_all, fs::perm_options::replace);
    StartSessionBus();
    system_bus_ = StartBus(dir_ + "/system-bus");
    return Spawn({"gnome-shell", "--x11"});
  }
  void Environment() override {
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("XDG_SESSION_TYPE", "x11", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/system-bus").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  // The shell's top bar is at the top; it starts slowly under a software renderer.
  bool Ready(const RECT& work) override { return work.top > 0 && OurHostRegistered(); }
  int ReadyWithinMs() override { return 90000; }
  bool OurHostRegistered() {
    if (!client_) return false;
    int present = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_get_property_trivial(client_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered", &error, 'b',
                                &present);
    sd_bus_error_free(&error);
    return present != 0;
  }
  // What changed in the right half of the top bar since the program started: its icon.
  bool TrayContent(RECT* box) override {
    if (bar_.empty()) return false;
    RECT found{};
    if (!Changed(bar_, RECT{640, 0, 1024, work_.top}, &found)) return false;
    if (found.right - found.left < 8 || found.bottom - found.top < 8) return false;
    *box = found;
    return true;
  }

  std::vector<unsigned long> bar_;  // the screen before the icon came
};

TEST_F(GnomeDesktop, TrayIconOnTheAppIndicatorExtensionDoubleClickMenuAndExit) {
  PtyProjector com1(dir_ + "/dosdevices", 1, "PWR=01\r:");
  // The overview the shell starts in is closed, so that the screen stands still.
  Key(XK_Escape, true);
  Key(XK_Escape, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  bar_ = Pixels();
  corvane_ = Start();
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 1; }, 30000)) << "the start-up search";
  RECT icon{};
  const bool shown = IconShown(&icon, 30000);
  if (!shown) Screenshot("desktop-gnome-no-icon.png");
  ASSERT_TRUE(shown) << "the top bar shows the item; registered: " << testing::PrintToString(Registered());
  EXPECT_FALSE(OurXEmbedIcon()) << "not in an XEmbed tray as well";
  Screenshot("desktop-gnome-tray.png");

  const int x = (icon.left + icon.right) / 2, y = (icon.top + icon.bottom) / 2;
  DoubleClick(x, y);
  RECT panel{};
  const bool up = WaitFor([&] { return Panel(&panel); }, 30000);
  if (!up) Screenshot("desktop-gnome-no-panel.png");
  ASSERT_TRUE(up) << "the double click brings the panel up";
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 2; }, 30000)) << "and it checks the projector";
  // A menu the first click of the two may have opened is closed.
  Key(XK_Escape, true);
  Key(XK_Escape, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // The right click: the shell draws the menu from the item's dbusmenu, below the icon.
  const std::vector<unsigned long> before = Pixels();
  Pointer(x, y);
  Button(true, 3);
  Button(false, 3);
  RECT menu{};
  const RECT below{std::max(0, x - 320), work_.top + 2, std::min(1024, x + 320), std::min(768, work_.top + 300)};
  ASSERT_TRUE(WaitFor(
      [&] { return Changed(before, below, &menu) && menu.bottom - menu.top > 30 && menu.right - menu.left > 60; },
      20000))
      << "the shell's menu opens";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(Changed(before, below, &menu));
  RECT ours{};
  EXPECT_FALSE(Menu(&ours)) << "the program's own menu stays closed";
  Screenshot("desktop-gnome-tray-menu.png");
  // Two entries: "Display Tessaro" above "Exit".
  Pointer((menu.left + menu.right) / 2, menu.top + (menu.bottom - menu.top) * 3 / 4);
  Button(true);
  Button(false);
  const int ended = Reap(corvane_, 30000);
  if (ended != 0) Screenshot("desktop-gnome-exit.png");
  EXPECT_EQ(ended, 0) << "Exit ends the program";
  corvane_ = -1;
}

}  // namespace
