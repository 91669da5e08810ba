// The drawing classes, CDialog with data exchange (modal and answered by keys), the control
// classes, AfxMessageBox and CMenu::TrackPopupMenu.
#include <gtest/gtest.h>

#include <cstring>

#include "afx/afxwin.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

namespace {

// Global application object; its name is the title AfxMessageBox is expected to use.
CWinApp g_app("Corvane");

// Resource IDs for the settings dialog, the bitmap strip and the tray menu.
constexpr UINT kSettings = 132, kStrip = 130, kMenu = 134;

void RegisterResources() {
  ui::res::DialogTemplate t;
  t.style = WS_POPUP | DS_MODALFRAME | DS_SETFONT;
  // Sizes and positions in the template are dialog units.
  t.cx = 132;
  t.cy = 103;
  t.font_face = "MS Sans Serif";
  t.font_size = 8;
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE;
  // Label 1001, combo box 1002, an etched separator, then the default OK button and Cancel.
  t.items = {
      {"STATIC", "COM :", 1001, 12, 6, 109, 8, SS_LEFT | WS_VISIBLE},
      {"COMBOBOX", "", 1002, 12, 18, 110, 57, list},
      {"STATIC", "", IDC_STATIC, 0, 77, 132, 1, SS_ETCHEDHORZ | WS_VISIBLE},
      {"BUTTON", "OK", IDOK, 20, 84, 46, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
      {"BUTTON", "Cancel", IDCANCEL, 70, 84, 43, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
  };
  ui::res::AddDialog(kSettings, t);
  // A 4x2 8-bit strip: index 1 red, index 2 blue.
  std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 256 * 4 + 8, 0);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 4;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 8;
  std::memcpy(dib.data(), &h, sizeof h);
  // Palette entries are RGBQUAD, stored blue, green, red, reserved: offset 2 of entry 1 sets red,
  // offset 0 of entry 2 sets blue.
  dib[sizeof h + 4 * 1 + 2] = 255;
  dib[sizeof h + 4 * 2 + 0] = 255;
  // A positive height makes the DIB bottom-up, so the first row (index 2, blue) is the bottom line
  // on screen and the red row is on top.
  const BYTE rows[8] = {2, 2, 2, 2, 1, 1, 1, 1};
  std::memcpy(dib.data() + sizeof h + 1024, rows, 8);
  ui::res::AddBitmap(kStrip, dib);
  ui::res::MenuTemplate m;
  // One popup with two commands, 32771 and 32772.
  m.items = {ui::res::MenuItem{"Tray", 0, 0, {{"&Display Tessaro", 32771, 0, {}}, {"E&xit", 32772, 0, {}}}}};
  ui::res::AddMenu(kMenu, m);
  ui::res::AddString(144, "Please check if this function is supported on the projector.");
}

class AfxDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::UseHeadless();
    RegisterResources();
  }
  void TearDown() override {
    // Clears any modal-idle callback a failed test left behind, so it cannot answer the next
    // test's dialog.
    ui::testing::ClearModalIdle();
    ui::testing::ResetDesktop();
  }
};

TEST_F(AfxDialogTest, Draw3dRectAndSelectObjectOnAMemoryDC) {
  CDC dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, 10, 10));
  CBitmap* old = dc.SelectObject(&bitmap);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->GetBitmapDimension().cx, 1);  // the DC's first, stock bitmap
  dc.FillSolidRect(0, 0, 10, 10, RGB(192, 192, 192));
  CRect r(0, 0, 10, 10);
  // Top and left edges take the first colour, bottom and right the second.
  dc.Draw3dRect(&r, RGB(128, 128, 128), RGB(255, 255, 255));
  EXPECT_EQ(dc.GetPixel(0, 0), RGB(128, 128, 128));
  EXPECT_EQ(dc.GetPixel(5, 0), RGB(128, 128, 128));
  EXPECT_EQ(dc.GetPixel(0, 5), RGB(128, 128, 128));
  EXPECT_EQ(dc.GetPixel(9, 0), RGB(255, 255, 255));  // the corners belong to the bottom-right
  EXPECT_EQ(dc.GetPixel(0, 9), RGB(255, 255, 255));
  EXPECT_EQ(dc.GetPixel(9, 5), RGB(255, 255, 255));
  EXPECT_EQ(dc.GetPixel(5, 9), RGB(255, 255, 255));
  EXPECT_EQ(dc.GetPixel(5, 5), RGB(192, 192, 192));
  CPoint p(3, 4);
  dc.SetViewportOrg(1, 1);
  // With the viewport origin at (1, 1), device point (3, 4) maps to logical (2, 3).
  dc.DPtoLP(&p);
  EXPECT_EQ(p, CPoint(2, 3));
  // The old bitmap stays a valid object to put back.
  CBitmap* back = dc.SelectObject(old);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_hObject, bitmap.m_hObject);
}

