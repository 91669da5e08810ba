// GDI objects: the handle table, stock objects, brushes, pens, palettes, bitmaps, fonts as
// data, and the object functions (SelectObject, DeleteObject, GetObjectA).
#include <cstring>

#include "gdi_internal.h"

namespace ui::gdi {

// Recursive, so API functions that call one another while holding it (GetWindowDC calling GetDC)
// do not deadlock. The mutex is never deleted, so it stays usable during static destruction.
std::recursive_mutex& GdiLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

namespace {

// Objects are shared_ptrs, so a caller of FindObject keeps an object alive even after DeleteObject
// erases its entry. `stock` is indexed by stock-object index, and `sys_brushes` caches one brush
// per system colour index below 31.
struct Table {
  std::map<HGDIOBJ, std::shared_ptr<Object>> objects;
  ULONG_PTR next = 0x70000;
  HGDIOBJ stock[18] = {};
  HBITMAP stock_bitmap = nullptr;
  HBRUSH sys_brushes[31] = {};
};

Table& T() {
  static auto* t = new Table;
  return *t;
}

HGDIOBJ StockBrush(COLORREF c, bool hollow = false) {
  auto b = std::make_shared<BrushObject>();
  b->colour = c;
  b->hollow = hollow;
  // Stock objects are ignored by DeleteObject and never record a holder DC.
  b->stock = true;
  return AddObject(b);
}

HGDIOBJ StockPen(COLORREF c, int style) {
  auto p = std::make_shared<PenObject>();
  p->colour = c;
  p->style = style;
  p->stock = true;
  return AddObject(p);
}

HGDIOBJ StockFont(const char* face, LONG height, LONG weight, BYTE pitch) {
  auto f = std::make_shared<FontObject>();
  f->lf.lfHeight = height;
  f->lf.lfWeight = weight;
  f->lf.lfCharSet = ANSI_CHARSET;
  f->lf.lfPitchAndFamily = pitch;
  // The zero-initialised LOGFONTA and the copy limit of LF_FACESIZE-1 keep the name terminated.
  std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
  f->stock = true;
  return AddObject(f);
}

void MakeStock() {
  Table& t = T();
  // stock_bitmap is assigned last and acts as the done flag, so later calls return at once. Stock
  // slots never filled here stay null, and Stock returns null for them.
  if (t.stock_bitmap) return;
  t.stock[WHITE_BRUSH] = StockBrush(RGB(255, 255, 255));
  t.stock[LTGRAY_BRUSH] = StockBrush(RGB(192, 192, 192));
  t.stock[GRAY_BRUSH] = StockBrush(RGB(128, 128, 128));
  t.stock[DKGRAY_BRUSH] = StockBrush(RGB(64, 64, 64));
  t.stock[BLACK_BRUSH] = StockBrush(RGB(0, 0, 0));
  t.stock[NULL_BRUSH] = StockBrush(0, true);
  t.stock[WHITE_PEN] = StockPen(RGB(255, 255, 255), PS_SOLID);
  t.stock[BLACK_PEN] = StockPen(RGB(0, 0, 0), PS_SOLID);
  t.stock[NULL_PEN] = StockPen(0, PS_NULL);
  t.stock[OEM_FIXED_FONT] = StockFont("Terminal", 12, FW_NORMAL, FIXED_PITCH | FF_MODERN);
  t.stock[ANSI_FIXED_FONT] = StockFont("Courier", 13, FW_NORMAL, FIXED_PITCH | FF_MODERN);
  t.stock[ANSI_VAR_FONT] = StockFont("MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH | FF_SWISS);
  t.stock[SYSTEM_FONT] = StockFont("System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS);
  t.stock[DEVICE_DEFAULT_FONT] = StockFont("System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS);
  t.stock[SYSTEM_FIXED_FONT] = StockFont("Fixedsys", 15, FW_NORMAL, FIXED_PITCH | FF_MODERN);
  t.stock[DEFAULT_GUI_FONT] = StockFont("MS Sans Serif", -11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS);
  auto pal = std::make_shared<PaletteObject>();
  static const BYTE kVga[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                   {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                   {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                   {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  // Twenty fixed entries, each with flags 0.
  for (const auto& c : kVga) pal->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
  pal->stock = true;
  t.stock[DEFAULT_PALETTE] = AddObject(pal);
  auto bmp = std::make_shared<BitmapObject>();
  // The 1x1 bitmap every new memory DC starts with, filled with 0xFFFFFF.
  bmp->surface.Resize(1, 1, 0xFFFFFF);
  bmp->stock = true;
  t.stock_bitmap = static_cast<HBITMAP>(AddObject(bmp));
}

}  // namespace

COLORREF Resolve(COLORREF c) {
  // Values with 0x01 in the high byte (PALETTEINDEX) draw as 0. Any other high byte is dropped and
  // the low 24 bits are kept, so 0x020000FF draws as 0x0000FF.
  if ((c & 0xFF000000) == 0x01000000) return 0;  // a palette index: surfaces have no palette
  return c & 0x00FFFFFF;
}

HGDIOBJ AddObject(std::shared_ptr<Object> object) {
  Table& t = T();
  auto h = reinterpret_cast<HGDIOBJ>(t.next += 4);
  t.objects[h] = std::move(object);
  return h;
}

std::shared_ptr<Object> FindObject(HGDIOBJ handle) {
  auto& objects = T().objects;
  auto it = objects.find(handle);
  return it == objects.end() ? nullptr : it->second;
}

HGDIOBJ Stock(int index) {
  MakeStock();
  // Indices outside the 18 slots give null.
  if (index < 0 || index >= 18) return nullptr;
  return T().stock[index];
}

HBITMAP StockBitmap() {
  MakeStock();
  return T().stock_bitmap;
}

BitmapObject* NewBitmap(int width, int height, HBITMAP* handle) {
  auto b = std::make_shared<BitmapObject>();
  // For a nonpositive size or a failed Resize, null is returned and *handle is left untouched. The
  // pixels of a new bitmap start at 0. The raw pointer stays valid while the table holds the
  // object.
  if (width <= 0 || height <= 0 || !b->surface.Resize(width, height, 0)) return nullptr;
  BitmapObject* raw = b.get();
  *handle = static_cast<HBITMAP>(AddObject(b));
  return raw;
}

std::optional<std::uint32_t> BrushPixel(HBRUSH brush) {
  auto v = reinterpret_cast<ULONG_PTR>(brush);
  // Handle values 1 to 31 are taken as COLOR_* + 1, so (HBRUSH)6 paints GetSysColor(5).
  if (v >= 1 && v <= 31) return ToPixel(GetSysColor(static_cast<int>(v - 1)));
  auto b = FindAs<BrushObject>(brush, Kind::Brush);
  if (!b || b->hollow) return std::nullopt;
  // System-colour brushes read the colour on every call, so they follow later changes. Plain
  // brushes resolve palette-relative forms through Resolve.
  if (b->sys_index >= 0) return ToPixel(GetSysColor(b->sys_index));
  return ToPixel(Resolve(b->colour));
}

}  // namespace ui::gdi

using namespace ui::gdi;

HGDIOBJ WINAPI GetStockObject(int index) {
  Hold hold(GdiLock());
  return Stock(index);
}

HBRUSH WINAPI GetSysColorBrush(int index) {
  Hold hold(GdiLock());
  // One brush per index is created on first request and reused after that. `colour` is a snapshot,
  // while `sys_index` makes painting and GetObjectA use the current colour.
  if (index < 0 || index >= 31) return nullptr;
  MakeStock();
  HBRUSH& slot = T().sys_brushes[index];
  if (!slot) {
    auto b = std::make_shared<BrushObject>();
    b->sys_index = index;
    b->colour = GetSysColor(index);
    b->stock = true;
    slot = static_cast<HBRUSH>(AddObject(b));
  }
  return slot;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF colour) {
  Hold hold(GdiLock());
  auto b = std::make_shared<BrushObject>();
  b->colour = colour;
  return static_cast<HBRUSH>(AddObject(b));
}

HPEN WINAPI CreatePen(int style, int width, COLORREF colour) {
  Hold hold(GdiLock());
  auto p = std::make_shared<PenObject>();
  p->style = style;
  // Widths below 1 are stored as 1.
  p->width = width < 1 ? 1 : width;
  p->colour = colour;
  return static_cast<HPEN>(AddObject(p));
}

HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette) {
  // Rejects a null pointer, a version other than 0x300, and entry counts outside 1 to 256.
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0 ||
      palette->palNumEntries > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Hold hold(GdiLock());
  auto p = std::make_shared<PaletteObject>();
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  return static_cast<HPALETTE>(AddObject(p));
}

UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* out) {
  Hold hold(GdiLock());
  auto p = FindAs<PaletteObject>(palette, Kind::Palette);
  if (!p) return 0;
  // A null `out` asks only for the total number of entries. Otherwise entries are copied from
  // `start` until `count` is reached or the palette ends; a start past the end copies none.
  if (out == nullptr) return static_cast<UINT>(p->entries.size());
  UINT n = 0;
  for (UINT i = start; i < p->entries.size() && n < count; ++i, ++n) out[n] = p->entries[i];
  return n;
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Hold hold(GdiLock());
  auto f = std::make_shared<FontObject>();
  f->lf = *font;
  // The copied face name is forced to end within LF_FACESIZE.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(AddObject(f));
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                         DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike_out);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  // A null face leaves an empty name.
  if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

int WINAPI GetObjectA(HGDIOBJ handle, int size, LPVOID out) {
  Hold hold(GdiLock());
  auto o = FindObject(handle);
  if (!o) return 0;
  // A null `out` returns the size needed. A buffer smaller than that gets nothing and the call
  // returns 0.
  auto give = [&](const void* data, int n) {
    if (out == nullptr) return n;
    if (size < n) return 0;
    std::memcpy(out, data, static_cast<size_t>(n));
    return n;
  };
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<BitmapObject*>(o.get());
      // The row stride is reported as width*4 bytes, which fits 32-bit pixels.
      BITMAP bm{0, b->surface.width, b->surface.height, b->surface.width * 4, 1, b->bits_pixel, nullptr};
      return give(&bm, sizeof bm);
    }
    case Kind::Brush: {
      auto* b = static_cast<BrushObject*>(o.get());
      LOGBRUSH lb{b->hollow ? static_cast<UINT>(BS_NULL) : static_cast<UINT>(BS_SOLID),
                  b->sys_index >= 0 ? GetSysColor(b->sys_index) : b->colour, 0};
      return give(&lb, sizeof lb);
    }
    case Kind::Font: return give(&static_cast<FontObject*>(o.get())->lf, sizeof(LOGFONTA));
    case Kind::Palette: {
      WORD n = static_cast<WORD>(static_cast<PaletteObject*>(o.get())->entries.size());
      return give(&n, sizeof n);
    }
    case Kind::Pen: {
      auto* p = static_cast<PenObject*>(o.get());
      struct {
        UINT style;
        POINT width;
        COLORREF colour;
      } lp{static_cast<UINT>(p->style), POINT{p->width, 0}, p->colour};
      return give(&lp, sizeof lp);
    }
  }
  return 0;
}

DWORD WINAPI GetObjectType(HGDIOBJ handle) {
  Hold hold(GdiLock());
  // DC handles are looked up before objects.
  if (DC* dc = FindDC(static_cast<HDC>(handle))) return dc->type == DC::Type::Memory ? OBJ_MEMDC : OBJ_DC;
  auto o = FindObject(handle);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Font: return OBJ_FONT;
    case Kind::Palette: return OBJ_PAL;
  }
  return 0;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ handle) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  auto o = FindObject(handle);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DcState& s = dc->state;
  switch (o->kind) {
    case Kind::Bitmap: {
      // Only memory DCs hold bitmaps; other DC types return null and keep their state.
      if (dc->type != DC::Type::Memory) return nullptr;  // only memory DCs hold bitmaps
      // A non-stock bitmap already held by another DC is refused. Stock bitmaps never record a
      // holder, so any number of DCs may hold them.
      if (o->selected_in && o->selected_in != hdc && !o->stock) return nullptr;
      HBITMAP old = s.bitmap;
      // The previous bitmap stops recording this DC as its holder, which lets it be deleted or
      // selected elsewhere.
      if (auto prev = FindObject(old); prev && !prev->stock) prev->selected_in = nullptr;
      s.bitmap = static_cast<HBITMAP>(handle);
      if (!o->stock) o->selected_in = hdc;
      return old;
    }
    case Kind::Brush: {
      // Brushes, pens and fonts are just swapped, with no holder record; the previous handle is
      // returned.
      HGDIOBJ old = s.brush;
      s.brush = static_cast<HBRUSH>(handle);
      return old;
    }
    case Kind::Pen: {
      HGDIOBJ old = s.pen;
      s.pen = static_cast<HPEN>(handle);
      return old;
    }
    case Kind::Font: {
      HGDIOBJ old = s.font;
      s.font = static_cast<HFONT>(handle);
      return old;
    }
    case Kind::Palette: return nullptr;  // SelectPalette selects palettes
  }
  return nullptr;
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP: return dc->state.bitmap;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_PEN: return dc->state.pen;
    case OBJ_FONT: return dc->state.font;
    case OBJ_PAL: return dc->state.palette;
    default: return nullptr;
  }
}

BOOL WINAPI DeleteObject(HGDIOBJ handle) {
  Hold hold(GdiLock());
  auto o = FindObject(handle);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;  // deleting a stock object does nothing
  // An object still selected into a DC stays: deleting it would leave the DC drawing into
  // freed memory.
  if (o->selected_in) return FALSE;
  // Only bitmaps record a holder, so a brush, pen or font is erased even while a DC still holds
  // its handle. Later FindObject calls on that handle return null.
  T().objects.erase(handle);
  return TRUE;
}

HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  // The flag argument is ignored; only the DC's palette handle changes.
  if (!dc || !FindAs<PaletteObject>(palette, Kind::Palette)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HPALETTE old = dc->state.palette;
  dc->state.palette = palette;
  return old;
}

UINT WINAPI RealizePalette(HDC hdc) {
  Hold hold(GdiLock());
  // Reports 0 palette entries mapped for a known DC, and GDI_ERROR otherwise.
  return FindDC(hdc) ? 0 : GDI_ERROR;
}
