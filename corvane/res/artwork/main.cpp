// corvane_artwork OUTPUT.cpp [BMP-FOLDER [ICON-FOLDER]]: draws every picture of the panel and
// writes them as C++ arrays for the resource library, as .bmp files into BMP-FOLDER for a look
// at them, and the program's icon at the icon theme's sizes as ICON-FOLDER/<n>x<n>/apps/corvane.png
// (ICON-FOLDER being a hicolor theme folder to install).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Drawings.h"
#include "PackedDib.h"
#include "Png.h"
#include "win32/atomic_file.h"

namespace {

using namespace artwork;

constexpr int kIconThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct Output {
  unsigned id;
  const char* name;
  Bytes dib;
};

void WriteArray(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out << "\n";
    out << static_cast<unsigned>(bytes[i]) << ",";
  }
  out << "\n};\n";
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp [BMP-FOLDER [ICON-FOLDER]]\n", argv[0]);
    return 2;
  }
  std::vector<Output> bitmaps = {
      {IDB_IMAGE_PAGE_FILE, "image-page-file", PackedDib8(DrawImagePageFile())},
      {IDB_STRIP, "strip", PackedDib8(DrawStrip())},
      {IDB_ADJUST_PAGE, "adjust-page", PackedDib8(DrawAdjustPage())},
      {IDB_IMAGE_PAGE, "image-page", PackedDib8(DrawImagePage())},
      {IDB_IMAGE_PAGE_OFF, "image-page-off", PackedDib8(DrawImagePageOff())},
  };
  const char* greyed[kAdjustItemCount] = {"grey-brightness", "grey-contrast",   "grey-volume",
                                          "grey-sharpness",  "grey-hkeystone", "grey-vkeystone"};
  for (int i = 0; i < kAdjustItemCount; ++i)
    bitmaps.push_back({kAdjustItems[i].greyed, greyed[i], PackedDib8(DrawGreyedGroup(static_cast<AdjustItem>(i)))});
  IconPicture icon = DrawIcon();
  Bytes iconImage = PackedDib8(icon.image), iconMask = PackedMask(icon.opaque);

  const std::string path = argv[1];
  {
    std::ostringstream out;
    out << "// Drawn by corvane_artwork at build time.\n#include \"ArtworkData.h\"\n\nnamespace {\n";
    for (const Output& b : bitmaps) WriteArray(out, "kBitmap" + std::to_string(b.id), b.dib);
    WriteArray(out, "kIconImage", iconImage);
    WriteArray(out, "kIconMask", iconMask);
    out << "}  // namespace\n\nconst ArtworkBitmap kArtworkBitmaps[] = {\n";
    for (const Output& b : bitmaps)
      out << "    {" << b.id << ", kBitmap" << b.id << ", sizeof kBitmap" << b.id << "},\n";
    out << "};\nconst std::size_t kArtworkBitmapCount = sizeof kArtworkBitmaps / sizeof kArtworkBitmaps[0];\n";
    out << "const ArtworkIcon kArtworkIcon = {" << IDI_CORVANE
        << ", kIconImage, sizeof kIconImage, kIconMask, sizeof kIconMask};\n";
    // Replaced whole, so an interrupted build never leaves half a source file behind.
    if (int err = win32::ReplaceFile(path, out.str())) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(err));
      return 1;
    }
  }

  if (argc > 2) {
    const std::string folder = argv[2];
    bitmaps.push_back({IDI_CORVANE, "icon", iconImage});
    for (const Output& b : bitmaps) {
      std::string file = folder + "/" + std::to_string(b.id) + "-" + b.name + ".bmp";
      if (!WriteFile(file, BmpFile(b.dib))) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
      }
    }
  }
  if (argc > 3) {
    for (int size : kIconThemeSizes) {
      const std::string n = std::to_string(size), folder = std::string(argv[3]) + "/" + n + "x" + n + "/apps";
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error || !WritePng(DrawIconAt(size), folder + "/corvane.png")) {
        std::fprintf(stderr, "cannot write %s/corvane.png\n", folder.c_str());
        return 1;
      }
    }
  }
  return 0;
}
