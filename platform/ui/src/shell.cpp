// The notification-area icon: the icons a program added, handed to the back end as pictures.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "internal.h"
#include "ui/gdi32.h"
#include "ui/scoped_gdi.h"
#include "ui/shell.h"

namespace {

struct TrayEntry {
  UINT callback = 0;
  HICON icon = nullptr;
};

std::mutex& TrayLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::pair<HWND, UINT>, TrayEntry>& Icons() {
  static auto* icons = new std::map<std::pair<HWND, UINT>, TrayEntry>;
  return *icons;
}

// The last press on an icon, for telling a double click (TrayLock).
struct LastPress {
  HWND owner = nullptr;
  UINT id = 0;
  UINT msg = 0;
  DWORD tick = 0;
  POINT at{};
};
LastPress& Last() {
  static LastPress last;
  return last;
}

// The icon at its own size as 0xAARRGGBB. It is drawn twice, over black and over white:
// where the two agree the icon is opaque, where they differ its mask lets the ground through.
bool Render(HICON icon, std::vector<std::uint32_t>* pixels, int* width, int* height) {
  if (!icon) return false;
  int w = 32, h = 32;
  if (!IS_INTRESOURCE(reinterpret_cast<LPCSTR>(icon))) {
    const auto* res = reinterpret_cast<const ui::res::IconResource*>(icon);
    if (!ui::res::IsIcon(res) || res->image.size() < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, res->image.data(), sizeof header);
    w = header.biWidth;
    h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (w <= 0 || h <= 0 || w > 256 || h > 256) return false;
  }
  ui::ScopedMemoryDC memory;
  HDC dc = memory.dc();
  ui::ScopedGdiObject bitmap(dc ? CreateCompatibleBitmap(dc, w, 2 * h) : nullptr);
  if (!dc || !bitmap.get()) return false;
  ui::ScopedSelect bitmap_selected(dc, bitmap.get());
  RECT top{0, 0, w, h}, bottom{0, h, w, 2 * h};
  FillRect(dc, &top, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  FillRect(dc, &bottom, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  bool drawn = DrawIcon(dc, 0, 0, icon) != FALSE && DrawIcon(dc, 0, h, icon) != FALSE;
  pixels->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      COLORREF on_black = GetPixel(dc, x, y), on_white = GetPixel(dc, x, y + h);
      std::uint32_t p = 0;  // transparent
      if (on_black == on_white)
        p = 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(on_black)) << 16) |
            (static_cast<std::uint32_t>(GetGValue(on_black)) << 8) | GetBValue(on_black);
      (*pixels)[static_cast<size_t>(y) * w + x] = p;
    }
  *width = w;
  *height = h;
  return drawn;
}

bool Show(HWND owner, UINT id, HICON icon) {
  std::vector<std::uint32_t> pixels;
  int w = 0, h = 0;
  if (!Render(icon, &pixels, &w, &h)) return false;
  ui::SurfaceView view{pixels.data(), w, h, w};
  return ui::detail::Back().TrayIcon(owner, id, &view);
}

}  // namespace

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (!data || data->cbSize < NOTIFYICONDATAA_V1_SIZE || !IsWindow(data->hWnd))
    return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto key = std::make_pair(data->hWnd, data->uID);
  HICON show = nullptr;
  {
    std::lock_guard<std::mutex> hold(TrayLock());
    auto it = Icons().find(key);
    switch (message) {
      case NIM_ADD: {
        if (it != Icons().end()) return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
        TrayEntry e;
        if (data->uFlags & NIF_MESSAGE) e.callback = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON) e.icon = data->hIcon;
        Icons()[key] = e;
        show = e.icon;
        break;
      }
      case NIM_MODIFY:
        if (it == Icons().end()) return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
        if (data->uFlags & NIF_MESSAGE) it->second.callback = data->uCallbackMessage;
        if (!(data->uFlags & NIF_ICON)) return TRUE;
        it->second.icon = data->hIcon;
        show = data->hIcon;
        break;
      case NIM_DELETE:
        if (it == Icons().end()) return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
        Icons().erase(it);
        break;
      default: return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
  }
  if (message == NIM_DELETE) {
    ui::detail::Back().TrayIcon(key.first, key.second, nullptr);
    return TRUE;
  }
  // An icon without a picture is kept but not shown until it gets one.
  return show && Show(key.first, key.second, show) ? TRUE : FALSE;
}

