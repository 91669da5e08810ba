// picture-tool: what Corvane would send for a picture file.
//
//   picture-tool info FILE                          load result and header fields
//   picture-tool fit FILE -o OUT.bmp                the fitted 24-bit picture as a BMP
//   picture-tool stream FILE --zoom 100|200|300 -o OUT   the projector's picture stream
//   picture-tool card OUT.bmp                       a 400 x 300 test card to send (the demo's)
//
// FILE is loaded as Corvane loads it: a name ending in bmp or dib directly, anything else as a
// JPEG. Exit status 0 on success, 1 when the file cannot be loaded, prepared or written, 2 on a
// usage error.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/dib.h"
#include "image/dib_convert.h"
#include "image/global_block.h"
#include "image/picture_file.h"
#include "image/picture_stream.h"
#include "corvane_version.h"

namespace {

// Command-line tool that loads a picture file with the program's own loader and reports on it, or
// writes what would be sent for it. main reads the command, the file argument and the -o/--output
// and --zoom options, installs the conversion's message sink, and then hands off to Info, Fit,
// Stream or Card. Fit and Stream both go through Prepare, which loads and fits the picture into a
// DIB; Fit saves that DIB as a BMP and Stream turns it into a block stream. Card writes its BMP
// bytes by hand and never uses the loader. Failures return kFailed or kUsage, and main passes that
// value out as the exit status.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: picture-tool info FILE\n"
    "       picture-tool fit FILE -o OUT.bmp\n"
    "       picture-tool stream FILE --zoom 100|200|300 -o OUT\n"
    "       picture-tool card OUT.bmp\n"
    "       picture-tool --help | --version\n";

const char kHelpText[] =
    "\n"
    "Shows what Corvane would send to the projector for a picture file. FILE is loaded as\n"
    "Corvane loads it: a name ending in bmp or dib as a BMP, anything else as a JPEG.\n"
    "  info    prints whether it loads and its header fields\n"
    "  fit     writes the fitted 24-bit picture (at most 400 x 300) as a BMP\n"
    "  stream  writes the picture stream the projector receives at the given zoom\n"
    "  card    writes a 400 x 300 test card as a BMP\n"
    "Exit: 0 done, 1 the file cannot be loaded, prepared or written, 2 usage.\n";

// Prints the usage text on standard error and returns kUsage, so a caller can end with a bare
// `return Usage();`.
int Usage() {
  std::fputs(kUsageText, stderr);
  return kUsage;
}

const char* LoadResultName(int result) {
  switch (result) {
    case DIB_OK: return "loaded";
    case DIB_ERR_READ: return "cannot be read (missing, unreadable, shorter than its header says, or not a JPEG)";
    case DIB_ERR_FORMAT: return "not a bitmap this program can use";
    case DIB_ERR_MEMORY: return "out of memory";
    default: return "unknown result";
  }
}

// The conversion's message is kept in Shift-JIS; the terminal is shown it in UTF-8.
void MessageToStderr(LPCSTR text) {
  // out starts as the raw text, so the unconverted bytes are still printed when iconv cannot be
  // opened or the conversion fails.
  std::string out = text;
  if (iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS"); cd != reinterpret_cast<iconv_t>(-1)) {
    // One Shift-JIS byte becomes at most three UTF-8 bytes, so three times the input plus one is
    // enough room; a 10-byte message gets 31 bytes.
    std::vector<char> buffer(out.size() * 3 + 1);
    char* in = const_cast<char*>(text);
    size_t in_left = std::strlen(text);
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    // On success the converted text runs from the start of the buffer up to where iconv left dst;
    // on failure out keeps the raw text.
    if (iconv(cd, &in, &in_left, &dst, &dst_left) != static_cast<size_t>(-1))
      out.assign(buffer.data(), dst);
    iconv_close(cd);
  }
  std::fprintf(stderr, "picture-tool: %s\n", out.c_str());
}

// Loads the file and reports any failure on standard error with the path, the reason and the
// numeric result; the result itself is returned unchanged.
int Load(CDIB& dib, const char* path) {
  const int result = LoadPictureFile(dib, path);
  if (result != DIB_OK)
    std::fprintf(stderr, "picture-tool: %s: %s (%d)\n", path, LoadResultName(result), result);
  return result;
}

int Info(const char* path) {
  CDIB dib;
  // Calls the loader directly rather than Load, so the result line reaches standard output first;
  // whatever header parts the loader filled in are still printed when it fails.
  const int result = LoadPictureFile(dib, path);
  std::printf("file: %s\nresult: %d (%s)\n", path, result, LoadResultName(result));
  if (dib.fileHeader != nullptr) {
    const DibFileHeader f = *dib.fileHeader;
    std::printf("bfSize: %u\nbfOffBits: %u\n", f.bfSize, f.bfOffBits);
  }
  if (dib.info != nullptr) {
    const DibInfoHeader& h = *dib.info;
    std::printf(
        "biWidth: %d\nbiHeight: %d\nbiPlanes: %u\nbiBitCount: %u\nbiCompression: %u\n"
        "biSizeImage: %u\nbiXPelsPerMeter: %d\nbiYPelsPerMeter: %d\nbiClrUsed: %u\n"
        "biClrImportant: %u\ncolours: %u\n",
        h.biWidth, h.biHeight, h.biPlanes, h.biBitCount, h.biCompression, h.biSizeImage,
        h.biXPelsPerMeter, h.biYPelsPerMeter, h.biClrUsed, h.biClrImportant, CDIB::NumColors(h));
  }
  if (dib.bits != nullptr) std::printf("pixel bytes: %zu\n", static_cast<size_t>(dib.BitsSize()));
  if (result != DIB_OK) {
    std::fprintf(stderr, "picture-tool: %s: %s (%d)\n", path, LoadResultName(result), result);
    return kFailed;
  }
  return 0;
}

// Loads and fits; 0 when `dib` holds the fitted picture.
int Prepare(CDIB& dib, const char* path) {
  // FitDibToProjector returning zero means the loaded picture could not be turned into the fitted
  // form.
  if (Load(dib, path) != DIB_OK) return kFailed;
  if (FitDibToProjector(dib) == 0) {
    std::fprintf(stderr, "picture-tool: %s: cannot be prepared for the projector\n", path);
    return kFailed;
  }
  return 0;
}

int Fit(const char* path, const char* out) {
  CDIB dib;
  if (int r = Prepare(dib, path); r != 0) return r;
  if (int r = dib.Save(out); r != DIB_OK) {
    std::fprintf(stderr, "picture-tool: %s: cannot be written (%d)\n", out, r);
    return kFailed;
  }
  // dib.info can be read here because Prepare succeeded, so the DIB holds the fitted picture.
  std::printf("%s: %d x %d, 24 bits\n", out, dib.info->biWidth, dib.info->biHeight);
  return 0;
}

int Stream(const char* path, WORD zoom, const char* out) {
  CDIB dib;
  if (int r = Prepare(dib, path); r != 0) return r;
  DWORD length = 0;
  // The stream comes back with its length in `length`; it is released with FreeLockedBlock before
  // the write result is reported.
  BYTE* stream = BuildPictureStream(dib, zoom, &length);
  if (stream == nullptr) {
    std::fprintf(stderr, "picture-tool: %s: the picture stream cannot be built\n", path);
    return kFailed;
  }
  std::FILE* f = std::fopen(out, "wb");
  // A short write counts as failure, and so does a failing fclose, since buffered data is flushed
  // there.
  bool written = f != nullptr && std::fwrite(stream, 1, length, f) == length;
  if (f != nullptr && std::fclose(f) != 0) written = false;
  FreeLockedBlock(stream);
  if (!written) {
    std::fprintf(stderr, "picture-tool: %s: cannot be written\n", out);
    // The partial output is removed, so a failed run leaves no file behind.
    std::remove(out);
    return kFailed;
  }
  // The block count is integer division of the stream length by the block size.
  std::printf("%s: %u bytes, %u blocks, %d x %d at %u%%\n", out, length, length / kPictureBlockSize,
              dib.info->biWidth, dib.info->biHeight, zoom);
  return 0;
}

// A test card as a 24-bit BMP of the projector's own size: eight colour bars over a grey ramp,
// inside a white frame, so a picture that arrives shifted, mirrored or cut is plain to see.
int Card(const char* out) {
  constexpr int kWidth = 400, kHeight = 300, kStride = kWidth * 3;  // 1200: a multiple of 4
  static const BYTE kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};  // RGB
  // 54 bytes is the 14-byte file header plus the 40-byte info header. Fields that are never
  // written stay zero, among them compression (none), resolution and the colour counts.
  std::vector<BYTE> file(54 + static_cast<size_t>(kStride) * kHeight);
  // Writes `value` little-endian into `bytes` bytes starting at `at`, as the BMP header fields
  // need.
  auto put = [&file](size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put(2, static_cast<std::uint32_t>(file.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, kWidth, 4);
  put(22, kHeight, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, static_cast<std::uint32_t>(kStride) * kHeight, 4);
  for (int y = 0; y < kHeight; ++y) {  // y from the top; rows are stored bottom-up
    // With height 300, y = 0 lands in the last stored row, at offset 54 + 299 * 1200.
    BYTE* row = file.data() + 54 + static_cast<size_t>(kHeight - 1 - y) * kStride;
    for (int x = 0; x < kWidth; ++x) {
      BYTE rgb[3];
      // A white frame 4 pixels wide on every edge.
      if (x < 4 || y < 4 || x >= kWidth - 4 || y >= kHeight - 4) {
        rgb[0] = rgb[1] = rgb[2] = 255;
      } else if (y < kHeight * 2 / 3) {
        std::memcpy(rgb, kBars[x * 8 / kWidth], 3);
      } else {
        // The grey ramp runs from 0 at x = 0 to 255 at x = 399; x = 200 gives 127.
        rgb[0] = rgb[1] = rgb[2] = static_cast<BYTE>(x * 255 / (kWidth - 1));
      }
      row[3 * x] = rgb[2], row[3 * x + 1] = rgb[1], row[3 * x + 2] = rgb[0];  // stored BGR
    }
  }
  std::FILE* f = std::fopen(out, "wb");
  bool written = f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (f != nullptr && std::fclose(f) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "picture-tool: %s: cannot be written\n", out);
    std::remove(out);
    return kFailed;
  }
  std::printf("%s: %d x %d, 24 bits\n", out, kWidth, kHeight);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    std::fputs(kHelpText, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return corvane::PrintVersion("picture-tool");
  // Every command takes at least one path in argv[2]; for card that path is the output file.
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const char* file = argv[2];
  const char* out = nullptr;
  const char* zoom_text = nullptr;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option without a following argument falls through to the unexpected-argument branch. When
    // an option is repeated, the last value wins.
    if ((arg == "-o" || arg == "--output") && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--zoom" && i + 1 < argc) {
      zoom_text = argv[++i];
    } else {
      std::fprintf(stderr, "picture-tool: unexpected argument: %s\n", argv[i]);
      return Usage();
    }
  }
  // The sink is installed before any picture is loaded, so the conversion's messages reach
  // standard error.
  SetDibMessageSink(MessageToStderr);

  // Each command accepts exactly its own options; card takes its output as the file argument, so
  // -o makes it a usage error.
  if (command == "info" && out == nullptr && zoom_text == nullptr) return Info(file);
  if (command == "card" && out == nullptr && zoom_text == nullptr) return Card(file);
  if (command == "fit" && out != nullptr && zoom_text == nullptr) return Fit(file, out);
  if (command == "stream" && out != nullptr && zoom_text != nullptr) {
    const std::string zoom = zoom_text;
    // Exact string comparison rejects forms such as "0100" or "+200", which leaves std::stoi only
    // the three valid inputs.
    if (zoom != "100" && zoom != "200" && zoom != "300") {
      std::fprintf(stderr, "picture-tool: zoom must be 100, 200 or 300\n");
      return kUsage;
    }
    return Stream(file, static_cast<WORD>(std::stoi(zoom)), out);
  }
  return Usage();
}
