// Compiled into each test program (never into the peers, which inherit it): before anything of
// the library is used, a private session folder ($TMPDIR) of the program's own, so that its
// shared words are its own; the words and the folder go at the end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <filesystem>
#include <string>

#include "../src/shared_data.h"

namespace {

// Before anything of the library is used: a session folder of this test program's own.
class PrivateSession : public ::testing::Environment {
 public:
  PrivateSession() {
    char tmpl[] = "/tmp/qhtest-XXXXXX";
    if (mkdtemp(tmpl)) {
      dir_ = tmpl;
      setenv("TMPDIR", tmpl, 1);
    }
  }
  ~PrivateSession() override {
    shm_unlink(quillhaven::SharedBlockName().c_str());
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};
PrivateSession* const g_session = new PrivateSession;
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(g_session);

}  // namespace
