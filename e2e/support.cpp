/*
 * Supplies the shared machinery of end-to-end sessions: real-time polling waits, and two ways to
 * read the simulated projector's transcript. One gathers an in-process engine's events under a
 * lock; the other rereads a JSON-lines file on every call. A background IdleClock moves the tick
 * clock whenever activity stops and other threads sleep. The JPEG path writes the test picture and
 * ExpectedPicture derives the RGB565 pixels the projector must show. CheckPicture compares those
 * with the transcript's picture, block and end events, and with the projector's memory when it can
 * be seen.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "win32/testing.h"
#include "jpeg_fixture.h"
#include "threads_asleep.h"

namespace e2e {

// done() runs at least once, so a condition already true returns true even with a zero limit.
// After the deadline passes, false is returned without one more check.
bool WaitFor(const std::function<bool()>& done, int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Projector::Texts(const std::string& event) {
  std::vector<std::string> out;
  for (const Entry& e : Transcript())
    if (e.event == event) out.push_back(e.text);
  return out;
}

// TakeEvents hands over only new events, so they are appended to seen_ to return the whole
// history. The lock matters because the person's thread and the IdleClock thread both call this.
std::vector<Entry> EngineProjector::Transcript() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const projsim::Event& e : engine_.TakeEvents()) seen_.push_back({projsim::EventKindName(e.kind), e.text});
  return seen_;
}

// The sum grows whenever the transcript grows or the engine's revision grows.
std::uintmax_t EngineProjector::Activity() { return Transcript().size() + engine_.State().revision; }

std::vector<Entry> TranscriptFile::Transcript() {
  std::vector<Entry> out;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, an unparsable line comes back as a discarded value instead of throwing.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    out.push_back({j.value("event", ""), j.value("text", "")});
  }
  return out;
}

// A file that is missing or unreadable counts as activity 0.
std::uintmax_t TranscriptFile::Activity() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  return ec ? 0 : size;
}

projsim::Config SessionProjector() {
  projsim::Config c;
  c.model.initial_power = projsim::Power::kStandby;
  c.model.warmup_ms = 400;
  c.block_idle_ms = 0;
  c.transfer_idle_ms = 0;
  return c;
}

// Must be kept in step with SessionProjector by hand; nothing here checks that they agree.
std::string SessionProjectorJson() {
  return R"({"comment": "the end-to-end sessions' projector",
  "model": {"power": "standby", "warmup_ms": 400},
  "timing": {"block_idle_ms": 0, "transfer_idle_ms": 0}})";
}

bool ThreadAsleep(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in parentheses may itself contain ')', so the last one is used. The state
  // letter follows it after a space. An unreadable file leaves an empty line, which gives false.
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

IdleClock::IdleClock(std::function<std::uintmax_t()> activity, int quiet_ms)
    : activity_(std::move(activity)), quiet_ms_(quiet_ms) {
  thread_ = std::thread([this] {
    std::uintmax_t last = activity_();
    int quiet = 0;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const std::uintmax_t now = activity_();
      // Each quiet sample adds 25 ms, and pausing resets the count. With the default quiet_ms of
      // 100, four quiet samples in a row advance the clock by 1000 ms.
      quiet = !paused_ && now == last && OtherThreadsAsleep() ? quiet + 25 : 0;
      last = now;
      if (quiet >= quiet_ms_) {
        win32::testing::AdvanceTicks(1000);
        quiet = 0;
      }
    }
  });
}

IdleClock::~IdleClock() {
  // The loop sees stop_ only after its current 25 ms sleep, so the join can wait that long.
  stop_ = true;
  thread_.join();
}

namespace {

// The test pattern: red across, green down, blue in a 7-pixel grid.
void Pattern(int x, int y, int w, int h, JSAMPLE* rgb) {
  // For example, with w = 520, x = 519 gives 255 and x = 260 gives 260*255/519 = 127.
  rgb[0] = static_cast<JSAMPLE>(x * 255 / (w - 1));
  rgb[1] = static_cast<JSAMPLE>(y * 255 / (h - 1));
  rgb[2] = static_cast<JSAMPLE>((x % 7 == 0 || y % 7 == 0) ? 230 : 20);
}

}  // namespace

bool WriteJpeg(const std::string& path, int w, int h) {
  return fixture::WriteJpegFile(path, w, h, 90, [&](int x, int y, JSAMPLE* rgb) { Pattern(x, y, w, h, rgb); });
}

namespace {

// Source index of every target index: the Bresenham walk of n samples onto m.
std::vector<unsigned> SampleMap(unsigned n, unsigned m) {
  // For example, n = 4 and m = 2: e starts at -3; x = 0 brings it to -1; x = 1 brings it to 1, so
  // map[1] = 2, giving {0, 2}.
  std::vector<unsigned> map(m, 0);
  long e = -static_cast<long>(n - 1);
  unsigned k = 1;
  for (unsigned x = 0; x < n && k < m; ++x) {
    e += 2 * static_cast<long>(m - 1);
    if (e >= 0) {
      e -= 2 * static_cast<long>(n - 1);
      map[k++] = x + 1;
    }
  }
  return map;
}

}  // namespace

Expected ExpectedPicture(const std::string& path) {
  Expected out;
  FILE* in = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened yields width 0, which CheckPicture rejects.
  if (!in) return out;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, in);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  const unsigned w = d.output_width, h = d.output_height;
  // Stored as a bitmap stores it: rows from the bottom, three bytes a pixel.
  std::vector<int> px(static_cast<size_t>(w) * h * 3);
  std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
  while (d.output_scanline < h) {
    // The first scanline decoded, the top of the image, lands in the last stored row.
    const unsigned y = h - 1 - d.output_scanline;
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (size_t i = 0; i < row.size(); ++i) px[static_cast<size_t>(y) * w * 3 + i] = row[i];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(in);

  // Fit into 400 x 300, keeping the aspect.
  unsigned tw = w, th = h;
  if (w > 400 || h > 300) {
    // For the 520 x 120 picture, g = 48000/520 = 92, giving 400 x 92.
    const unsigned g = h * 400 / w;
    if (g <= 300) tw = 400, th = g;
    else tw = w * 300 / h, th = 300;
  }
  // Each value the mean of itself, its right, its upper (next stored) and diagonal neighbour,
  // the last column and row standing in for the missing ones.
  auto at = [&](unsigned x, unsigned y, int c) { return px[(static_cast<size_t>(y) * w + x) * 3 + static_cast<size_t>(c)]; };
  std::vector<int> smooth(px.size());
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const unsigned x1 = x + 1 < w ? x + 1 : x, y1 = y + 1 < h ? y + 1 : y;
      for (int c = 0; c < 3; ++c)
        smooth[(static_cast<size_t>(y) * w + x) * 3 + static_cast<size_t>(c)] =
            (at(x, y, c) + at(x1, y, c) + at(x, y1, c) + at(x1, y1, c)) / 4;
    }
  const std::vector<unsigned> cols = SampleMap(w, tw), rows = SampleMap(h, th);
  out.width = tw;
  out.height = th;
  for (unsigned top = 0; top < th; ++top) {
    const unsigned stored = th - 1 - top;  // the stream runs from the top
    for (unsigned x = 0; x < tw; ++x) {
      const size_t i = (static_cast<size_t>(rows[stored]) * w + cols[x]) * 3;
      const unsigned r = static_cast<unsigned>(smooth[i]), g = static_cast<unsigned>(smooth[i + 1]),
                     b = static_cast<unsigned>(smooth[i + 2]);
      // For example, r = 255, g = 128, b = 0 packs to (31<<11)|(32<<5) = 0xFC00.
      out.pixels.push_back(static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
    }
  }
  return out;
}

void CheckPicture(Projector& projector, const std::string& jpeg, unsigned zoom) {
  const Expected want = ExpectedPicture(jpeg);
  ASSERT_GT(want.width, 0u) << jpeg;
  const std::string size = std::to_string(want.width) + "x" + std::to_string(want.height);
  EXPECT_EQ(projector.Texts("picture"), std::vector<std::string>{size + " zoom " + std::to_string(zoom)});
  // This rounds up to whole 1024-byte blocks. For 400 x 92: 73600 + 14 = 73614, which gives 72
  // blocks.
  const size_t blocks = (2 * want.width * want.height + 14 + 1023) / 1024;
  const std::vector<std::string> got = projector.Texts("block");
  EXPECT_EQ(got.size(), blocks);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], "index " + std::to_string(i) + " number " + std::to_string((i + 1) % 256) + " ACK");
  EXPECT_EQ(projector.Texts("end"), std::vector<std::string>{"EOT"});
  if (auto picture = projector.Picture()) {
    EXPECT_EQ(picture->width, want.width);
    EXPECT_EQ(picture->height, want.height);
    EXPECT_EQ(picture->zoom, zoom);
    size_t differ = 0;
    // Only the common prefix is compared; the size check on the next line reports any difference
    // in length.
    for (size_t i = 0; i < want.pixels.size() && i < picture->pixels.size(); ++i) differ += picture->pixels[i] != want.pixels[i];
    EXPECT_EQ(picture->pixels.size(), want.pixels.size());
    EXPECT_EQ(differ, 0u) << "pixels that differ from the JPEG fitted into 400 x 300";
  }
}

}  // namespace e2e
