// Update regions, WM_PAINT bookkeeping, BeginPaint/EndPaint, and rectangle helpers.
#include <algorithm>

#include "internal.h"

namespace ui::detail {

// A rectangle counts as empty when its width or height is zero or negative; right and bottom are
// exclusive, so {0,0,1,1} holds one pixel and is not empty.
bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT RectIntersect(const RECT& a, const RECT& b) {
  // The overlap takes the larger left and top edges and the smaller right and bottom edges, e.g.
  // {0,0,10,10} and {5,5,20,20} give {5,5,10,10}.
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Disjoint inputs produce an inverted rectangle such as {10,0,5,10}; it is turned into all zeros
  // so every empty result has one form.
  return RectEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

namespace {
// Pieces of `a` outside `b` (at most four), appended to `out`.
void Cut(const RECT& a, const RECT& b, std::vector<RECT>* out) {
  RECT i = RectIntersect(a, b);
  if (RectEmpty(i)) {
    out->push_back(a);
    return;
  }
  // The top and bottom strips span the full width of a, and the side strips span only the
  // intersection's height, so the pieces never overlap; a={0,0,10,10}, b={3,3,6,6} gives
  // {0,0,10,3}, {0,6,10,10}, {0,3,3,6}, {6,3,10,6}.
  if (a.top < i.top) out->push_back(RECT{a.left, a.top, a.right, i.top});
  if (i.bottom < a.bottom) out->push_back(RECT{a.left, i.bottom, a.right, a.bottom});
  if (a.left < i.left) out->push_back(RECT{a.left, i.top, i.left, i.bottom});
  if (i.right < a.right) out->push_back(RECT{i.right, i.top, a.right, i.bottom});
}
}  // namespace

// Keeps rects_ free of overlap by cutting the new rectangle against each stored one in turn and
// appending only what is left uncovered; adding a rectangle that is already covered, or the same
// one twice, changes nothing.
void Region::Add(const RECT& r) {
  if (RectEmpty(r)) return;
  std::vector<RECT> pieces{r};
  for (const RECT& have : rects_) {
    std::vector<RECT> next;
    for (const RECT& p : pieces) Cut(p, have, &next);
    pieces.swap(next);
    if (pieces.empty()) return;
  }
  rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

// Each stored rectangle is replaced by its pieces outside r, and those pieces stay inside it, so
// the region is still free of overlap.
void Region::Subtract(const RECT& r) {
  if (RectEmpty(r)) return;
  std::vector<RECT> next;
  for (const RECT& have : rects_) Cut(have, r, &next);
  rects_.swap(next);
}

// With no early return, an empty r empties the whole region, since every intersection with it is
// empty.
void Region::Intersect(const RECT& r) {
  std::vector<RECT> next;
  for (const RECT& have : rects_) {
    RECT i = RectIntersect(have, r);
    if (!RectEmpty(i)) next.push_back(i);
  }
  rects_.swap(next);
}

void Region::Offset(int dx, int dy) {
  for (RECT& r : rects_) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
}

// Starts from the first rectangle rather than from zeros, so a region far from the origin is not
// stretched to reach (0,0); an empty region gives all zeros.
RECT Region::Bounds() const {
  if (rects_.empty()) return RECT{0, 0, 0, 0};
  RECT b = rects_.front();
  for (const RECT& r : rects_) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

// The core lock must be held; client_rect is in w's client coordinates, and null means the whole
// client area. Parts outside the client area are clipped away, and an empty result marks nothing
// and announces no QS_PAINT.
void InvalidateLocked(Window* w, const RECT* client_rect, bool erase, bool children) {
  if (!w || w->destroying) return;
  RECT client = ClientRectLocal(w);
  RECT r = client_rect ? RectIntersect(*client_rect, client) : client;
  if (RectEmpty(r)) return;
  w->update.Add(r);
  if (erase) w->erase = true;
  Announce(w->thread_id, QS_PAINT);
  if (!children || (w->style & WS_CLIPCHILDREN)) return;
  // Children overlap their parent's client area: without WS_CLIPCHILDREN they repaint too.
  for (HWND c : w->children) {
    Window* cw = Find(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    RECT in = NonClientInsets(cw->style, cw->ex_style);
    RECT local = r;
    // Moves the rectangle into the child's client coordinates by subtracting its position plus its
    // non-client insets; a child at left 20 with a left inset of 2 turns parent x 30 into child x
    // 8. Hidden children are skipped.
    int dx = cw->rect.left + in.left, dy = cw->rect.top + in.top;
    local.left -= dx;
    local.right -= dx;
    local.top -= dy;
    local.bottom -= dy;
    InvalidateLocked(cw, &local, erase, true);
  }
}

}  // namespace ui::detail

using namespace ui::detail;

namespace {
// Only its address is used, as a distinct non-null HDC that EndPaint recognizes so it never passes
// it to end_paint.
char g_null_dc;  // the device context handed out while no drawing layer is installed
}

namespace ui {
// Paint functions copy the hooks under the lock and call them after releasing it, so a hook may
// take the core lock itself.
void SetDrawingHooks(const DrawingHooks& hooks) {
  auto lock = LockCore();
  G().drawing = hooks;
}
}  // namespace ui

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  auto lock = LockCore();
  // A null hwnd invalidates the whole client area of every top-level window and its descendants,
  // and always succeeds.
  if (hwnd == nullptr) {
    for (HWND h : G().top_level) InvalidateLocked(Find(h), nullptr, erase != FALSE, true);
    return TRUE;
  }
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  InvalidateLocked(w, rect, erase != FALSE, true);
  return TRUE;
}

// With rect, only that part leaves the update region; with null, the region and the internal-paint
// flag are both cleared. The erase flag is dropped once nothing is left to paint.
BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (rect) {
    w->update.Subtract(*rect);
  } else {
    w->update.Clear();
    w->internal_paint = false;
  }
  if (w->update.Empty()) w->erase = false;
  return TRUE;
}

// Reports only the bounding box of the region. The lock is released before WM_ERASEBKGND is sent,
// because the window procedure may call back in.
BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  bool send_erase = false;
  BOOL any;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (rect) *rect = w->update.Bounds();
    any = w->update.Empty() ? FALSE : TRUE;
    send_erase = erase && any && w->erase;
  }
  if (send_erase) {
    // Erasing happens as BeginPaint would do it.
    HDC dc = nullptr;
    auto hooks = [] {
      auto lock = LockCore();
      return G().drawing;
    }();
    RECT bounds = rect ? *rect : RECT{};
    dc = hooks.begin_paint ? hooks.begin_paint(hwnd, bounds) : reinterpret_cast<HDC>(&g_null_dc);
    if (Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) {
      // The erase flag is cleared only when the handler returns nonzero, and the window is looked
      // up again because it may have been destroyed during the send.
      auto lock = LockCore();
      if (Window* w = Find(hwnd)) w->erase = false;
    }
    if (hooks.end_paint) hooks.end_paint(hwnd, dc);
  }
  return any;
}

