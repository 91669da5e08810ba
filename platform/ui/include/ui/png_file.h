// PNG output for every picture the programs write (screenshots, the simulated projector's
// screen, the icon theme): 8 bits a channel, the file replaced in one step.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

// `pixels`: width*height values, rows top-down, 0xAARRGGBB with `alpha` (RGBA output), else
// 0x00RRGGBB (RGB output). False with *error set (when given) on failure, and `path` is then
// left as it was.
bool WritePngFile(const std::string& path, int width, int height, const std::uint32_t* pixels, bool alpha,
                  std::string* error = nullptr);

}  // namespace ui
