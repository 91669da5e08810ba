// The shell's notification-area icon over a back end that records what it is asked to show.
#include <cstring>
#include <vector>

#include "headless_backend.h"
#include "win32/testing.h"
#include "recorder.h"
#include "ui/gdi32.h"
#include "ui/shell.h"

namespace uitest {
namespace {

class TrayBackend : public ui::HeadlessBackend {
 public:
  struct Call {
    HWND owner;
    UINT id;
    bool shown;
    int width, height;
    std::uint32_t corner, centre;
  };
  bool TrayIcon(HWND owner, UINT id, const ui::SurfaceView* picture) override {
    Call c{owner, id, picture != nullptr, 0, 0, 0, 0};
    if (picture) {
      c.width = picture->width;
      c.height = picture->height;
      c.corner = picture->pixels[0];
      c.centre = picture->pixels[static_cast<size_t>(picture->height / 2) * picture->stride + picture->width / 2];
    }
    calls.push_back(c);
    return available;
  }
  std::vector<Call> calls;
  bool available = true;
};

class Tray : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    auto backend = std::make_unique<TrayBackend>();
    tray = backend.get();
    ui::SetBackend(std::move(backend));
    // A 2x2 icon: red, with a transparent top-left pixel.
    ui::res::IconResource icon;
    icon.image = Dib(2, 2, 24, {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0});
    icon.mask = Dib(2, 2, 1, {0, 0, 0, 0, 0x80, 0, 0, 0});
    ui::res::AddIcon(900, icon);
    red = LoadIconA(nullptr, MAKEINTRESOURCEA(900));
    owner = Popup(0, 0, 10, 10);
  }
  static std::vector<BYTE> Dib(int w, int h, int bpp, const std::vector<BYTE>& rows) {
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = static_cast<WORD>(bpp);
    std::vector<BYTE> out(sizeof hdr);
    std::memcpy(out.data(), &hdr, sizeof hdr);
    if (bpp == 1) out.insert(out.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
  }
  NOTIFYICONDATAA Record(UINT flags, HICON icon) {
    NOTIFYICONDATAA n{};
    n.cbSize = NOTIFYICONDATAA_V2_SIZE;
    n.hWnd = owner;
    n.uID = 256;
    n.uFlags = flags;
    n.uCallbackMessage = WM_USER + 0x201;
    n.hIcon = icon;
    return n;
  }
  TrayBackend* tray = nullptr;
  HICON red = nullptr;
  HWND owner = nullptr;
};

TEST_F(Tray, AddModifyDeleteReachTheBackEndWithTheIconsPicture) {
  NOTIFYICONDATAA n = Record(NIF_MESSAGE | NIF_ICON, red);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &n));
  ASSERT_EQ(tray->calls.size(), 1u);
  EXPECT_EQ(tray->calls[0].owner, owner);
  EXPECT_EQ(tray->calls[0].id, 256u);
  EXPECT_EQ(tray->calls[0].width, 2);
  EXPECT_EQ(tray->calls[0].centre, 0xFFFF0000u) << "opaque red";
  EXPECT_EQ(tray->calls[0].corner, 0u) << "masked out: transparent";
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &n)) << "the icon is there already";

  NOTIFYICONDATAA only_message = Record(NIF_MESSAGE, nullptr);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &only_message));
  EXPECT_EQ(tray->calls.size(), 1u) << "no new picture";
  NOTIFYICONDATAA system = Record(NIF_ICON, LoadIconA(nullptr, IDI_EXCLAMATION));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &system));
  ASSERT_EQ(tray->calls.size(), 2u);
  EXPECT_EQ(tray->calls[1].width, 32);

  NOTIFYICONDATAA del = Record(0, nullptr);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &del));
  ASSERT_EQ(tray->calls.size(), 3u);
  EXPECT_FALSE(tray->calls[2].shown);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &del));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &system));
}

