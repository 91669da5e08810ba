// The notification-area icon: the icons a program added, handed to the back end as pictures.
#include <algorithm>
#include <atomic>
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

// Keeps a process-wide table of notification-area icons, keyed by owner window and icon id and
// guarded by TrayLock, and hands each icon's picture to the back end as 0xAARRGGBB pixels.
// Shell_NotifyIconA and Shell_NotifyIconMenuA fill the table, and the back end reads menus back
// through TrayMenuItems and reports clicks through TrayMouse and menu choices through
// TrayMenuChoice. A menu choice becomes a posted right-button down and up pair plus a pending
// record. When that up message is dispatched, TrayChoiceScope moves the choice into a per-thread
// slot so that TakeTrayChoice can answer the program's own menu with it. TrayWindowGone drops
// everything a destroyed window held.
struct TrayEntry {
  // The message posted to the owner for mouse events and menu choices; 0 means the icon posts
  // nothing, and TrayMenuChoice ignores choices for it.
  UINT callback = 0;
  // Kept as the caller passed it and never destroyed here; null keeps the icon hidden until
  // NIM_MODIFY supplies one.
  HICON icon = nullptr;
  std::vector<ui::TrayMenuItem> menu;  // named by Shell_NotifyIconMenuA
};

// A choice made in a menu the desktop drew, waiting for its right click to be dispatched. One
// whose click never is (dropped by a filtered loop) is let go after a while, so that it cannot
// answer a later right click of the user's own.
struct PendingChoice {
  // Together with `id` and `callback` this is matched against the dispatched message's hwnd,
  // wParam and message number.
  HWND owner = nullptr;
  UINT id = 0;
  UINT callback = 0;
  UINT command = 0;
  // GetTickCount at the time of the choice; ages are taken by unsigned subtraction, so they stay
  // right across the tick counter's wrap.
  DWORD tick = 0;
};
// A choice older than 30 seconds is discarded both when new choices are queued and when its click
// is finally dispatched.
constexpr DWORD kChoiceLifetimeMs = 30000;
// Always set to Pending().size() under TrayLock; a zero read without the lock lets TrayChoiceScope
// return at once.
std::atomic<int> g_pending_count{0};  // lets DispatchMessageA skip the lock
thread_local UINT t_choice = 0;       // the choice of the click being dispatched on this thread

// Guards Icons(), Pending() and Last(); the core lock is never taken while it is held in this
// file.
std::mutex& TrayLock() {
  static std::mutex lock;
  return lock;
}
// Allocated once and never freed, so it stays usable during static destruction.
std::map<std::pair<HWND, UINT>, TrayEntry>& Icons() {
  static auto* icons = new std::map<std::pair<HWND, UINT>, TrayEntry>;
  return *icons;
}

std::vector<PendingChoice>& Pending() {
  static auto* pending = new std::vector<PendingChoice>;
  return *pending;
}
// Caller holds TrayLock. With `any_id` every choice of `owner` goes, otherwise only those for icon
// `id`.
void DropPending(HWND owner, bool any_id, UINT id) {
  auto& p = Pending();
  p.erase(std::remove_if(p.begin(), p.end(),
                         [&](const PendingChoice& c) { return c.owner == owner && (any_id || c.id == id); }),
          p.end());
  g_pending_count = static_cast<int>(p.size());
}

// The entries of `menu` (and its pop-ups, each right after its own entry), for TrayEntry::menu.
void CollectMenu(HMENU menu, int parent, std::vector<ui::TrayMenuItem>* out, int depth = 0) {
  // `parent` is 0 for the top level, otherwise the 1-based position in `out` of the pop-up's own
  // entry. Example: [A, Sub[B, C]] gives A(parent 0), Sub(parent 0, position 2), B(parent 2),
  // C(parent 2).
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    ui::TrayMenuItem item;
    item.parent = parent;
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    HMENU sub = GetSubMenu(menu, i);
    item.separator = (state & MF_SEPARATOR) != 0;
    item.popup = sub != nullptr;
    item.grayed = (state & (MF_GRAYED | MF_DISABLED)) != 0;
    item.checked = (state & MF_CHECKED) != 0;
    // Only plain entries get a command; pop-ups and separators keep the default.
    if (!item.popup && !item.separator) item.command = GetMenuItemID(menu, i);
    // Longer texts are cut at 255 bytes by the buffer size.
    char text[256] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    item.text = text;
    out->push_back(std::move(item));
    // Taken after the push, so it is the 1-based position of the entry just added.
    const int index = static_cast<int>(out->size());
    // Pop-ups nested deeper than eight levels still appear as entries, but without their own
    // entries.
    if (sub && depth < 8) CollectMenu(sub, index, out, depth + 1);
  }
}

