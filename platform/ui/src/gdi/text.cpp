// Text: fonts through fontconfig and FreeType, code-page strings, DrawText and friends, font
// enumeration. Glyphs are rendered without smoothing, as the classic display fonts were.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SIZES_H
#include <iconv.h>

#include <cctype>
#include <cstring>
#include <set>

#include "gdi_internal.h"
#include "win32/nocase.h"

namespace ui::gdi {
namespace {

// ---- faces ----------------------------------------------------------------------------------

struct FaceFile {
  std::string path;
  int index = 0;
  // Orders by path, then by face index within that file, so that each face of a collection file
  // gets its own key in the face map.
  bool operator<(const FaceFile& o) const { return path != o.path ? path < o.path : index < o.index; }
};

// Process-wide font state: one FreeType library, the faces opened so far and the results of
// fontconfig queries, each kept for the life of the process.
struct Fonts {
  FT_Library library = nullptr;
  bool ready = false;
  std::map<FaceFile, FT_Face> faces;
  // A failed match is stored as an empty optional, so the same failing query is not sent to
  // fontconfig again.
  std::map<std::string, std::optional<FaceFile>> matches;  // pattern text -> file
};

// Initialises once, on first use. `ready` is set before the FreeType call, so a failed
// `FT_Init_FreeType` is not retried; `library` then stays null and `OpenFace` returns null for
// every file.
Fonts& F() {
  static auto* f = new Fonts;
  if (!f->ready) {
    f->ready = true;
    FcInit();
    if (FT_Init_FreeType(&f->library) != 0) f->library = nullptr;
  }
  return *f;
}

using win32::LowerCase;

// The classic faces our programs name, and the family that draws them.
const char* FamilyFor(const std::string& face) {
  static const std::pair<const char*, const char*> kAliases[] = {
      {"ms sans serif", "DejaVu Sans"},   {"ms shell dlg", "DejaVu Sans"},  {"ms shell dlg 2", "DejaVu Sans"},
      {"microsoft sans serif", "DejaVu Sans"}, {"system", "DejaVu Sans"}, {"arial", "DejaVu Sans"},
      {"tahoma", "DejaVu Sans"},          {"helv", "DejaVu Sans"},          {"ms serif", "DejaVu Serif"},
      {"times new roman", "DejaVu Serif"}, {"courier", "DejaVu Sans Mono"}, {"courier new", "DejaVu Sans Mono"},
      {"fixedsys", "DejaVu Sans Mono"},   {"terminal", "DejaVu Sans Mono"}, {"lucida console", "DejaVu Sans Mono"},
      {"", "DejaVu Sans"},
  };
  // Compares lower-cased, so "Arial" and "ARIAL" both map to the sans family. An empty name maps
  // to the sans family. An unknown name returns null, and the caller then asks fontconfig for that
  // name itself.
  std::string key = LowerCase(face);
  for (const auto& [alias, family] : kAliases)
    if (key == alias) return family;
  return nullptr;
}

std::optional<FaceFile> Match(const std::string& family, bool bold, bool italic, const char* lang) {
  // The cache key holds every input, e.g. "DejaVu Sans|bi|" for bold italic with no language, or
  // "|r|ja" for an unnamed regular face that covers Japanese.
  std::string key = family + (bold ? "|b" : "|r") + (italic ? "i" : "") + "|" + (lang ? lang : "");
  auto& cache = F().matches;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::optional<FaceFile> found;
  FcPattern* pat = FcPatternCreate();
  // With no family set, fontconfig chooses by weight, slant and language alone.
  if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (lang) {
    FcLangSet* ls = FcLangSetCreate();
    FcLangSetAdd(ls, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddLangSet(pat, FC_LANG, ls);
    FcLangSetDestroy(ls);
  }
  // Configuration substitution and then default substitution must run before `FcFontMatch`, so
  // that properties left unset get their configured and default values.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, pat, &result);
  if (m) {
    FcChar8* file = nullptr;
    int index = 0;
    // A match without a file name counts as not found. If `FC_INDEX` is absent, `index` stays 0,
    // the first face in the file.
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(m, FC_INDEX, 0, &index);
      found = FaceFile{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(m);
  }
  FcPatternDestroy(pat);
  cache[key] = found;
  return found;
}

// Each file opens at most once. A failed `FT_New_Face` is cached as a null face and is not
// retried, and nothing here closes the faces.
FT_Face OpenFace(const std::optional<FaceFile>& file) {
  if (!file || !F().library) return nullptr;
  auto& faces = F().faces;
  if (auto it = faces.find(*file); it != faces.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(F().library, file->path.c_str(), file->index, &face) != 0) face = nullptr;
  faces[*file] = face;
  return face;
}

// ---- realised fonts ---------------------------------------------------------------------------

struct Glyph {
  // `top` is how far the bitmap's top row lies above the baseline, so row `gy` is drawn at
  // `baseline - top + gy`.
  int left = 0, top = 0, width = 0, height = 0;  // bitmap placement relative to the pen, top up
  int advance = 0;
  // Holds one byte per pixel, row by row, with no padding.
  std::vector<BYTE> on;  // width * height, 1 where the pixel is set
};

// Several pixel sizes share one `FT_Face` through separate `FT_Size` objects. Because the face has
// only one active size, `size` must be activated before any metric or glyph call.
struct Sized {
  FT_Face face = nullptr;
  FT_Size size = nullptr;
};

struct RealFont {
  Sized primary, fallback;
  // All values are in pixels. `em` is the pixel size the faces were set to.
  int ascent = 0, descent = 0, em = 0, avg = 0, max_advance = 0;
  bool underline = false, strike = false;
  // Glyphs are cached per realised font and code point, including those that failed to load.
  std::map<char32_t, Glyph> glyphs;
};

// On any failure it returns an empty `Sized` whose face is null, which callers treat as "no face".
Sized SizeFace(FT_Face face, int em) {
  Sized s;
  if (!face) return s;
  if (FT_New_Size(face, &s.size) != 0) return Sized{};
  // `FT_Set_Pixel_Sizes` acts on the active size, so the new size is activated first.
  FT_Activate_Size(s.size);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0) {
    FT_Done_Size(s.size);
    return Sized{};
  }
  s.face = face;
  return s;
}

// Only height, weight, italic, underline, strike-out, width and the lower-cased face name form the
// key. Fonts that differ only in other fields, such as charset, share one realisation.
std::string FontKey(const LOGFONTA& lf) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%d|%d|%d|%d|%d|%d|", static_cast<int>(lf.lfHeight), static_cast<int>(lf.lfWeight),
                lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, static_cast<int>(lf.lfWidth));
  return buf + LowerCase(lf.lfFaceName);
}

// Realised fonts stay cached and are never evicted. Each one sits behind a `unique_ptr`, so
// references returned earlier stay valid as the map grows.
RealFont& Realise(const LOGFONTA& lf) {
  static auto* cache = new std::map<std::string, std::unique_ptr<RealFont>>;
  auto& slot = (*cache)[FontKey(lf)];
  if (slot) return *slot;
  slot = std::make_unique<RealFont>();
  RealFont& rf = *slot;
  std::string face = lf.lfFaceName;
  const char* alias = FamilyFor(face);
  // The "System" face is always bold, whatever `lfWeight` says.
  bool bold = lf.lfWeight >= FW_SEMIBOLD || (LowerCase(face) == "system");
  bool italic = lf.lfItalic != 0;
  FT_Face primary = OpenFace(Match(alias ? alias : face, bold, italic, nullptr));
  // The Japanese fallback is chosen by language coverage only, with no family and never italic.
  // Characters missing from the primary face are drawn from it.
  FT_Face japanese = OpenFace(Match("", bold, false, "ja"));
  // Zero height keeps the default of 12 px. A negative height is the em size itself. A positive
  // height is the cell height (ascender to descender) and is scaled to an em, rounded: 16 with
  // 2048 units per em and a span of 2384 gives (32768+1192)/2384 = 14.
  int em = 12;
  if (lf.lfHeight < 0) {
    em = -lf.lfHeight;
  } else if (lf.lfHeight > 0) {
    em = lf.lfHeight;
    if (primary && primary->ascender - primary->descender > 0)
      em = static_cast<int>((static_cast<long>(lf.lfHeight) * primary->units_per_EM + (primary->ascender - primary->descender) / 2) /
                            (primary->ascender - primary->descender));
  }
  // The clamp keeps an extreme height from asking FreeType for a size of 0 or a huge one.
  em = std::clamp(em, 1, 1000);
  rf.em = em;
  rf.primary = SizeFace(primary, em);
  rf.fallback = SizeFace(japanese, em);
  rf.underline = lf.lfUnderline != 0;
  rf.strike = lf.lfStrikeOut != 0;
  if (rf.primary.face) {
    FT_Activate_Size(rf.primary.size);
    const FT_Size_Metrics& m = rf.primary.size->metrics;
    // Size metrics are 26.6 fixed point. Adding 63 before the shift rounds up, so 960 (15.0 px)
    // gives 15 and 961 gives 16.
    rf.ascent = static_cast<int>((m.ascender + 63) >> 6);
    rf.descent = static_cast<int>((-m.descender + 63) >> 6);
    rf.max_advance = static_cast<int>((m.max_advance + 63) >> 6);
    // The average width is taken from the OS/2 table in font units and scaled to pixels with
    // rounding: 1038 at em 14 and 2048 units gives (14532+1024)/2048 = 7.
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(rf.primary.face, FT_SFNT_OS2));
    if (os2 && os2->xAvgCharWidth > 0)
      rf.avg = static_cast<int>((static_cast<long>(os2->xAvgCharWidth) * em + rf.primary.face->units_per_EM / 2) /
                                rf.primary.face->units_per_EM);
  } else {
    // No font files at all: boxes of a plausible size keep layouts working.
    rf.ascent = em * 4 / 5 + 1;
    rf.descent = em / 5 + 1;
    rf.max_advance = em;
  }
  // Used when there is no OS/2 value or no face: half the em, and at least 1.
  if (rf.avg <= 0) rf.avg = std::max(1, em / 2);
  return rf;
}

