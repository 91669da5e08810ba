// The default window procedure.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace ui::detail {
void RunMoveLoop(HWND hwnd, POINT start);
}

using namespace ui::detail;

namespace {

// The point is in screen coordinates. It is classed as outside the window, in the client area, on
// the caption strip above the client columns, or otherwise on the border.
LRESULT HitTest(HWND hwnd, POINT pt) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return HTNOWHERE;
  RECT r = ScreenRect(w);
  if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) return HTNOWHERE;
  POINT o = ClientOrigin(w);
  RECT c = ClientRectLocal(w);
  if (pt.x >= o.x && pt.x < o.x + c.right && pt.y >= o.y && pt.y < o.y + c.bottom) return HTCLIENT;
  // WS_CAPTION is two style bits, and both must be set.
  if ((w->style & WS_CAPTION) == WS_CAPTION && pt.y < o.y && pt.x >= o.x && pt.x < o.x + c.right)
    return HTCAPTION;
  return HTBORDER;
}

}  // namespace

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
      bool top_level;
      // A null lparam sets empty text.
      std::string text = lparam ? reinterpret_cast<LPCSTR>(lparam) : "";
      {
        // The core lock is held only while the text is stored; Back() and UpdatePublished run
        // after it is released.
        auto lock = LockCore();
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        w->text = text;
        top_level = w->parent == nullptr;
      }
      // Only a window without a parent reports its text to Back().
      if (top_level) {
        Back().WindowTextChanged(hwnd, text);
        UpdatePublished(hwnd);
      }
      return TRUE;
    }
    case WM_GETTEXT: {
      auto lock = LockCore();
      Window* w = Find(hwnd);
      auto* buffer = reinterpret_cast<LPSTR>(lparam);
      // A zero-length buffer gets nothing written, not even a terminator.
      if (!w || !buffer || wparam == 0) return 0;
      // At most wparam - 1 characters are copied and the buffer is always terminated; the text
      // "Hello" with wparam 4 gives "Hel" and returns 3, a count that excludes the terminator.
      size_t n = std::min(w->text.size(), static_cast<size_t>(wparam) - 1);
      std::memcpy(buffer, w->text.data(), n);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      auto lock = LockCore();
      Window* w = Find(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Begin and end painting validate the update region, so WM_PAINT is not sent again for it.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      ui::DrawingHooks hooks;
      HBRUSH brush;
      {
        auto lock = LockCore();
        Window* w = Find(hwnd);
        if (!w) return 0;
        // The hooks are copied under the lock and then called outside it.
        hooks = G().drawing;
        brush = w->cls->background;
      }
      // A class without a background brush reports the background as not erased.
      if (!brush) return 0;
      // Without an erase hook, 1 reports the background as erased although nothing was drawn.
      return hooks.erase_background ? hooks.erase_background(hwnd, reinterpret_cast<HDC>(wparam)) : 1;
    }
    case WM_NCPAINT: {
      ui::DrawingHooks hooks;
      {
        auto lock = LockCore();
        hooks = G().drawing;
      }
      if (hooks.paint_non_client) hooks.paint_non_client(hwnd);
      return 0;
    }
    case WM_NCHITTEST: return HitTest(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_NCLBUTTONDOWN:
      // A press on the caption becomes a move command, with lparam still carrying the cursor point
      // that starts the move.
      if (wparam == HTCAPTION) SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lparam);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before matching.
      switch (wparam & 0xFFF0) {
        case SC_MOVE: RunMoveLoop(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}); break;
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        default: break;
      }
      return 0;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      RECT client{};
      POINT origin{};
      {
        auto lock = LockCore();
        Window* w = Find(hwnd);
        if (!w || !pos) return 0;
        client = ClientRectLocal(w);
        RECT in = NonClientInsets(w->style, w->ex_style);
        // WM_MOVE gets the client area's top left: the window rectangle's corner plus the
        // non-client insets.
        origin = POINT{w->rect.left + in.left, w->rect.top + in.top};
      }
      // Each notice is sent only when its part of the position actually changed; WM_SIZE carries
      // the client width and height.
      if (!(pos->flags & SWP_NOMOVE)) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      if (!(pos->flags & SWP_NOSIZE))
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // Activation gives the window the focus unless the focus is already on it or on one of its
        // children.
        if (!focus || (focus != hwnd && !IsChild(hwnd, focus))) SetFocus(hwnd);
      }
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent;
      {
        auto lock = LockCore();
        Window* w = Find(hwnd);
        parent = w ? w->parent : nullptr;
      }
      // A child asks its parent first, and any nonzero answer from the parent is used as the
      // result.
      if (parent) {
        LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wparam, lparam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_NCACTIVATE: return TRUE;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_SETICON: {
      // Nonzero wparam selects the big icon and zero the small one; each is kept as a window
      // property, and the previous handle is returned.
      const char* key = wparam ? "ui.icon.big" : "ui.icon.small";
      HANDLE old = GetPropA(hwnd, key);
      SetPropA(hwnd, key, reinterpret_cast<HANDLE>(lparam));
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: return reinterpret_cast<LRESULT>(GetPropA(hwnd, wparam ? "ui.icon.big" : "ui.icon.small"));
    // The class icon is what gets returned for dragging.
    case WM_QUERYDRAGICON: return GetClassLongPtrA(hwnd, GCLP_HICON);
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window, also when a control has the focus.
      if (wparam == VK_F4 && (lparam & (1 << 29))) SendMessageA(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM: return -1;  // the list box does what it does by default
    case WM_MOUSEWHEEL: {
      // A window that does not scroll passes the wheel on to its parent.
      HWND parent = GetParent(hwnd);
      if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) return SendMessageA(parent, msg, wparam, lparam);
      return 0;
    }
    // Any message not handled above returns 0.
    default: return 0;
  }
}