// A panel-like window painting a memory DC that holds a bitmap resource.
class CStripWnd : public CWnd {
 public:
  CDC memDC;
  CBitmap strip;
  CBitmap* oldBitmap = nullptr;
  // Creates a 4x2 popup, loads the strip and selects it into a memory DC compatible with the
  // window's DC; oldBitmap keeps the DC's original bitmap for OnDestroy.
  BOOL Make() {
    if (!CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS), "strip", WS_POPUP, 100, 100, 4, 2, nullptr, nullptr)) return FALSE;
    CClientDC screen(this);
    strip.LoadBitmap(kStrip);
    memDC.CreateCompatibleDC(&screen);
    oldBitmap = memDC.SelectObject(&strip);
    return TRUE;
  }

 protected:
  void OnPaint() {
    CPaintDC dc(this);
    dc.BitBlt(0, 0, 4, 2, &memDC, 0, 0, SRCCOPY);
  }
  void OnDestroy() {
    // The strip is deselected before it is deleted, since GDI does not delete a bitmap that is
    // still selected into a DC.
    memDC.SelectObject(oldBitmap);
    strip.DeleteObject();
    CWnd::OnDestroy();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CStripWnd, CWnd)
  ON_WM_PAINT()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST_F(AfxDialogTest, APanelPaintsItsMemoryDCThroughCPaintDC) {
  CStripWnd w;
  ASSERT_TRUE(w.Make());
  w.ShowWindow(SW_SHOW);
  ui::testing::PumpMessages();
  ui::Image pic;
  ASSERT_TRUE(ui::CaptureWindow(w, &pic));
  // CompareRegion gives an empty string when the rectangle has the expected colour.
  EXPECT_EQ(ui::testing::CompareRegion(pic, RECT{0, 0, 4, 1}, ui::Rgb(255, 0, 0)), "");
  EXPECT_EQ(ui::testing::CompareRegion(pic, RECT{0, 1, 4, 2}, ui::Rgb(0, 0, 255)), "");
  w.DestroyWindow();
  // OnDestroy ran through the message map during DestroyWindow and deleted the bitmap.
  EXPECT_EQ(w.strip.m_hObject, nullptr);
}

class CSettingsDlg : public CDialog {
 public:
  explicit CSettingsDlg(CWnd* parent = nullptr) : CDialog(kSettings, parent) {}
  CComboBox ports;
  CString label;
  int stored = -2;
  bool ok_called = false;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    // DDX_Control attaches combo box 1002 to ports; DDX_Text moves label to and from static 1001.
    DDX_Control(dx, 1002, ports);
    DDX_Text(dx, 1001, label);
  }
  BOOL OnInitDialog() override {
    // Set before the base call so the dialog's data exchange shows it; the test reads "Port :"
    // back from control 1001.
    label = "Port :";
    CDialog::OnInitDialog();
    ports.ResetContent();
    for (int n : {1, 3}) {
      CString s;
      s.Format("COM%d", n);
      // Each entry's data is its port number; selecting index 1 shows COM3.
      ports.SetItemData(ports.AddString(s), static_cast<DWORD_PTR>(n));
    }
    ports.SetCurSel(1);
    return TRUE;
  }
  void OnOK() override {
    ok_called = true;
    // After VK_UP the selection is index 0, whose data is 1.
    stored = static_cast<int>(ports.GetItemData(ports.GetCurSel()));
    CDialog::OnOK();
  }
  // Every point reports as caption, so the dialog can be dragged from anywhere.
  LRESULT OnNcHitTest(CPoint) { return HTCAPTION; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSettingsDlg, CDialog)
  ON_WM_NCHITTEST()