// The primary face is tried first. The fallback is used only when the primary lacks the character
// and the fallback has it; otherwise index 0, the missing-glyph shape, comes from the primary. A
// glyph that fails to load stays empty, with zero advance. With no face at all, the glyph has no
// pixels and advances by the average width.
const Glyph& GlyphOf(RealFont& rf, char32_t cp) {
  auto it = rf.glyphs.find(cp);
  if (it != rf.glyphs.end()) return it->second;
  Glyph g;
  Sized use = rf.primary;
  FT_UInt index = use.face ? FT_Get_Char_Index(use.face, cp) : 0;
  if (index == 0 && rf.fallback.face) {
    FT_UInt alt = FT_Get_Char_Index(rf.fallback.face, cp);
    if (alt != 0) use = rf.fallback, index = alt;
  }
  if (use.face) {
    // The face may be shared with other realised fonts, so this font's size is activated before
    // loading.
    FT_Activate_Size(use.size);
    // The glyph is rendered as a one-bit bitmap, which gives the unsmoothed look.
    if (FT_Load_Glyph(use.face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
      FT_GlyphSlot slot = use.face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(bm.width);
      g.height = static_cast<int>(bm.rows);
      // The advance is 26.6 fixed point, rounded to the nearest pixel by adding half (32).
      g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
      g.on.assign(static_cast<size_t>(g.width) * g.height, 0);
      for (int y = 0; y < g.height; ++y) {
        // `pitch` may be negative, so the row offset is computed in a signed type.
        const unsigned char* row = bm.buffer + static_cast<long>(y) * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
          // Mono bitmaps pack eight pixels per byte, most significant bit first, so pixel 10 is
          // bit 5 of byte 1. Any other pixel mode is thresholded at half intensity.
          bool set = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1)
                                                          : row[x] >= 128;
          g.on[static_cast<size_t>(y) * g.width + x] = set ? 1 : 0;
        }
      }
    }
  } else {
    g.advance = rf.avg;
  }
  // `std::map` nodes do not move, so the returned reference survives later insertions.
  return rf.glyphs.emplace(cp, std::move(g)).first->second;
}

