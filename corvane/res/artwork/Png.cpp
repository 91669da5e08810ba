#include "Png.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "ui/png_file.h"

namespace artwork {

bool WritePng(const VectorImage& image, const std::string& path) {
  const int size = image.Size();
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(std::fmin(std::fmax(v, 0.0), 255.0))); };
  std::vector<std::uint32_t> pixels(image.Pixels().size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Rgba& p = image.Pixels()[i];
    pixels[i] = byte(p.alpha * 255) << 24 | byte(p.red) << 16 | byte(p.green) << 8 | byte(p.blue);
  }
  return ui::WritePngFile(path, size, size, pixels.data(), true);
}

}  // namespace artwork