TEST_F(Tray, NoNotificationAreaAndBadRecordsAnswerFalse) {
  tray->available = false;
  NOTIFYICONDATAA n = Record(NIF_MESSAGE | NIF_ICON, red);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &n));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &n)) << "the icon was added, only not shown";

  NOTIFYICONDATAA small = n;
  small.cbSize = 20;
  NOTIFYICONDATAA no_window = n;
  no_window.hWnd = nullptr;
  for (NOTIFYICONDATAA* bad : {&small, &no_window}) EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, bad));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
  EXPECT_FALSE(Shell_NotifyIconA(7, &n));
}

// The notification area reports the mouse on an icon; the owner gets its callback message with
// the mouse message, a second press in time is a double click, and the cursor is where it was.
TEST_F(Tray, MouseOnTheIconReachesTheOwnerAsItsCallbackMessage) {
  NOTIFYICONDATAA n = Record(NIF_MESSAGE | NIF_ICON, red);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &n));
  const UINT cb = WM_USER + 0x201;
  auto report = [&](UINT msg, int x) { ui::input::TrayMouse(owner, 256, msg, POINT{x, 700}); };
  report(WM_MOUSEMOVE, 900);
  report(WM_LBUTTONDOWN, 900);
  report(WM_LBUTTONUP, 900);
  report(WM_LBUTTONDOWN, 901);  // the second press in time: a double click
  report(WM_LBUTTONUP, 901);
  report(WM_RBUTTONDOWN, 901);
  report(WM_RBUTTONUP, 901);
  win32::testing::AdvanceTicks(GetDoubleClickTime() + 1);
  report(WM_RBUTTONDOWN, 901);  // too late for a double click
  report(WM_LBUTTONDOWN, 901);
  report(WM_LBUTTONDOWN, 950);  // too far
  ui::input::TrayMouse(owner, 257, WM_LBUTTONDOWN, POINT{0, 0});  // no such icon: nothing
  ui::testing::PumpMessages();
  std::vector<LPARAM> mouse;
  for (const auto& m : Recorder::Get().Only(cb)) {
    EXPECT_EQ(m.wparam, 256u);
    mouse.push_back(m.lparam);
  }
  EXPECT_EQ(mouse, (std::vector<LPARAM>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                        WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 950);
  EXPECT_EQ(cursor.y, 700);
}

TEST_F(Tray, IconsGoWithTheirWindow) {
  NOTIFYICONDATAA n = Record(NIF_MESSAGE | NIF_ICON, red);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &n));
  DestroyWindow(owner);
  ASSERT_EQ(tray->calls.size(), 2u);
  EXPECT_FALSE(tray->calls[1].shown);
}

// The menu an owner names for its icon, as a desktop that draws it reads it, and a choice made
// there: the owner's right-click handler runs its own TrackPopupMenu, which answers the choice
// without showing a menu; an owner busy with something else shows nothing and the choice is
// not kept for a later right click.
class TrayMenu : public Tray {
 protected:
  void SetUp() override {
    Tray::SetUp();
    NOTIFYICONDATAA n = Record(NIF_MESSAGE | NIF_ICON, red);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &n));
    menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 32771, "&Display Tessaro");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | MF_GRAYED, 32773, "Grey");
    AppendMenuA(menu, MF_STRING, 32772, "E&xit\tAlt+F4");
    // The owner's right click: its menu unless busy, each answer recorded.
    Recorder::Get().handler = [this](HWND h, UINT m, WPARAM, LPARAM l, LRESULT* r) {
      if (h != owner || m != WM_USER + 0x201 || l != WM_RBUTTONUP) return false;
      if (busy) {
        answers.push_back(-1);
      } else {
        PostMessageA(owner, WM_KEYDOWN, VK_ESCAPE, 0);  // a menu that does show is dismissed
        answers.push_back(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr));
      }
      *r = 0;
      return true;
    };
  }
  void TearDown() override {
    DestroyMenu(menu);
    Tray::TearDown();
  }
  HMENU menu = nullptr;
  bool busy = false;
  std::vector<int> answers;
};

