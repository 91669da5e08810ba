// The notification-area icon: the icons a program added, handed to the back end as pictures.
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

// The icon drawn at its own size over the face colour (pictures have no transparency).
bool Render(HICON icon, std::vector<std::uint32_t>* pixels, int* width, int* height) {
  if (!icon) return false;
  ui::res::IconResource const* res = nullptr;
  int w = 32, h = 32;
  if (!IS_INTRESOURCE(reinterpret_cast<LPCSTR>(icon))) {
    res = reinterpret_cast<const ui::res::IconResource*>(icon);
    if (!ui::res::IsIcon(res) || res->image.size() < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, res->image.data(), sizeof header);
    w = header.biWidth;
    h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (w <= 0 || h <= 0 || w > 256 || h > 256) return false;
  }
  ui::ScopedMemoryDC memory;
  HDC dc = memory.dc();
  ui::ScopedGdiObject bitmap(dc ? CreateCompatibleBitmap(dc, w, h) : nullptr);
  if (!dc || !bitmap.get()) return false;
  ui::ScopedSelect bitmap_selected(dc, bitmap.get());
  RECT all{0, 0, w, h};
  FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
  bool drawn = DrawIcon(dc, 0, 0, icon) != FALSE;
  pixels->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      COLORREF c = GetPixel(dc, x, y);
      (*pixels)[static_cast<size_t>(y) * w + x] =
          (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
          GetBValue(c);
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
