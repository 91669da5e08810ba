// Dialogs from templates in dialog units, modal loops answered by keys and clicks, message
// boxes, the drop-down list, the progress bar and pop-up menus; screenshots of a sample
// dialog and of a Retry/Cancel message box land in the build folder.
#include <gtest/gtest.h>

#include <string>

#include "ui/dialog.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

namespace {

using ui::res::DialogItemTemplate;
using ui::res::DialogTemplate;

DialogTemplate SettingsTemplate() { return ui::testing::SampleDialogTemplate(); }

// Written by SettingsProc and reset in SetUp for each test: selchange counts CBN_SELCHANGE
// notices, and last_command holds the id of the latest WM_COMMAND.
struct Seen {
  int selchange = 0;
  int last_command = 0;
};
Seen g_seen;

INT_PTR CALLBACK SettingsProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      for (int n : {1, 3, 4}) {
        std::string s = "COM" + std::to_string(n);
        // Ports 1, 3 and 4 are added, and each entry's item data holds its number, so index 2
        // ("COM4") carries 4, as the drop-down test checks.
        auto i = SendDlgItemMessageA(dlg, 1002, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
        SendDlgItemMessageA(dlg, 1002, CB_SETITEMDATA, static_cast<WPARAM>(i), n);
      }
      for (const char* s : {"OFF", "F2", "Ctrl+W", "Ctrl+SPACE", "Ctrl+Alt", "Alt+Insert"})
        SendDlgItemMessageA(dlg, 1003, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      // These set the starting selections the tests read: "COM3" at index 1 of the port list and
      // "Ctrl+W" at index 2 of the shortcut list.
      SendDlgItemMessageA(dlg, 1002, CB_SETCURSEL, 1, 0);
      SendDlgItemMessageA(dlg, 1003, CB_SETCURSEL, 2, 0);
      return TRUE;
    }
    case WM_COMMAND:
      g_seen.last_command = LOWORD(wparam);
      if (HIWORD(wparam) == CBN_SELCHANGE) ++g_seen.selchange;
      // Only OK and Cancel end the dialog, with the button id as the result that
      // DialogBoxIndirectParamA returns.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) EndDialog(dlg, LOWORD(wparam));
      return TRUE;
    case WM_NCHITTEST:
      // A dialog procedure returns its hit-test answer through DWLP_MSGRESULT; HTCAPTION makes
      // every point of the dialog act as its caption.
      SetWindowLongPtrA(dlg, DWLP_MSGRESULT, HTCAPTION);
      return TRUE;
    default: return FALSE;
  }
}

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh headless screen and a visible owner; pumping lets the owner's
    // creation messages settle before the test begins.
    ui::testing::UseHeadless();
    g_seen = Seen{};
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "DialogTestOwner";
    RegisterClassA(&wc);
    owner = CreateWindowExA(0, "DialogTestOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                            nullptr, nullptr, nullptr, nullptr);
    ui::testing::PumpMessages();
  }
  void TearDown() override {
    // Unused modal answers are dropped before the desktop reset, so one test's queue never answers
    // the next test's dialog.
    ui::testing::ClearModalIdle();
    ui::testing::ResetDesktop();
    UnregisterClassA("DialogTestOwner", nullptr);
  }
  static std::string Out(const char* name) { return ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name); }
  HWND owner = nullptr;
};

