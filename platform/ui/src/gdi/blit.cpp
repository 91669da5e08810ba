// Bit transfers: device-independent bitmaps in (1, 4, 8, 16, 24, 32 bits, colour masks at 16
// and 32; bottom-up or top-down; rows padded to 4 bytes), bitmap resources, BitBlt/StretchBlt
// with raster operations, and single pixels.
#include <cstring>
#include <limits>

#include "gdi_internal.h"
#include "ui/resource.h"

namespace ui::gdi {

namespace {

// A colour mask is one run of set bits, within the pixel; the three do not overlap.
bool MasksUsable(const std::uint32_t masks[3], int bpp) {
  const std::uint64_t limit = (std::uint64_t{1} << bpp) - 1;
  std::uint32_t seen = 0;
  for (int i = 0; i < 3; ++i) {
    std::uint32_t m = masks[i];
    if (m == 0 || m > limit || (m & seen) != 0) return false;
    std::uint32_t low = m >> __builtin_ctz(m);
    if ((low & (low + 1)) != 0) return false;  // not one run
    seen |= m;
  }
  return true;
}

// The channel of pixel value `v` under `mask`, scaled to 8 bits (short channels repeat their
// high bits into the low ones, so full scale stays full scale).
std::uint32_t Channel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctz(mask);
  int width = __builtin_popcount(mask);
  std::uint32_t c = (v & mask) >> shift;
  if (width >= 8) return c >> (width - 8);
  std::uint32_t out = 0;
  for (int filled = 0; filled < 8; filled += width) out = (out << width) | c;
  return (out >> ((8 + width - 1) / width * width - 8)) & 0xFF;
}

}  // namespace

// Reads the header and colour table at `info` (`avail` bytes known to be there, or SIZE_MAX
// when the caller vouches for them). `pal` supplies DIB_PAL_COLORS indices. False when the
// header is not one we can draw.
bool ParseDib(const void* info_bytes, size_t avail, UINT usage, const PaletteObject* pal, Dib* out,
              size_t* header_and_table) {
  const auto* p = static_cast<const BYTE*>(info_bytes);
  if (!p || avail < 12) return false;
  DWORD size;
  std::memcpy(&size, p, 4);
  long width, height;
  int bpp;
  DWORD compression = BI_RGB, used = 0;
  size_t entry = 4;
  if (size == 12) {
    WORD w, h, bits;
    std::memcpy(&w, p + 4, 2);
    std::memcpy(&h, p + 6, 2);
    std::memcpy(&bits, p + 10, 2);
    width = w;
    height = h;
    bpp = bits;
    entry = 3;
  } else if (size >= 40 && avail >= 40) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof h);
    width = h.biWidth;
    height = h.biHeight;
    bpp = h.biBitCount;
    compression = h.biCompression;
    used = h.biClrUsed;
  } else {
    return false;
  }
  // Masks follow a 40-byte header, or stand inside the later headers of 52 bytes and more (not
  // the 64-byte OS/2 one, where this compression value means something else).
  const bool bitfields = compression == BI_BITFIELDS && (bpp == 16 || bpp == 32) &&
                         (size == 40 || (size >= 52 && size != 64));
  if (compression != BI_RGB && !bitfields) return false;
  if (width <= 0 || height == 0 || width > kMaxSide || height > kMaxSide || height < -kMaxSide) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  size_t masks_after = 0;
  if (bitfields) {
    if (size == 40) masks_after = 12;
    if (avail < 40 + 12) return false;
    std::memcpy(out->masks, p + 40, sizeof out->masks);
    if (!MasksUsable(out->masks, bpp)) return false;
  } else if (bpp == 16) {
    out->masks[0] = 0x7C00, out->masks[1] = 0x03E0, out->masks[2] = 0x001F;
  } else if (bpp == 32) {
    out->masks[0] = 0xFF0000, out->masks[1] = 0x00FF00, out->masks[2] = 0x0000FF;
  }
  out->width = static_cast<int>(width);
  out->bottom_up = height > 0;
  out->height = static_cast<int>(height > 0 ? height : -height);
  out->bpp = bpp;
  out->stride = ((static_cast<size_t>(width) * static_cast<size_t>(bpp) + 31) / 32) * 4;
  size_t ncolours = 0;
  if (bpp <= 8) {
    ncolours = used ? used : (size_t{1} << bpp);
    if (ncolours > (size_t{1} << bpp)) return false;
  }
  size_t table = static_cast<size_t>(size) + masks_after + ncolours * (usage == DIB_PAL_COLORS ? 2 : entry);
  if (bpp > 8 && used) table += used * 4;  // an optimisation table, not used for drawing
  if (table > avail) return false;
  out->colours.assign(size_t{1} << (bpp <= 8 ? bpp : 0), 0);
  for (size_t i = 0; i < ncolours && bpp <= 8; ++i) {
    const BYTE* e = p + size + i * (usage == DIB_PAL_COLORS ? 2 : entry);
    if (usage == DIB_PAL_COLORS) {
      WORD index;
      std::memcpy(&index, e, 2);
      if (pal && index < pal->entries.size()) {
        const PALETTEENTRY& pe = pal->entries[index];
        out->colours[i] = (static_cast<std::uint32_t>(pe.peRed) << 16) | (pe.peGreen << 8) | pe.peBlue;
      }
    } else {
      out->colours[i] = (static_cast<std::uint32_t>(e[2]) << 16) | (static_cast<std::uint32_t>(e[1]) << 8) | e[0];
    }
  }
  *header_and_table = table;
  return true;
}

