// Rectangles, frames, edges, lines and icons.
#include <cmath>
#include <cstdlib>

#include "gdi_internal.h"
#include "ui/resource.h"

namespace ui::gdi {
namespace {

// Fills a device rectangle with a pixel through the DC's clip.
void FillDevice(DC* dc, const RECT& device, std::uint32_t pixel) {
  // Converts the device rectangle to surface coordinates, fills it through the painter's clip, and
  // marks dirty only the clipped bounds. With no usable painter it draws nothing.
  Painter p = PainterFor(dc);
  if (!p.Valid()) return;
  RECT s = ToSurface(dc, device);
  p.Fill(s, pixel);
  MarkDirty(dc, p.Clipped(s));
}

// Swaps reversed corners, so {10, 5, 2, 8} becomes {2, 5, 10, 8}.
RECT Normalised(RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// System icons (IDI_*), drawn once at 32 x 32; kClear marks transparent pixels.
constexpr std::uint32_t kClear = 0xFF000000;

// Every pixel starts as kClear, and `put` drops writes outside the 32 x 32 grid. `disc` paints an
// outline about 1.2 pixels wide in `edge` around a `fill` interior.
std::vector<std::uint32_t> DrawSystemIcon(UINT id) {
  std::vector<std::uint32_t> img(32 * 32, kClear);
  auto put = [&](int x, int y, std::uint32_t c) {
    if (x >= 0 && y >= 0 && x < 32 && y < 32) img[static_cast<size_t>(y) * 32 + x] = c;
  };
  auto rect = [&](int l, int t, int r, int b, std::uint32_t c) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) put(x, y, c);
  };
  auto disc = [&](double cx, double cy, double radius, std::uint32_t fill, std::uint32_t edge) {
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Distances are taken from pixel centres, hence the 0.5.
        double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d <= radius) put(x, y, d > radius - 1.2 ? edge : fill);
      }
  };
  switch (id) {
    case 32515: {  // IDI_EXCLAMATION: yellow triangle with a black exclamation mark
      for (int y = 2; y < 30; ++y) {
        // The half width grows linearly from 0 at y = 2 toward 15 at the base; at y = 16 it is (14
        // * 15) / 28 = 7.5.
        double half = (y - 2) * 15.0 / 28.0;
        for (int x = 0; x < 32; ++x) {
          double dx = std::fabs(x + 0.5 - 16.0);
          // Black within 0.7 of the slanted sides and across the bottom two rows (y 28 and 29);
          // yellow inside.
          if (dx <= half + 0.5) put(x, y, (dx > half - 0.7 || y >= 28) ? 0x000000 : 0xFFFF00);
        }
      }
      // Two overlapping rectangles make the bar of the mark, wider in the middle; the third is the
      // dot.
      rect(15, 10, 17, 22, 0x000000);
      rect(14, 11, 18, 19, 0x000000);
      rect(15, 24, 17, 27, 0x000000);
      break;
    }
    case 32513: {  // IDI_HAND: red disc with a white cross
      disc(16, 16, 14.5, 0xFF0000, 0x800000);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          double u = x + 0.5 - 16, v = y + 0.5 - 16;
          // Two diagonal bands, where |u - v| or |u + v| is at most 2.2, inside a 14 x 14 box
          // about the centre.
          if (std::fabs(u) <= 7 && std::fabs(v) <= 7 && (std::fabs(u - v) <= 2.2 || std::fabs(u + v) <= 2.2))
            put(x, y, 0xFFFFFF);
        }
      break;
    }
    case 32514:    // IDI_QUESTION: white disc with a blue question mark
    case 32516: {  // IDI_ASTERISK: white disc with a blue "i"
      disc(16, 16, 14.5, 0xFFFFFF, 0x000000);
      if (id == 32516) {
        rect(14, 7, 18, 11, 0x0000FF);
        rect(14, 13, 18, 25, 0x0000FF);
        rect(12, 23, 20, 25, 0x0000FF);
      } else {
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) {
            double d = std::hypot(x + 0.5 - 16, y + 0.5 - 12);
            // A ring of radius 3.5 to 6.5 about (16, 12), minus its lower left part, forms the
            // hook; the two rectangles below are the stem and the dot.
            if (d >= 3.5 && d <= 6.5 && !(y > 12 && x < 16)) put(x, y, 0x0000FF);
          }
        rect(14, 16, 18, 21, 0x0000FF);
        rect(14, 23, 18, 26, 0x0000FF);
      }
      break;
    }
    default: {  // IDI_APPLICATION and anything else: a small window
      rect(2, 4, 30, 28, 0x000000);
      rect(3, 5, 29, 27, 0xFFFFFF);
      rect(3, 5, 29, 9, 0x000080);
      break;
    }
  }
  return img;
}

