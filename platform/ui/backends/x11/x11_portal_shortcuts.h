// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus), for Wayland sessions, where the X server sees the keyboard only while one of its
// own windows has the focus.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ui/types.h"

namespace ui::x11 {

class PortalShortcuts {
 public:
  // Called on the portal's thread when the desktop activates a bound combination.
  using Activated = std::function<void(UINT modifiers, BYTE vk)>;
  // Null when the session bus offers no GlobalShortcuts portal.
  static std::unique_ptr<PortalShortcuts> Open(Activated activated);
  ~PortalShortcuts();
  // Binds exactly these combinations (MOD_* flags, virtual key), in a session of their own.
  bool Bind(const std::vector<std::pair<UINT, BYTE>>& combinations);

  struct Impl;

 private:
  explicit PortalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui::x11
