// The command channel against a scripted peer on a pty: line building, answer parsing, key
// test, refusals, time-outs, and what the waiting thread lets through.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "ProjectorComm.h"
#include "pty_fixture.h"
#include "scripted_peer.h"
#include "ui/user32.h"
#include "win32/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.Start();
    ASSERT_EQ(comm.Connect(4), COMM_OK);
  }
  void TearDown() override {
    comm.Disconnect();
    peer.Stop();
  }
  PtyPort pty{4};
  ScriptedPeer peer{pty.master()};
  CProjectorComm comm;
};

struct Case {
  const char* command;
  const char* arg1;
  const char* arg2;
  const char* reply;
  int want;
  const char* line;
};

TEST_F(Exchange, AnswersBecomeResultsAndValues) {
  const Case cases[] = {
      {"PWR?", nullptr, nullptr, "PWR=01\r:", 1, "PWR?"},
      {"SOURCE?", nullptr, nullptr, "SOURCE=A0\r:", 160, "SOURCE?"},
      {"MUTE?", nullptr, nullptr, "MUTE=ON\r:", 2, "MUTE?"},
      {"MUTE?", nullptr, nullptr, "MUTE=OFF\r:", 1, "MUTE?"},
      {"MUTE?", nullptr, nullptr, "MUTE=01\r:", 1, "MUTE?"},
      {"MUTE", " ON", nullptr, ":", COMM_OK, "MUTE ON"},
      {"VKEYSTONE", " INC", nullptr, "anything:", COMM_OK, "VKEYSTONE INC"},
      {"SOURCE", " 1", "0", ":", COMM_OK, "SOURCE 10"},
      {"PWR", nullptr, " ON", ":", COMM_OK, "PWR"},  // the second argument needs the first
      {"MUTE", " ON", nullptr, "ERR\r:", COMM_ERR_REFUSED, "MUTE ON"},
      {"PWR?", nullptr, nullptr, "ERR\r:", COMM_ERR_REFUSED, "PWR?"},
      {"IMAGE?", nullptr, nullptr, "IMAGE=1F\r:", COMM_OK, "IMAGE?"},
      {"IMAGE?", nullptr, nullptr, "ERR\r:", COMM_ERR_REFUSED, "IMAGE?"},
      {"PWR?", nullptr, nullptr, "SOURCE=10\r:PWR=02\r:", 2, "PWR?"},  // other key skipped
      {"PWR?", nullptr, nullptr, "PWR=7FFFFFFFF\r:", INT_MAX, "PWR?"},
      {"PWR?", nullptr, nullptr, "PWR= -0x1f\r:", -31, "PWR?"},
      {"PWR?", nullptr, nullptr, "PWR=zz\r:", 0, "PWR?"},
      {"PWR?", nullptr, nullptr, "PWR=10junk\r:", 16, "PWR?"},
  };
  for (const Case& c : cases) peer.Reply(c.reply);
  size_t i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(comm.SendCommand(c.command, c.arg1, c.arg2, 5000), c.want) << c.command << " / " << c.reply;
    auto lines = peer.Lines();
    ASSERT_EQ(lines.size(), i + 1);
    EXPECT_EQ(lines[i], c.line);
    ++i;
  }
}

TEST_F(Exchange, AnswerWithAnotherKeyLengthNeverFitsAndTimesOut) {
  peer.Reply("PWRX=1\r:PW=1\r:");
  std::thread mover([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    win32::testing::AdvanceTicks(60000);
  });
  auto start = Clock::now();
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 60000), COMM_ERR_TIMEOUT);
  mover.join();
  EXPECT_LT(MsSince(start), 10000);
}

TEST_F(Exchange, ZeroTimeoutSendsThenGivesUp) {
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 0), COMM_ERR_TIMEOUT);
  for (int i = 0; i < 100 && peer.Lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peer.Lines().size(), 1u);
}

TEST_F(Exchange, LateAnswerCountsForTheNextCommandUnlessItsKeyDiffers) {
  // The projector answers each command only after the next line was sent.
  peer.Reply("");
  EXPECT_EQ(comm.SendCommand("MUTE", " ON", nullptr, 300), COMM_ERR_TIMEOUT);
  peer.Reply(":");  // MUTE ON's late acceptance, taken as MUTE OFF's
  EXPECT_EQ(comm.SendCommand("MUTE", " OFF", nullptr, 5000), COMM_OK);
  peer.Reply("MUTE=ON\r:PWR=01\r:");  // a late query answer with another key is skipped
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
  peer.Reply("ERR\r:");
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), COMM_ERR_REFUSED);  // before the key test
}

TEST_F(Exchange, OverlongAnswerWithoutPromptIsDropped) {
  peer.Reply(std::string(128, 'x') + "PWR=02\r:");
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 2);
}

