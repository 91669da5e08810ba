// A window titled "Corvane" with a notification-area icon (id 256, callback WM_USER + 0x201, a
// 32x32 picture whose left half is red and right half blue) and what its callback message
// reported.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ui/gdi32.h"
#include "ui/resource.h"
#include "ui/shell.h"
#include "x11_fixture.h"

namespace x11test {

// A tray host of the desktop, run as its own process on the test's display.
class TrayHost {
 public:
  explicit TrayHost(std::vector<std::string> argv) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~TrayHost() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class TrayTest : public X11Test {
 protected:
  static constexpr UINT kCallback = WM_USER + 0x201;
  static constexpr const char* kOwnerTitle = "Corvane";

  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    ui::res::IconResource icon;
    icon.image = Dib(32, 32, 24);
    icon.mask = Dib(32, 32, 1);
    ui::res::AddIcon(901, icon);
    picture_ = LoadIconA(nullptr, MAKEINTRESOURCEA(901));
    owner_ = Popup(0, 0, 10, 10);
    SetWindowTextA(owner_, kOwnerTitle);  // the icon's name
  }
  void TearDown() override {
    if (owner_) Remove();
    X11Test::TearDown();
  }
  // A bottom-up DIB: 24 bits, red left and blue right; or the 1-bit mask, all opaque.
  static std::vector<BYTE> Dib(int w, int h, int bpp) {
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = static_cast<WORD>(bpp);
    std::vector<BYTE> out(sizeof hdr);
    std::memcpy(out.data(), &hdr, sizeof hdr);
    if (bpp == 1) {
      out.insert(out.end(), {0, 0, 0, 0, 255, 255, 255, 0});
      out.insert(out.end(), static_cast<size_t>(h) * 4, 0);
      return out;
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool red = x < w / 2;
        out.insert(out.end(), {static_cast<BYTE>(red ? 0 : 255), 0, static_cast<BYTE>(red ? 255 : 0)});  // B, G, R
      }
    return out;
  }
  NOTIFYICONDATAA Record() {
    NOTIFYICONDATAA n{};
    n.cbSize = 488;
    n.hWnd = owner_;
    n.uID = 256;
    n.uFlags = NIF_MESSAGE | NIF_ICON;
    n.uCallbackMessage = kCallback;
    n.hIcon = picture_;
    return n;
  }
  bool Add() {
    NOTIFYICONDATAA n = Record();
    return Shell_NotifyIconA(NIM_ADD, &n) != FALSE;
  }
  bool Remove() {
    NOTIFYICONDATAA n = Record();
    return Shell_NotifyIconA(NIM_DELETE, &n) != FALSE;
  }
  // The mouse messages the callback reported (moves left out), in order.
  std::vector<UINT> Seen() {
    std::vector<UINT> out;
    for (const auto& s : Recorder::Get().Only(kCallback))
      if (s.hwnd == owner_ && s.wparam == 256 && static_cast<UINT>(s.lparam) != WM_MOUSEMOVE)
        out.push_back(static_cast<UINT>(s.lparam));
    return out;
  }
  bool Saw(UINT mouse) {
    for (UINT m : Seen())
      if (m == mouse) return true;
    return false;
  }
  void Clear() { Recorder::Get().Clear(); }

  // trayer, a stand-alone XEmbed tray at the bottom right; null when it is not installed.
  static std::unique_ptr<TrayHost> StartTrayer() {
    if (access("/usr/bin/trayer", X_OK) != 0) return nullptr;
    return std::make_unique<TrayHost>(std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right",
                                                               "--widthtype", "pixel", "--width", "120",
                                                               "--heighttype", "pixel", "--height", "32",
                                                               "--tint", "0x3060a0", "--transparent", "false"});
  }
  Window Manager() { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False)); }
  // Our icon window: the one carrying _XEMBED_INFO, anywhere in the tree, named after the
  // owner window (class: the program's name and the owner's title).
  Window IconWindow(Window under = 0) {
    if (!under) under = root_;
    const Atom info = XInternAtom(dpy_, "_XEMBED_INFO", False);
    Window r, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, under, &r, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, children[i], info, 0, 2, False, AnyPropertyType, &type, &format, &n, &after,
                             &data) == Success &&
          n == 2) {
        XClassHint cls{};
        char* name = nullptr;
        if (XGetClassHint(dpy_, children[i], &cls) && cls.res_name && !std::strcmp(cls.res_name, program_invocation_short_name) &&
            cls.res_class && !std::strcmp(cls.res_class, kOwnerTitle) && XFetchName(dpy_, children[i], &name) &&
            name && !std::strcmp(name, kOwnerTitle))
          found = children[i];
        if (name) XFree(name);
        if (cls.res_name) XFree(cls.res_name);
        if (cls.res_class) XFree(cls.res_class);
      }
      if (data) XFree(data);
      if (!found) found = IconWindow(children[i]);
    }
    if (children) XFree(children);
    return found;
  }
  // Where the icon is on the screen once a tray has embedded and shown it.
  bool Docked(RECT* where) {
    Window icon = IconWindow();
    if (!icon) return false;
    XWindowAttributes a;
    Window r, parent, *children = nullptr;
    unsigned count = 0;
    if (!XGetWindowAttributes(dpy_, icon, &a) || a.map_state != IsViewable) return false;
    if (!XQueryTree(dpy_, icon, &r, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root_) return false;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, icon, root_, 0, 0, &x, &y, &child);
    *where = RECT{x, y, x + a.width, y + a.height};
    return true;
  }

  HICON picture_ = nullptr;
  HWND owner_ = nullptr;
};

}  // namespace x11test
