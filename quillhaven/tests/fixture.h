// Shared pieces of Quillhaven's tests: a private session folder per test program (so its
// shared words are its own), the shared words as another process sees them, and a window class
// that records what reaches it and answers through a handler.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "quillhaven/quillhaven.h"
#include "ui/testing.h"
#include "ui/user32.h"
#include "words.h"

namespace qhtest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

class Recorder {
 public:
  static Recorder& Get();
  void Add(const Seen& s);
  std::vector<Seen> Only(UINT msg, HWND hwnd = nullptr);
  std::vector<Seen> Keys(HWND hwnd);  // WM_KEYDOWN ... WM_SYSKEYUP in order
  void Clear();
  // Per-message answers: true when handled, with the result.
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

// Headless desktop, recording class "QhTestWindow", everything unhooked afterwards.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A visible pop-up of the recording class; shown without activation when `activate` is false.
  HWND Window(int x, int y, int w, int h, const char* title = "qh", bool activate = true);
};

// Runs `program` with `args`, extra environment `env` ("NAME=value", "NAME=" removes it);
// returns its standard output (and, when `err` is given, its standard error).
std::string RunPeer(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, std::string* err = nullptr);

}  // namespace qhtest
