// Device contexts: memory DCs over bitmaps, window DCs over the pictures of top-level windows,
// clipping, coordinate mapping, presentation to the back end, and the drawing hooks the window
// core calls for painting.
#include <cstdlib>
#include <cstring>

#include "../internal.h"
#include "gdi_internal.h"

namespace ui::gdi {

void PaintNonClient(HWND hwnd);  // nonclient.cpp
void RegisterSystemClasses();    // controls/classes.cpp

namespace {

struct DcTable {
  std::map<HDC, std::unique_ptr<DC>> dcs;
  ULONG_PTR next = 0x60000;
  std::map<HWND, Surface> windows;
};

DcTable& D() {
  static auto* t = new DcTable;
  return *t;
}

void InitState(DcState* s) {
  s->bitmap = StockBitmap();
  s->brush = static_cast<HBRUSH>(Stock(WHITE_BRUSH));
  s->pen = static_cast<HPEN>(Stock(BLACK_PEN));
  s->font = static_cast<HFONT>(Stock(SYSTEM_FONT));
  s->palette = static_cast<HPALETTE>(Stock(DEFAULT_PALETTE));
}

// A window DC for `hwnd` (core lock taken here; GdiLock held by the caller). `whole`: the
// whole window including its frame, else the client area.
HDC MakeWindowDC(HWND hwnd, bool whole, const RECT* limit) {
  // Builds the DC in two phases: under the core lock it fixes the DC's origin in its top-level
  // window's picture and its visible rects; after that it makes the shared picture of the
  // top-level window match that window's current size. For example, with the top-level window at
  // screen (100, 50) and the client origin at (108, 80), the origin is (8, 30), so device (0, 0)
  // lands on surface pixel (8, 30).
  auto dc = std::make_unique<DC>();
  dc->type = DC::Type::Window;
  dc->hwnd = hwnd;
  InitState(&dc->state);
  int top_w = 0, top_h = 0;
  {
    auto lock = detail::LockCore();
    detail::Window* w = detail::Find(hwnd);
    // When the window or its root is gone, null is returned and the unique_ptr frees the
    // half-built DC, so nothing enters the table.
    if (!w) return nullptr;
    HWND top = detail::RootOf(hwnd);
    detail::Window* tw = detail::Find(top);
    if (!tw) return nullptr;
    dc->top = top;
    RECT top_rect = detail::ScreenRect(tw);
    top_w = top_rect.right - top_rect.left;
    top_h = top_rect.bottom - top_rect.top;
    RECT wr = detail::ScreenRect(w);
    POINT co = detail::ClientOrigin(w);
    POINT base = whole ? POINT{wr.left, wr.top} : co;  // screen position of device (0, 0)
    dc->origin = POINT{base.x - top_rect.left, base.y - top_rect.top};
    detail::Region region;
    // When VisibleChain fails, the region stays empty. `visible` then ends up empty, and every
    // later ClipRects call on this DC yields no rects, so its drawing changes no pixel.
    if (detail::VisibleChain(w)) {
      // The rect of the DC itself in device coordinates: the full window rect moved to (0, 0), or
      // the client rect, which already starts at the device origin.
      RECT own = whole ? RECT{0, 0, wr.right - wr.left, wr.bottom - wr.top}
                       : detail::ClientRectLocal(w);
      region.Add(own);
      // Ancestors clip to their client areas.
      for (detail::Window* a = w->parent ? detail::Find(w->parent) : nullptr; a;
           a = a->parent ? detail::Find(a->parent) : nullptr) {
        POINT ao = detail::ClientOrigin(a);
        RECT ac = detail::ClientRectLocal(a);
        // Each ancestor's client rect is moved so it is relative to `base`. An ancestor client
        // origin of (110, 90) with a 200x100 client area and base (108, 80) gives {2, 10, 202,
        // 110}.
        region.Intersect(RECT{ao.x - base.x, ao.y - base.y, ao.x - base.x + ac.right, ao.y - base.y + ac.bottom});
      }
      auto cut_window = [&](detail::Window* other) {
        // Windows that no longer exist or are hidden take nothing away from the region.
        if (!other || !(other->style & WS_VISIBLE)) return;
        RECT r = detail::ScreenRect(other);
        region.Subtract(RECT{r.left - base.x, r.top - base.y, r.right - base.x, r.bottom - base.y});
      };
      if (w->style & WS_CLIPCHILDREN)
        for (HWND c : w->children) cut_window(detail::Find(c));
      if ((w->style & WS_CLIPSIBLINGS) && w->parent)
        if (detail::Window* p = detail::Find(w->parent))
          for (HWND s : p->children) {
            if (s == hwnd) break;  // siblings before us in the list are above us
            cut_window(detail::Find(s));
          }
      // `limit` is in device coordinates (the update rect for painting) and is applied last, after
      // every cut.
      if (limit) region.Intersect(*limit);
    }
    // Stored in device coordinates; ClipRects adds `origin` to reach surface coordinates.
    dc->visible = region.Rects();
  }
  // operator[] creates a zero-sized Surface the first time a top-level window is seen; its
  // pictures then outlive single DCs.
  Surface* s = &D().windows[dc->top];
  if (s->width != top_w || s->height != top_h) {
    // A zero-sized surface was just created, so cleanup of pictures whose windows have vanished
    // runs only when a new picture appears. The core lock is taken only to collect them, and the
    // map is changed after that lock is released.
    if (s->width == 0 && s->height == 0) {
      // A new picture: drop the pictures of windows that are gone.
      std::vector<HWND> stale;
      {
        auto lock = detail::LockCore();
        for (auto& [h, surface] : D().windows)
          if (h != dc->top && !detail::Find(h)) stale.push_back(h);
      }
      for (HWND h : stale) D().windows.erase(h);
      s = &D().windows[dc->top];
    }
    // When Resize fails, this DC gets no visible rects, so it draws nothing. Resize is given the
    // button-face colour as its fill value.
    if (!s->Resize(top_w, top_h, ToPixel(GetSysColor(COLOR_BTNFACE)))) dc->visible.clear();
  }
  return AddDC(std::move(dc));
}

}  // namespace

DC* FindDC(HDC handle) {
  auto& dcs = D().dcs;
  auto it = dcs.find(handle);
  return it == dcs.end() ? nullptr : it->second.get();
}

HDC AddDC(std::unique_ptr<DC> dc) {
  // Each call moves the counter on by 4, so a handle is not given out a second time while the
  // counter grows.
  auto h = reinterpret_cast<HDC>(D().next += 4);
  D().dcs[h] = std::move(dc);
  return h;
}

// Erasing destroys the DC, so any pointer earlier returned by FindDC for this handle must no
// longer be used.
void RemoveDC(HDC handle) { D().dcs.erase(handle); }

Surface* WindowSurface(HWND top) {
  auto it = D().windows.find(top);
  return it == D().windows.end() ? nullptr : &it->second;
}

void DropWindowSurface(HWND top) { D().windows.erase(top); }

// A memory DC draws into the surface of the bitmap selected into it, or into nothing when that
// handle is not a bitmap. A window DC draws into its top-level window's shared picture, which may
// be missing. A screen DC never has a target.
Surface* Target(DC* dc) {
  switch (dc->type) {
    case DC::Type::Memory: {
      auto b = FindAs<BitmapObject>(dc->state.bitmap, Kind::Bitmap);
      return b ? &b->surface : nullptr;
    }
    case DC::Type::Window: return WindowSurface(dc->top);
    case DC::Type::Screen: return nullptr;
  }
  return nullptr;
}

// Starts from the whole bitmap for a memory DC, or from the visible rects for a window DC. It
// intersects each of these with each user clip rect and shifts the result into surface
// coordinates. For example, visible {0,0,100,50} and user clip {40,10,200,20} give {40,10,100,20},
// and with origin (8,30) that becomes {48,40,108,50}. An empty result means nothing may be drawn.
std::vector<RECT> ClipRects(DC* dc) {
  Surface* s = Target(dc);
  if (!s) return {};
  std::vector<RECT> device;
  if (dc->type == DC::Type::Memory)
    device.push_back(RECT{0, 0, s->width, s->height});
  else
    device = dc->visible;
  if (dc->state.user_clip) {
    std::vector<RECT> cut;
    for (const RECT& a : device)
      for (const RECT& b : *dc->state.user_clip) {
        RECT i = Intersect(a, b);
        if (!Empty(i)) cut.push_back(i);
      }
    device.swap(cut);
  }
  for (RECT& r : device) r = ToSurface(dc, r);
  return device;
}

Painter PainterFor(DC* dc) { return Painter(Target(dc), ClipRects(dc)); }

// Only a translation, since SetMapMode accepts nothing but MM_TEXT. With a window origin of (10,
// 0) and a viewport origin of (0, 5), the logical point (15, 15) becomes device (5, 20).
POINT ToDevice(const DC* dc, POINT p) {
  return POINT{p.x - dc->state.window.x + dc->state.viewport.x, p.y - dc->state.window.y + dc->state.viewport.y};
}

RECT ToDeviceRect(const DC* dc, const RECT& r) {
  POINT a = ToDevice(dc, POINT{r.left, r.top}), b = ToDevice(dc, POINT{r.right, r.bottom});
  return RECT{a.x, a.y, b.x, b.y};
}

void MarkDirty(DC* dc, const RECT& r) {
  // Only window DCs are presented, so only they collect a dirty rect: the bounding box of
  // everything drawn since the last Present.
  if (dc->type == DC::Type::Window) dc->dirty = Union(dc->dirty, r);
}

void Present(DC* dc) {
  if (dc->type != DC::Type::Window || Empty(dc->dirty)) return;
  Surface* s = WindowSurface(dc->top);
  if (!s) return;
  // The dirty box is cut to the surface bounds, and it is reset before the back end is called, so
  // one drawing is never presented twice. The whole picture goes with a row stride equal to its
  // width, together with the rect that changed.
  RECT dirty = Intersect(dc->dirty, RECT{0, 0, s->width, s->height});
  dc->dirty = RECT{0, 0, 0, 0};
  if (Empty(dirty)) return;
  detail::Back().Present(dc->top, SurfaceView{s->pixels.data(), s->width, s->height, s->width}, dirty);
}

namespace {

HDC HookBeginPaint(HWND hwnd, const RECT& update) {
  Hold hold(GdiLock());
  // The client DC is limited to the update rect, so painting outside the invalid area is clipped
  // away.
  return MakeWindowDC(hwnd, false, &update);
}

// ReleaseDC presents whatever the paint handler drew before the DC goes away.
void HookEndPaint(HWND hwnd, HDC dc) { ReleaseDC(hwnd, dc); }

// Reads the class brush under the core lock only, then takes GdiLock for the fill, keeping the two
// locks apart. It returns 0 (nothing erased) for a vanished window, a class without a brush, or an
// unknown DC.
LRESULT HookErase(HWND hwnd, HDC dc) {
  HBRUSH brush = nullptr;
  RECT client{};
  {
    auto lock = detail::LockCore();
    detail::Window* w = detail::Find(hwnd);
    if (!w) return 0;
    brush = w->cls->background;
    client = detail::ClientRectLocal(w);
  }
  if (!brush) return 0;
  Hold hold(GdiLock());
  DC* d = FindDC(dc);
  if (!d) return 0;
  // Erase in device coordinates whatever the mapping.
  POINT lt = ToDevice(d, POINT{0, 0});
  // Moves the client rect back by the device position of the logical origin, so that after
  // FillRect maps it to device coordinates it covers the client area again. With viewport (5, 0),
  // lt is (5, 0), and client {0,0,100,50} is filled as logical {-5,0,95,50}.
  RECT r{client.left - lt.x, client.top - lt.y, client.right - lt.x, client.bottom - lt.y};
  FillRect(dc, &r, brush);
  return 1;
}

}  // namespace

void EnsureInstalled() {
  static std::once_flag once;
  // call_once installs the hooks and registers the classes a single time, even when several
  // threads make their first drawing call at once.
  std::call_once(once, [] {
    DrawingHooks hooks;
    hooks.begin_paint = &HookBeginPaint;
    hooks.end_paint = &HookEndPaint;
    hooks.erase_background = &HookErase;
    hooks.paint_non_client = &PaintNonClient;
    SetDrawingHooks(hooks);
    RegisterSystemClasses();
  });
}

}  // namespace ui::gdi