END_MESSAGE_MAP()

TEST_F(AfxDialogTest, ModalDialogExchangesDataAndAnswersEnterAndEsc) {
  CSettingsDlg ok_dlg;
  CString shown;
  ui::testing::WhenModalIdle([&](HWND dlg) {
    // The creation hook attached the dialog object before its first message.
    EXPECT_EQ(CWnd::FromHandlePermanent(dlg), &ok_dlg);
    ok_dlg.GetDlgItemText(1001, shown);
    ui::testing::KeyStroke(VK_UP);  // COM3 -> COM1 in the focused list
    ui::testing::KeyStroke(VK_RETURN);
    return true;
  });
  EXPECT_EQ(ok_dlg.DoModal(), IDOK);
  EXPECT_STREQ(shown, "Port :");
  EXPECT_TRUE(ok_dlg.ok_called);
  EXPECT_EQ(ok_dlg.stored, 1);
  // The window is destroyed and detached once DoModal returns.
  EXPECT_EQ(ok_dlg.m_hWnd, nullptr);

  CSettingsDlg cancel_dlg;
  ui::testing::WhenModalIdle([&](HWND) {
    ui::testing::KeyStroke(VK_ESCAPE);
    return true;
  });
  EXPECT_EQ(cancel_dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(cancel_dlg.ok_called);

  CDialog missing(999);
  // An unknown template ID makes DoModal return -1.
  EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(AfxDialogTest, AfxMessageBoxUsesTheApplicationTitleAndAddsItsIcon) {
  // The Shift-JIS message of the picture conversion, shown unchanged with an OK button.
  const char sjis[] = "BMP\x82\xCC\x8C\x60\x8E\xAE\x82\xAA\x94\x46\x8E\xAF\x82\xC5\x82\xAB\x82\xC8\x82\xA2!!!";
  ui::testing::WhenModalIdle([&](HWND box) {
    char caption[32], text[64];
    ::GetWindowTextA(box, caption, sizeof caption);
    ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    EXPECT_STREQ(caption, "Corvane");
    EXPECT_STREQ(text, sjis);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendDlgItemMessageA(box, 20, STM_GETICON, 0, 0)),
              ::LoadIconA(nullptr, IDI_EXCLAMATION));
    ui::testing::KeyStroke(VK_RETURN);
    return true;
  });
  // MB_OK alone carries no icon, yet the box is expected to show the exclamation icon.
  EXPECT_EQ(AfxMessageBox(sjis, MB_OK), IDOK);
  ui::testing::WhenModalIdle([&](HWND box) {
    EXPECT_EQ(reinterpret_cast<HICON>(::SendDlgItemMessageA(box, 20, STM_GETICON, 0, 0)),
              ::LoadIconA(nullptr, IDI_HAND));
    ui::testing::ClickWindow(::GetDlgItem(box, IDOK));
    return true;
  });
  // The text comes from string resource 144, and the explicit MB_ICONHAND icon is kept.
  EXPECT_EQ(AfxMessageBox(144, MB_OK | MB_ICONHAND), IDOK);
}

TEST_F(AfxDialogTest, TrayMenuIsTrackedFromAMenuResource) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(kMenu));
  CWnd owner;
  // TrackPopupMenu needs an owner window; making it foreground lets the keystrokes reach the menu.
  ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr));
  owner.SetForegroundWindow();
  ui::testing::WhenModalIdle([](HWND) {
    ui::testing::KeyStroke(VK_DOWN);
    ui::testing::KeyStroke(VK_RETURN);
    return true;
  });
  // TPM_RETURNCMD returns the chosen command ID instead of posting it; VK_DOWN highlights the
  // first item, 32771.
  EXPECT_EQ(menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, 500, 400, &owner),
            32771);
  owner.DestroyWindow();
}

}  // namespace
