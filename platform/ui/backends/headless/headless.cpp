// The headless back end: a virtual screen with a task bar on one edge and the windows' last
// presented pictures. Its test controls (ui/testing.h) are in the ui_testing library.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "headless_backend.h"

namespace ui {

HeadlessBackend::HeadlessBackend(int width, int height, Edge taskbar, int thickness)
    : width_(width), height_(height), edge_(taskbar), thickness_(thickness) {}

// A band of width `thickness_` along the chosen edge. With the defaults it is {0, 738, 1024, 768}.
RECT HeadlessBackend::TaskbarRect() {
  switch (edge_) {
    case Edge::Left: return RECT{0, 0, thickness_, height_};
    case Edge::Top: return RECT{0, 0, width_, thickness_};
    case Edge::Right: return RECT{width_ - thickness_, 0, width_, height_};
    case Edge::Bottom: return RECT{0, height_ - thickness_, width_, height_};
  }
  return RECT{};
}

// The screen minus the task bar. With the defaults, the bottom becomes 738.
RECT HeadlessBackend::WorkArea() {
  RECT r{0, 0, width_, height_};
  switch (edge_) {
    case Edge::Left: r.left = thickness_; break;
    case Edge::Top: r.top = thickness_; break;
    case Edge::Right: r.right = width_ - thickness_; break;
    case Edge::Bottom: r.bottom = height_ - thickness_; break;
  }
  return r;
}

void HeadlessBackend::WindowCreated(const TopLevelInfo& info) {
  std::lock_guard<std::mutex> hold(lock_);
  // operator[] creates an entry for an unknown window. The shown and moved callbacks also create
  // entries this way.
  windows_[info.hwnd].info = info;
}

void HeadlessBackend::WindowDestroyed(HWND hwnd) {
  std::lock_guard<std::mutex> hold(lock_);
  windows_.erase(hwnd);
}

void HeadlessBackend::WindowShown(HWND hwnd, bool visible) {
  std::lock_guard<std::mutex> hold(lock_);
  windows_[hwnd].visible = visible;
}

void HeadlessBackend::WindowMoved(HWND hwnd, const RECT& r) {
  std::lock_guard<std::mutex> hold(lock_);
  windows_[hwnd].info.rect = r;
}

// Copies row by row because the source stride may be wider than the surface. The dirty rectangle
// is ignored and the whole surface is copied each time.
void HeadlessBackend::Present(HWND hwnd, const SurfaceView& surface, const RECT&) {
  std::lock_guard<std::mutex> hold(lock_);
  auto& w = windows_[hwnd];
  w.width = surface.width;
  w.height = surface.height;
  w.pixels.resize(static_cast<size_t>(surface.width) * static_cast<size_t>(surface.height));
  for (int y = 0; y < surface.height; ++y)
    for (int x = 0; x < surface.width; ++x)
      w.pixels[static_cast<size_t>(y) * surface.width + x] =
          surface.pixels[static_cast<size_t>(y) * surface.stride + x];
  ++w.presents;
}

// Returns a copy of the stored state, or false for a window that was never reported or has been
// destroyed.
bool HeadlessBackend::Picture(HWND hwnd, Presented* out) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return false;
  *out = it->second;
  return true;
}

// Callers already hold lock_. For default index 0: n=1, x = 1024-20-2 = 1002, y = (738+768-20)/2 =
// 743, inset 2, giving {1004, 745, 1020, 761}.
RECT HeadlessBackend::TraySlotLocked(size_t index) {
  RECT bar = TaskbarRect();
  const int n = static_cast<int>(index) + 1;
  const int inset = (kTraySlot - kTrayIconSize) / 2;
  int x, y;
  if (edge_ == Edge::Left || edge_ == Edge::Right) {
    x = (bar.left + bar.right - kTraySlot) / 2;
    // On a side bar, icons stack upward from its bottom.
    y = bar.bottom - n * kTraySlot - 2;
  } else {
    x = bar.right - n * kTraySlot - 2;
    y = (bar.top + bar.bottom - kTraySlot) / 2;
  }
  return RECT{x + inset, y + inset, x + inset + kTrayIconSize, y + inset + kTrayIconSize};
}

bool HeadlessBackend::TrayIcon(HWND owner, UINT id, const SurfaceView* picture) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = std::find_if(tray_.begin(), tray_.end(), [&](const TrayShown& t) { return t.owner == owner && t.id == id; });
  // A null picture removes the icon and lays out the rest again, so the gap closes. It returns
  // true even when the icon was not there or the tray is unavailable.
  if (!picture) {
    if (it != tray_.end()) tray_.erase(it);
    for (size_t i = 0; i < tray_.size(); ++i) tray_[i].rect = TraySlotLocked(i);
    return true;
  }
  if (!tray_available_) return false;
  // A new icon takes the next free slot, while an existing one keeps its slot and only gets new
  // pixels.
  if (it == tray_.end()) {
    tray_.push_back(TrayShown{owner, id, TraySlotLocked(tray_.size()), {}});
    it = tray_.end() - 1;
  }
  it->pixels = ScaleTrayPicture(*picture, kTrayIconSize, kTrayIconSize);
  // False when scaling the picture gave no pixels.
  return !it->pixels.empty();
}

std::vector<HeadlessBackend::TrayShown> HeadlessBackend::TrayIcons() {
  std::lock_guard<std::mutex> hold(lock_);
  return tray_;
}

void HeadlessBackend::SetTrayAvailable(bool available) {
  std::lock_guard<std::mutex> hold(lock_);
  tray_available_ = available;
}

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

namespace {
// The static object registers the "headless" factory during program start-up, before main runs.
struct RegisterHeadless {
  RegisterHeadless() { RegisterBackendFactory("headless", &MakeHeadlessBackend); }
} g_register;
}  // namespace

}  // namespace ui
