// The desktop input stream: hit testing, caption drags, capture, double clicks, focus and
// activation, hooks and journal playback.
#include <thread>

#include "recorder.h"
#include "win32/testing.h"

namespace uitest {
namespace {

using Input = UiTest;

// Answers WM_NCHITTEST from a fixed map of the client area: top 20 rows caption, a client
// button at x < 30 in those rows, nothing below 80.
bool PanelHitTest(HWND h, UINT m, WPARAM, LPARAM l, LRESULT* r) {
  // Returning false leaves any other message unanswered here.
  if (m != WM_NCHITTEST) return false;
  POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  // The map is in client coordinates: for a window at (100, 100), screen (150, 110) is client (50,
  // 10), a caption hit, and (110, 105) is (10, 5), a client hit.
  ScreenToClient(h, &p);
  if (p.y >= 80)
    *r = HTNOWHERE;
  else if (p.y < 20 && p.x >= 30)
    *r = HTCAPTION;
  else
    *r = HTCLIENT;
  return true;
}

TEST_F(Input, CaptionDragMovesTheWindowWithMoveMessages) {
  Recorder::Get().handler = PanelHitTest;
  HWND w = Popup(100, 100, 199, 100, WS_EX_TOOLWINDOW);
  ShowWindow(w, SW_SHOW);
  ui::testing::PumpMessages();
  Recorder::Get().Clear();
  // The move loop runs inside the dispatch of the press; feed it from another thread.
  std::thread user([] {
    Sleep(30);
    ui::testing::MouseMove(160, 120);
    ui::testing::MouseMove(200, 150);
    // The release is 110 right and 80 down from the press, so the window should end at (210, 180).
    ui::testing::MouseUp(260, 190);
  });
  ui::testing::MouseMove(150, 110);
  ui::testing::MouseDown(150, 110);
  // Waits up to 5000 ms until capture is gone and WM_EXITSIZEMOVE was recorded, the signs that the
  // move loop has ended.
  ui::testing::PumpUntil([] { return GetCapture() == nullptr && !Recorder::Get().Only(WM_EXITSIZEMOVE).empty(); },
                         5000);
  user.join();
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 210);
  EXPECT_EQ(r.top, 180);
  auto moves = Recorder::Get().Only(WM_MOVE);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(GET_X_LPARAM(moves.back().lparam), 210);
  EXPECT_EQ(GET_Y_LPARAM(moves.back().lparam), 180);
  EXPECT_TRUE(Recorder::Get().Only(WM_LBUTTONDOWN).empty());  // a caption press is not a click
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Input, ClientHitsGiveClientMessagesAndNowhereGivesNothing) {
  Recorder::Get().handler = PanelHitTest;
  HWND w = Popup(100, 100, 199, 100);
  ShowWindow(w, SW_SHOW);
  ui::testing::PumpMessages();
  Recorder::Get().Clear();
  // Screen (110, 105) is client (10, 5), a client hit; (150, 190) is client y 90, at or below 80,
  // so HTNOWHERE.
  ui::testing::Click(110, 105);  // client button
  ui::testing::Click(150, 190);  // HTNOWHERE
  ui::testing::PumpMessages();
  auto downs = Recorder::Get().Only(WM_LBUTTONDOWN);
  // Only the client click gives button messages; the HTNOWHERE click gives neither client nor
  // non-client ones.
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(downs[0].lparam), 10);
  EXPECT_EQ(GET_Y_LPARAM(downs[0].lparam), 5);
  EXPECT_EQ(Recorder::Get().Only(WM_LBUTTONUP).size(), 1u);
  EXPECT_TRUE(Recorder::Get().Only(WM_NCLBUTTONDOWN).empty());
}