TEST_F(TrayMenu, EntriesAreTheOwnersMenu) {
  EXPECT_TRUE(ui::TrayMenuItems(owner, 256).empty()) << "no menu named yet";
  ASSERT_TRUE(Shell_NotifyIconMenuA(owner, 256, menu));
  EXPECT_FALSE(Shell_NotifyIconMenuA(owner, 257, menu)) << "no such icon";
  const auto items = ui::TrayMenuItems(owner, 256);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, "&Display Tessaro");
  EXPECT_EQ(items[0].command, 32771u);
  EXPECT_TRUE(items[1].separator);
  EXPECT_TRUE(items[2].grayed);
  EXPECT_EQ(items[3].text, "E&xit\tAlt+F4");
  EXPECT_EQ(items[3].command, 32772u);
  ASSERT_TRUE(Shell_NotifyIconMenuA(owner, 256, nullptr));
  EXPECT_TRUE(ui::TrayMenuItems(owner, 256).empty());
}

TEST_F(TrayMenu, AChoiceAnswersTheOwnersTrackPopupMenu) {
  ui::input::TrayMenuChoice(owner, 256, 32772);
  ui::testing::PumpMessages();
  EXPECT_EQ(answers, (std::vector<int>{32772}));
  std::vector<LPARAM> mouse;
  for (const auto& m : Recorder::Get().Only(WM_USER + 0x201)) mouse.push_back(m.lparam);
  EXPECT_EQ(mouse, (std::vector<LPARAM>{WM_RBUTTONDOWN, WM_RBUTTONUP})) << "the owner sees a right click";

  ui::input::TrayMenuChoice(owner, 256, 32773);  // greyed: chosen as nothing
  ui::testing::PumpMessages();
  // A real right click afterwards shows the menu (dismissed here): no choice is left over.
  ui::input::TrayMouse(owner, 256, WM_RBUTTONUP, POINT{5, 5});
  ui::testing::PumpMessages();
  EXPECT_EQ(answers, (std::vector<int>{32772, 0, 0}));
}

TEST_F(TrayMenu, ABusyOwnerLeavesTheChoiceUnused) {
  busy = true;
  ui::input::TrayMenuChoice(owner, 256, 32772);
  ui::testing::PumpMessages();
  busy = false;
  ui::input::TrayMouse(owner, 256, WM_RBUTTONUP, POINT{5, 5});
  ui::testing::PumpMessages();
  EXPECT_EQ(answers, (std::vector<int>{-1, 0})) << "the later right click is the user's own";

  // A choice for an icon that is gone, or for nothing, posts nothing.
  Recorder::Get().Clear();
  ui::input::TrayMenuChoice(owner, 257, 32772);
  ui::input::TrayMenuChoice(owner, 256, 0);
  ui::testing::PumpMessages();
  EXPECT_TRUE(Recorder::Get().Only(WM_USER + 0x201).empty());
}

// Scaling keeps transparent pixels out of the colours: a half-transparent edge stays red.
TEST(TrayPicture, ScalesByAreaWeightedByAlpha) {
  const std::uint32_t r = 0xFFFF0000u, t = 0x00000000u, b = 0xFF0000FFu;
  std::vector<std::uint32_t> src{r, t, b, b,  //
                                 r, t, b, b};
  ui::SurfaceView view{src.data(), 4, 2, 4};
  EXPECT_EQ(ui::ScaleTrayPicture(view, 2, 1), (std::vector<std::uint32_t>{0x80FF0000u, 0xFF0000FFu}));
  EXPECT_EQ(ui::ScaleTrayPicture(view, 8, 4)[1], r) << "enlarged, each pixel its source's";
  EXPECT_EQ(ui::ScaleTrayPicture(view, 8, 4)[2], t);
  EXPECT_TRUE(ui::ScaleTrayPicture(view, 0, 4).empty());
}

}  // namespace
}  // namespace uitest