// ---- code pages ----------------------------------------------------------------------------------

bool DecodeUtf8(const std::string& s, std::u32string* out) {
  // Returns true only if the whole string is well-formed UTF-8 and holds at least one multi-byte
  // sequence. Pure ASCII returns false, and so does bad input, which may leave a partial result in
  // `out` for the caller to clear.
  bool wide = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // `n` is the number of continuation bytes: 110xxxxx gives 1, 1110xxxx gives 2 and 11110xxx
    // gives 3. A stray continuation byte or a lead of 0xF8 or more gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The whole sequence must fit: its last byte, at `i + n`, must lie inside the string.
    if (n < 0 || i + static_cast<size_t>(n) >= s.size()) return false;
    // Keeps the lead byte's payload bits: mask 0x1F for two-byte sequences, 0x0F for three and
    // 0x07 for four.
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum for two bytes), values
    // past U+10FFFF and surrogates.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (n > 0) wide = true;
    out->push_back(cp);
    i += static_cast<size_t>(n) + 1;
  }
  return wide;
}

char32_t DecodeCp932Char(const char* p, size_t n) {
  // The converter is opened once and reused. If iconv does not know the CP932 name, the Shift_JIS
  // name is tried; if both fail, every character becomes '?'.
  static iconv_t cd = [] {
    iconv_t c = iconv_open("UTF-32LE", "CP932");
    if (c == reinterpret_cast<iconv_t>(-1)) c = iconv_open("UTF-32LE", "SHIFT_JIS");
    return c;
  }();
  if (cd == reinterpret_cast<iconv_t>(-1)) return U'?';
  // Resets the conversion state left over from the previous call.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2] = {p[0], n > 1 ? p[1] : '\0'};
  char outbuf[8] = {};
  char* ip = in;
  char* op = outbuf;
  size_t il = n, ol = sizeof outbuf;
  // A good conversion yields exactly one 4-byte code unit, leaving 4 of the 8 output bytes free.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 4) return U'?';
  char32_t cp;
  std::memcpy(&cp, outbuf, 4);
  return cp;
}

}  // namespace

