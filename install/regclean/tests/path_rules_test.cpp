// The rules that keep Brantoff's paths inside their targets and its buffers.
#include <string>

#include "brantoff.h"
#include "gtest/gtest.h"

namespace {

// Accepted: the Ports GUID in either case, one backslash, then an index of up to at least five
// digits. Rejected: a missing index, leading or trailing separators, "..", a forward slash, a
// non-hex GUID character, and an 11-digit index.
TEST(PathRules, DriverKeyNames) {
  EXPECT_TRUE(brantoff::IsDriverKeyName("{4D36E978-E325-11CE-BFC1-08002BE10318}\\0003"));
  EXPECT_TRUE(brantoff::IsDriverKeyName("{4d36e978-e325-11ce-bfc1-08002be10318}\\12345"));
  for (const char* bad : {"", "{4D36E978-E325-11CE-BFC1-08002BE10318}", "{4D36E978-E325-11CE-BFC1-08002BE10318}\\",
                          "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0003\\", "{4D36E978-E325-11CE-BFC1-08002BE10318}\\..",
                          "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0003\\..", "\\{4D36E978-E325-11CE-BFC1-08002BE10318}\\0003",
                          "{4D36E978-E325-11CE-BFC1-08002BE1031G}\\0003", "{4D36E978-E325-11CE-BFC1-08002BE10318}/0003",
                          "{4D36E978-E325-11CE-BFC1-08002BE10318}\\00000000000"})
    EXPECT_FALSE(brantoff::IsDriverKeyName(bad)) << bad;
}

// The extension after the last '.' of the file name becomes PNF, and dots in directory names don't
// count. A name with no dot, or an empty name, has no companion.
TEST(PathRules, CompanionStaysInItsFolderAndBuffer) {
  char out[MAX_PATH];
  ASSERT_TRUE(brantoff::CompanionPath("C:\\WIN.DIR\\inf\\oem3.inf", out));
  EXPECT_STREQ(out, "C:\\WIN.DIR\\inf\\oem3.PNF");
  ASSERT_TRUE(brantoff::CompanionPath("/a.b/inf/x.y.inf", out));
  EXPECT_STREQ(out, "/a.b/inf/x.y.PNF");
  EXPECT_FALSE(brantoff::CompanionPath("C:\\WIN.DIR\\inf\\oemnodot", out));
  EXPECT_FALSE(brantoff::CompanionPath("/a.b/inf/", out));
  // The longest path whose companion still fits, and one byte more.
  std::string fits = "/" + std::string(MAX_PATH - 6, 'd') + ".x";
  ASSERT_TRUE(brantoff::CompanionPath(fits.c_str(), out));
  EXPECT_EQ(std::string(out).size(), static_cast<size_t>(MAX_PATH - 1));
  std::string too_long = "/" + std::string(MAX_PATH - 5, 'd') + ".x";
  EXPECT_FALSE(brantoff::CompanionPath(too_long.c_str(), out));
}

}  // namespace