TEST_F(Input, CaptureTakesMouseOutsideTheWindowUntilReleased) {
  HWND w = Popup(100, 100, 50, 50);
  HWND other = Popup(300, 300, 50, 50);
  ShowWindow(w, SW_SHOW);
  ShowWindow(other, SW_SHOW);
  ui::testing::PumpMessages();
  // SetCapture returns the window that had capture before, none here.
  EXPECT_EQ(SetCapture(w), nullptr);
  EXPECT_EQ(GetCapture(), w);
  Recorder::Get().Clear();
  ui::testing::MouseMove(310, 320);  // over `other`, yet to the capture
  ui::testing::PumpMessages();
  auto moves = Recorder::Get().Only(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, w);
  // Coordinates stay relative to the capturing window: screen (310, 320) less its origin (100,
  // 100).
  EXPECT_EQ(GET_X_LPARAM(moves[0].lparam), 210);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lparam), 220);
  EXPECT_TRUE(ReleaseCapture());
  // ReleaseCapture tells the window losing capture with WM_CAPTURECHANGED.
  auto changed = Recorder::Get().Only(WM_CAPTURECHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].hwnd, w);
  Recorder::Get().Clear();
  ui::testing::MouseMove(311, 321);
  ui::testing::PumpMessages();
  moves = Recorder::Get().Only(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  // Without capture the move goes to the window under the pointer.
  EXPECT_EQ(moves[0].hwnd, other);
}

TEST_F(Input, DoubleClicksOnlyForClassesThatAskAndWithinTime) {
  HWND dbl = Popup(0, 0, 50, 50, 0, nullptr, "UiTestDbl");
  HWND plain = Popup(100, 0, 50, 50);
  ShowWindow(dbl, SW_SHOW);
  ShowWindow(plain, SW_SHOW);
  ui::testing::PumpMessages();
  Recorder::Get().Clear();
  // Expected counts: the double-click on dbl gives one down and one WM_LBUTTONDBLCLK; the quick
  // click after it gives a plain down, as a press after a double click starts a new pair; the
  // click after 600 ticks another down. plain gets two downs and no double click.
  ui::testing::DoubleClick(10, 10);
  ui::testing::DoubleClick(110, 10);
  ui::testing::Click(20, 20);
  win32::testing::AdvanceTicks(600);  // past the double-click time
  ui::testing::Click(20, 20);
  ui::testing::PumpMessages();
  auto dbls = Recorder::Get().Only(WM_LBUTTONDBLCLK);
  ASSERT_EQ(dbls.size(), 1u);
  EXPECT_EQ(dbls[0].hwnd, dbl);
  size_t downs_dbl = 0, downs_plain = 0;
  for (auto& s : Recorder::Get().Only(WM_LBUTTONDOWN)) (s.hwnd == dbl ? downs_dbl : downs_plain)++;
  EXPECT_EQ(downs_dbl, 3u);
  EXPECT_EQ(downs_plain, 2u);
}