using namespace ui::gdi;

HDC WINAPI GetDC(HWND hwnd) {
  EnsureInstalled();
  Hold hold(GdiLock());
  // A screen DC has no target surface, so its clip is empty and drawing into it shows nothing.
  if (hwnd == nullptr) {
    auto dc = std::make_unique<DC>();
    dc->type = DC::Type::Screen;
    InitState(&dc->state);
    return AddDC(std::move(dc));
  }
  return MakeWindowDC(hwnd, false, nullptr);
}

HDC WINAPI GetWindowDC(HWND hwnd) {
  EnsureInstalled();
  Hold hold(GdiLock());
  // GetDC takes GdiLock again; the recursive mutex allows this.
  if (hwnd == nullptr) return GetDC(nullptr);
  return MakeWindowDC(hwnd, true, nullptr);
}

int WINAPI ReleaseDC(HWND, HDC hdc) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  // Memory DCs must go through DeleteDC. The window handle argument is ignored. Present runs
  // before removal so the last drawing reaches the back end.
  if (!dc || dc->type == DC::Type::Memory) return 0;
  Present(dc);
  RemoveDC(hdc);
  return 1;
}

HWND WINAPI WindowFromDC(HDC hdc) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  // Only window DCs set hwnd; memory and screen DCs give null.
  return dc ? dc->hwnd : nullptr;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  EnsureInstalled();
  Hold hold(GdiLock());
  // A source DC is only checked for existence and never consulted; a null source is accepted.
  if (hdc && !FindDC(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_unique<DC>();
  dc->type = DC::Type::Memory;
  InitState(&dc->state);
  return AddDC(std::move(dc));
}

BOOL WINAPI DeleteDC(HDC hdc) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return FALSE;
  // A window or screen DC is handed to ReleaseDC.
  if (dc->type != DC::Type::Memory) return ReleaseDC(dc->hwnd, hdc);
  auto release = [&](HBITMAP b) {
    // Bitmaps held by this DC, whether current or only in a saved state, are freed for
    // DeleteObject and for other DCs. This happens only where this DC is still the recorded
    // holder.
    if (auto o = FindObject(b); o && o->selected_in == hdc) o->selected_in = nullptr;
  };
  release(dc->state.bitmap);
  for (auto& s : dc->saved) release(s.bitmap);
  RemoveDC(hdc);
  return TRUE;
}

