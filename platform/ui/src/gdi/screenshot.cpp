// Screenshots from the drawing layer's window pictures, and PNG output.
#include "ui/screenshot.h"

#include <memory>

#include "../internal.h"
#include "gdi_internal.h"
#include "ui/png_file.h"
#include "headless_backend.h"

namespace ui {

// Copies the window's whole drawing surface into `out`; fails when `out` is null, the window has
// no surface, or either side is zero. The drawing lock is held across the lookup and the copy.
bool CaptureWindow(HWND hwnd, Image* out) {
  if (!out) return false;
  gdi::Hold hold(gdi::GdiLock());
  gdi::Surface* s = gdi::WindowSurface(hwnd);
  if (!s || s->width == 0 || s->height == 0) return false;
  out->width = s->width;
  out->height = s->height;
  out->pixels = s->pixels;
  return true;
}

bool CaptureScreen(Image* out) {
  if (!out) return false;
  struct Shown {
    HWND hwnd;
    RECT rect;
  };
  std::vector<Shown> shown;
  SIZE screen = CurrentBackend().ScreenSize();
  RECT bar = CurrentBackend().TaskbarRect();
  {
    // The core lock is held only while the visible top-level windows and their screen rectangles
    // are collected; it is released before the drawing lock is taken further down, so this
    // function never holds both at once.
    auto lock = detail::LockCore();
    const auto& list = detail::G().top_level;
    // Windows are painted later in the order collected, so entries nearer the front of the list
    // end up on top.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {  // bottom first
      detail::Window* w = detail::Find(*it);
      if (w && (w->style & WS_VISIBLE) && !w->destroying) shown.push_back({*it, detail::ScreenRect(w)});
    }
  }
  // A bad screen size fails here, before `out` is touched.
  if (screen.cx <= 0 || screen.cy <= 0 || screen.cx > gdi::kMaxSide || screen.cy > gdi::kMaxSide) return false;
  out->width = screen.cx;
  out->height = screen.cy;
  out->pixels.assign(static_cast<size_t>(screen.cx) * static_cast<size_t>(screen.cy),
                     gdi::ToPixel(GetSysColor(COLOR_BACKGROUND)));
  // Clamps each rectangle to the screen, so a task bar partly off screen is drawn only where it
  // shows.
  auto fill = [&](RECT r, std::uint32_t c) {
    r = gdi::Intersect(r, RECT{0, 0, screen.cx, screen.cy});
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) out->pixels[static_cast<size_t>(y) * screen.cx + x] = c;
  };
  // The bar's face, then two one-pixel lines along its top edge.
  fill(bar, gdi::ToPixel(GetSysColor(COLOR_BTNFACE)));
  fill(RECT{bar.left, bar.top, bar.right, bar.top + 1}, gdi::ToPixel(GetSysColor(COLOR_3DLIGHT)));
  fill(RECT{bar.left, bar.top + 1, bar.right, bar.top + 2}, gdi::ToPixel(GetSysColor(COLOR_3DHIGHLIGHT)));
  // The headless task bar's notification area, each icon over the bar's face.
  if (auto* headless = dynamic_cast<HeadlessBackend*>(&CurrentBackend())) {
    for (const auto& icon : headless->TrayIcons()) {
      const int w = icon.rect.right - icon.rect.left;
      for (int y = 0; y < icon.rect.bottom - icon.rect.top; ++y)
        for (int x = 0; x < w; ++x) {
          const int sx = icon.rect.left + x, sy = icon.rect.top + y;
          if (sx < 0 || sy < 0 || sx >= screen.cx || sy >= screen.cy) continue;
          const std::uint32_t p = icon.pixels[static_cast<size_t>(y) * w + x], a = p >> 24;
          std::uint32_t& d = out->pixels[static_cast<size_t>(sy) * screen.cx + sx];
          // Blends one channel by the icon pixel's top byte with rounding. For example a = 128,
          // icon 255, screen 0 gives (32640 + 127) / 255 = 128. The result's top byte stays zero.
          auto mix = [&](int shift) { return ((((p >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (255 - a) + 127) / 255) << shift; };
          d = mix(16) | mix(8) | mix(0);
        }
    }
  }
  // Window pictures are copied opaquely, pixel by pixel, dropping whatever falls off screen; no
  // blending.
  gdi::Hold hold(gdi::GdiLock());
  for (const Shown& s : shown) {
    gdi::Surface* pic = gdi::WindowSurface(s.hwnd);
    if (!pic) continue;
    for (int y = 0; y < pic->height; ++y) {
      int sy = s.rect.top + y;
      if (sy < 0 || sy >= screen.cy) continue;
      for (int x = 0; x < pic->width; ++x) {
        int sx = s.rect.left + x;
        if (sx < 0 || sx >= screen.cx) continue;
        out->pixels[static_cast<size_t>(sy) * screen.cx + sx] = pic->Row(y)[x];
      }
    }
  }
  return true;
}

bool WritePng(const Image& image, const std::string& path) {
  // Refuses an image whose pixel count disagrees with its size. The PNG is written without alpha.
  if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) return false;
  return WritePngFile(path, image.width, image.height, image.pixels.data(), false);
}

// A null window means the whole screen.
bool SaveScreenshot(const std::string& path, HWND hwnd) {
  Image image;
  if (!(hwnd ? CaptureWindow(hwnd, &image) : CaptureScreen(&image))) return false;
  return WritePng(image, path);
}
}  // namespace ui
