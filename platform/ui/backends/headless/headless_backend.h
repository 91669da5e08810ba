// The headless back end's own interface, for tests and the screenshot code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "ui/backend.h"

namespace ui {

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(int width = 1024, int height = 768, Edge taskbar = Edge::Bottom,
                           int thickness = 30);
  const char* Name() const override { return "headless"; }
  SIZE ScreenSize() override { return SIZE{width_, height_}; }
  RECT WorkArea() override;
  RECT TaskbarRect() override;
  Edge TaskbarEdge() override { return edge_; }
  void WindowCreated(const TopLevelInfo& info) override;
  void WindowDestroyed(HWND hwnd) override;
  void WindowShown(HWND hwnd, bool visible) override;
  void WindowMoved(HWND hwnd, const RECT& r) override;
  void Present(HWND hwnd, const SurfaceView& surface, const RECT& dirty) override;
  bool TrayIcon(HWND owner, UINT id, const SurfaceView* picture) override;
  // The simulated desktop's input (input::DesktopKey, input::DesktopMouse) always reaches the
  // hooks; a test that needs a refusal refuses here.
  bool WatchDesktopKeys(bool on) override { return on && !refuse_desktop_watch_; }
  bool WatchDesktopMouse(bool on) override { return on && !refuse_desktop_watch_; }
  void SetRefuseDesktopWatch(bool refuse) { refuse_desktop_watch_ = refuse; }

  // The last picture presented for a top-level window, with its state.
  struct Presented {
    TopLevelInfo info;
    bool visible = false;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    int presents = 0;
  };
  bool Picture(HWND hwnd, Presented* out);

  // The notification area: icons in the order they came, right-aligned at the end of the task
  // bar (at its bottom when the bar stands at a side), each 16 x 16 in a 20-pixel slot.
  static constexpr int kTraySlot = 20;
  static constexpr int kTrayIconSize = 16;
  struct TrayShown {
    HWND owner = nullptr;
    UINT id = 0;
    RECT rect{};                        // screen coordinates of the icon
    std::vector<std::uint32_t> pixels;  // kTrayIconSize squared, 0xAARRGGBB
  };
  std::vector<TrayShown> TrayIcons();
  // Whether the notification area takes icons (a desktop without one answers false).
  void SetTrayAvailable(bool available);

 private:
  RECT TraySlotLocked(size_t index);
  const int width_, height_;
  const Edge edge_;
  const int thickness_;
  std::mutex lock_;
  std::map<HWND, Presented> windows_;
  bool tray_available_ = true;
  std::atomic<bool> refuse_desktop_watch_{false};
  std::vector<TrayShown> tray_;
};

}  // namespace ui