TEST_F(Input, ActivationFocusAndLastActivePopup) {
  HWND owner = Popup(0, 0, 100, 100);
  ShowWindow(owner, SW_SHOW);
  // Showing the first window activates it and gives it focus.
  EXPECT_EQ(GetForegroundWindow(), owner);
  EXPECT_EQ(GetFocus(), owner);
  EXPECT_EQ(GetLastActivePopup(owner), owner);
  Recorder::Get().Clear();
  HWND popup = Popup(10, 10, 50, 50, 0, owner);
  ShowWindow(popup, SW_SHOW);
  EXPECT_EQ(GetForegroundWindow(), popup);
  EXPECT_EQ(GetLastActivePopup(owner), popup);
  // owner loses focus first; then WM_ACTIVATE goes to owner as WA_INACTIVE and to popup.
  auto kills = Recorder::Get().Only(WM_KILLFOCUS);
  ASSERT_FALSE(kills.empty());
  EXPECT_EQ(kills[0].hwnd, owner);
  auto acts = Recorder::Get().Only(WM_ACTIVATE);
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[0].hwnd, owner);
  EXPECT_EQ(LOWORD(acts[0].wparam), WA_INACTIVE);
  EXPECT_EQ(acts[1].hwnd, popup);
  // The owned pop-up stays above its owner.
  EXPECT_EQ(GetTopWindow(nullptr), popup);
  SetForegroundWindow(owner);
  // Activating the owner does not raise it above its owned pop-up; GetLastActivePopup now reports
  // the owner itself.
  EXPECT_EQ(GetTopWindow(nullptr), popup);
  EXPECT_EQ(GetLastActivePopup(owner), owner);
  // Hiding the active pop-up gives activation back to its owner.
  SetForegroundWindow(popup);
  ShowWindow(popup, SW_HIDE);
  EXPECT_EQ(GetForegroundWindow(), owner);
  EXPECT_EQ(GetLastActivePopup(owner), owner);
  DestroyWindow(popup);
  // Topmost and back, without moving.
  HWND other = Popup(200, 200, 20, 20);
  // SW_SHOWNA shows other on top without activating it.
  ShowWindow(other, SW_SHOWNA);
  EXPECT_EQ(GetTopWindow(nullptr), other);
  SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(GetWindowLongA(owner, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // HWND_NOTOPMOST puts owner first among the non-topmost windows, above other; SWP_NOMOVE keeps
  // its position.
  SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_FALSE(GetWindowLongA(owner, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetTopWindow(nullptr), owner);
  RECT r;
  GetWindowRect(owner, &r);
  EXPECT_EQ(r.left, 0);
}

// ---- hooks ---------------------------------------------------------------------------------

HHOOK g_keyboard_hook;
// Each HC_ACTION call's virtual key and flags, in order.
std::vector<std::pair<WPARAM, LPARAM>> g_hook_seen;
LRESULT CALLBACK SwallowF2(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION) {
    g_hook_seen.push_back({w, l});
    // Bit 31 of the flags is set for a release and clear for a press; returning nonzero discards
    // the key, so only the F2 press is swallowed.
    if (w == VK_F2 && !(l & (1u << 31))) return 1;  // F2 presses never arrive
  }
  // Every other key goes on down the chain; g_keyboard_hook must hold this hook's handle.
  return CallNextHookEx(g_keyboard_hook, code, w, l);
}

TEST_F(Input, KeyboardHookSwallowsF2ButLetsOtherKeysReachTheFocus) {
  HWND w = Popup(0, 0, 50, 50);
  ShowWindow(w, SW_SHOW);
  ASSERT_EQ(GetFocus(), w);
  g_hook_seen.clear();
  // Thread id 0 installs the hook for every thread.
  g_keyboard_hook = SetWindowsHookExA(WH_KEYBOARD, SwallowF2, nullptr, 0);
  ASSERT_NE(g_keyboard_hook, nullptr);
  ui::testing::PumpMessages();
  Recorder::Get().Clear();
  ui::testing::KeyStroke(VK_F2);
  ui::testing::KeyStroke('A');
  ui::testing::PumpMessages();
  auto downs = Recorder::Get().Only(WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].wparam, static_cast<WPARAM>('A'));
  // Bits 16 to 23 of the key flags hold the scan code; the layout test at the end shows 30 for
  // 'A'.
  EXPECT_EQ((downs[0].lparam >> 16) & 0xFF, 30);  // scan code
  auto ups = Recorder::Get().Only(WM_KEYUP);
  ASSERT_EQ(ups.size(), 2u);  // the F2 release passes
  EXPECT_EQ(ups[0].wparam, static_cast<WPARAM>(VK_F2));
  auto chars = Recorder::Get().Only(WM_CHAR);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0].wparam, static_cast<WPARAM>('a'));
  // Four hook calls: F2 press and release, A press and release.
  EXPECT_EQ(g_hook_seen.size(), 4u);
  EXPECT_TRUE(UnhookWindowsHookEx(g_keyboard_hook));
  // The first unhook frees the handle, so a second one fails.
  EXPECT_FALSE(UnhookWindowsHookEx(g_keyboard_hook));

  // Keys for another application (no window of ours active) reach only the hook.
  g_hook_seen.clear();
  g_keyboard_hook = SetWindowsHookExA(WH_KEYBOARD, SwallowF2, nullptr, 0);
  ShowWindow(w, SW_HIDE);
  ASSERT_EQ(GetForegroundWindow(), nullptr);
  // With no window of ours active the key is seen once by the hook and reaches no window.
  ui::testing::KeyDown(VK_F2);
  EXPECT_EQ(g_hook_seen.size(), 1u);
  UnhookWindowsHookEx(g_keyboard_hook);
}

