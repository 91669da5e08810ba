// CnvJpegToBmp over libjpeg-turbo.
//
// libjpeg reports fatal errors through error_exit, which must not return; ours longjmps back to
// the one frame that called setjmp. No object with a destructor lives in that frame, and all
// state that changes after setjmp lives in a heap record, so nothing is left indeterminate.
#include "jpeg2bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint64_t kInfoHeaderSize = 40;
constexpr std::uint64_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
// The largest BMP a CDIB can hold in one global memory block; anything bigger is refused from
// the JPEG header alone, before the decoder allocates anything for the picture.
constexpr std::uint64_t kLargestBmp = 0x7FFFFFFF;
// What the decoder itself may allocate (whole-picture coefficient buffers of progressive JPEGs).
constexpr long kDecoderMemory = 1L << 30;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf escape;
};

struct Job {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  std::FILE* in = nullptr;
  int out = -1;
  unsigned char* rows = nullptr;  // decoder output rows
  unsigned char* line = nullptr;  // one padded BGR row of the BMP
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->escape, 1);
}

// Warnings about damaged data (truncation, bad codes) end the conversion like errors: libjpeg
// would otherwise pad the picture with grey and we would write it as if it were whole.
// Warnings about harmless oddities of real cameras' files are let through.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
      return;
    default:
      OnError(cinfo);
  }
}

void OnOutput(j_common_ptr) {}

void Put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

bool WriteAt(int fd, const unsigned char* data, std::uint64_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Pixels per metre from the JFIF density, 0 when the density has no unit.
std::uint32_t PelsPerMeter(int unit, unsigned density) {
  if (unit == 1) return static_cast<std::uint32_t>((density * 10000u + 127u) / 254u);
  if (unit == 2) return density * 100u;
  return 0;
}

// Decodes job->in and writes the BMP to `bmp`. 0 on success. The only frame with setjmp.
int Convert(Job* job, const char* bmp) {
  jpeg_decompress_struct* cinfo = &job->cinfo;
  if (setjmp(job->err.escape)) return 1;

  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kDecoderMemory;
  jpeg_stdio_src(cinfo, job->in);
  jpeg_read_header(cinfo, TRUE);

  const std::uint64_t width = cinfo->image_width;
  const std::uint64_t height = cinfo->image_height;
  const std::uint64_t stride = (width * 3 + 3) & ~std::uint64_t{3};
  if (width == 0 || height == 0 || kHeadersSize + stride * height > kLargestBmp) return 1;

  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(cinfo);
  const int components = cinfo->output_components;
  if (cinfo->output_width != width || cinfo->output_height != height ||
      components != (cmyk ? 4 : 3))
    return 1;

  const unsigned batch = cinfo->rec_outbuf_height > 0 ? cinfo->rec_outbuf_height : 1;
  const std::size_t in_stride = static_cast<std::size_t>(width) * components;
  job->rows = static_cast<unsigned char*>(std::malloc(in_stride * batch));
  job->line = static_cast<unsigned char*>(std::calloc(stride, 1));
  if (job->rows == nullptr || job->line == nullptr) return 1;
  JSAMPROW pointers[16];
  const unsigned used = batch < 16 ? batch : 16;
  for (unsigned i = 0; i < used; ++i) pointers[i] = job->rows + i * in_stride;

  job->out = open(bmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (job->out < 0) return 1;

  unsigned char header[kHeadersSize] = {};
  const std::uint64_t image_size = stride * height;
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, static_cast<std::uint32_t>(kHeadersSize + image_size));
  Put32(header + 10, static_cast<std::uint32_t>(kHeadersSize));
  unsigned char* info = header + kFileHeaderSize;
  Put32(info + 0, static_cast<std::uint32_t>(kInfoHeaderSize));
  Put32(info + 4, static_cast<std::uint32_t>(width));
  Put32(info + 8, static_cast<std::uint32_t>(height));
  Put16(info + 12, 1);
  Put16(info + 14, 24);
  Put32(info + 20, static_cast<std::uint32_t>(image_size));
  Put32(info + 24, PelsPerMeter(cinfo->density_unit, cinfo->X_density));
  Put32(info + 28, PelsPerMeter(cinfo->density_unit, cinfo->Y_density));
  if (!WriteAt(job->out, header, sizeof header, 0)) return 1;

  // Adobe writes CMYK inverted (0 is full ink); plain CMYK files are not.
  const bool inverted = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::uint64_t first = cinfo->output_scanline;
    JDIMENSION got = jpeg_read_scanlines(cinfo, pointers, used);
    if (got == 0) return 1;
    for (JDIMENSION i = 0; i < got; ++i) {
      const unsigned char* src = pointers[i];
      unsigned char* dst = job->line;
      if (!cmyk) {
        std::memcpy(dst, src, width * 3);
      } else {
        for (std::uint64_t x = 0; x < width; ++x, src += 4, dst += 3) {
          unsigned c = src[0], m = src[1], y = src[2], k = src[3];
          if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
          dst[0] = static_cast<unsigned char>((y * k + 127) / 255);
          dst[1] = static_cast<unsigned char>((m * k + 127) / 255);
          dst[2] = static_cast<unsigned char>((c * k + 127) / 255);
        }
      }
      // BMP rows run bottom-up: the JPEG's first row is the file's last.
      const std::uint64_t row = height - 1 - (first + i);
      if (!WriteAt(job->out, job->line, stride, kHeadersSize + row * stride)) return 1;
    }
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

bool SameFile(std::FILE* in, const char* path) {
  struct stat a {}, b {};
  return fstat(fileno(in), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CnvJpegToBmp(const char* jpeg,
                                                                   const char* bmp) {
  if (jpeg == nullptr || bmp == nullptr || *bmp == '\0') return 1;
  auto job = std::make_unique<Job>();
  job->in = std::fopen(jpeg, "rbe");
  if (job->in == nullptr) {
    unlink(bmp);
    return 1;
  }
  // Writing over the picture being read would destroy it.
  if (SameFile(job->in, bmp)) {
    std::fclose(job->in);
    return 1;
  }
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = OnError;
  job->err.pub.emit_message = OnMessage;
  job->err.pub.output_message = OnOutput;

  int result = Convert(job.get(), bmp);

  jpeg_destroy_decompress(&job->cinfo);
  std::free(job->rows);
  std::free(job->line);
  std::fclose(job->in);
  if (job->out >= 0 && close(job->out) != 0) result = 1;
  // A file left at the output path (ours half-written, or a stale one) would be loaded as if
  // it were this picture.
  if (result != 0) unlink(bmp);
  return result;
}
