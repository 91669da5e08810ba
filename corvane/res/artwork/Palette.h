// The one palette of every Corvane picture: 256 entries, the first and last ten the colours a
// classic desktop keeps fixed, a 6 x 6 x 6 colour cube between them, and twenty greys and
// blues of our own (with the tints that smooth the blues' edges). The panel builds its
// logical palette from the strip's colour table, so
// every bitmap uses this table unchanged.
#pragma once

#include <array>
#include <cstdint>

namespace artwork {

using Index = std::uint8_t;

struct Colour {
  std::uint8_t red, green, blue;
};

const std::array<Colour, 256>& Palette();

// Entry of the colour cube; each of r, g, b from 0 to 5 (0, 51, 102, 153, 204, 255).
constexpr Index Cube(int r, int g, int b) { return static_cast<Index>(10 + r * 36 + g * 6 + b); }

// Named entries the drawings use.
enum : Index {
  kBlack = 0,
  kDarkRed = 1,
  kDarkGreen = 2,
  kDarkYellow = 3,
  kDarkBlue = 4,
  kDarkMagenta = 5,
  kDarkCyan = 6,
  kFace = 7,  // 192, 192, 192: the classic button face and the panel's text background
  kMoneyGreen = 8,
  kSkyBlue = 9,
  // 10 .. 225: the cube
  kGrey32 = 226,
  kGrey64,
  kGrey96,
  kGrey144,
  kGrey176,
  kGrey208,
  kGrey224,
  kGrey240,
  kBlue1,  // darkest of a blue ramp ...
  kBlue2,
  kBlue3,
  kBlue4,
  kBlue5,
  kBlue6,  // ... lightest
  kSteel1,  // kBlue2 blended into the face: smooth edges of blue outlines, darkest first
  kSteel2,
  kSteel3,
  kSky1,  // kBlue2 blended into kBlue6
  kSky2,
  kOrange,  // 245
  kCream = 246,
  kMidGrey = 247,
  kShadow = 248,  // 128, 128, 128
  kRed = 249,
  kGreen = 250,
  kYellow = 251,
  kBlue = 252,
  kMagenta = 253,
  kCyan = 254,
  kWhite = 255,
};

}  // namespace artwork
