// CWnd message tables, creation, default processing, destruction; CWinApp; CMenu resources.
#include <gtest/gtest.h>

#include <vector>

#include "afx/afxwin.h"
#include "ui/testing.h"
#include "win32/testing.h"

namespace {

// Message ids in the order the handlers saw them. SetUp clears it before each test.
std::vector<UINT> g_log;

// The derived class's table chains to this one, so a CPanelWnd still gets creation and timer
// messages through these entries.
class CBaseWnd : public CWnd {
 public:
  int created = 0;
  int timer_ticks = 0;
  CPoint last_down;

 protected:
  int OnCreate(LPCREATESTRUCT cs) {
    ++created;
    return CWnd::OnCreate(cs);
  }
  void OnTimer(UINT_PTR id) {
    ++timer_ticks;
    // Killing the timer inside its own handler makes it fire just once. After 750 ms and an
    // 800-tick advance, the count is exactly 1.
    KillTimer(id);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

class CPanelWnd : public CBaseWnd {
 public:
  bool deleted_after_ncdestroy = false;
  LRESULT tray = 0;
  int commands = 0;

 protected:
  void OnLButtonDown(UINT, CPoint point) {
    last_down = point;
    g_log.push_back(WM_LBUTTONDOWN);
  }
  // Treating every point as client area lets a click arrive as WM_LBUTTONDOWN.
  LRESULT OnNcHitTest(CPoint) { return HTCLIENT; }
  // Handles the private message WM_USER + 0x201 and keeps its lParam.
  LRESULT OnTrayNotify(WPARAM, LPARAM lParam) {
    tray = lParam;
    return 0;
  }
  void OnShow() { ++commands; }
  void OnDestroy() {
    g_log.push_back(WM_DESTROY);
    CBaseWnd::OnDestroy();
  }
  // No delete here, because the test windows live on the stack or are deleted by their owner.
  void PostNcDestroy() override { g_log.push_back(WM_NCDESTROY); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPanelWnd, CBaseWnd)
  ON_WM_LBUTTONDOWN()
  ON_WM_NCHITTEST()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_USER + 0x201, OnTrayNotify)
  ON_COMMAND(32771, OnShow)
END_MESSAGE_MAP()

class AfxWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::UseHeadless();
    g_log.clear();
  }
  void TearDown() override { ui::testing::ResetDesktop(); }
};

TEST_F(AfxWindows, MessageTablesAcrossTheClassChain) {
  CPanelWnd panel;
  // A borderless popup at 100,100, so its client origin is the screen point (100,100).
  ASSERT_TRUE(panel.CreateEx(WS_EX_TOOLWINDOW, AfxRegisterWndClass(CS_DBLCLKS), "Corvane", WS_POPUP,
                             100, 100, 199, 32, nullptr, nullptr));
  EXPECT_EQ(panel.created, 1);  // the base class's entry
  EXPECT_EQ(CWnd::FromHandlePermanent(panel.m_hWnd), &panel);
  panel.ShowWindow(SW_SHOW);
  // Screen point (110,105) minus the origin (100,100) gives the client point (10,5), which the
  // handler stores.
  ui::testing::Click(110, 105);
  ui::testing::PumpMessages();
  EXPECT_EQ(panel.last_down, CPoint(10, 5));
  // The posted message waits in the queue until PumpMessages, while SendMessage runs the command
  // handler at once.
  panel.PostMessage(WM_USER + 0x201, 0, WM_LBUTTONDBLCLK);
  panel.SendMessage(WM_COMMAND, MAKEWPARAM(32771, 0), 0);
  panel.SetTimer(256, 750);
  // Moves the simulated clock past the 750 ms due time, so the pump that follows delivers
  // WM_TIMER.
  win32::testing::AdvanceTicks(800);
  ui::testing::PumpMessages();
  EXPECT_EQ(panel.tray, WM_LBUTTONDBLCLK);
  EXPECT_EQ(panel.commands, 1);
  EXPECT_EQ(panel.timer_ticks, 1);
  // Unhandled messages get the default processing: text and hit testing of the class.
  panel.SetWindowText("Corvane");
  CString text;
  panel.GetWindowText(text);
  EXPECT_STREQ(text, "Corvane");
  HWND h = panel.m_hWnd;
  EXPECT_TRUE(panel.DestroyWindow());
  EXPECT_EQ(panel.m_hWnd, nullptr);
  EXPECT_FALSE(::IsWindow(h));
  // Only the click, destroy and final-destruction handlers log, so the tray, command and timer
  // messages do not appear here.
  std::vector<UINT> expected = {WM_LBUTTONDOWN, WM_DESTROY, WM_NCDESTROY};
  EXPECT_EQ(g_log, expected);
}

TEST_F(AfxWindows, FromHandleGivesTemporaryObjectsForForeignWindows) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "AfxPlain";
  RegisterClassA(&wc);
  HWND plain = CreateWindowExA(0, "AfxPlain", "x", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  // A window created outside the class library gets a temporary object. A second lookup returns
  // the same pointer, but it is never registered as permanent.
  CWnd* temp = CWnd::FromHandle(plain);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->m_hWnd, plain);
  EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
  EXPECT_EQ(CWnd::FromHandle(plain), temp);
  // Subclassing routes it through the object, and the class procedure stays the default.
  CPanelWnd wrapper;
  // After subclassing, messages go through CPanelWnd's table first. SetWindowText has no entry
  // there, so it falls through to DefWindowProcA, which stores the text.
  ASSERT_TRUE(wrapper.SubclassWindow(plain));
  wrapper.SendMessage(WM_USER + 0x201, 0, 7);
  EXPECT_EQ(wrapper.tray, 7);
  wrapper.SetWindowText("y");
  char buffer[8];
  ::GetWindowTextA(plain, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "y");
}