// Code-page bytes to characters (see gdi32.h).
std::u32string Decode(const std::string& s) {
  // UTF-8 is preferred when it fits. Otherwise the bytes are read as CP932, which gives the same
  // result for ASCII.
  std::u32string out;
  if (DecodeUtf8(s, &out)) return out;
  out.clear();
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
    } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < s.size()) {
      out.push_back(DecodeCp932Char(s.data() + i, 2));
      i += 2;
    } else {
      // Single bytes 0xA1 to 0xDF are half-width katakana. The other high bytes (0x80, 0xA0, 0xFD
      // to 0xFF) become '?'.
      out.push_back(c >= 0xA1 && c <= 0xDF ? DecodeCp932Char(s.data() + i, 1) : U'?');
      ++i;
    }
  }
  return out;
}

namespace {

RealFont& FontOf(DC* dc) {
  // If the DC's font handle no longer names a font object, the stock system font is used instead.
  auto f = FindAs<FontObject>(dc->state.font, Kind::Font);
  if (!f) f = FindAs<FontObject>(Stock(SYSTEM_FONT), Kind::Font);
  return Realise(f->lf);
}

// The width is the sum of the advances only, with no kerning; glyph bitmaps may reach past it.
int Width(RealFont& rf, const std::u32string& s) {
  int w = 0;
  for (char32_t c : s) w += GlyphOf(rf, c).advance;
  return w;
}

int LineHeight(RealFont& rf) { return rf.ascent + rf.descent; }

// Draws characters with their cell's top-left at device (x, y), clipped also to `limit`
// (device coordinates) when given; underlines character `underline_at` (-1: none).
void DrawChars(DC* dc, RealFont& rf, int x, int y, const std::u32string& s, const RECT* limit,
               int underline_at = -1) {
  Painter p = PainterFor(dc);
  if (!p.Valid()) return;
  std::uint32_t colour = ToPixel(Resolve(dc->state.text));
  // The cell box spans the advance width and one line height from (x, y). Clipping and the opaque
  // fill both use it.
  int width = Width(rf, s);
  RECT box{x, y, x + width, y + LineHeight(rf)};
  RECT area = ToSurface(dc, limit ? Intersect(box, *limit) : box);
  if (dc->state.bk_mode == OPAQUE) {
    p.Fill(area, ToPixel(Resolve(dc->state.bk)));
    MarkDirty(dc, p.Clipped(area));
  }
  auto plot = [&](int sx, int sy) {
    if (sx >= area.left && sx < area.right && sy >= area.top && sy < area.bottom) p.Set(sx, sy, colour);
  };
  // The baseline sits `ascent` below the cell top. Adding `origin` converts device positions to
  // the surface coordinates that `area` and `plot` use.
  int pen = x + dc->origin.x, base = y + rf.ascent + dc->origin.y;
  for (size_t i = 0; i < s.size(); ++i) {
    const Glyph& g = GlyphOf(rf, s[i]);
    for (int gy = 0; gy < g.height; ++gy)
      for (int gx = 0; gx < g.width; ++gx)
        if (g.on[static_cast<size_t>(gy) * g.width + gx]) plot(pen + g.left + gx, base - g.top + gy);
    if (rf.underline || static_cast<int>(i) == underline_at)
      for (int k = 0; k < g.advance; ++k) plot(pen + k, base + 1);
    if (rf.strike)
      for (int k = 0; k < g.advance; ++k) plot(pen + k, base - rf.ascent / 3);
    pen += g.advance;
  }
  MarkDirty(dc, p.Clipped(area));
}

struct Line {
  std::u32string text;
  // Index into `text` of the character to underline; -1 when there is none.
  int underline_at = -1;
};

// Strips prefix characters: "&x" underlines x, "&&" is "&".
Line StripPrefix(const std::u32string& s, bool hide) {
  // "&File" gives "File" with index 0, and "A&&B" gives "A&B" with no underline. A trailing single
  // '&' is dropped. With `hide`, prefixes are still removed but nothing is underlined. When there
  // are several prefixes, the last one wins.
  Line l;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U'&' && i + 1 < s.size()) {
      ++i;
      if (s[i] != U'&' && !hide) l.underline_at = static_cast<int>(l.text.size());
    } else if (s[i] == U'&') {
      continue;
    }
    l.text.push_back(s[i]);
  }
  return l;
}

