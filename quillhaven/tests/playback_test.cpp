// Playback on the headless desktop: the keys enter the input stream of the playing thread.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace qhtest {
namespace {

class Playback : public HeadlessTest {
 protected:
  // Plays `codes` into a focused window and returns the key messages it received.
  std::vector<Seen> Play(const std::vector<int>& codes) {
    HWND app = Window(0, 0, 100, 100, "app");
    Recorder::Get().handler = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
      return m == WM_SYSCOMMAND ? (*r = 0, true) : false;  // Alt+F4 does not close it
    };
    SetFocus(app);
    Recorder::Get().Clear();
    EXPECT_EQ(PostKeyMessages(codes.data(), static_cast<int>(codes.size())), 0);
    EXPECT_TRUE(Finished());
    return Recorder::Get().Keys(app);
  }
  bool Finished(DWORD ms = 5000) {
    return ui::testing::PumpUntil([] { return WaitForSingleObject(GetPostKeyEventHandle(), 0) == WAIT_OBJECT_0; },
                                  ms);
  }
};

struct Event {
  UINT msg;
  WPARAM vk;
  bool operator==(const Event&) const = default;
};
std::vector<Event> Events(const std::vector<Seen>& seen) {
  std::vector<Event> out;
  for (const auto& s : seen) out.push_back(Event{s.msg, s.wparam});
  return out;
}

TEST_F(Playback, SystemKeysFollowAltAsAKeyboardDoes) {
  struct Case {
    std::vector<int> codes;
    std::vector<Event> events;
  } cases[] = {
      {{0x12, 0x73, 0x12},
       {{WM_SYSKEYDOWN, 0x12}, {WM_SYSKEYDOWN, 0x73}, {WM_SYSKEYUP, 0x73}, {WM_KEYUP, 0x12}}},
      {{0x12, 0x12}, {{WM_SYSKEYDOWN, 0x12}, {WM_SYSKEYUP, 0x12}}},  // a lone "%"
      {{0x11, 0x12, 0x41, 0x12, 0x11},  // Ctrl held: no system keys
       {{WM_KEYDOWN, 0x11}, {WM_KEYDOWN, 0x12}, {WM_KEYDOWN, 0x41}, {WM_KEYUP, 0x41}, {WM_KEYUP, 0x12}, {WM_KEYUP, 0x11}}},
      {{0x10, 0x41, 0x10}, {{WM_KEYDOWN, 0x10}, {WM_KEYDOWN, 0x41}, {WM_KEYUP, 0x41}, {WM_KEYUP, 0x10}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Events(Play(c.codes)), c.events);
    ui::testing::ResetDesktop();
  }
}

TEST_F(Playback, ConvertedTextTypesCharacters) {
  int codes[16];
  int count = 16;
  ASSERT_EQ(ConvertKeyCode("a+b{TAB}", codes, &count), 0);
  auto keys = Play(std::vector<int>(codes, codes + count));
  EXPECT_EQ(keys.size(), 8u);
  std::string typed;
  for (const auto& s : Recorder::Get().Only(WM_CHAR)) typed += static_cast<char>(s.wparam);
  EXPECT_EQ(typed, "aB\t");
  // The key messages carry the layout's scan codes.
  EXPECT_EQ((static_cast<DWORD>(keys[0].lparam) >> 16) & 0xFF, 0x1Eu);
}

TEST_F(Playback, FinishedEventAndRefusals) {
  HANDLE finished = GetPostKeyEventHandle();
  EXPECT_EQ(finished, GetPostKeyEventHandle());
  EXPECT_EQ(WaitForSingleObject(finished, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(finished, 0), WAIT_OBJECT_0);  // manual reset

  std::vector<int> big(1025, 'A');
  EXPECT_EQ(PostKeyMessages(big.data(), 1025), 5);
  EXPECT_EQ(PostKeyMessages(big.data(), -1), 5);
  int bad[] = {'A', 0};
  EXPECT_EQ(PostKeyMessages(bad, 2), 5);
  EXPECT_EQ(PostKeyMessages(nullptr, 0), 0);  // nothing to play: finished at once
  EXPECT_EQ(WaitForSingleObject(finished, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Words()[4], 0u);

  // The largest list plays whole; a second request while it runs is not queued.
  HWND app = Window(0, 0, 100, 100, "app");
  SetFocus(app);
  big.resize(1024);
  ASSERT_EQ(PostKeyMessages(big.data(), 1024), 0);
  EXPECT_NE(Words()[4], 0u);
  EXPECT_EQ(WaitForSingleObject(finished, 0), WAIT_TIMEOUT);
  int other[] = {'Z'};
  EXPECT_EQ(PostKeyMessages(other, 1), 0);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Words()[4], 0u);
  auto keys = Recorder::Get().Keys(app);
  EXPECT_EQ(keys.size(), 2048u);
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const Seen& s) { return s.wparam == 'Z'; }), 0);
}

// A waiter on another thread sees the end of the playback.
TEST_F(Playback, AnotherThreadWaitsForTheEnd) {
  HWND app = Window(0, 0, 100, 100, "app");
  SetFocus(app);
  int codes[] = {'A', 'B'};
  ASSERT_EQ(PostKeyMessages(codes, 2), 0);
  std::atomic<DWORD> waited{0xFFFF};
  std::thread waiter([&] { waited = WaitForSingleObject(GetPostKeyEventHandle(), 10000); });
  ASSERT_TRUE(Finished());
  waiter.join();
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(Recorder::Get().Keys(app).size(), 4u);
}

// The user's Ctrl+Esc ends the playback on the system's side: the finished event is signalled.
TEST_F(Playback, SystemCancellationSignalsTheEnd) {
  HWND app = Window(0, 0, 100, 100, "app");
  SetFocus(app);
  std::vector<int> codes(1000, 'A');
  ASSERT_EQ(PostKeyMessages(codes.data(), 1000), 0);
  MSG m;
  for (int i = 0; i < 3; ++i) PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);  // a few keys played
  ui::testing::KeyDown(VK_CONTROL);
  ui::testing::KeyDown(VK_ESCAPE);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Words()[4], 0u);
  EXPECT_LT(Recorder::Get().Keys(app).size(), 1000u);
  ui::testing::KeyUp(VK_ESCAPE);
  ui::testing::KeyUp(VK_CONTROL);
  ui::testing::PumpMessages();
  // The next playback runs normally.
  Recorder::Get().Clear();
  int one[] = {'B'};
  ASSERT_EQ(PostKeyMessages(one, 1), 0);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Recorder::Get().Keys(app).size(), 2u);
}

}  // namespace
}  // namespace qhtest
