// Compiled into each test program (never into the peers, which inherit it): before anything of
// the library is used, a private session folder of the program's own ($TMPDIR, and the runtime
// folder $XDG_RUNTIME_DIR that holds the shared words), so that its shared words are its own;
// the words and the folder go at the end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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
      setenv("XDG_RUNTIME_DIR", tmpl, 1);  // mkdtemp makes it 0700, as a runtime folder is
    }
  }
  ~PrivateSession() override {
    if (std::string block = quillhaven::SharedBlockPath(); !block.empty()) unlink(block.c_str());
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};
PrivateSession* const g_session = new PrivateSession;
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(g_session);

}  // namespace