RECT ChildRect(HWND dlg, int id) {
  RECT r;
  GetWindowRect(GetDlgItem(dlg, id), &r);
  // Two POINTs make up the RECT, so both corners are mapped from screen to dialog client
  // coordinates.
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(DialogTest, ControlsArePlacedInDialogUnitsOfTheDialogFont) {
  DialogTemplate t = SettingsTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, owner, SettingsProc, 0);
  ASSERT_NE(dlg, nullptr);
  // The base units, measured independently from the same font.
  HFONT font = CreateFontA(-MulDiv(8, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                           "MS Sans Serif");
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  SIZE s{};
  GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &s);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  DeleteDC(dc);
  DeleteObject(font);
  // The horizontal base unit is the average width of the 52 letters, rounded; a width of 312 gives
  // 312/26 = 12, then (12+1)/2 = 6. One horizontal dialog unit is a quarter of that and one
  // vertical unit an eighth of the text height, so with bx 6, px(132) is 198.
  int bx = (s.cx / 26 + 1) / 2, by = tm.tmHeight;
  auto px = [&](int du) { return MulDiv(du, bx, 4); };
  auto py = [&](int du) { return MulDiv(du, by, 8); };
  RECT client;
  GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, px(132));
  EXPECT_EQ(client.bottom, py(103));
  RECT ok = ChildRect(dlg, IDOK);
  EXPECT_EQ(ok.left, px(20));
  EXPECT_EQ(ok.top, py(84));
  EXPECT_EQ(ok.right - ok.left, px(46));
  EXPECT_EQ(ok.bottom - ok.top, py(14));
  RECT mapped{70, 84, 113, 98};
  // MapDialogRect has to agree with where Cancel was placed from its template rectangle: left 70,
  // top 84, 43 wide and 14 high.
  ASSERT_TRUE(MapDialogRect(dlg, &mapped));
  EXPECT_TRUE(EqualRect(&mapped, &(const RECT&)ChildRect(dlg, IDCANCEL)));
  // The drop-down list keeps its field height; the template height is the opened height.
  RECT port = ChildRect(dlg, 1002);
  EXPECT_EQ(port.left, px(12));
  EXPECT_LT(port.bottom - port.top, py(57));
  EXPECT_GE(port.bottom - port.top, tm.tmHeight);
  RECT dropped;
  SendDlgItemMessageA(dlg, 1002, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_EQ(dropped.bottom - dropped.top, py(57));
  // WM_INITDIALOG ran, and the font reached the controls.
  EXPECT_EQ(SendDlgItemMessageA(dlg, 1003, CB_GETCOUNT, 0, 0), 6);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageA(dlg, IDOK, WM_GETFONT, 0, 0)),
            reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0)));
  DestroyWindow(dlg);
}

TEST_F(DialogTest, ModalDialogDisablesItsOwnerAndAnswersEnterAndEsc) {
  DialogTemplate t = SettingsTemplate();
  struct Case {
    std::vector<BYTE> keys;
    INT_PTR want;
  };
  // Tab order follows the items with WS_TABSTOP: port list, shortcut list, OK, Cancel. Focus
  // starts on the port list, so three Tabs reach Cancel and two reach OK.
  const Case cases[] = {
      {{VK_RETURN}, IDOK},
      {{VK_ESCAPE}, IDCANCEL},
      {{VK_TAB, VK_TAB, VK_TAB, VK_RETURN}, IDCANCEL},  // Enter on the focused Cancel button
      {{VK_TAB, VK_TAB, VK_RETURN}, IDOK},
  };
  for (const Case& c : cases) {
    int first_focus = 0;
    bool owner_disabled = false;
    // Runs inside the dialog's own loop at its first idle message. Returning true removes it, so
    // each case queues exactly one answer.
    ui::testing::WhenModalIdle([&](HWND dlg) {
      first_focus = GetDlgCtrlID(GetFocus());
      owner_disabled = !IsWindowEnabled(owner);
      EXPECT_EQ(GetParent(dlg), owner);
      for (BYTE k : c.keys) ui::testing::KeyStroke(k);
      return true;
    });
    INT_PTR r = DialogBoxIndirectParamA(nullptr, &t, owner, SettingsProc, 0);
    EXPECT_EQ(r, c.want);
    EXPECT_TRUE(owner_disabled);
    EXPECT_EQ(first_focus, 1002);  // the first tab stop
    // Once the loop returns, the owner is enabled again and active.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
  }
}

