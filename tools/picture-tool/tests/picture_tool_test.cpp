// picture-tool run as a person would: its outputs, messages and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "bmp_fixture.h"
#include "image/dib.h"

namespace {

using fixture::Bmp;

// Runs the built picture-tool binary through std::system, the way a person would, and checks its
// files, its messages and its exit status. Tool redirects standard output and standard error into
// files in the fixture's temporary folder; it reads them back into a ToolRun, with a status of -1
// when the process did not exit normally. Picture writes a BMP fixture of a given size and depth
// with every pixel byte set to 0x80, and returns the fixture's path for use on the command line.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class PictureToolTest : public ::testing::Test {
 protected:
  ToolRun Tool(const std::string& args) {
    const std::string out = dir_.Path("stdout"), err = dir_.Path("stderr");
    const std::string command = std::string(PICTURE_TOOL) + " " + args + " >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    // WEXITSTATUS is only meaningful after a normal exit, so a run killed by a signal is reported
    // as -1.
    return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Read(out), Read(err)};
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string Picture(const std::string& name, LONG w, LONG h, WORD bits = 24) {
    Bmp b;
    b.width = w, b.height = h, b.bits = bits;
    // The pixel data is one stride per row times the row count, so odd widths include their row
    // padding.
    b.pixels.assign(DibStride(w, bits) * h, 0x80);
    return dir_.Write(name, b.Bytes());
  }

  fixture::TempDir dir_;
};

TEST_F(PictureToolTest, StreamOfAOnePixelPicture) {
  // The extension is upper case, and the run is still expected to load the file as a BMP and
  // succeed.
  const std::string in = Picture("dot.BMP", 1, 1), out = dir_.Path("dot.stream");
  ToolRun r = Tool("stream " + in + " --zoom 200 -o " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = Read(out);
  // A single-pixel picture fits in one 1024-byte block.
  ASSERT_EQ(s.size(), 1024u);
  EXPECT_EQ(s.substr(0, 14), std::string("\x49\x47\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\xC8", 14));
  EXPECT_EQ(s[1023], '\x1A');
  EXPECT_NE(r.out.find("1 blocks"), std::string::npos) << r.out;
}

TEST_F(PictureToolTest, FitWritesALoadableBmp) {
  // An 800 x 600 8-bit picture should come out fitted to 400 x 300 at 24 bits.
  const std::string in = Picture("big.bmp", 800, 600, 8), out = dir_.Path("fitted.bmp");
  ToolRun r = Tool("fit " + in + " -o " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  CDIB dib;
  ASSERT_EQ(dib.Load(out.c_str()), DIB_OK);
  EXPECT_EQ(dib.info->biWidth, 400);
  EXPECT_EQ(dib.info->biHeight, 300);
  EXPECT_EQ(dib.info->biBitCount, 24);

  ToolRun info = Tool("info " + in);
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("result: 0"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("biWidth: 800"), std::string::npos);
  EXPECT_NE(info.out.find("biBitCount: 8"), std::string::npos);
}

TEST_F(PictureToolTest, CardIsASendablePictureOfTheProjectorsSize) {
  const std::string out = dir_.Path("card.bmp");
  ToolRun r = Tool("card " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  CDIB dib;
  ASSERT_EQ(dib.Load(out.c_str()), DIB_OK);
  EXPECT_EQ(dib.info->biWidth, 400);
  EXPECT_EQ(dib.info->biHeight, 300);
  EXPECT_EQ(dib.info->biBitCount, 24);
  // Rows bottom-up, pixels BGR: the top-left bar is white, the next yellow, the bottom ramp grey.
  const auto at = [&](int x, int y) { return dib.bits + (299 - y) * 1200 + 3 * x; };
  // Bar 0, the white one, at x = 25; the next check uses x = 75, which falls in bar 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(25, 50)), 3), "\xFF\xFF\xFF");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(75, 50)), 3), std::string("\x00\xFF\xFF", 3));
  EXPECT_EQ(at(200, 250)[0], at(200, 250)[2]);
  ToolRun stream = Tool("stream " + out + " --zoom 100 -o " + dir_.Path("card.stream"));
  EXPECT_EQ(stream.status, 0) << stream.err;
  // A 14-byte header plus two bytes for each of 400 x 300 pixels is 240014 bytes, which takes 235
  // blocks of 1024.
  EXPECT_NE(stream.out.find("235 blocks"), std::string::npos) << stream.out;
  // A path inside a folder that does not exist cannot be opened, so card exits with 1.
  EXPECT_EQ(Tool("card " + dir_.Path("no-such-folder/card.bmp")).status, 1);
}

TEST_F(PictureToolTest, FailuresExplainThemselves) {
  // 16 bits: the conversion's own message, on standard error.
  ToolRun sixteen = Tool("stream " + Picture("deep.bmp", 4, 4, 16) + " --zoom 100 -o " + dir_.Path("x"));
  EXPECT_EQ(sixteen.status, 1);
  EXPECT_NE(sixteen.err.find("BMPの形式が認識できない!!!"), std::string::npos) << sixteen.err;
  // A failed stream run must leave no output file.
  EXPECT_FALSE(std::ifstream(dir_.Path("x")).good());

  ToolRun missing = Tool("info " + dir_.Path("none.bmp"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.bmp"), std::string::npos);
  EXPECT_NE(missing.out.find("result: 1"), std::string::npos);

  ToolRun not_jpeg = Tool("fit " + dir_.Write("notes.txt", {'h', 'i'}) + " -o " + dir_.Path("y.bmp"));
  EXPECT_EQ(not_jpeg.status, 1);
  EXPECT_NE(not_jpeg.err.find("notes.txt"), std::string::npos);

  // Zoom 150 is not allowed, a missing --zoom is incomplete, and an empty or unknown command is
  // also a usage error; all of these exit with 2.
  EXPECT_EQ(Tool("stream " + Picture("a.bmp", 2, 2) + " --zoom 150 -o " + dir_.Path("z")).status, 2);
  EXPECT_EQ(Tool("stream " + Picture("a.bmp", 2, 2) + " -o " + dir_.Path("z")).status, 2);
  EXPECT_EQ(Tool("").status, 2);
  EXPECT_EQ(Tool("paint a.bmp").status, 2);
}

}  // namespace
