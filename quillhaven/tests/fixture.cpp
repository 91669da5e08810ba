#include "fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>


namespace qhtest {

namespace {

LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder::Get().Add(Seen{h, m, w, l});
  LRESULT r = 0;
  auto handler = Recorder::Get().handler;
  if (handler && handler(h, m, w, l, &r)) return r;
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

Recorder& Recorder::Get() {
  static Recorder r;
  return r;
}

void Recorder::Add(const Seen& s) {
  std::lock_guard<std::mutex> hold(lock_);
  seen_.push_back(s);
}

std::vector<Seen> Recorder::Only(UINT msg, HWND hwnd) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Seen> out;
  for (auto& s : seen_)
    if (s.msg == msg && (!hwnd || s.hwnd == hwnd)) out.push_back(s);
  return out;
}

std::vector<Seen> Recorder::Keys(HWND hwnd) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Seen> out;
  for (auto& s : seen_)
    if (s.hwnd == hwnd && (s.msg == WM_KEYDOWN || s.msg == WM_KEYUP || s.msg == WM_SYSKEYDOWN || s.msg == WM_SYSKEYUP))
      out.push_back(s);
  return out;
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  seen_.clear();
}

void HeadlessTest::SetUp() {
  ui::testing::UseHeadless();
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "QhTestWindow";
    return RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  Recorder::Get().handler = nullptr;
  Recorder::Get().Clear();
}

void HeadlessTest::TearDown() {
  UnhookKeyboard();
  UnhookMouse();
  UnhookWndProc();
  UnhookJournalRecord();
  WaitForSingleObject(GetPostKeyEventHandle(), 0);
  ui::testing::ResetDesktop();
  ui::testing::PumpMessages();
  Recorder::Get().handler = nullptr;
  Recorder::Get().Clear();
}

HWND HeadlessTest::Window(int x, int y, int w, int h, const char* title, bool activate) {
  HWND hwnd = CreateWindowExA(0, "QhTestWindow", title, WS_POPUP | (activate ? WS_VISIBLE : 0), x, y, w, h,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(hwnd, nullptr);
  if (!activate) ShowWindow(hwnd, SW_SHOWNA);
  return hwnd;
}

std::string RunPeer(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, std::string* err) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (const auto& e : env) {
      auto eq = e.find('=');
      std::string name = e.substr(0, eq), value = e.substr(eq + 1);
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto drain = [](int fd) {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  };
  std::string out = drain(out_pipe[0]);  // the peers write little: no deadlock on stderr
  std::string errs = drain(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) *err = errs;
  return out;
}

}  // namespace qhtest