TEST_F(DialogTest, SettingsDialogScreenshotShowsTheClassicLook) {
  DialogTemplate t = SettingsTemplate();
  HWND shown = nullptr;
  std::string failure;
  ui::testing::WhenModalIdle([&](HWND dlg) {
    shown = dlg;
    ui::Image pic;
    // A failure is recorded in a string because the gtest ASSERT macros need a function returning
    // void, and this action returns bool.
    if (!ui::CaptureWindow(dlg, &pic)) {
      failure = "no picture";
    } else {
      // Two files are saved: the dialog alone and the whole headless screen.
      EXPECT_TRUE(ui::SaveScreenshot(Out("settings_dialog.png"), dlg));
      EXPECT_TRUE(ui::SaveScreenshot(Out("settings_screen.png")));
      // The modal frame: the 3-D light colour then white on the top-left, dark grey and black
      // on the bottom-right.
      const std::uint32_t light = ui::Rgb(GetRValue(GetSysColor(COLOR_3DLIGHT)), GetGValue(GetSysColor(COLOR_3DLIGHT)),
                                          GetBValue(GetSysColor(COLOR_3DLIGHT)));
      EXPECT_EQ(pic.At(5, 0), light);
      EXPECT_EQ(pic.At(5, 1), ui::Rgb(255, 255, 255));
      EXPECT_EQ(pic.At(5, pic.height - 1), ui::Rgb(0, 0, 0));
      EXPECT_EQ(pic.At(5, pic.height - 2), ui::Rgb(128, 128, 128));
      POINT o{0, 0};
      ClientToScreen(dlg, &o);
      RECT wr;
      GetWindowRect(dlg, &wr);
      // The offset of the client origin inside the window picture; ChildRect gives client
      // coordinates, but pic covers the whole window.
      int cx = o.x - wr.left, cy = o.y - wr.top;
      // The etched line: grey over white, across the dialog.
      RECT line = ChildRect(dlg, 0xFFFF);
      // The etched line is found among the children by its static style, and its client rectangle
      // replaces the one looked up by id.
      for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if ((GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ETCHEDHORZ) {
          GetWindowRect(c, &line);
          MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&line), 2);
        }
      EXPECT_EQ(pic.At(cx + 40, cy + line.top), ui::Rgb(128, 128, 128));
      EXPECT_EQ(pic.At(cx + 40, cy + line.top + 1), ui::Rgb(255, 255, 255));
      // The default button's black frame, the face inside it.
      RECT ok = ChildRect(dlg, IDOK);
      // Five pixels in from OK's left edge, going down from its top: the black default frame, then
      // the light and white bevel, then the grey face at mid-height.
      EXPECT_EQ(pic.At(cx + ok.left + 5, cy + ok.top), ui::Rgb(0, 0, 0));
      EXPECT_EQ(pic.At(cx + ok.left + 5, cy + ok.top + 1), light);
      EXPECT_EQ(pic.At(cx + ok.left + 5, cy + ok.top + 2), ui::Rgb(255, 255, 255));
      EXPECT_EQ(pic.At(cx + ok.left + 5, cy + (ok.top + ok.bottom) / 2), ui::Rgb(192, 192, 192));
      // Both lists show their selection on a white field; the focused one highlighted.
      RECT port = ChildRect(dlg, 1002);
      // The field is inset by 3 px, and 20 px are left off the right for the drop arrow; more than
      // 20 non-white pixels there show that the selected text is drawn.
      EXPECT_GT(ui::testing::CountNot(pic, RECT{cx + port.left + 3, cy + port.top + 3, cx + port.right - 20,
                                                 cy + port.bottom - 3},
                                      ui::Rgb(255, 255, 255)),
                20);
    }
    // Ends the dialog from inside its own loop, so the outer checks see IDOK as the result and the
    // window destroyed.
    EndDialog(dlg, IDOK);
    return true;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, owner, SettingsProc, 0), IDOK);
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(IsWindow(shown));
}