// A registered combination: WM_HOTKEY for its window whether the key is typed into one of ours
// or into another application, unless a keyboard hook for every thread decides about it; one
// registration per combination; the window's end gives it back.
TEST_F(Input, HotKeysBecomeWmHotkeyUnlessAKeyboardHookDecides) {
  HWND w = Popup(0, 0, 50, 50);
  ShowWindow(w, SW_SHOW);
  ASSERT_TRUE(RegisterHotKey(w, 5, MOD_CONTROL, 'K'));
  // A combination is registered once: the thread-level registration (nullptr) of the same Ctrl+K
  // fails.
  EXPECT_FALSE(RegisterHotKey(nullptr, 6, MOD_CONTROL, 'K'));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_HOTKEY_ALREADY_REGISTERED});
  EXPECT_FALSE(RegisterHotKey(w, 5, MOD_ALT, 'K'));  // the same id
  // A modifier value outside the accepted flags is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(RegisterHotKey(w, 7, 0x100, 'K'));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  ui::testing::PumpMessages();
  Recorder::Get().Clear();
  ui::testing::KeyStroke('K');  // no Ctrl: an ordinary key
  ui::testing::KeyDown(VK_CONTROL);
  ui::testing::KeyStroke('K');
  EXPECT_TRUE(ui::input::DesktopKey('K', true));  // typed into another application: thrown away
  EXPECT_FALSE(ui::input::DesktopKey('K', false));
  ui::testing::KeyUp(VK_CONTROL);
  ui::testing::PumpMessages();
  auto hot = Recorder::Get().Only(WM_HOTKEY);
  // Two WM_HOTKEY: one from the stroke into our window, one from the other application's press;
  // wparam is the id and lparam packs modifiers and key.
  ASSERT_EQ(hot.size(), 2u);
  EXPECT_EQ(hot[0].wparam, WPARAM{5});
  EXPECT_EQ(hot[0].lparam, MAKELPARAM(MOD_CONTROL, 'K'));
  auto downs = Recorder::Get().Only(WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 2u);  // K alone and Ctrl; Ctrl+K is the hot key
  EXPECT_EQ(downs[0].wparam, WPARAM{'K'});
  EXPECT_EQ(downs[1].wparam, WPARAM{VK_CONTROL});

  // With a keyboard hook for every thread the hook decides, as about any key.
  g_hook_seen.clear();
  // SwallowF2 passes K down the chain, yet no WM_HOTKEY comes and DesktopKey reports the key as
  // not taken.
  g_keyboard_hook = SetWindowsHookExA(WH_KEYBOARD, SwallowF2, nullptr, 0);
  Recorder::Get().Clear();
  ui::testing::KeyDown(VK_CONTROL);
  EXPECT_FALSE(ui::input::DesktopKey('K', true));
  EXPECT_FALSE(ui::input::DesktopKey('K', false));
  ui::testing::KeyUp(VK_CONTROL);
  ui::testing::PumpMessages();
  EXPECT_TRUE(Recorder::Get().Only(WM_HOTKEY).empty());
  UnhookWindowsHookEx(g_keyboard_hook);

  // Only the window's own thread registers for it; its end gives the combination back.
  std::thread other([&] {
    EXPECT_FALSE(RegisterHotKey(w, 8, MOD_ALT, 'L'));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_WINDOW_OF_OTHER_THREAD});
  });
  other.join();
  DestroyWindow(w);
  // After DestroyWindow the combination is free again for a thread-level registration.
  EXPECT_TRUE(RegisterHotKey(nullptr, 6, MOD_CONTROL, 'K'));
  EXPECT_TRUE(UnregisterHotKey(nullptr, 6));
  // Unregistering twice: the second finds nothing.
  EXPECT_FALSE(UnregisterHotKey(nullptr, 6));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_HOTKEY_NOT_REGISTERED});
}

// The hook's handle, used by Playback to unhook itself and polled by the test to see the end.
HHOOK g_playback;
// g_next indexes the next event of g_script to play.
std::vector<EVENTMSG> g_script;
size_t g_next;
LRESULT CALLBACK Playback(int code, WPARAM w, LPARAM l) {
  if (code == HC_GETNEXT) {
    *reinterpret_cast<EVENTMSG*>(l) = g_script[g_next];
    return 0;
  }
  if (code == HC_SKIP) {
    // HC_SKIP moves on; after the last event the hook removes itself and clears g_playback.
    if (++g_next == g_script.size()) {
      UnhookWindowsHookEx(g_playback);
      g_playback = nullptr;
    }
    return 0;
  }
  return CallNextHookEx(g_playback, code, w, l);
}