// Words are split at spaces only, and each word keeps its following spaces. A break goes before a
// word that would push the line past `width`. A word wider than `width` is never split; it sits
// alone on an overflowing line. An empty paragraph still yields one empty line.
std::vector<std::u32string> WordWrap(RealFont& rf, const std::u32string& para, int width) {
  std::vector<std::u32string> lines;
  std::u32string line;
  size_t i = 0;
  while (i < para.size()) {
    size_t j = i;
    while (j < para.size() && para[j] != U' ') ++j;
    std::u32string word = para.substr(i, j - i);
    size_t k = j;
    while (k < para.size() && para[k] == U' ') ++k;
    std::u32string spaces = para.substr(j, k - j);
    if (!line.empty() && Width(rf, line + word) > width) {
      while (!line.empty() && line.back() == U' ') line.pop_back();
      lines.push_back(line);
      line.clear();
    }
    line += word + spaces;
    i = k;
  }
  while (!line.empty() && line.back() == U' ') line.pop_back();
  lines.push_back(line);
  return lines;
}

std::u32string Ellipsis(RealFont& rf, const std::u32string& s, int width, int* underline_at) {
  // Characters come off the end until the rest plus "..." fits. If even "..." is too wide, the
  // result is "..." alone. The underline is dropped when its character was cut.
  if (Width(rf, s) <= width) return s;
  const std::u32string dots = U"...";
  std::u32string cut = s;
  while (!cut.empty() && Width(rf, cut + dots) > width) cut.pop_back();
  if (*underline_at >= static_cast<int>(cut.size())) *underline_at = -1;
  return cut + dots;
}

}  // namespace

void DrawTextRun(DC* dc, int x, int y, const std::string& bytes) {
  // The position is in device coordinates, and nothing is clipped beyond the surface.
  DrawChars(dc, FontOf(dc), x, y, Decode(bytes), nullptr);
}

SIZE MeasureText(DC* dc, const std::string& bytes) {
  RealFont& rf = FontOf(dc);
  // The height is one line, even when the text is empty.
  return SIZE{Width(rf, Decode(bytes)), LineHeight(rf)};
}

namespace {
// The sizes of a realised font in its text metrics.
void SizeMetrics(const RealFont& rf, TEXTMETRICA* tm) {
  tm->tmHeight = rf.ascent + rf.descent;
  tm->tmAscent = rf.ascent;
  tm->tmDescent = rf.descent;
  // Internal leading is the cell height above the em: ascent 15 + descent 4 = 19, at em 14, gives
  // 5.
  tm->tmInternalLeading = std::max(0, tm->tmHeight - rf.em);
  tm->tmAveCharWidth = rf.avg;
  tm->tmMaxCharWidth = rf.max_advance;
}
}  // namespace