int WINAPI SaveDC(HDC hdc) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  // The new depth (1 for the first save) is the level RestoreDC takes.
  return static_cast<int>(dc->saved.size());
}

BOOL WINAPI RestoreDC(HDC hdc, int level) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || dc->saved.empty()) return FALSE;
  int n = static_cast<int>(dc->saved.size());
  // A positive level is absolute and a negative one counts back from the newest. With 3 saved
  // states, level 2 restores saved[1] and leaves 1 entry; level -1 restores saved[2] and leaves 2.
  // Level 0 gives -1 and fails.
  int target = level < 0 ? n + level : level - 1;
  if (target < 0 || target >= n) return FALSE;
  HBITMAP before = dc->state.bitmap;
  dc->state = dc->saved[static_cast<size_t>(target)];
  dc->saved.resize(static_cast<size_t>(target));
  // When the restore swaps bitmaps, the holder record moves with them; stock bitmaps never record
  // a holder.
  if (before != dc->state.bitmap) {
    if (auto o = FindObject(before); o && !o->stock) o->selected_in = nullptr;
    if (auto o = FindObject(dc->state.bitmap); o && !o->stock) o->selected_in = hdc;
  }
  return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  {
    Hold hold(GdiLock());
    // Only the handle is checked, under the lock. Every answer is the same for any DC, and
    // GetSystemMetrics is called after the lock is released.
    if (!FindDC(hdc)) return 0;
  }
  switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP | RC_STRETCHDIB;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE:
    case NUMRESERVED: return 0;
    case COLORRES: return 24;
    default: return 0;
  }
}