// Draws each id once and keeps it. A drawn image always has 1024 entries, so an empty slot means
// not yet drawn. The returned reference stays valid because map entries do not move.
const std::vector<std::uint32_t>& SystemIcon(UINT id) {
  static std::map<UINT, std::vector<std::uint32_t>> cache;
  auto& slot = cache[id];
  if (slot.empty()) slot = DrawSystemIcon(id);
  return slot;
}

// Handle values in this range are treated as built-in icon ids rather than as resource pointers.
bool IsSystemIcon(HICON icon) {
  auto v = reinterpret_cast<ULONG_PTR>(icon);
  return v >= 32512 && v <= 32517;
}

}  // namespace

// Built-in ids are 32 x 32; otherwise the size of the packed image, or 0 x 0 when the handle is
// not an icon or its image fails to parse.
SIZE IconSize(HICON icon) {
  if (IsSystemIcon(icon)) return SIZE{32, 32};
  auto* res = reinterpret_cast<const ui::res::IconResource*>(icon);
  Dib dib;
  if (!ui::res::IsIcon(res) || !ParsePacked(res->image.data(), res->image.size(), &dib)) return SIZE{0, 0};
  return SIZE{dib.width, dib.height};
}

// Builds a colour array and a per-pixel alpha array, then scales them onto the DC's surface.
// Returns false only for an unusable resource; true when there is nothing to draw on.
bool PaintIcon(DC* dc, int x, int y, HICON icon, int width, int height) {
  int iw = 32, ih = 32;
  std::vector<std::uint32_t> img;
  std::vector<BYTE> alpha;  // 0..255 per pixel
  if (IsSystemIcon(icon)) {
    img = SystemIcon(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(icon)));
    alpha.resize(img.size());
    for (size_t i = 0; i < img.size(); ++i) alpha[i] = img[i] == kClear ? 0 : 255;
  } else {
    auto* res = reinterpret_cast<const ui::res::IconResource*>(icon);
    Dib dib;
    if (!ui::res::IsIcon(res) || !ParsePacked(res->image.data(), res->image.size(), &dib)) return false;
    iw = dib.width;
    ih = dib.height;
    img.resize(static_cast<size_t>(iw) * ih);
    alpha.assign(img.size(), 255);
    bool has_alpha = false;
    for (int j = 0; j < ih; ++j)
      for (int i = 0; i < iw; ++i) {
        img[static_cast<size_t>(j) * iw + i] = DibPixel(dib, i, j);
        // A 32-bit image carries alpha in each pixel's fourth byte. Bottom-up images store row j
        // at height - 1 - j.
        if (dib.bpp == 32) {
          int row = dib.bottom_up ? dib.height - 1 - j : j;
          BYTE a = dib.bits[static_cast<size_t>(row) * dib.stride + 4 * static_cast<size_t>(i) + 3];
          alpha[static_cast<size_t>(j) * iw + i] = a;
          if (a) has_alpha = true;
        }
      }
    // If every alpha byte is zero, the image is treated as having no alpha at all and drawn
    // opaque, rather than not drawn.
    if (dib.bpp == 32 && !has_alpha) std::fill(alpha.begin(), alpha.end(), 255);
    Dib mask;
    // A 1-bit mask makes a pixel transparent where its bit is set. Bits run most significant
    // first, so x = 0 is bit 7 of the row's first byte. Only the overlap of mask and image is
    // used.
    if (!res->mask.empty() && ParsePacked(res->mask.data(), res->mask.size(), &mask) && mask.bpp == 1)
      for (int j = 0; j < std::min(ih, mask.height); ++j)
        for (int i = 0; i < std::min(iw, mask.width); ++i) {
          int row = mask.bottom_up ? mask.height - 1 - j : j;
          BYTE bit = (mask.bits[static_cast<size_t>(row) * mask.stride + (i >> 3)] >> (7 - (i & 7))) & 1;
          if (bit) alpha[static_cast<size_t>(j) * iw + i] = 0;
        }
  }
  // Zero or negative sizes mean the icon's own size.
  if (width <= 0) width = iw;
  if (height <= 0) height = ih;
  Painter p = PainterFor(dc);
  if (!p.Valid()) return true;
  POINT d = ToDevice(dc, POINT{x, y});
  RECT s = ToSurface(dc, RECT{d.x, d.y, d.x + width, d.y + height});
  p.ForEach(s, [&](LONG px, LONG py, std::uint32_t& out) {
    // Nearest-neighbour scaling: with iw = 32 and width = 64, the surface column 10 past s.left
    // reads icon column 5.
    int i = static_cast<int>((px - s.left) * iw / width), j = static_cast<int>((py - s.top) * ih / height);
    size_t k = static_cast<size_t>(j) * iw + i;
    std::uint32_t a = alpha[k], c = img[k];
    if (a == 0) return;
    // An opaque pixel is copied with its top byte cleared, so kClear's marker never reaches the
    // surface.
    if (a == 255) {
      out = c & 0xFFFFFF;
      return;
    }
    auto mix = [a](std::uint32_t fg, std::uint32_t bg, int shift) {
      std::uint32_t f = (fg >> shift) & 0xFF, b = (bg >> shift) & 0xFF;
      // Truncating blend, without the rounding used for tray icons in screenshots.
      return ((f * a + b * (255 - a)) / 255) << shift;
    };
    out = mix(c, out, 16) | mix(c, out, 8) | mix(c, out, 0);
  });
  MarkDirty(dc, p.Clipped(s));
  return true;
}

}  // namespace ui::gdi