TEXTMETRICA Metrics(DC* dc) {
  RealFont& rf = FontOf(dc);
  // This may be null when `FontOf` fell back to the system font, so the defaults below then
  // describe that font.
  auto f = FindAs<FontObject>(dc->state.font, Kind::Font);
  TEXTMETRICA tm{};
  SizeMetrics(rf, &tm);
  tm.tmWeight = f && f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFF;
  tm.tmDefaultChar = '?';
  tm.tmBreakChar = ' ';
  tm.tmItalic = f ? f->lf.lfItalic : 0;
  tm.tmUnderlined = f ? f->lf.lfUnderline : 0;
  tm.tmStruckOut = f ? f->lf.lfStrikeOut : 0;
  tm.tmPitchAndFamily = TMPF_VECTOR | TMPF_TRUETYPE | FF_SWISS;
  tm.tmCharSet = f ? f->lf.lfCharSet : ANSI_CHARSET;
  return tm;
}

}  // namespace ui::gdi

using namespace ui::gdi;

namespace {
std::string Bytes(LPCSTR text, int count) {
  if (!text) return {};
  // A negative count means NUL-terminated. Otherwise at most `count` bytes are taken, stopping at
  // the first NUL.
  if (count < 0) return std::string(text);
  return std::string(text, strnlen(text, static_cast<size_t>(count)));
}
}  // namespace

int WINAPI DrawTextA(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !rect) return 0;
  RealFont& rf = FontOf(dc);
  std::u32string all = Decode(Bytes(text, count));
  int lh = LineHeight(rf);
  // The width is in logical units, taken straight from `rect`. Wrapping and ellipsis measure
  // against it in pixels.
  int width = rect->right - rect->left;
  bool single = (format & DT_SINGLELINE) != 0;
  std::vector<Line> lines;
  std::vector<std::u32string> paragraphs;
  std::u32string cur;
  // CR is dropped. Tab becomes eight spaces with `DT_EXPANDTABS` and one space otherwise. LF ends
  // a paragraph unless the format is single-line, where it is dropped. So "a\r\nb" yields the
  // paragraphs "a" and "b".
  for (char32_t c : all) {
    if (c == U'\r') continue;
    if (c == U'\t') {
      if (format & DT_EXPANDTABS) cur.append(8, U' ');
      else cur.push_back(U' ');
      continue;
    }
    if (c == U'\n' && !single) {
      paragraphs.push_back(cur);
      cur.clear();
      continue;
    }
    if (c == U'\n') continue;
    cur.push_back(c);
  }
  // The last paragraph is always added, so empty text still yields one line and a height of one
  // line.
  paragraphs.push_back(cur);
  for (const auto& para : paragraphs) {
    Line stripped = (format & DT_NOPREFIX) ? Line{para, -1} : StripPrefix(para, (format & DT_HIDEPREFIX) != 0);
    if ((format & DT_WORDBREAK) && !single) {
      auto wrapped = WordWrap(rf, stripped.text, width);
      // Only the first wrapped line carries the paragraph's underline index.
      for (size_t k = 0; k < wrapped.size(); ++k) lines.push_back(Line{wrapped[k], k == 0 ? stripped.underline_at : -1});
    } else {
      lines.push_back(stripped);
    }
  }
  // All three ellipsis styles cut the end of the line the same way.
  if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS))
    for (Line& l : lines) l.text = Ellipsis(rf, l.text, width, &l.underline_at);
  int total = lh * static_cast<int>(lines.size());
  int widest = 0;
  for (const Line& l : lines) widest = std::max(widest, Width(rf, l.text));
  // Only measures: `rect` is resized to the widest line and the total height, nothing is drawn,
  // and the height is returned.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  RECT device = ToDeviceRect(dc, *rect);
  int y = device.top;
  // Vertical placement applies only to single-line text: a device top of 0, a bottom of 30 and a
  // line height of 19 give y = 5.
  if (single && (format & DT_VCENTER)) y = device.top + (device.bottom - device.top - lh) / 2;
  else if (single && (format & DT_BOTTOM)) y = device.bottom - lh;
  const RECT* limit = (format & DT_NOCLIP) ? nullptr : &device;
  for (const Line& l : lines) {
    int lw = Width(rf, l.text);
    int x = device.left;
    // When a line is wider than the rectangle, centring or right alignment starts it left of
    // `device.left`.
    if (format & DT_CENTER) x = device.left + (device.right - device.left - lw) / 2;
    else if (format & DT_RIGHT) x = device.right - lw;
    DrawChars(dc, rf, x, y, l.text, limit, l.underline_at);
    y += lh;
  }
  // For a single line placed at the centre or bottom, this returns the distance from the rectangle
  // top to the bottom of the text; otherwise it returns the total height.
  return (single && (format & (DT_VCENTER | DT_BOTTOM))) ? y - device.top : total;
}