// Takes the whole update region at once: rcPaint receives its bounds, and the region and flags are
// cleared under the lock, so any invalidation after this starts a new region. The non-client hook
// runs before begin_paint.
HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (ps == nullptr) return nullptr;
  bool erase;
  ui::DrawingHooks hooks;
  *ps = PAINTSTRUCT{};
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, HDC{nullptr});
    ps->rcPaint = w->update.Bounds();
    erase = w->erase;
    w->update.Clear();
    w->erase = false;
    w->internal_paint = false;
    hooks = G().drawing;
  }
  if (hooks.paint_non_client) hooks.paint_non_client(hwnd);
  HDC dc = hooks.begin_paint ? hooks.begin_paint(hwnd, ps->rcPaint) : reinterpret_cast<HDC>(&g_null_dc);
  ps->hdc = dc;
  ps->fErase = TRUE;
  // fErase stays TRUE only when an erase was pending and WM_ERASEBKGND returned zero, telling the
  // painter the background is still unerased.
  if (erase) ps->fErase = Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  else ps->fErase = FALSE;
  return dc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps == nullptr) return FALSE;
  ui::DrawingHooks hooks;
  {
    auto lock = LockCore();
    hooks = G().drawing;
  }
  // end_paint receives only device contexts that came from begin_paint.
  if (hooks.end_paint && ps->hdc != reinterpret_cast<HDC>(&g_null_dc)) hooks.end_paint(hwnd, ps->hdc);
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
  bool paint;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // WM_PAINT is sent directly, and only when there is something to paint and VisibleChain
    // accepts w; otherwise the call succeeds without painting.
    paint = (!w->update.Empty() || w->internal_paint) && VisibleChain(w);
  }
  if (paint) Send(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// ---- rectangles ----------------------------------------------------------------------------

BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
// A null pointer counts as empty.
BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || RectEmpty(*r) ? TRUE : FALSE; }
BOOL WINAPI PtInRect(const RECT* r, POINT p) {
  // Left and top are inclusive, right and bottom exclusive: {0,0,10,10} holds (0,0) but not
  // (10,5); a null rectangle holds nothing.
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom ? TRUE : FALSE;
}
BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  // Each edge moves outward, so the width grows by 2*dx; negative values shrink the rectangle.
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  // A null on either side gives FALSE, even when both are null.
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
                 a->bottom == b->bottom
             ? TRUE
             : FALSE;
}