TEST_F(Exchange, OverlongLineIsRefusedUnsent) {
  std::string word(130, 'A');
  EXPECT_EQ(comm.SendCommand(word.c_str(), nullptr, nullptr, 1000), COMM_ERR_TIMEOUT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(peer.Lines().empty());
}

TEST_F(Exchange, AnswerAcrossTheTickWrapIsTaken) {
  win32::testing::SetTickBase(0xFFFFFFFFu - 20);
  peer.Reply("PWR=01\r:", 100);  // stamped past the wrap
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
}

TEST(Channel, ClosedChannelFailsAtOnceAndConnectNeedsAPort) {
  CProjectorComm comm;
  auto start = Clock::now();
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 60000), COMM_ERR_PORT);
  EXPECT_LT(MsSince(start), 1000);
  PtyPort pty(5);
  EXPECT_EQ(comm.Connect(6), COMM_ERR_PORT);
  ASSERT_EQ(comm.Connect(5), COMM_OK);
  EXPECT_EQ(comm.Connect(5), COMM_ERR_PORT);  // already open
  comm.Disconnect();
  comm.Disconnect();
}

// While it waits for an answer, the thread handles messages other threads send to its windows
// and paints, but no posted message (input) is dispatched.
std::atomic<int> g_sent{0}, g_posted{0}, g_painted{0};
LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1) { ++g_sent; return 0; }
  if (m == WM_USER + 2) { ++g_posted; return 0; }
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    ++g_painted;
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST_F(Exchange, WaitingLetsSentMessagesAndPaintThroughButNotPostedOnes) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "ExchangeTestWindow";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "ExchangeTestWindow", "t", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  g_sent = g_posted = g_painted = 0;

  peer.Reply("");
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PostMessageA(hwnd, WM_USER + 2, 0, 0);
    InvalidateRect(hwnd, nullptr, FALSE);
    SendMessageA(hwnd, WM_USER + 1, 0, 0);  // blocks until the waiting thread handled it
    peer.Send("PWR=01\r:");
  });
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
  other.join();
  EXPECT_EQ(g_sent.load(), 1);
  EXPECT_GE(g_painted.load(), 1);
  EXPECT_EQ(g_posted.load(), 0);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_posted.load(), 1);
  DestroyWindow(hwnd);
}

// A pause lets the same messages through as an answer wait, and lasts its time on the tick clock.
TEST(Channel, PauseLetsSentMessagesAndPaintThroughAndKeepsToTheTickClock) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "PauseTestWindow";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "PauseTestWindow", "t", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  g_sent = g_posted = g_painted = 0;

  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostMessageA(hwnd, WM_USER + 2, 0, 0);
    InvalidateRect(hwnd, nullptr, FALSE);
    SendMessageA(hwnd, WM_USER + 1, 0, 0);  // blocks until the pausing thread handled it
    win32::testing::AdvanceTicks(60000);
  });
  const DWORD before = GetTickCount();
  auto start = Clock::now();
  CProjectorComm::Pause(60000);
  EXPECT_GE(GetTickCount() - before, 60000u);
  EXPECT_LT(MsSince(start), 10000);
  other.join();
  EXPECT_EQ(g_sent.load(), 1);
  EXPECT_GE(g_painted.load(), 1);
  EXPECT_EQ(g_posted.load(), 0);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_posted.load(), 1);
  DestroyWindow(hwnd);
}

// The answer wait neither stalls nor spins: input it does not take (a posted message, a due
// timer) leaves its thread asleep until the answer comes, and answers that come while other
// threads send, paint and post are taken at once, every time.
TEST_F(Exchange, AnswerWaitNeitherSpinsOnInputItLeavesNorStalls) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "ExchangeWaitWindow";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "ExchangeWaitWindow", "t", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);

  PostMessageA(hwnd, WM_USER + 2, 0, 0);
  SetTimer(hwnd, 1, 10, nullptr);
  win32::testing::AdvanceTicks(20);  // due, and never taken while the exchange runs
  peer.Reply("PWR=01\r:", 600);
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  EXPECT_LT((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6, 50.0);
  KillTimer(hwnd, 1);

  std::atomic<bool> stop{false}, finished{false};
  std::thread noise([&] {
    while (!stop) {
      SendMessageA(hwnd, WM_USER + 1, 0, 0);
      InvalidateRect(hwnd, nullptr, FALSE);
      PostMessageA(hwnd, WM_USER + 2, 0, 0);
    }
    finished = true;
  });
  for (int i = 0; i < 60; ++i) {
    peer.Reply("PWR=01\r:", i % 3);
    auto start = Clock::now();
    ASSERT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1) << i;
    EXPECT_LT(MsSince(start), 2000) << i;
  }
  stop = true;
  while (!finished) {  // the noise thread may be waiting for us to take its last message
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  noise.join();
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  DestroyWindow(hwnd);
}

}  // namespace