// The per-character spacing array is unnamed and not read. The rectangle clips the text only with
// `ETO_CLIPPED`.
BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT*) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return FALSE;
  RECT limit{};
  if (rect) limit = ToDeviceRect(dc, *rect);
  // The opaque fill happens before the text is drawn and does not depend on the DC's background
  // mode.
  if ((options & ETO_OPAQUE) && rect) {
    Painter p = PainterFor(dc);
    if (p.Valid()) {
      RECT s = ToSurface(dc, limit);
      p.Fill(s, ToPixel(Resolve(dc->state.bk)));
      MarkDirty(dc, p.Clipped(s));
    }
  }
  // With no text, the call still succeeds once any fill is done.
  if (!text || count == 0) return TRUE;
  RealFont& rf = FontOf(dc);
  std::u32string s = Decode(Bytes(text, static_cast<int>(count)));
  POINT d = ToDevice(dc, POINT{x, y});
  DrawChars(dc, rf, d.x, d.y, s, (options & ETO_CLIPPED) && rect ? &limit : nullptr);
  return TRUE;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
  // A negative count is refused here and never reaches `Bytes`.
  if (count < 0) return FALSE;
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  // A negative count fails, unlike `DrawTextA`, where it means NUL-terminated.
  if (!dc || !size || count < 0) return FALSE;
  *size = MeasureText(dc, Bytes(text, count));
  return TRUE;
}

BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA out) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc || !out) return FALSE;
  *out = Metrics(dc);
  return TRUE;
}

