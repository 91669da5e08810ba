// The drawing layer's state: GDI objects, device contexts and the pictures of top-level
// windows. Everything is guarded by GdiLock(); the window core's lock may be taken inside it
// (never the other way round), and no window procedure is ever called with it held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "surface.h"
#include "ui/gdi32.h"

namespace ui::gdi {

std::recursive_mutex& GdiLock();
using Hold = std::lock_guard<std::recursive_mutex>;

// Installs the drawing hooks into the window core and registers the system window classes;
// called on first use of windows or drawing.
void EnsureInstalled();

inline std::uint32_t ToPixel(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}
inline COLORREF ToColorRef(std::uint32_t p) {
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}
// A COLORREF as drawn: palette-relative forms take their RGB part; PALETTEINDEX is black.
COLORREF Resolve(COLORREF c);

enum class Kind { Bitmap, Brush, Pen, Font, Palette };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  HDC selected_in = nullptr;  // bitmaps: the one DC holding it
};

struct BitmapObject : Object {
  BitmapObject() : Object(Kind::Bitmap) {}
  Surface surface;
  WORD bits_pixel = 32;
};

struct BrushObject : Object {
  BrushObject() : Object(Kind::Brush) {}
  bool hollow = false;
  COLORREF colour = 0;
  int sys_index = -1;  // a system colour brush follows GetSysColor
};

struct PenObject : Object {
  PenObject() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};

struct FontObject : Object {
  FontObject() : Object(Kind::Font) {}
  LOGFONTA lf{};
};

struct PaletteObject : Object {
  PaletteObject() : Object(Kind::Palette) {}
  std::vector<PALETTEENTRY> entries;
};

// Object table (GdiLock held).
HGDIOBJ AddObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> FindAs(HGDIOBJ handle, Kind kind) {
  auto o = FindObject(handle);
  return o && o->kind == kind ? std::static_pointer_cast<T>(o) : nullptr;
}
HGDIOBJ Stock(int index);
HBITMAP StockBitmap();  // the 1x1 bitmap a new memory DC holds
BitmapObject* NewBitmap(int width, int height, HBITMAP* handle);  // null on a bad size

struct DcState {
  HBITMAP bitmap = nullptr;
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;
  HFONT font = nullptr;
  HPALETTE palette = nullptr;
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int stretch = BLACKONWHITE;
  int map_mode = MM_TEXT;
  POINT viewport{0, 0};
  POINT window{0, 0};
  POINT pos{0, 0};
  std::optional<std::vector<RECT>> user_clip;  // device coordinates; none: no clip of our own
};

struct DC {
  enum class Type { Memory, Window, Screen } type = Type::Memory;
  HWND hwnd = nullptr;
  HWND top = nullptr;            // the top-level window whose picture a window DC draws into
  POINT origin{0, 0};            // device (0, 0) in the target surface
  std::vector<RECT> visible;     // device coordinates: what the window shows of itself
  DcState state;
  std::vector<DcState> saved;
  RECT dirty{0, 0, 0, 0};        // surface coordinates drawn since the last present
};

// DC table (GdiLock held).
DC* FindDC(HDC handle);
HDC AddDC(std::unique_ptr<DC> dc);
void RemoveDC(HDC handle);

// A member of a DC's state, as its Set and Get functions answer (they take GdiLock): a set gives
// the old value, and `failed` without such a DC or, for a set, when the value is not `allowed`.
template <class T>
T SwapDcState(HDC hdc, T DcState::*member, std::type_identity_t<T> value, std::type_identity_t<T> failed,
              bool allowed = true) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !allowed) return failed;
  T old = dc->state.*member;
  dc->state.*member = value;
  return old;
}
template <class T>
T DcStateOf(HDC hdc, T DcState::*member, std::type_identity_t<T> failed) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  return dc ? dc->state.*member : failed;
}

// The surface a DC draws into (null when it draws nowhere) and its clip in surface coordinates.
Surface* Target(DC* dc);
std::vector<RECT> ClipRects(DC* dc);
Painter PainterFor(DC* dc);
// Logical to device, and device to surface.
POINT ToDevice(const DC* dc, POINT logical);
RECT ToDeviceRect(const DC* dc, const RECT& logical);
inline RECT ToSurface(const DC* dc, RECT device) {
  return RECT{device.left + dc->origin.x, device.top + dc->origin.y, device.right + dc->origin.x,
              device.bottom + dc->origin.y};
}
void MarkDirty(DC* dc, const RECT& surface_rect);

// The colour a brush paints with; nullopt for a hollow brush. Accepts COLOR_* + 1 values.
std::optional<std::uint32_t> BrushPixel(HBRUSH brush);

// Top-level window pictures.
Surface* WindowSurface(HWND top);  // GdiLock held; null when the window has none
void DropWindowSurface(HWND top);
// Presents what a DC drew to the back end (GdiLock held).
void Present(DC* dc);

// A DIB as described by its header, normalised from the 40-byte and the 12-byte layouts.
struct Dib {
  int width = 0;
  int height = 0;  // rows
  bool bottom_up = true;
  int bpp = 0;
  std::vector<std::uint32_t> colours;  // pixels for indexed DIBs
  size_t stride = 0;
  const BYTE* bits = nullptr;
  // 16 and 32 bits: where red, green and blue lie in a pixel (BI_BITFIELDS, else the
  // defaults 5-5-5 and 8-8-8).
  std::uint32_t masks[3] = {0, 0, 0};
};
// Reads the header and colour table (`avail` bytes known to be there, or SIZE_MAX when the
// caller vouches for them); `pal` supplies DIB_PAL_COLORS indices. False when the header is
// not one we can draw. `header_and_table` receives where the pixels of a packed DIB start.
bool ParseDib(const void* info, size_t avail, UINT usage, const PaletteObject* pal, Dib* out,
              size_t* header_and_table);
// The pixel at column x of row y counted from the top.
std::uint32_t DibPixel(const Dib& d, int x, int y);
// A packed DIB whose pixels lie within `size` bytes; false otherwise.
bool ParsePacked(const BYTE* data, size_t size, Dib* out);

// Icons: draws an icon at (x, y) in device coordinates; false when it is not an icon.
bool PaintIcon(DC* dc, int x, int y, HICON icon, int width, int height);
SIZE IconSize(HICON icon);

// Text (text.cpp; GdiLock held).
std::u32string Decode(const std::string& bytes);  // code-page bytes to characters
void DrawTextRun(DC* dc, int x, int y, const std::string& bytes);  // device coordinates, top-left
SIZE MeasureText(DC* dc, const std::string& bytes);
TEXTMETRICA Metrics(DC* dc);

}  // namespace ui::gdi