int WINAPI SetMapMode(HDC hdc, int mode) {
  // Any mode other than MM_TEXT leaves the DC unchanged and returns 0.
  return SwapDcState(hdc, &DcState::map_mode, mode, 0, mode == MM_TEXT);  // only the text mapping is offered
}

namespace {
// The member pointer selects the viewport or window origin. The old value is written out before it
// is overwritten.
BOOL SetOrigin(HDC hdc, POINT DcState::*which, int x, int y, LPPOINT old) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->state.*which;
  dc->state.*which = POINT{x, y};
  return TRUE;
}
}  // namespace

BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) { return SetOrigin(dc, &DcState::viewport, x, y, old); }
BOOL WINAPI SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) { return SetOrigin(dc, &DcState::window, x, y, old); }

BOOL WINAPI DPtoLP(HDC hdc, LPPOINT points, int count) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  // The inverse of ToDevice. When count is zero or negative, no point is touched and the call
  // still succeeds.
  if (!dc || (count > 0 && !points)) return FALSE;
  for (int i = 0; i < count; ++i) {
    points[i].x = points[i].x - dc->state.viewport.x + dc->state.window.x;
    points[i].y = points[i].y - dc->state.viewport.y + dc->state.window.y;
  }
  return TRUE;
}

BOOL WINAPI LPtoDP(HDC hdc, LPPOINT points, int count) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || (count > 0 && !points)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = ToDevice(dc, points[i]);
  return TRUE;
}