using namespace ui::gdi;

// A brush with no pixel still returns 1 for handle values up to 31 or for a known object; it
// returns 0 only for an unknown handle above 31.
int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !rect) return 0;
  auto pixel = BrushPixel(brush);
  if (!pixel) return reinterpret_cast<ULONG_PTR>(brush) > 31 && !FindObject(brush) ? 0 : 1;
  FillDevice(dc, ToDeviceRect(dc, Normalised(*rect)), *pixel);
  return 1;
}

// Draws four one-pixel strips just inside the normalised rectangle. An empty rectangle draws
// nothing and still succeeds.
int WINAPI FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !rect) return 0;
  auto pixel = BrushPixel(brush);
  if (!pixel) return 0;
  RECT r = ToDeviceRect(dc, Normalised(*rect));
  if (Empty(r)) return 1;
  FillDevice(dc, RECT{r.left, r.top, r.right, r.top + 1}, *pixel);
  FillDevice(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, *pixel);
  FillDevice(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, *pixel);
  FillDevice(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, *pixel);
  return 1;
}

namespace {
// Changes the pixels of `rect` where they are (GdiLock held): `change(painter, surface_rect)`
// tells whether it changed any. FALSE without such a DC or rectangle; TRUE otherwise, also
// where the DC draws nowhere.
template <class Change>
BOOL ChangeInPlace(HDC hdc, const RECT* rect, Change change) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !rect) return FALSE;
  Painter p = PainterFor(dc);
  if (!p.Valid()) return TRUE;
  RECT s = ToSurface(dc, ToDeviceRect(dc, Normalised(*rect)));
  // The dirty region is marked only when `change` reports a change.
  if (change(p, s)) MarkDirty(dc, p.Clipped(s));
  return TRUE;
}
}  // namespace

BOOL WINAPI InvertRect(HDC hdc, const RECT* rect) {
  return ChangeInPlace(hdc, rect, [](Painter& p, const RECT& s) {
    p.ForEach(s, [](LONG, LONG, std::uint32_t& px) { px = ~px & 0xFFFFFF; });
    return true;
  });
}

BOOL WINAPI DrawFocusRect(HDC hdc, const RECT* rect) {
  return ChangeInPlace(hdc, rect, [](Painter& p, const RECT& s) {
    // An empty rectangle changes nothing, so nothing is marked dirty.
    if (Empty(s)) return false;
    // A dotted frame drawn by inverting every other pixel.
    auto dot = [&](LONG x, LONG y) {
      // Parity is taken on surface coordinates, so the dots line up across the surface rather than
      // with the rectangle. The pixel is written directly, so the clip is checked here.
      if (((x + y) & 1) == 0 && p.Visible(static_cast<int>(x), static_cast<int>(y)))
        p.surface()->Row(y)[x] = ~p.surface()->Row(y)[x] & 0xFFFFFF;
    };
    for (LONG x = s.left; x < s.right; ++x) {
      dot(x, s.top);
      // A one-pixel-high rectangle has a single row; inverting it twice would undo the dots.
      if (s.bottom - 1 != s.top) dot(x, s.bottom - 1);
    }
    // Starts and ends one row in, because the corners were already done by the top and bottom
    // loops.
    for (LONG y = s.top + 1; y < s.bottom - 1; ++y) {
      dot(s.left, y);
      if (s.right - 1 != s.left) dot(s.right - 1, y);
    }
    return true;
  });
}