// Whether `menu` (or a pop-up of it) has an entry for `command`, and whether it can be chosen.
bool MenuHolds(HMENU menu, UINT command, bool* enabled, int depth = 0) {
  // Depth-first: a pop-up's entries are searched at the pop-up's place, and a pop-up entry itself
  // never matches, whatever its id.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (HMENU sub = GetSubMenu(menu, i)) {
      if (depth < 8 && MenuHolds(sub, command, enabled, depth + 1)) return true;
      continue;
    }
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    // A separator never matches, even when its id equals `command`.
    if (state & MF_SEPARATOR || GetMenuItemID(menu, i) != command) continue;
    *enabled = !(state & (MF_GRAYED | MF_DISABLED));
    // The first matching entry decides `enabled`; later duplicates of the same command are not
    // looked at.
    return true;
  }
  return false;
}

// The last press on an icon, for telling a double click (TrayLock).
struct LastPress {
  HWND owner = nullptr;
  UINT id = 0;
  UINT msg = 0;
  DWORD tick = 0;
  POINT at{};
};
// Reset after a double click and after every menu choice, so neither pairs with the next press.
LastPress& Last() {
  static LastPress last;
  return last;
}

// The icon at its own size as 0xAARRGGBB. It is drawn twice, over black and over white:
// where the two agree the icon is opaque, where they differ its mask lets the ground through.
bool Render(HICON icon, std::vector<std::uint32_t>* pixels, int* width, int* height) {
  // A null icon produces no picture, so Show reports failure.
  if (!icon) return false;
  // Integer-resource icons (standard ones) are drawn at 32 by 32; other handles point at an
  // IconResource whose header gives the size.
  int w = 32, h = 32;
  if (!IS_INTRESOURCE(reinterpret_cast<LPCSTR>(icon))) {
    const auto* res = reinterpret_cast<const ui::res::IconResource*>(icon);
    if (!ui::res::IsIcon(res) || res->image.size() < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, res->image.data(), sizeof header);
    w = header.biWidth;
    // A negative biHeight marks a top-down bitmap; only its magnitude is the height, and sizes
    // outside 1..256 are refused.
    h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (w <= 0 || h <= 0 || w > 256 || h > 256) return false;
  }
  ui::ScopedMemoryDC memory;
  HDC dc = memory.dc();
  // One bitmap twice the icon's height: the top half is drawn over black, the bottom half over
  // white.
  ui::ScopedGdiObject bitmap(dc ? CreateCompatibleBitmap(dc, w, 2 * h) : nullptr);
  if (!dc || !bitmap.get()) return false;
  ui::ScopedSelect bitmap_selected(dc, bitmap.get());
  RECT top{0, 0, w, h}, bottom{0, h, w, 2 * h};
  FillRect(dc, &top, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  FillRect(dc, &bottom, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // The pixels are still read and the size still reported when a draw fails; only the return value
  // carries the failure.
  bool drawn = DrawIcon(dc, 0, 0, icon) != FALSE && DrawIcon(dc, 0, h, icon) != FALSE;
  pixels->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      COLORREF on_black = GetPixel(dc, x, y), on_white = GetPixel(dc, x, y + h);
      std::uint32_t p = 0;  // transparent
      // Alpha is only 0 or 0xFF: a half-transparent pixel differs between the grounds and becomes
      // fully transparent. Example: an opaque red pixel reads COLORREF 0x0000FF on both and
      // becomes 0xFFFF0000.
      if (on_black == on_white)
        p = 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(on_black)) << 16) |
            (static_cast<std::uint32_t>(GetGValue(on_black)) << 8) | GetBValue(on_black);
      (*pixels)[static_cast<size_t>(y) * w + x] = p;
    }
  *width = w;
  *height = h;
  return drawn;
}

