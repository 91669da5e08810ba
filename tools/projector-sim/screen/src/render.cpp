// Drawing the projector's screen: plain rectangles, a 5x7 bitmap font and the received picture.
#include <algorithm>
#include <cstdio>

#include "projector_sim/screen.h"

namespace projsim {
namespace {

// One character of the bitmap font: rows run top to bottom, and Text draws only the bits that are
// set, so a zero row is a blank line of the cell.
struct Glyph {
  char c;
  std::uint8_t rows[7];  // 5 bits each, the leftmost column in bit 4
};

// Find scans this table in order. Only uppercase letters, digits and the few marks listed have an
// entry. Any other character, space included, is drawn as an empty cell.
constexpr Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 17, 10, 4, 4, 4}},    {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'=', {0, 0, 31, 0, 31, 0, 0}},      {'-', {0, 0, 0, 31, 0, 0, 0}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'.', {0, 0, 0, 0, 0, 12, 12}},
    {'%', {24, 25, 2, 4, 8, 19, 3}},     {'/', {0, 1, 2, 4, 8, 16, 0}},
};

// Lowercase is folded to uppercase first, so "Mute" draws like "MUTE". The return is nullptr for
// characters without a glyph, and Text then skips the drawing but still moves along by one cell.
const Glyph* Find(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// Draws into an Image held by reference, so the image must outlive the painter. Every pixel write
// goes through Fill or Picture, and both clip to the image bounds.
class Painter {
 public:
  explicit Painter(Image* image) : img_(*image) {}

  // Clips the rectangle to the image. For example, x = -5 and w = 10 fill only columns 0 to 4. A
  // rectangle that lies wholly outside, or has w or h of zero or less, runs no loop and draws
  // nothing.
  void Fill(int x, int y, int w, int h, std::uint32_t rgb) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min<int>(x + w, static_cast<int>(img_.width));
    const int y1 = std::min<int>(y + h, static_cast<int>(img_.height));
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) img_.pixels[std::size_t(yy) * img_.width + xx] = rgb;
  }

  // Each glyph is 5 columns plus 1 gap column, scaled, and the gap after the last glyph is not
  // counted. For example, "MUTE" at scale 2 is 4 * 12 - 2 = 46 pixels wide.
  static int TextWidth(const std::string& s, int scale) {
    return s.empty() ? 0 : static_cast<int>(s.size()) * 6 * scale - scale;
  }

  // Each set bit becomes a scale-by-scale square. The mask 0x10 >> col picks bit 4 for the first
  // column. There is no wrapping: text that runs past the edge is cut off by Fill.
  void Text(int x, int y, const std::string& s, int scale, std::uint32_t rgb) {
    for (char c : s) {
      if (const Glyph* g = Find(c))
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (g->rows[row] & (0x10 >> col)) Fill(x + col * scale, y + row * scale, scale, scale, rgb);
      // The cell advances even for characters with no glyph, so unknown characters keep their
      // width.
      x += 6 * scale;
    }
  }

  // Centres the text horizontally. Text wider than the image gets a negative x and is clipped on
  // both sides.
  void CentredText(int y, const std::string& s, int scale, std::uint32_t rgb) {
    Text((static_cast<int>(img_.width) - TextWidth(s, scale)) / 2, y, s, scale, rgb);
  }

  // The picture scaled by a whole factor, centred, clipped to the screen.
  void Picture(const projsim::Picture& p, unsigned factor) {
    // Signed long arithmetic lets the offsets go negative when the scaled picture is larger than
    // the screen. The loops then start at 0, so only the centre part of the picture is shown.
    const long w = static_cast<long>(p.width) * factor, h = static_cast<long>(p.height) * factor;
    const long left = (static_cast<long>(img_.width) - w) / 2;
    const long top = (static_cast<long>(img_.height) - h) / 2;
    for (long y = std::max(0L, top); y < std::min<long>(top + h, img_.height); ++y) {
      // Each screen row maps back to a source row by integer division, so every source pixel
      // repeats factor times in each direction. factor must not be zero; RenderScreen only passes
      // 1, 2 or 3.
      const std::size_t src_row = static_cast<std::size_t>((y - top) / factor) * p.width;
      for (long x = std::max(0L, left); x < std::min<long>(left + w, img_.width); ++x)
        img_.pixels[std::size_t(y) * img_.width + x] =
            Rgb565ToRgb(p.pixels[src_row + static_cast<std::size_t>((x - left) / factor)]);
    }
  }

 private:
  Image& img_;
};

// Gives each listed source code its own background colour. Any code that is not listed gets the
// grey default.
std::uint32_t SourceBackground(std::uint8_t source) {
  switch (source) {
    case 0x10: return 0x102A6A;
    case 0x20: return 0x1A4A7A;
    case 0x30: return 0x2A2A6A;
    case 0x40: return 0x164A2A;
    case 0x50: return 0x3A4A16;
    case 0xB0: return 0x4A2A4A;
    case 0xC0: return 0x5A3A1A;
    case 0xD0: return 0x2A4A4A;
    default: return 0x303030;
  }
}

// Gives two uppercase hex digits of the low byte only. For example, 0xB0 gives "B0", and 0x1B0
// also gives "B0".
std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

// Both kinds of standby draw the same screen.
bool Standby(Power p) { return p == Power::kStandby || p == Power::kStandbyNetwork; }

}  // namespace