// Each ring draws one-pixel lines on the sides chosen in `flags`, then shrinks the rectangle on
// those sides, so the inner ring lands inside the outer. Bottom and right lines are drawn after
// top and left, so they take the shared corners. For example, raised outer and inner on all sides
// of {0, 0, 10, 10} leaves {2, 2, 8, 8}.
BOOL WINAPI DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !rect) return FALSE;
  RECT r = ToDeviceRect(dc, Normalised(*rect));
  auto sys = [](int i) { return ToPixel(GetSysColor(i)); };
  // Outer ring, then inner ring: (top-left colour, bottom-right colour).
  struct Ring {
    UINT raised, sunken;
    std::uint32_t raised_tl, raised_br, sunken_tl, sunken_br;
  };
  const Ring rings[2] = {
      {BDR_RAISEDOUTER, BDR_SUNKENOUTER, sys(COLOR_3DLIGHT), sys(COLOR_3DDKSHADOW), sys(COLOR_3DSHADOW),
       sys(COLOR_3DHIGHLIGHT)},
      {BDR_RAISEDINNER, BDR_SUNKENINNER, sys(COLOR_3DHIGHLIGHT), sys(COLOR_3DSHADOW), sys(COLOR_3DDKSHADOW),
       sys(COLOR_3DLIGHT)},
  };
  for (const Ring& ring : rings) {
    // A ring with neither bit set is skipped. When both are set, raised wins.
    if (!(edge & (ring.raised | ring.sunken)) || Empty(r)) continue;
    std::uint32_t tl = (edge & ring.raised) ? ring.raised_tl : ring.sunken_tl;
    std::uint32_t br = (edge & ring.raised) ? ring.raised_br : ring.sunken_br;
    if (flags & BF_TOP) FillDevice(dc, RECT{r.left, r.top, r.right, r.top + 1}, tl);
    if (flags & BF_LEFT) FillDevice(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, tl);
    if (flags & BF_BOTTOM) FillDevice(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
    if (flags & BF_RIGHT) FillDevice(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  }
  // Writes the shrunk rectangle back in logical terms by subtracting where logical (0, 0) falls in
  // device space.
  if (flags & BF_ADJUST) {
    POINT d = ToDevice(dc, POINT{0, 0});
    *rect = RECT{r.left - d.x, r.top - d.y, r.right - d.x, r.bottom - d.y};
  }
  return TRUE;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return FALSE;
  // Only the logical position is stored; LineTo maps it to the device when drawing.
  if (old) *old = dc->state.pos;
  dc->state.pos = POINT{x, y};
  return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return FALSE;
  auto pen = FindAs<PenObject>(dc->state.pen, Kind::Pen);
  // The current position moves to the end point even when the pen draws nothing or the DC has no
  // painter.
  POINT a = ToDevice(dc, dc->state.pos), b = ToDevice(dc, POINT{x, y});
  dc->state.pos = POINT{x, y};
  if (!pen || pen->style == PS_NULL) return TRUE;
  Painter p = PainterFor(dc);
  if (!p.Valid()) return TRUE;
  std::uint32_t c = ToPixel(Resolve(pen->colour));
  // Bresenham; the end point is not drawn.
  int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y), sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int err = dx + dy, px = a.x, py = a.y, n = 0;
  RECT touched{0, 0, 0, 0};
  while (px != b.x || py != b.y) {
    // PS_DOT alternates on and off at each step along the line, starting with on.
    bool on = pen->style != PS_DOT || (n++ & 1) == 0;
    if (on)
      for (int w = 0; w < pen->width; ++w) {
        // Thickness runs across the main axis and on one side only. A mostly horizontal line of
        // width 3 sets rows py, py + 1 and py + 2.
        int ox = dx >= -dy ? 0 : w, oy = dx >= -dy ? w : 0;
        // The DC origin turns device points into surface points; Set clips each one.
        int qx = px + ox + dc->origin.x, qy = py + oy + dc->origin.y;
        p.Set(qx, qy, c);
        touched = Union(touched, RECT{qx, qy, qx + 1, qy + 1});
      }
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, px += sx;
    if (e2 <= dx) err += dx, py += sy;
  }
  MarkDirty(dc, p.Clipped(touched));
  return TRUE;
}

// Fills the whole rectangle with the brush first, then draws a one-pixel outline in the pen colour
// over its edge pixels, whatever the pen's width.
BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return FALSE;
  RECT r = ToDeviceRect(dc, Normalised(RECT{left, top, right, bottom}));
  if (auto fill = BrushPixel(dc->state.brush)) FillDevice(dc, r, *fill);
  auto pen = FindAs<PenObject>(dc->state.pen, Kind::Pen);
  if (pen && pen->style != PS_NULL && !Empty(r)) {
    std::uint32_t c = ToPixel(Resolve(pen->colour));
    FillDevice(dc, RECT{r.left, r.top, r.right, r.top + 1}, c);
    FillDevice(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, c);
    FillDevice(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, c);
    FillDevice(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, c);
  }
  return TRUE;
}

BOOL WINAPI DrawIcon(HDC hdc, int x, int y, HICON icon) {
  return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}

// Step, background brush and flags are accepted and ignored. A zero size means the icon's own
// size.
BOOL WINAPI DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !icon) return FALSE;
  return PaintIcon(dc, x, y, icon, width, height) ? TRUE : FALSE;
}