// The pixel at column x of row y counted from the top.
bool ParsePacked(const BYTE* data, size_t size, Dib* out) {
  size_t table = 0;
  if (!ParseDib(data, size, DIB_RGB_COLORS, nullptr, out, &table)) return false;
  if (out->stride * static_cast<size_t>(out->height) > size - table) return false;
  out->bits = data + table;
  return true;
}

std::uint32_t DibPixel(const Dib& d, int x, int y) {
  int row = d.bottom_up ? d.height - 1 - y : y;
  const BYTE* r = d.bits + static_cast<size_t>(row) * d.stride;
  switch (d.bpp) {
    case 1: return d.colours[(r[x >> 3] >> (7 - (x & 7))) & 1];
    case 4: return d.colours[(r[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
    case 8: return d.colours[r[x]];
    case 16: {
      std::uint32_t v = static_cast<std::uint32_t>(r[2 * x] | (r[2 * x + 1] << 8));
      return (Channel(v, d.masks[0]) << 16) | (Channel(v, d.masks[1]) << 8) | Channel(v, d.masks[2]);
    }
    case 24: return (static_cast<std::uint32_t>(r[3 * x + 2]) << 16) | (r[3 * x + 1] << 8) | r[3 * x];
    case 32: {
      std::uint32_t v;
      std::memcpy(&v, r + 4 * static_cast<size_t>(x), sizeof v);
      return (Channel(v, d.masks[0]) << 16) | (Channel(v, d.masks[1]) << 8) | Channel(v, d.masks[2]);
    }
    default: return 0;
  }
}

namespace {

// What a source gives for a pixel outside its image: nothing is drawn there.
constexpr std::uint32_t kNoPixel = 0xFF000000;

// Where the source pixels of destination pixel `i` (of `dn`) lie in a source run of `sn`:
// [lo, hi), never empty.
inline void SourceSpan(int i, int dn, int sn, int* lo, int* hi) {
  long long a = static_cast<long long>(i) * sn / dn;
  long long b = static_cast<long long>(i + 1) * sn / dn;
  if (b <= a) b = a + 1;
  *lo = static_cast<int>(a);
  *hi = static_cast<int>(b);
}

// One stretched transfer from a pixel source of `sw` x `sh` (already cut out of its image,
// `get(x, y)` in that cut-out) into device rectangle (dx, dy, dw, dh) of `dc`, with mirroring.
template <class Get>
void Stretch(DC* dc, int dx, int dy, int dw, int dh, int sw, int sh, bool flip_x, bool flip_y, DWORD rop,
             Get&& get) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  Painter painter = PainterFor(dc);
  if (!painter.Valid()) return;
  int mode = dc->state.stretch;
  std::uint32_t pat = BrushPixel(dc->state.brush).value_or(0xFFFFFF);
  RECT dest = ToSurface(dc, RECT{dx, dy, dx + dw, dy + dh});
  bool shrinking = sw > dw || sh > dh;
  painter.ForEach(dest, [&](LONG px, LONG py, std::uint32_t& out) {
    int i = static_cast<int>(px - dest.left), j = static_cast<int>(py - dest.top);
    if (flip_x) i = dw - 1 - i;
    if (flip_y) j = dh - 1 - j;
    std::uint32_t src;
    if (!shrinking || mode == COLORONCOLOR) {
      int sx = static_cast<int>((2LL * i + 1) * sw / (2LL * dw));
      int sy = static_cast<int>((2LL * j + 1) * sh / (2LL * dh));
      src = get(sx, sy);
      if (src == kNoPixel) return;
    } else {
      int x0, x1, y0, y1;
      SourceSpan(i, dw, sw, &x0, &x1);
      SourceSpan(j, dh, sh, &y0, &y1);
      if (mode == HALFTONE) {
        std::uint64_t r = 0, g = 0, b = 0, n = 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x, ++n) {
            std::uint32_t v = get(x, y);
            if (v == kNoPixel) return;
            r += (v >> 16) & 0xFF;
            g += (v >> 8) & 0xFF;
            b += v & 0xFF;
          }
        src = static_cast<std::uint32_t>(((r / n) << 16) | ((g / n) << 8) | (b / n));
      } else {
        // BLACKONWHITE keeps dark pixels (AND of the dropped ones), WHITEONBLACK light ones (OR).
        src = mode == WHITEONBLACK ? 0 : 0xFFFFFF;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            std::uint32_t v = get(x, y);
            if (v == kNoPixel) return;
            src = mode == WHITEONBLACK ? (src | v) : (src & v);
          }
      }
    }
    out = ApplyRop(rop, out, src, pat);
  });
  MarkDirty(dc, painter.Clipped(dest));
}

// Normalises a signed extent: a negative one mirrors.
void Normalise(int* origin, int* extent, bool* flip) {
  if (*extent < 0) {
    *origin += *extent;
    *extent = -*extent;
    *flip = !*flip;
  }
}

// Draws DIB pixels: source rectangle (sx, sy, sw, sh) in DIB coordinates (sy from the bottom
// for bottom-up DIBs) into logical rectangle (x, y, w, h).
int DrawDib(DC* dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const Dib& dib, DWORD rop) {
  bool fx = false, fy = false;
  Normalise(&x, &w, &fx);
  Normalise(&y, &h, &fy);
  Normalise(&sx, &sw, &fx);
  Normalise(&sy, &sh, &fy);
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return 0;
  // Source top row counted from the top of the image.
  long long top = dib.bottom_up ? static_cast<long long>(dib.height) - sy - sh : sy;
  POINT d = ToDevice(dc, POINT{x, y});
  auto get = [&](int cx, int cy) -> std::uint32_t {
    long long ix = static_cast<long long>(sx) + cx, iy = top + cy;
    if (ix < 0 || iy < 0 || ix >= dib.width || iy >= dib.height) return kNoPixel;
    return DibPixel(dib, static_cast<int>(ix), static_cast<int>(iy));
  };
  Stretch(dc, d.x, d.y, w, h, sw, sh, fx, fy, rop, get);
  return sh;
}

const PaletteObject* DcPalette(DC* dc) {
  auto p = FindAs<PaletteObject>(dc->state.palette, Kind::Palette);
  return p.get();
}

// Converts a packed DIB into a new device bitmap.
HBITMAP BitmapFromPacked(const BYTE* data, size_t size) {
  Dib dib;
  if (!ParsePacked(data, size, &dib)) return nullptr;
  HBITMAP h = nullptr;
  BitmapObject* b = NewBitmap(dib.width, dib.height, &h);
  if (!b) return nullptr;
  for (int y = 0; y < dib.height; ++y) {
    std::uint32_t* row = b->surface.Row(y);
    for (int x = 0; x < dib.width; ++x) row[x] = DibPixel(dib, x, y);
  }
  return h;
}

// A copy of `src`'s pixels (device rectangle sx, sy, sw, sh of DC `src`); pixels outside its
// surface are not drawn.
std::vector<std::uint32_t> Grab(DC* src, int sx, int sy, int sw, int sh) {
  std::vector<std::uint32_t> out(static_cast<size_t>(sw) * static_cast<size_t>(sh), kNoPixel);
  Surface* s = Target(src);
  if (!s) return out;
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      int ax = sx + x + src->origin.x, ay = sy + y + src->origin.y;
      if (s->Contains(ax, ay)) out[static_cast<size_t>(y) * sw + x] = s->Row(ay)[ax];
    }
  return out;
}

}  // namespace
}  // namespace ui::gdi