TEST_F(Input, JournalPlaybackDeliversKeysInOrder) {
  HWND w = Popup(0, 0, 50, 50);
  ShowWindow(w, SW_SHOW);
  ui::testing::PumpMessages();
  Recorder::Get().Clear();
  auto scan = [](UINT vk) { return MapVirtualKeyA(vk, MAPVK_VK_TO_VSC); };
  // Each EVENTMSG holds message, virtual key, scan code, time and window; Alt+F4 is played as
  // system keys, then B as ordinary ones.
  g_script = {{WM_SYSKEYDOWN, VK_MENU, scan(VK_MENU), 0, nullptr},
              {WM_SYSKEYDOWN, VK_F4, scan(VK_F4), 0, nullptr},
              {WM_SYSKEYUP, VK_F4, scan(VK_F4), 0, nullptr},
              {WM_KEYUP, VK_MENU, scan(VK_MENU), 0, nullptr},
              {WM_KEYDOWN, 'B', scan('B'), 0, nullptr},
              {WM_KEYUP, 'B', scan('B'), 0, nullptr}};
  g_next = 0;
  Recorder::Get().handler = [](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
    return m == WM_SYSKEYDOWN;  // keep Alt+F4 from closing the window
  };
  g_playback = SetWindowsHookExA(WH_JOURNALPLAYBACK, Playback, nullptr, 0);
  ASSERT_NE(g_playback, nullptr);
  // Waits up to 5000 ms for the script to end, shown by g_playback becoming null.
  ASSERT_TRUE(ui::testing::PumpUntil([] { return g_playback == nullptr; }, 5000));
  ui::testing::PumpMessages();
  std::vector<std::pair<UINT, WPARAM>> keys;
  // Keeps key presses and releases only, leaving out WM_CHAR and WM_SYSCHAR between them.
  for (auto& s : Recorder::Get().Take())
    if (s.msg >= WM_KEYDOWN && s.msg <= WM_SYSKEYUP && s.msg != WM_CHAR && s.msg != WM_SYSCHAR)
      keys.push_back({s.msg, s.wparam});
  std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, VK_F4}, {WM_SYSKEYUP, VK_F4},
      {WM_KEYUP, VK_MENU},      {WM_KEYDOWN, 'B'},      {WM_KEYUP, 'B'}};
  EXPECT_EQ(keys, expected);
}

TEST(KeyboardLayout, UnitedStates) {
  // Low byte is the virtual key, bit 0x100 Shift: '}' is Shift plus VK_OEM_6 (0xDD), '!' Shift
  // plus '1'.
  EXPECT_EQ(VkKeyScanA('a'), 0x41);
  EXPECT_EQ(VkKeyScanA('A'), 0x141);
  EXPECT_EQ(VkKeyScanA('}'), 0x1DD);
  EXPECT_EQ(VkKeyScanA('1'), 0x31);
  EXPECT_EQ(VkKeyScanA('!'), 0x131);
  EXPECT_EQ(VkKeyScanA(' '), 0x20);
  // A character with no key gives -1, read here as the WORD 0xFFFF.
  EXPECT_EQ(static_cast<WORD>(VkKeyScanA(static_cast<CHAR>(0xE9))), 0xFFFF);
  // Scan codes from virtual keys and back; VK_OEM_6 unshifted types ']'.
  EXPECT_EQ(MapVirtualKeyA(VK_F2, MAPVK_VK_TO_VSC), 60u);
  EXPECT_EQ(MapVirtualKeyA('A', MAPVK_VK_TO_VSC), 30u);
  EXPECT_EQ(MapVirtualKeyA(30, MAPVK_VSC_TO_VK), static_cast<UINT>('A'));
  EXPECT_EQ(MapVirtualKeyA(VK_OEM_6, MAPVK_VK_TO_CHAR), static_cast<UINT>(']'));
}

}  // namespace
}  // namespace uitest
