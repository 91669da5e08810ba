// What the simulated projector shows: its screen drawn from an engine snapshot, written as a PNG
// and, when a display is there, shown in a window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "projector_sim/engine.h"
#include "ui/png_file.h"

namespace projsim {

// 0xRRGGBB pixels, rows from top to bottom.
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(unsigned x, unsigned y) const { return pixels[std::size_t{y} * width + x]; }
};

inline constexpr unsigned kScreenWidth = 800;
inline constexpr unsigned kScreenHeight = 600;
// How long the on-screen display of an adjustment stays.
inline constexpr std::uint64_t kOsdMs = 3000;

// The projector's screen at `now_ms`: dark in standby, the warm-up and cool-down notes, black
// when muted, otherwise the source's background with the last picture centred at its zoom and
// the on-screen display of the last adjustment.
Image RenderScreen(const Snapshot& state, const Model& model, std::uint64_t now_ms);

// When the screen next changes without a change of state (the display of an adjustment ends,
// the warm-up bar moves); nullopt when it does not.
std::optional<std::uint64_t> ScreenNextChange(const Snapshot& state, std::uint64_t now_ms);

// RGB565 to 0xRRGGBB, each channel widened by repeating its top bits.
std::uint32_t Rgb565ToRgb(std::uint16_t p);

// Writes an 8-bit RGB PNG. The file appears whole: it is written beside and renamed.
inline bool WritePng(const std::string& path, const Image& image, std::string* error) {
  if (image.pixels.size() != std::size_t{image.width} * image.height) {
    *error = path + ": inconsistent image";
    return false;
  }
  return ui::WritePngFile(path, static_cast<int>(image.width), static_cast<int>(image.height), image.pixels.data(),
                          false, error);
}

// A window on the X display that shows the latest screen. Open only when DISPLAY is set.
class ScreenWindow {
 public:
  virtual ~ScreenWindow() = default;
  // Null with a reason when there is no display or it cannot be used.
  static std::unique_ptr<ScreenWindow> Open(const std::string& title, std::string* error);
  virtual void Show(const Image& image) = 0;
  // Handles pending window events (exposure, close); call when fd() is readable.
  virtual void Pump() = 0;
  virtual int fd() const = 0;
  // The user closed the window.
  virtual bool closed() const = 0;
};

}  // namespace projsim
