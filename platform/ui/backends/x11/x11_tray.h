// Notification-area icons on an X desktop: a StatusNotifierItem where a host is on the D-Bus
// session bus, else an icon window docked in the screen's system tray (XEmbed). Each kind has a
// connection and a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/backend.h"

namespace ui::x11 {

class TrayIcons {
 public:
  virtual ~TrayIcons() = default;
  // Shows the icon `id` of `owner` with `picture` (0xAARRGGBB), or removes it when null. True
  // when a tray shows it now; an icon kept without a tray is shown when one appears.
  // `title` names the icon (tool tip, window name); empty takes the program's name.
  virtual bool Set(HWND owner, UINT id, const SurfaceView* picture, const std::string& title) = 0;
  // The entries of the icon's menu (ui::TrayMenuItems) changed.
  virtual void MenuChanged(HWND /*owner*/, UINT /*id*/) {}
};

// Icon windows docked in the screen's system tray; null when the display cannot be opened.
std::unique_ptr<TrayIcons> MakeXEmbedTray(const char* display);

// StatusNotifierItems on the session bus, each with its menu as com.canonical.dbusmenu. They
// are shown whether or not a host is there; the tray that owns them asks HostPresent and
// hears of changes.
class StatusNotifierIcons : public TrayIcons {
 public:
  // Whether a StatusNotifierWatcher with a host is on the bus now.
  virtual bool HostPresent() = 0;
  // `changed` is called on the items' thread, with nothing of theirs locked, each time a
  // watcher with a host appears or goes; set before the first change can come.
  virtual void OnHostChange(std::function<void(bool present)> changed) = 0;
};
// Null when the session bus cannot be reached.
std::unique_ptr<StatusNotifierIcons> MakeStatusNotifierIcons();

// The icons as the desktop takes them: StatusNotifierItems while a watcher with a host is on
// the session bus, else icon windows in the XEmbed tray; an icon moves when a host appears or
// goes. With neither, standard error says so once. CORVANE_TRAY=xembed or =sni allows only
// that kind.
std::unique_ptr<TrayIcons> MakeTrayIcons(const char* display);

// The program's name for the desktop: the executable's base name ("corvane").
std::string ProgramName();

}  // namespace ui::x11
