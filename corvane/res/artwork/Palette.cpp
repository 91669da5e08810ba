/*
 * Builds the 256-entry table on the first call and returns the same static array afterwards.
 */
#include "Palette.h"

namespace artwork {

const std::array<Colour, 256>& Palette() {
  // The lambda initialises the function-local static only once, even when the first calls come
  // from several threads.
  static const std::array<Colour, 256> table = [] {
    std::array<Colour, 256> t{};
    const Colour low[10] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                            {128, 0, 128},   {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
    const Colour high[10] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                             {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
    const Colour extra[20] = {{32, 32, 32},    {64, 64, 64},    {96, 96, 96},    {144, 144, 144},
                              {176, 176, 176}, {208, 208, 208}, {224, 224, 224}, {240, 240, 240},
                              {0, 32, 96},     {16, 64, 160},   {40, 96, 200},   {72, 128, 232},
                              {120, 168, 248}, {176, 208, 255}, {60, 96, 168},   {104, 128, 176},
                              {148, 160, 184}, {96, 136, 208},  {136, 172, 232}, {255, 160, 0}};
    // The four blocks fill disjoint ranges. The low ten go to 0..9 and the cube to 10..225 in
    // steps of 51 (Cube(5,5,5) = 225). The twenty extras go to 226..245 from kGrey32 and the high
    // ten to 246..255 from kCream, so every entry is set once.
    for (int i = 0; i < 10; ++i) t[i] = low[i];
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          t[Cube(r, g, b)] = Colour{static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                    static_cast<std::uint8_t>(51 * b)};
    for (int i = 0; i < 20; ++i) t[kGrey32 + i] = extra[i];
    for (int i = 0; i < 10; ++i) t[kCream + i] = high[i];
    return t;
  }();
  return table;
}

}  // namespace artwork