// Renders outside TrayLock and passes the pixels with a stride equal to the width; the back end
// gets only a view of this temporary buffer.
bool Show(HWND owner, UINT id, HICON icon) {
  std::vector<std::uint32_t> pixels;
  int w = 0, h = 0;
  if (!Render(icon, &pixels, &w, &h)) return false;
  ui::SurfaceView view{pixels.data(), w, h, w};
  return ui::detail::Back().TrayIcon(owner, id, &view);
}

}  // namespace

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  // The structure must be at least the first-version size; larger ones are read only up to those
  // fields.
  if (!data || data->cbSize < NOTIFYICONDATAA_V1_SIZE || !IsWindow(data->hWnd))
    return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto key = std::make_pair(data->hWnd, data->uID);
  HICON show = nullptr;
  {
    std::lock_guard<std::mutex> hold(TrayLock());
    auto it = Icons().find(key);
    switch (message) {
      case NIM_ADD: {
        // Adding an existing owner and id fails instead of replacing the entry.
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
        // A change of callback alone succeeds without drawing anything again.
        if (!(data->uFlags & NIF_ICON)) return TRUE;
        it->second.icon = data->hIcon;
        show = data->hIcon;
        break;
      case NIM_DELETE:
        if (it == Icons().end()) return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
        Icons().erase(it);
        // Pending choices of the removed icon go with it, so a later icon with the same id cannot
        // receive them.
        DropPending(key.first, false, key.second);
        break;
      default: return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
  }
  if (message == NIM_DELETE) {
    // A null picture tells the back end to remove the icon.
    ui::detail::Back().TrayIcon(key.first, key.second, nullptr);
    return TRUE;
  }
  // An icon without a picture is kept but not shown until it gets one.
  return show && Show(key.first, key.second, show) ? TRUE : FALSE;
}

// A null menu clears the icon's menu; the menu is read before TrayLock is taken.
BOOL WINAPI Shell_NotifyIconMenuA(HWND hWnd, UINT uID, HMENU hMenu) {
  if (!IsWindow(hWnd) || (hMenu && !IsMenu(hMenu))) return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::vector<ui::TrayMenuItem> items;
  if (hMenu) CollectMenu(hMenu, 0, &items);
  {
    std::lock_guard<std::mutex> hold(TrayLock());
    auto it = Icons().find(std::make_pair(hWnd, uID));
    if (it == Icons().end()) return ui::detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
    it->second.menu = std::move(items);
  }
  // Told after the lock is released; the back end fetches the new entries through TrayMenuItems.
  ui::detail::Back().TrayMenuChanged(hWnd, uID);
  return TRUE;
}

namespace ui {

// Returns a copy, so the caller can use it after the lock is released; an unknown icon gives an
// empty list.
std::vector<TrayMenuItem> TrayMenuItems(HWND owner, UINT id) {
  std::lock_guard<std::mutex> hold(TrayLock());
  auto it = Icons().find(std::make_pair(owner, id));
  return it == Icons().end() ? std::vector<TrayMenuItem>{} : it->second.menu;
}

// Returns an empty vector for a missing or empty source or for a target beyond 4096 pixels on a
// side.
std::vector<std::uint32_t> ScaleTrayPicture(const SurfaceView& pic, int width, int height) {
  std::vector<std::uint32_t> out;
  if (!pic.pixels || pic.width <= 0 || pic.height <= 0 || width <= 0 || height <= 0 || width > 4096 ||
      height > 4096)
    return out;
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Each target pixel averages the source area it covers (fixed point, 1/256 of a pixel); a
  // target larger than the source takes the nearest source pixel's share the same way.
  for (int ty = 0; ty < height; ++ty) {
    // Row bounds in 1/256 source pixels: the target row covers source rows from y0/256 to y1/256.
    const std::int64_t y0 = static_cast<std::int64_t>(ty) * pic.height * 256 / height;
    const std::int64_t y1 = static_cast<std::int64_t>(ty + 1) * pic.height * 256 / height;
    for (int tx = 0; tx < width; ++tx) {
      const std::int64_t x0 = static_cast<std::int64_t>(tx) * pic.width * 256 / width;
      const std::int64_t x1 = static_cast<std::int64_t>(tx + 1) * pic.width * 256 / width;
      std::uint64_t a = 0, r = 0, g = 0, b = 0, total = 0;
      // Visits each source row that overlaps [y0, y1); `hy` is the overlap in 1/256 units.
      for (std::int64_t sy = y0 / 256; sy * 256 < y1 && sy < pic.height; ++sy) {
        const std::int64_t hy = std::min(y1, (sy + 1) * 256) - std::max(y0, sy * 256);
        for (std::int64_t sx = x0 / 256; sx * 256 < x1 && sx < pic.width; ++sx) {
          const std::int64_t wx = std::min(x1, (sx + 1) * 256) - std::max(x0, sx * 256);
          // Example, 2x1 to 1x1: x0 = 0 and x1 = 512, so each source pixel weighs 256 × 256 =
          // 65536.
          const std::uint64_t weight = static_cast<std::uint64_t>(hy * wx);
          const std::uint32_t p = pic.pixels[static_cast<size_t>(sy) * pic.stride + static_cast<size_t>(sx)];
          const std::uint64_t pa = p >> 24;
          total += weight;
          a += pa * weight;
          // Colour is weighted by alpha as well as area, so transparent pixels add nothing to the
          // colour.
          r += ((p >> 16) & 0xFF) * pa * weight;
          g += ((p >> 8) & 0xFF) * pa * weight;
          b += (p & 0xFF) * pa * weight;
        }
      }
      std::uint32_t px = 0;
      // Area weights give alpha, alpha weights give colour, both rounded. Example: opaque red
      // beside a transparent pixel gives alpha (255·65536 + 65536) / 131072 = 128 and red 255, so
      // 0x80FF0000.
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

// Presses on an unknown icon are ignored; the cursor is updated only for known icons.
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
      // A second press counts as a double click only with the same icon and button, within the
      // double-click time and within half of SM_CXDOUBLECLK and SM_CYDOUBLECLK (4, so 2 pixels).
      // Example: left presses at (100,50) and 300 ms later at (101,51) give WM_LBUTTONDBLCLK.
      const bool second = last.owner == owner && last.id == id && last.msg == msg &&
                          now - last.tick <= GetDoubleClickTime() &&
                          std::abs(screen.x - last.at.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                          std::abs(screen.y - last.at.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
      if (second) {
        msg += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;  // the same offset for every button
        // Cleared so that a third quick press starts a new pair instead of giving another double
        // click.
        last = LastPress{};
      } else {
        last = LastPress{owner, id, msg, now, screen};
      }
    }
  }
  {
    // The core lock is taken only after TrayLock is released.
    auto lock = detail::LockCore();
    detail::G().cursor = screen;
  }
  // The icon id goes in wParam and the mouse message in lParam; without a callback the press is
  // only recorded.
  if (callback) PostMessageA(owner, callback, id, static_cast<LPARAM>(msg));
}

void TrayMenuChoice(HWND owner, UINT id, UINT command) {
  UINT callback = 0;
  {
    std::lock_guard<std::mutex> hold(TrayLock());
    auto it = Icons().find(std::make_pair(owner, id));
    // Nothing is queued for an icon without a callback or for command 0, since no click could be
    // posted to carry it.
    if (it == Icons().end() || !it->second.callback || !command) return;
    callback = it->second.callback;
    Last() = LastPress{};  // the next real press on the icon is a first press
    auto& pending = Pending();
    const DWORD now = GetTickCount();
    // Stale choices are pruned here, so the list cannot grow past what 30 seconds of choices add.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const PendingChoice& c) { return now - c.tick > kChoiceLifetimeMs; }),
                  pending.end());
    pending.push_back(PendingChoice{owner, id, callback, command, now});
    g_pending_count = static_cast<int>(pending.size());
  }
  // The posted down and up stand for the click; only the up message picks up the choice. If either
  // post fails, every pending choice of this icon is dropped.
  if (!PostMessageA(owner, callback, id, WM_RBUTTONDOWN) || !PostMessageA(owner, callback, id, WM_RBUTTONUP)) {
    std::lock_guard<std::mutex> hold(TrayLock());
    DropPending(owner, false, id);
  }
}

}  // namespace input

namespace detail {

TrayChoiceScope::TrayChoiceScope(const MSG& msg) {
  // Only the callback's WM_RBUTTONUP can carry a choice; every other message returns before the
  // lock is taken.
  if (g_pending_count == 0 || msg.lParam != WM_RBUTTONUP) return;
  std::lock_guard<std::mutex> hold(TrayLock());
  auto& pending = Pending();
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    // The first pending choice that matches is used and erased, even when it has expired.
    if (it->owner != msg.hwnd || it->callback != msg.message || it->id != msg.wParam) continue;
    const bool fresh = GetTickCount() - it->tick <= kChoiceLifetimeMs;
    const UINT command = it->command;
    pending.erase(it);
    g_pending_count = static_cast<int>(pending.size());
    // An expired choice is removed but not offered, so it cannot answer a right click of the
    // user's own.
    if (!fresh) return;
    active_ = true;
    // The previous thread slot is saved so that nested dispatches restore it in the destructor.
    saved_ = t_choice;
    t_choice = command;
    return;
  }
}

TrayChoiceScope::~TrayChoiceScope() {
  if (active_) t_choice = saved_;
}

// A choice whose command is not in `menu` stays for a later menu in the same dispatch. One that is
// there is used once: `*command` is the command when enabled and 0 when grayed.
bool TakeTrayChoice(HMENU menu, UINT* command) {
  if (!t_choice) return false;
  bool enabled = false;
  if (!MenuHolds(menu, t_choice, &enabled)) return false;
  *command = enabled ? t_choice : 0;
  t_choice = 0;
  return true;
}

// Removes the window's pending choices and icons under the lock, then tells the back end about
// each removed icon outside it.
void TrayWindowGone(HWND hwnd) {
  std::vector<UINT> gone;
  {
    std::lock_guard<std::mutex> hold(TrayLock());
    DropPending(hwnd, true, 0);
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