TEST_F(DialogTest, DropDownListOpensAndChoosesWithMouseAndKeys) {
  DialogTemplate t = SettingsTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, owner, SettingsProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  ui::testing::PumpMessages();
  HWND port = GetDlgItem(dlg, 1002);
  EXPECT_EQ(SendMessageA(port, CB_GETCURSEL, 0, 0), 1);
  ui::testing::ClickWindow(port);
  ui::testing::PumpMessages();
  ASSERT_TRUE(SendMessageA(port, CB_GETDROPPEDSTATE, 0, 0));
  // The third row of the list below the field.
  RECT field;
  GetWindowRect(port, &field);
  int row = static_cast<int>(SendMessageA(port, CB_GETITEMHEIGHT, 0, 0));
  // The list starts one pixel below the field, and row*2 + row/2 is the middle of the third row;
  // with rows 13 px high that is 26 + 6 = 32 px down.
  ui::testing::Click(field.left + 10, field.bottom + 1 + row * 2 + row / 2);
  ui::testing::PumpMessages();
  EXPECT_FALSE(SendMessageA(port, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageA(port, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageA(port, CB_GETITEMDATA, 2, 0), 4);
  // The mouse choice sends exactly one CBN_SELCHANGE.
  EXPECT_EQ(g_seen.selchange, 1);
  // Keys move the selection of a closed list; a click outside an open list closes it unchanged.
  ui::testing::KeyStroke(VK_UP);
  ui::testing::PumpMessages();
  EXPECT_EQ(SendMessageA(port, CB_GETCURSEL, 0, 0), 1);
  ui::testing::ClickWindow(port);
  ui::testing::PumpMessages();
  ASSERT_TRUE(SendMessageA(port, CB_GETDROPPEDSTATE, 0, 0));
  // A click away from the open list closes it and leaves the selection where the Up key put it.
  ui::testing::Click(5, 5);
  ui::testing::PumpMessages();
  EXPECT_FALSE(SendMessageA(port, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageA(port, CB_GETCURSEL, 0, 0), 1);
  // More items than rows: the open list scrolls to follow the keys.
  HWND keys = GetDlgItem(dlg, 1003);
  // Six more entries make twelve, more than the open list shows at once.
  for (int i = 0; i < 6; ++i) SendMessageA(keys, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("more"));
  SetFocus(keys);
  SendMessageA(keys, CB_SETCURSEL, 0, 0);
  SendMessageA(keys, CB_SHOWDROPDOWN, TRUE, 0);
  // From index 0, nine Downs move the selection to index 9. The list has to scroll for that row to
  // show, so its top index rises above 0.
  for (int i = 0; i < 9; ++i) ui::testing::KeyStroke(VK_DOWN);
  ui::testing::PumpMessages();
  EXPECT_GT(SendMessageA(keys, CB_GETTOPINDEX, 0, 0), 0);
  ui::testing::KeyStroke(VK_RETURN);
  ui::testing::PumpMessages();
  EXPECT_FALSE(SendMessageA(keys, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageA(keys, CB_GETCURSEL, 0, 0), 9);
  EXPECT_TRUE(IsWindow(dlg));  // Enter went to the open list, not to the dialog
  DestroyWindow(dlg);
}

TEST_F(DialogTest, ComboBoxItemsSelectionAndData) {
  DialogTemplate t = SettingsTemplate();
  // Keeps only the first two items, the label and the empty port list; with no dialog procedure
  // nothing fills the list.
  t.items.resize(2);
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, owner, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  HWND cb = GetDlgItem(dlg, 1002);
  EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(cb, CB_GETITEMDATA, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM1")), 0);
  EXPECT_EQ(SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM3")), 1);
  // Inserting at index 1 pushes "COM3" to index 2, where the later item-data and text calls find
  // it.
  EXPECT_EQ(SendMessageA(cb, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("COM2")), 1);
  // Index 9 lies past the three entries, so nothing is inserted.
  EXPECT_EQ(SendMessageA(cb, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), CB_ERR);
  EXPECT_EQ(SendMessageA(cb, CB_SETITEMDATA, 2, 3), TRUE);
  EXPECT_EQ(SendMessageA(cb, CB_SETITEMDATA, 5, 3), CB_ERR);
  EXPECT_EQ(SendMessageA(cb, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessageA(cb, CB_GETITEMDATA, static_cast<WPARAM>(SendMessageA(cb, CB_GETCURSEL, 0, 0)), 0), 3);
  char text[16];
  EXPECT_EQ(SendMessageA(cb, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 4);
  EXPECT_STREQ(text, "COM3");
  // A drop-down list shows the selected item as its window text, here "COM3" of length 4.
  EXPECT_EQ(GetWindowTextA(cb, text, sizeof text), 4);
  // Inserting before the selection keeps the same item selected.
  SendMessageA(cb, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("COM0"));
  EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), 3);
  // With -1 the search starts at the top, and it ignores case, so "com2" finds "COM2" at index 2.
  EXPECT_EQ(SendMessageA(cb, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("com2")), 2);
  // Out of range clears the selection and reports CB_ERR.
  EXPECT_EQ(SendMessageA(cb, CB_SETCURSEL, 7, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageA(cb, CB_SETCURSEL, 1, 0);
  SendMessageA(cb, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(cb, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), CB_ERR);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, ProgressBarKeepsItsRangeAndPosition) {
  DialogTemplate t;
  t.style = WS_POPUP | DS_SETFONT | WS_VISIBLE;
  t.font_face = "MS Sans Serif";
  t.font_size = 8;
  t.cx = 187;
  t.cy = 70;
  t.items = {DialogItemTemplate{PROGRESS_CLASSA, "", 1007, 7, 42, 173, 9, WS_BORDER | WS_VISIBLE}};
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, owner, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  HWND bar = GetDlgItem(dlg, 1007);
  // PBM_SETPOS returns the previous position. With no range set the bar tops out at 100, so asking
  // for 250 leaves it at 100.
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 40, 0), 0);
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 250, 0), 40);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 100);
  SendMessageA(bar, PBM_SETPOS, 50, 0);
  ui::testing::PumpMessages();
  ui::Image pic;
  ASSERT_TRUE(ui::CaptureWindow(dlg, &pic));
  RECT r;
  GetWindowRect(bar, &r);
  RECT d;
  GetWindowRect(dlg, &d);
  OffsetRect(&r, -d.left, -d.top);
  // The bar's rectangle is moved into window coordinates. At 50 of 100 the left half is filled
  // with navy blocks, so 4 px in from the left is navy and 4 px in from the right is not.
  int mid = (r.top + r.bottom) / 2;
  EXPECT_EQ(pic.At(r.left + 4, mid), ui::Rgb(0, 0, 128));  // blocks on the left half
  EXPECT_NE(pic.At(r.right - 4, mid), ui::Rgb(0, 0, 128));
  DestroyWindow(dlg);
}

TEST_F(DialogTest, MessageBoxesAnswerClicksAndKeys) {
  const char* text =
      "A communication error occurred.\nPlease check the following items :\n- Is the projector powered  on?\n"
      "- Is the cable connected correctly?\n- Does this application support the projector?";
  // Retry by a click, with a look at the box first.
  ui::testing::WhenModalIdle([&](HWND box) {
    char caption[32];
    GetWindowTextA(box, caption, sizeof caption);
    EXPECT_STREQ(caption, "Corvane");
    EXPECT_FALSE(IsWindowEnabled(owner));
    RECT body;
    // The message text sits in the static with id 0xFFFF. The text has five lines, so its height
    // must be at least five text heights of the box's font.
    GetWindowRect(GetDlgItem(box, 0xFFFF), &body);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0)));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    DeleteDC(dc);
    EXPECT_GE(body.bottom - body.top, 5 * tm.tmHeight);
    EXPECT_NE(GetDlgItem(box, 20), nullptr);  // the icon
    EXPECT_TRUE(ui::SaveScreenshot(Out("retry_cancel_box.png"), box));
    ui::Image pic;
    EXPECT_TRUE(ui::CaptureWindow(box, &pic));
    EXPECT_GT(ui::testing::CountNot(pic, RECT{0, 0, pic.width, pic.height}, ui::Rgb(255, 255, 0)),
              0);
    ui::testing::ClickWindow(GetDlgItem(box, IDRETRY));
    return true;
  });
  EXPECT_EQ(MessageBoxA(owner, text, "Corvane", MB_RETRYCANCEL | MB_ICONEXCLAMATION), IDRETRY);
  EXPECT_TRUE(IsWindowEnabled(owner));
  struct Case {
    UINT type;
    std::vector<BYTE> keys;
    int want;
  };
  // Esc answers Cancel, Enter answers the default Retry, and Tab then Enter answers the next
  // button, Cancel. A lone OK answers Esc. With Yes/No, Esc does nothing, so Tab moves to No and
  // Space presses it. MB_DEFBUTTON2 makes No the Enter answer.
  const Case cases[] = {
      {MB_RETRYCANCEL | MB_ICONEXCLAMATION, {VK_ESCAPE}, IDCANCEL},
      {MB_RETRYCANCEL | MB_ICONEXCLAMATION, {VK_RETURN}, IDRETRY},
      {MB_RETRYCANCEL, {VK_TAB, VK_RETURN}, IDCANCEL},
      {MB_OK | MB_ICONHAND, {VK_ESCAPE}, IDOK},
      {MB_YESNO, {VK_ESCAPE, VK_TAB, VK_SPACE}, IDNO},  // Esc does nothing without Cancel
      {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
  };
  for (const Case& c : cases) {
    ui::testing::WhenModalIdle([&](HWND) {
      for (BYTE k : c.keys) ui::testing::KeyStroke(k);
      return true;
    });
    EXPECT_EQ(MessageBoxA(owner, "Please check if this function is supported on the projector.", "Corvane", c.type),
              c.want)
        << c.type;
  }
  // Without a caption the box says "Error"; without an owner nothing is disabled.
  ui::testing::WhenModalIdle([](HWND box) {
    char caption[16];
    GetWindowTextA(box, caption, sizeof caption);
    EXPECT_STREQ(caption, "Error");
    EndDialog(box, IDOK);
    return true;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "x", nullptr, MB_OK), IDOK);
}

TEST_F(DialogTest, PopupMenuReturnsTheChosenCommand) {
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 32771, "&Display Tessaro");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, 32772, "E&xit");
  AppendMenuA(menu, MF_STRING | MF_GRAYED, 32773, "Grey");
  struct Case {
    std::function<void(HWND)> act;
    int want;
  };
  // Clicks across the middle of the menu window at a given height from its top; 6 px down falls in
  // the first row.
  auto click_row = [](HWND m, int row_from_top_px) {
    RECT r;
    GetWindowRect(m, &r);
    ui::testing::Click((r.left + r.right) / 2, r.top + row_from_top_px);
  };
  const Case cases[] = {
      {[](HWND) { ui::testing::KeyStroke(VK_DOWN), ui::testing::KeyStroke(VK_DOWN), ui::testing::KeyStroke(VK_RETURN); },
       32772},
      {[](HWND) { ui::testing::KeyStroke(VK_ESCAPE); }, 0},
      {[](HWND) { ui::testing::KeyStroke('X'); }, 32772},
      {[&](HWND m) { click_row(m, 6); }, 32771},
      {[](HWND) { ui::testing::Click(2, 2); }, 0},
  };
  for (const Case& c : cases) {
    HWND seen = nullptr;
    ui::testing::WhenModalIdle([&](HWND m) {
      seen = m;
      c.act(m);
      return true;
    });
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when cancelled, instead of sending
    // it to the owner.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 400, 300, 0, owner, nullptr), c.want);
    // The menu window is gone by the time the call returns.
    EXPECT_FALSE(IsWindow(seen));
  }
  // A grey entry is not chosen by a click; the menu stays until Esc.
  ui::testing::WhenModalIdle([&](HWND m) {
    RECT r;
    GetWindowRect(m, &r);
    ui::testing::Click((r.left + r.right) / 2, r.bottom - 6);
    return true;
  });
  ui::testing::WhenModalIdle([](HWND m) {
    EXPECT_TRUE(IsWindowVisible(m));
    ui::testing::KeyStroke(VK_ESCAPE);
    return true;
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 400, 300, 0, owner, nullptr), 0);
  DestroyMenu(menu);
}

}  // namespace
