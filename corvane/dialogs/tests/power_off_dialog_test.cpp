// The power-off question: template 138 with the system's exclamation icon, Yes on Enter and No
// on Esc, owned by the program's main window when made without a parent. A picture of it lands
// in the build folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CorvaneResources.h"
#include "PowerOffDlg.h"
#include "resource.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

namespace {

CWinApp g_app("Corvane");

std::string Text(HWND control) {
  char text[64] = {};
  ::GetWindowTextA(control, text, sizeof text);
  return text;
}

class PowerOff : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::UseHeadless();
    RegisterCorvaneResources();
    // The panel's stand-in: the main window, a strip in the bottom-right corner.
    ASSERT_TRUE(main.CreateEx(WS_EX_TOOLWINDOW, "STATIC", "Corvane", WS_POPUP | WS_VISIBLE, 825, 706, 199, 32,
                              nullptr, 0));
    g_app.m_pMainWnd = &main;
    ui::testing::PumpMessages();
  }
  void TearDown() override {
    g_app.m_pMainWnd = nullptr;
    main.DestroyWindow();
    ui::testing::ClearModalIdle();
    ui::testing::ResetDesktop();
  }
  CWnd main;
};

TEST_F(PowerOff, TemplateIconOwnerAndPlace) {
  HWND seen = nullptr, owner = nullptr;
  std::vector<std::string> texts;
  HICON icon = nullptr;
  LONG style = 0;
  RECT place{};
  ui::testing::WhenModalIdle([&](HWND dialog) {
    seen = dialog;
    owner = ::GetWindow(dialog, GW_OWNER);
    style = ::GetWindowLongA(dialog, GWL_STYLE);
    ::GetWindowRect(dialog, &place);
    texts = {Text(::GetDlgItem(dialog, IDOK)), Text(::GetDlgItem(dialog, IDCANCEL))};
    for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
      if (::GetDlgCtrlID(c) == 0xFFFF) texts.push_back(Text(c));
    icon = reinterpret_cast<HICON>(::SendDlgItemMessageA(dialog, IDC_POWER_ICON, STM_GETICON, 0, 0));
    EXPECT_TRUE(ui::SaveScreenshot(ui::testing::OutputPath(CORVANE_TEST_OUTPUT, "power-off-question.png"), dialog));
    EXPECT_TRUE(ui::SaveScreenshot(ui::testing::OutputPath(CORVANE_TEST_OUTPUT, "power-off-question-screen.png")));
    ::PostMessageA(dialog, WM_CLOSE, 0, 0);
    return true;
  });
  CPowerOffDlg question;
  EXPECT_EQ(question.DoModal(), IDCANCEL);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(owner, main.m_hWnd);
  EXPECT_EQ(texts, (std::vector<std::string>{"Yes", "No", "Power OFF?"}));
  EXPECT_EQ(icon, ::LoadIconA(nullptr, IDI_EXCLAMATION));
  EXPECT_NE(style & WS_CAPTION, WS_CAPTION) << "no caption";
  EXPECT_TRUE(style & DS_MODALFRAME);
  // Over the strip in the corner, pushed whole into the work area above the task bar.
  RECT work;
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(place.bottom, work.bottom);
  EXPECT_EQ(place.right, work.right);
  EXPECT_LT(place.left, 825);
}

TEST_F(PowerOff, EnterAndYesAnswerYesEscAndNoAnswerNo) {
  const struct {
    const char* how;
    INT_PTR want;
  } cases[] = {{"Enter", IDOK}, {"Esc", IDCANCEL}, {"Yes", IDOK}, {"No", IDCANCEL}};
  for (const auto& c : cases) {
    std::string how = c.how;
    ui::testing::WhenModalIdle([how](HWND dialog) {
      if (how == "Enter") ui::testing::KeyStroke(VK_RETURN);
      else if (how == "Esc") ui::testing::KeyStroke(VK_ESCAPE);
      else ui::testing::ClickWindow(::GetDlgItem(dialog, how == "Yes" ? IDOK : IDCANCEL));
      return true;
    });
    CPowerOffDlg question;
    EXPECT_EQ(question.DoModal(), c.want) << c.how;
  }
}

}  // namespace
