// Choosing the way in by file name, and JPEG files through jpeg2bmp and the temporary file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "bmp_fixture.h"
#include "jpeg_fixture.h"
#include "image/picture_file.h"
#include "win32/kernel32.h"

namespace {

using fixture::TempDir;

TEST(PictureFileTest, BitmapNamesInAnyCase) {
  // The test expects only the name's ending to count, in any case: a bare "bmp" and ".Dib" pass,
  // while "a.bmpx" and "mp" fail.
  for (const char* path : {"a.bmp", "A.BMP", "x/y.Dib", "bmp"}) EXPECT_TRUE(IsBitmapPath(path)) << path;
  for (const char* path : {"a.jpg", "a.jpeg", "a.bmpx", "mp", ""}) EXPECT_FALSE(IsBitmapPath(path)) << path;
}

TEST(PictureFileTest, TempPathIsTheNameInTheTempFolder) {
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
  std::string base(folder);
  // GetTempPathA's folder may lack a trailing slash, so the expected path adds one.
  if (base.back() != '/') base += '/';
  EXPECT_EQ(JpegTempPath("/home/user/photo.jpg"), base + "photo.jpg_temp_file");
  // Only the last component after either kind of separator is kept, with its extension and case,
  // followed by "_temp_file".
  EXPECT_EQ(JpegTempPath("C:\\pictures\\photo.JPEG"), base + "photo.JPEG_temp_file");
  EXPECT_EQ(JpegTempPath("plain"), base + "plain_temp_file");
}

TEST(PictureFileTest, JpegLoadsThroughATemporaryFileThatIsRemoved) {
  TempDir dir;
  const std::string jpeg = dir.Write("photo.jpeg", fixture::RedBlueJpeg());
  CDIB dib;
  ASSERT_EQ(LoadPictureFile(dib, jpeg.c_str()), DIB_OK);
  EXPECT_EQ(dib.info->biWidth, 40);
  EXPECT_EQ(dib.info->biHeight, 30);
  EXPECT_EQ(dib.info->biBitCount, 24);
  // Bottom-up, blue-green-red: the first stored pixel is red, the last of a row blue.
  EXPECT_GT(dib.bits[2], 230);
  // bits[2] and bits[0] are the red and blue bytes of the bottom row's leftmost pixel; bits[3 *
  // 39] is the blue byte of pixel 39, the rightmost of 40.
  EXPECT_LT(dib.bits[0], 25);
  EXPECT_GT(dib.bits[3 * 39], 230);
  // The decoded temporary file must be gone once the load returns.
  EXPECT_FALSE(std::filesystem::exists(JpegTempPath(jpeg.c_str())));
}

TEST(PictureFileTest, BrokenJpegNeverLoadsAStaleTemporaryFile) {
  TempDir dir;
  std::vector<BYTE> jpeg = fixture::RedBlueJpeg();
  // Keeping half the bytes cuts the compressed data short, so decoding cannot finish.
  jpeg.resize(jpeg.size() / 2);
  const std::string path = dir.Write("cut.jpg", jpeg);
  // A BMP left at the temporary path by an earlier run.
  fixture::Bmp stale;
  stale.pixels.assign(16, 0);
  const std::string temp = JpegTempPath(path.c_str());
  {
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<BYTE> bytes = stale.Bytes();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  CDIB dib;
  // The load must report a read failure rather than take the stale BMP, and must remove that file.
  EXPECT_EQ(LoadPictureFile(dib, path.c_str()), DIB_ERR_READ);
  EXPECT_FALSE(std::filesystem::exists(temp));
  // A missing file fails the same way through both the JPEG route and the bitmap route.
  EXPECT_EQ(LoadPictureFile(dib, dir.Path("missing.jpg").c_str()), DIB_ERR_READ);
  EXPECT_EQ(LoadPictureFile(dib, dir.Path("missing.BMP").c_str()), DIB_ERR_READ);
}

}  // namespace