class CTestApp : public CWinApp {
 public:
  CTestApp() : CWinApp("Corvane") {}
  BOOL InitInstance() override {
    auto* wnd = new CPanelWnd;
    wnd->CreateEx(0, AfxRegisterWndClass(0), "main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    m_pMainWnd = wnd;
    // Queued ahead of the quit message, so the loop handles the command before it stops.
    wnd->PostMessage(WM_COMMAND, 32771);
    ::PostQuitMessage(5);
    return TRUE;
  }
  // The value returned here is what AfxWinMain returns.
  int ExitInstance() override {
    auto* wnd = static_cast<CPanelWnd*>(m_pMainWnd);
    commands_seen = wnd->commands;
    // The main window was allocated with new in InitInstance, so it is freed here. m_pMainWnd is
    // cleared so no pointer to it is left.
    delete wnd;
    m_pMainWnd = nullptr;
    return 5;
  }
  int commands_seen = -1;
};

TEST_F(AfxWindows, ApplicationRunsItsLoopUntilQuit) {
  CTestApp app;
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_STREQ(app.m_pszAppName, "Corvane");
  EXPECT_EQ(AfxWinMain(), 5);
  EXPECT_EQ(app.commands_seen, 1);  // posted before the quit, handled before the loop ended
}

TEST_F(AfxWindows, MenuFromResources) {
  ui::res::MenuTemplate tmpl;
  ui::res::MenuItem popup;
  popup.text = "Tray";
  popup.popup = {{"&Display Tessaro", 32771, 0, {}}, {"E&xit", 32772, 0, {}}};
  tmpl.items.push_back(popup);
  // Registers the template under resource id 134, which LoadMenu then finds.
  ui::res::AddMenu(134, tmpl);
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(134));
  CMenu* sub = menu.GetSubMenu(0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetMenuItemCount(), 2u);
  // Position 1 is the second item, "E&xit", with id 32772.
  EXPECT_EQ(sub->GetMenuItemID(1), 32772u);
  CString text;
  // MF_BYCOMMAND looks the item up by id, and the returned text keeps its ampersand.
  sub->GetMenuString(32772, text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "E&xit");
  // Position 3 is past the single popup, so no submenu is returned.
  EXPECT_FALSE(menu.GetSubMenu(3));
  EXPECT_TRUE(menu.DestroyMenu());
  CMenu missing;
  EXPECT_FALSE(missing.LoadMenu(999));
}

}  // namespace