int WINAPI GetTextFaceA(HDC hdc, int size, LPSTR out) {
  Hold hold(GdiLock());
  DC* dc = FindDC(hdc);
  if (!dc) return 0;
  auto f = FindAs<FontObject>(dc->state.font, Kind::Font);
  // "System" is reported when the selected font handle is not found.
  std::string face = f ? f->lf.lfFaceName : "System";
  // With no buffer, it returns the length needed, including the NUL.
  if (!out) return static_cast<int>(face.size()) + 1;
  if (size <= 0) return 0;
  // The copy is cut to fit `size` with room for the NUL: size 4 and "Arial" give "Ari", and the
  // return is 3.
  size_t n = std::min(face.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, face.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}

// Each setter returns the previous colour. `CLR_INVALID` is the value given to `SwapDcState` for
// the failure case.
COLORREF WINAPI SetTextColor(HDC dc, COLORREF c) { return SwapDcState(dc, &DcState::text, c, CLR_INVALID); }
COLORREF WINAPI SetBkColor(HDC dc, COLORREF c) { return SwapDcState(dc, &DcState::bk, c, CLR_INVALID); }
COLORREF WINAPI GetTextColor(HDC hdc) { return DcStateOf(hdc, &DcState::text, CLR_INVALID); }
COLORREF WINAPI GetBkColor(HDC hdc) { return DcStateOf(hdc, &DcState::bk, CLR_INVALID); }

int WINAPI SetBkMode(HDC hdc, int mode) {
  // The last argument tells `SwapDcState` whether `mode` is one of the two modes this code draws.
  return SwapDcState(hdc, &DcState::bk_mode, mode, 0, mode == OPAQUE || mode == TRANSPARENT);
}

int WINAPI GetBkMode(HDC hdc) { return DcStateOf(hdc, &DcState::bk_mode, 0); }

int WINAPI EnumFontFamiliesExA(HDC hdc, LPLOGFONTA want, FONTENUMPROCA proc, LPARAM param, DWORD) {
  // Entries are collected under the lock, and then `proc` is called for each one with the lock
  // released.
  if (!want || !proc) return 0;
  struct Entry {
    std::string face;
    BYTE charset;
    bool bold;
  };
  std::vector<Entry> entries;
  {
    Hold hold(GdiLock());
    if (!FindDC(hdc)) return 0;
    F();
    std::string face = want->lfFaceName;
    BYTE charset = want->lfCharSet;
    // A DEFAULT or ANSI request adds a Western entry. A family that covers Japanese also gets a
    // Shift-JIS entry when DEFAULT or Shift-JIS was asked for, so DEFAULT on such a family yields
    // two entries.
    auto add = [&](const std::string& name, bool japanese) {
      if (charset == DEFAULT_CHARSET || charset == ANSI_CHARSET) entries.push_back({name, ANSI_CHARSET, false});
      if (japanese && (charset == DEFAULT_CHARSET || charset == SHIFTJIS_CHARSET))
        entries.push_back({name, SHIFTJIS_CHARSET, false});
    };
    // Families fontconfig knows, with whether they cover Japanese.
    std::map<std::string, bool> families;
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_LANG, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pat, os)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* fam = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch) continue;
        FcLangSet* ls = nullptr;
        bool ja = FcPatternGetLangSet(set->fonts[i], FC_LANG, 0, &ls) == FcResultMatch &&
                  FcLangSetHasLang(ls, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
        // The map sorts the names and keeps each family once. A family counts as Japanese if any
        // of its fonts covers "ja".
        families[reinterpret_cast<const char*>(fam)] |= ja;
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    static const char* kClassic[] = {"MS Sans Serif", "MS Shell Dlg", "Microsoft Sans Serif", "Arial", "Tahoma",
                                     "Courier New", "Times New Roman", "System"};
    // With no face asked for, the classic names come first (never as Japanese), then every
    // installed family in name order, so a name may be listed twice.
    if (face.empty()) {
      for (const char* c : kClassic) add(c, false);
      for (auto& [fam, ja] : families) add(fam, ja);
    } else {
      // A name matching an installed family, case aside, is reported as that family. Otherwise it
      // is reported only if it is a classic alias, and an unknown name yields no entries.
      bool known = FamilyFor(face) != nullptr;
      for (auto& [fam, ja] : families)
        if (win32::EqualNoCase(fam, face)) {
          add(fam, ja);
          known = false;
          break;
        }
      if (known) add(face, false);
    }
  }
  // Stays 1 when there is nothing to enumerate. Otherwise it is the last value `proc` returned,
  // and enumeration stops at the first 0.
  int result = 1;
  for (const Entry& e : entries) {
    ENUMLOGFONTEXA elf{};
    NEWTEXTMETRICEXA ntm{};
    {
      Hold hold(GdiLock());
      LOGFONTA lf{};
      // The font is realised at 16 px, and `lfHeight` and `lfWidth` are then replaced with the
      // realised cell height and average width.
      lf.lfHeight = 16;
      lf.lfWeight = FW_NORMAL;
      lf.lfCharSet = e.charset;
      lf.lfOutPrecision = 3;  // OUT_STROKE_PRECIS, as TrueType faces report
      lf.lfClipPrecision = 2;
      lf.lfQuality = 1;
      lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
      // The value-initialised structures keep their last byte zero, so each copied name stays
      // terminated.
      std::strncpy(lf.lfFaceName, e.face.c_str(), LF_FACESIZE - 1);
      RealFont& rf = Realise(lf);
      lf.lfHeight = rf.ascent + rf.descent;
      lf.lfWidth = rf.avg;
      elf.elfLogFont = lf;
      std::strncpy(reinterpret_cast<char*>(elf.elfFullName), e.face.c_str(), LF_FULLFACESIZE - 1);
      std::strncpy(reinterpret_cast<char*>(elf.elfStyle), "Regular", LF_FACESIZE - 1);
      std::strncpy(reinterpret_cast<char*>(elf.elfScript), e.charset == SHIFTJIS_CHARSET ? "Japanese" : "Western",
                   LF_FACESIZE - 1);
      TEXTMETRICA& tm = ntm.ntmTm;
      SizeMetrics(rf, &tm);
      tm.tmWeight = FW_NORMAL;
      tm.tmCharSet = e.charset;
      tm.tmPitchAndFamily = TMPF_VECTOR | TMPF_TRUETYPE | FF_SWISS;
      ntm.ntmTm.ntmSizeEM = 2048;
      ntm.ntmTm.ntmCellHeight = static_cast<UINT>(tm.tmHeight);
      ntm.ntmTm.ntmAvgWidth = static_cast<UINT>(rf.avg);
    }
    result = proc(&elf.elfLogFont, reinterpret_cast<const TEXTMETRICA*>(&ntm), TRUETYPE_FONTTYPE, param);
    if (result == 0) break;
  }
  return result;
}

// fontconfig keeps what it parsed of its configuration files for the life of the process; the
// leak checker of sanitized builds is told so (a program may still name its own list).
extern "C" __attribute__((weak, visibility("default"))) const char* __lsan_default_suppressions() {
  // The string names the fontconfig library for the leak checker's suppression list.
  return "leak:libfontconfig.so\n";
}