namespace ui {

std::vector<std::uint32_t> ScaleTrayPicture(const SurfaceView& pic, int width, int height) {
  std::vector<std::uint32_t> out;
  if (!pic.pixels || pic.width <= 0 || pic.height <= 0 || width <= 0 || height <= 0 || width > 4096 ||
      height > 4096)
    return out;
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Each target pixel averages the source area it covers (fixed point, 1/256 of a pixel); a
  // target larger than the source takes the nearest source pixel's share the same way.
  for (int ty = 0; ty < height; ++ty) {
    const std::int64_t y0 = static_cast<std::int64_t>(ty) * pic.height * 256 / height;
    const std::int64_t y1 = static_cast<std::int64_t>(ty + 1) * pic.height * 256 / height;
    for (int tx = 0; tx < width; ++tx) {
      const std::int64_t x0 = static_cast<std::int64_t>(tx) * pic.width * 256 / width;
      const std::int64_t x1 = static_cast<std::int64_t>(tx + 1) * pic.width * 256 / width;
      std::uint64_t a = 0, r = 0, g = 0, b = 0, total = 0;
      for (std::int64_t sy = y0 / 256; sy * 256 < y1 && sy < pic.height; ++sy) {
        const std::int64_t hy = std::min(y1, (sy + 1) * 256) - std::max(y0, sy * 256);
        for (std::int64_t sx = x0 / 256; sx * 256 < x1 && sx < pic.width; ++sx) {
          const std::int64_t wx = std::min(x1, (sx + 1) * 256) - std::max(x0, sx * 256);
          const std::uint64_t weight = static_cast<std::uint64_t>(hy * wx);
          const std::uint32_t p = pic.pixels[static_cast<size_t>(sy) * pic.stride + static_cast<size_t>(sx)];
          const std::uint64_t pa = p >> 24;
          total += weight;
          a += pa * weight;
          r += ((p >> 16) & 0xFF) * pa * weight;
          g += ((p >> 8) & 0xFF) * pa * weight;
          b += (p & 0xFF) * pa * weight;
        }
      }
      std::uint32_t px = 0;
      if (total && a) {
        const std::uint32_t alpha = static_cast<std::uint32_t>((a + total / 2) / total);
        px = (alpha << 24) | (static_cast<std::uint32_t>((r + a / 2) / a) << 16) |
             (static_cast<std::uint32_t>((g + a / 2) / a) << 8) | static_cast<std::uint32_t>((b + a / 2) / a);
      }
      out[static_cast<size_t>(ty) * width + tx] = px;
    }
  }
  return out;
}

namespace input {

void TrayMouse(HWND owner, UINT id, UINT msg, POINT screen) {
  UINT callback = 0;
  {
    std::lock_guard<std::mutex> hold(TrayLock());
    auto it = Icons().find(std::make_pair(owner, id));
    if (it == Icons().end()) return;
    callback = it->second.callback;
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) {
      LastPress& last = Last();
      const DWORD now = GetTickCount();
      const bool second = last.owner == owner && last.id == id && last.msg == msg &&
                          now - last.tick <= GetDoubleClickTime() &&
                          std::abs(screen.x - last.at.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                          std::abs(screen.y - last.at.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
      if (second) {
        msg += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;  // the same offset for every button
        last = LastPress{};
      } else {
        last = LastPress{owner, id, msg, now, screen};
      }
    }
  }
  {
    auto lock = detail::LockCore();
    detail::G().cursor = screen;
  }
  if (callback) PostMessageA(owner, callback, id, static_cast<LPARAM>(msg));
}

}  // namespace input

namespace detail {

void TrayWindowGone(HWND hwnd) {
  std::vector<UINT> gone;
  {
    std::lock_guard<std::mutex> hold(TrayLock());
    for (auto it = Icons().begin(); it != Icons().end();) {
      if (it->first.first == hwnd) {
        gone.push_back(it->first.second);
        it = Icons().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (UINT id : gone) Back().TrayIcon(hwnd, id, nullptr);
}

}  // namespace detail
}  // namespace ui