using namespace ui::gdi;

int WINAPI StretchDIBits(HDC hdc, int x, int y, int width, int height, int src_x, int src_y, int src_width,
                         int src_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !info || (!bits && RopUsesSource(rop)) || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Dib dib;
  size_t table = 0;
  if (!ParseDib(info, std::numeric_limits<size_t>::max(), usage, DcPalette(dc), &dib, &table)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  dib.bits = static_cast<const BYTE*>(bits);
  return DrawDib(dc, x, y, width, height, src_x, src_y, src_width, src_height, dib, rop);
}

HBITMAP WINAPI LoadBitmapA(HINSTANCE, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::vector<BYTE>* packed = ui::res::FindBitmap(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
  if (!packed) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  Hold hold(GdiLock());
  HBITMAP h = BitmapFromPacked(packed->data(), packed->size());
  if (!h) SetLastError(13);  // ERROR_INVALID_DATA
  return h;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height) {
  Hold hold(GdiLock());
  if (!FindDC(hdc) || width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP h = nullptr;
  if (!NewBitmap(std::max(width, 1), std::max(height, 1), &h)) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

BOOL WINAPI StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y, int src_width,
                       int src_height, DWORD rop) {
  Hold hold(GdiLock());
  DC* d = FindDC(dest);
  if (!d) return FALSE;
  bool fx = false, fy = false;
  Normalise(&x, &width, &fx);
  Normalise(&y, &height, &fy);
  POINT dp = ToDevice(d, POINT{x, y});
  if (!RopUsesSource(rop)) {
    Stretch(d, dp.x, dp.y, width, height, 1, 1, false, false, rop, [](int, int) { return 0u; });
    return TRUE;
  }
  DC* s = FindDC(src);
  if (!s) return FALSE;
  Normalise(&src_x, &src_width, &fx);
  Normalise(&src_y, &src_height, &fy);
  if (src_width > kMaxSide || src_height > kMaxSide) return FALSE;
  POINT sp = ToDevice(s, POINT{src_x, src_y});
  // The source is copied first, so a transfer within one surface reads what was there before.
  std::vector<std::uint32_t> pixels = Grab(s, sp.x, sp.y, src_width, src_height);
  Stretch(d, dp.x, dp.y, width, height, src_width, src_height, fx, fy, rop,
          [&](int cx, int cy) { return pixels[static_cast<size_t>(cy) * src_width + cx]; });
  return TRUE;
}

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop) {
  if (width < 0 || height < 0) return FALSE;
  return StretchBlt(dest, x, y, width, height, src, src_x, src_y, width, height, rop);
}

BOOL WINAPI PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (RopUsesSource(rop)) return FALSE;
  return StretchBlt(dc, x, y, width, height, nullptr, 0, 0, 0, 0, rop);
}

int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  return SwapDcState(hdc, &DcState::stretch, mode, 0, mode >= BLACKONWHITE && mode <= HALFTONE);
}

int WINAPI GetStretchBltMode(HDC hdc) { return DcStateOf(hdc, &DcState::stretch, 0); }

namespace {
// `use(dc, painter, sx, sy)` on the surface pixel at logical (x, y) of `hdc` (GdiLock held);
// CLR_INVALID without such a DC or where the pixel lies outside the surface or the clip.
template <class Use>
COLORREF AtPixel(HDC hdc, int x, int y, Use use) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  Painter p = PainterFor(dc);
  POINT d = ToDevice(dc, POINT{x, y});
  int sx = d.x + dc->origin.x, sy = d.y + dc->origin.y;
  if (!p.Valid() || !p.Visible(sx, sy)) return CLR_INVALID;
  return use(dc, p, sx, sy);
}
}  // namespace

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  return AtPixel(hdc, x, y, [](DC*, Painter& p, int sx, int sy) { return ToColorRef(p.surface()->Row(sy)[sx]); });
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  return AtPixel(hdc, x, y, [colour](DC* dc, Painter& p, int sx, int sy) {
    p.Set(sx, sy, ToPixel(Resolve(colour)));
    MarkDirty(dc, RECT{sx, sy, sx + 1, sy + 1});
    return Resolve(colour);
  });
}