namespace {
// Judged on the effective clip in surface coordinates, so a DC without a target always reports
// NULLREGION.
int ClipKind(DC* dc) {
  std::vector<RECT> rects = ClipRects(dc);
  if (rects.empty()) return NULLREGION;
  return rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
std::vector<RECT> CurrentDeviceClip(DC* dc) {
  if (dc->state.user_clip) return *dc->state.user_clip;
  // With no clip of its own, the DC starts from the square between -2*kMaxSide and 2*kMaxSide. A
  // first IntersectClipRect therefore leaves just its rect, as far as it falls inside that square.
  return {RECT{-kMaxSide * 2, -kMaxSide * 2, kMaxSide * 2, kMaxSide * 2}};
}
}  // namespace

int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return RGN_ERROR;
  RECT r = ToDeviceRect(dc, RECT{left, top, right, bottom});
  std::vector<RECT> next;
  for (const RECT& c : CurrentDeviceClip(dc)) {
    RECT i = Intersect(c, r);
    if (!Empty(i)) next.push_back(i);
  }
  // An empty result is stored as an empty vector, not as nullopt, so the DC keeps a clip that
  // hides everything.
  dc->state.user_clip = next;
  return ClipKind(dc);
}

int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return RGN_ERROR;
  RECT r = ToDeviceRect(dc, RECT{left, top, right, bottom});
  ui::detail::Region region;
  // Subtracting can split a rect, so the result may hold several rects.
  for (const RECT& c : CurrentDeviceClip(dc)) region.Add(c);
  region.Subtract(r);
  dc->state.user_clip = region.Rects();
  return ClipKind(dc);
}

int WINAPI GetClipBox(HDC hdc, LPRECT out) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !out) return RGN_ERROR;
  RECT box{0, 0, 0, 0};
  // The box in surface coordinates is moved back by `origin` to device coordinates, then by
  // viewport minus window to logical ones. Box {48,40,108,50} with origin (8,30) gives
  // {40,10,100,20}; with viewport (0,5) and window (10,0), d is (-10,5) and the box becomes
  // {50,5,110,15}. An empty clip reports {0,0,0,0}.
  for (const RECT& r : ClipRects(dc)) box = Union(box, r);
  if (!Empty(box)) {
    box = RECT{box.left - dc->origin.x, box.top - dc->origin.y, box.right - dc->origin.x, box.bottom - dc->origin.y};
    POINT d{dc->state.viewport.x - dc->state.window.x, dc->state.viewport.y - dc->state.window.y};
    box = RECT{box.left - d.x, box.top - d.y, box.right - d.x, box.bottom - d.y};
  }
  *out = box;
  return ClipKind(dc);
}

int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product is formed in 64 bits, so it cannot overflow before the division.
  long long v = static_cast<long long>(number) * numerator;
  // Rounded half away from zero.
  long long q = (v + (((v < 0) != (denominator < 0)) ? -(std::llabs(denominator) / 2) : std::llabs(denominator) / 2)) /
                denominator;
  // A quotient that does not fit in an int gives -1, as a zero denominator does.
  if (q > 0x7FFFFFFF || q < -0x7FFFFFFFLL - 1) return -1;
  return static_cast<int>(q);
}