// Each 5- or 6-bit field is widened to 8 bits by copying its top bits into the low bits, so a full
// field gives 0xFF. For example, 0x07E0 has g = 63, and 252 | 3 = 255, which gives 0x00FF00.
std::uint32_t Rgb565ToRgb(std::uint16_t p) {
  const unsigned r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
  return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// A pure function of the snapshot, the model and the time. The power states and the mute are
// checked in order and each returns early, so only the normal path draws the background, the
// picture, the labels and the on-screen box.
Image RenderScreen(const Snapshot& s, const Model& model, std::uint64_t now) {
  Image img;
  img.width = kScreenWidth;
  img.height = kScreenHeight;
  // Starts all black, which is the background of every early-return screen.
  img.pixels.assign(std::size_t{img.width} * img.height, 0x000000);
  Painter paint(&img);
  const int cy = static_cast<int>(img.height) / 2;

  if (Standby(s.power)) {
    paint.CentredText(cy - 7, "STANDBY", 2, 0x303030);
    return img;
  }
  if (s.power == Power::kCoolingDown) {
    paint.CentredText(cy - 14, "COOLING DOWN", 4, 0xC06020);
    return img;
  }
  if (s.power == Power::kWarmingUp) {
    paint.CentredText(cy - 40, "WARMING UP", 4, 0xE0E0E0);
    const int bar_w = 400;
    // Guards against a now earlier than the power change, which would wrap the unsigned
    // difference.
    const std::uint64_t elapsed = now > s.power_changed_ms ? now - s.power_changed_ms : 0;
    // The elapsed share of the warm-up, in bar pixels. With warm-up 5000 and elapsed 1250 it is
    // 1250 * 400 / 5000 = 100. A warm-up of zero shows the full bar and avoids dividing by zero.
    const int done = s.warmup_ms ? static_cast<int>(std::min<std::uint64_t>(elapsed, s.warmup_ms) *
                                                    bar_w / s.warmup_ms)
                                 : bar_w;
    paint.Fill(200, cy + 10, bar_w, 16, 0x404040);
    paint.Fill(200, cy + 10, done, 16, 0xE0E0E0);
    return img;
  }
  // A mute hides the background, the picture and the on-screen box alike, leaving only a dark
  // label in the corner.
  if (s.muted) {
    paint.Text(static_cast<int>(img.width) - 60, static_cast<int>(img.height) - 20, "MUTE", 2,
               0x202020);
    return img;
  }

  paint.Fill(0, 0, static_cast<int>(img.width), static_cast<int>(img.height),
             SourceBackground(s.source));
  if (s.picture) {
    const unsigned z = s.picture->zoom;
    // Zoom 200 gives factor 2 and zoom 300 gives factor 3. Any other zoom, 100 included, gives
    // factor 1.
    paint.Picture(*s.picture, z == 200 ? 2 : z == 300 ? 3 : 1);
  }
  paint.Text(12, 12, "SOURCE " + Hex2(s.source), 2, 0xF0F0F0);
  // The block counter shows both while waiting for the first block and while blocks arrive.
  if (s.transfer == TransferPhase::kWaitingFirstBlock || s.transfer == TransferPhase::kBlocks)
    paint.Text(12, 36, "RECEIVING " + std::to_string(s.blocks_received), 2, 0xF0F0A0);

  // The box stays for kOsdMs after the last adjustment. The now >= test keeps the unsigned
  // difference from wrapping.
  if (s.last_adjustment && now >= s.last_adjustment_ms && now - s.last_adjustment_ms < kOsdMs) {
    // The enum value indexes both the model's ranges and the snapshot's values.
    const std::size_t i = static_cast<std::size_t>(*s.last_adjustment);
    const AdjustmentRange& r = model.adjustments[i];
    const int value = s.adjustments[i];
    const int box_x = 150, box_y = static_cast<int>(img.height) - 110, box_w = 500, box_h = 80;
    paint.Fill(box_x, box_y, box_w, box_h, 0x101010);
    paint.Text(box_x + 16, box_y + 12, AdjustmentWord(*s.last_adjustment), 3, 0xF0F0F0);
    const std::string v = std::to_string(value);
    // Right-aligns the value inside the box.
    paint.Text(box_x + box_w - 16 - Painter::TextWidth(v, 3), box_y + 12, v, 3, 0xF0F0F0);
    const int bar_w = box_w - 32;
    // span is at least 1, so a range with max not above min cannot divide by zero.
    const int span = std::max(1, r.max - r.min);
    // The value is clamped, so values outside the range show an empty or full bar. For example,
    // range 0 to 100 with value 51 gives 51 * 468 / 100 = 238 pixels.
    const int done = std::clamp(value - r.min, 0, span) * bar_w / span;
    paint.Fill(box_x + 16, box_y + 50, bar_w, 16, 0x404040);
    paint.Fill(box_x + 16, box_y + 50, done, 16, 0x40C0F0);
  }
  return img;
}

// Tells the caller when the picture will next change without a new snapshot. Warm-up asks again
// 250 ms after each call. An open box asks for its own expiry time so that it gets removed. Every
// other state stays the same until the snapshot changes.
std::optional<std::uint64_t> ScreenNextChange(const Snapshot& s, std::uint64_t now) {
  if (s.power == Power::kWarmingUp) return now + 250;  // the bar moves
  if (s.power == Power::kOn && !s.muted && s.last_adjustment && now >= s.last_adjustment_ms &&
      now - s.last_adjustment_ms < kOsdMs)
    return s.last_adjustment_ms + kOsdMs;
  return std::nullopt;
}

}  // namespace projsim
