// Notification-area icons on an X desktop: a StatusNotifierItem where a host is on the D-Bus
// session bus, else an icon window docked in the screen's system tray (XEmbed). Each kind has a
// connection and a thread of its own.
#pragma once

#include <memory>

#include "ui/backend.h"

namespace ui::x11 {

class TrayIcons {
 public:
  virtual ~TrayIcons() = default;
  // Shows the icon `id` of `owner` with `picture` (0xAARRGGBB), or removes it when null. True
  // when a tray shows it now; an icon kept without a tray is shown when one appears.
  virtual bool Set(HWND owner, UINT id, const SurfaceView* picture) = 0;
};

// Icon windows docked in the screen's system tray; null when the display cannot be opened.
std::unique_ptr<TrayIcons> MakeXEmbedTray(const char* display);
// StatusNotifierItems on the session bus; null when no StatusNotifierWatcher with a host is
// there (or the bus is not reachable).
std::unique_ptr<TrayIcons> MakeStatusNotifierTray();

// The one to use: CORVANE_TRAY=xembed or =sni forces a kind, else a StatusNotifierItem when a
// host is present, else XEmbed.
std::unique_ptr<TrayIcons> MakeTrayIcons(const char* display);

}  // namespace ui::x11
