// Corvane's resources as the program loads them: the string table, the tray menu, the dialog
// templates (also built into dialogs), the pictures and the icon.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CorvaneResources.h"
#include "PanelLayout.h"
#include "packed_dib.h"
#include "resource.h"
#include "ui/dialog.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

namespace {

// Each test runs on a headless desktop with the program's resources registered. TearDown resets
// the desktop, so windows left by one test never reach the next.
class ResourcesTest : public ::testing::Test {
 protected:
  // Headless mode is switched on first, then the resources are registered, so the loaders the
  // tests call find the registered entries.
  void SetUp() override {
    ui::testing::UseHeadless();
    RegisterCorvaneResources();
  }
  void TearDown() override { ui::testing::ResetDesktop(); }
};

// ---- Strings and menu ------------------------------------------------------------------------

TEST_F(ResourcesTest, StringTableHoldsEveryTextExactly) {
  // The comparison is exact: the doubled space in "powered  on" and the trailing "||" of the file
  // filter must be there too.
  const struct {
    UINT id;
    const char* text;
  } cases[] = {
      {101, "100 %"},
      {102, "200 %"},
      {103, "300 %"},
      {110, "OFF"},
      {111, "F2"},
      {112, "Ctrl+W"},
      {113, "Ctrl+SPACE"},
      {114, "Image File(*.bmp;*.jpg;*.jpeg)|*.bmp;*.jpg;*.jpeg||"},
      {115, "Corvane"},
      {116,
       "A communication error occurred.\nPlease check the following items :\n"
       "- Is the projector powered  on?\n- Is the cable connected correctly?\n"
       "- Does this application support the projector?"},
      {142, "Ctrl+Alt"},
      {143, "Alt+Insert"},
      {144, "Please check if this function is supported on the projector."},
  };
  // The 512-byte buffer is longer than the longest text, so nothing is cut short. Both the copied
  // text and LoadStringA's count, which excludes the terminating null, are checked.
  for (const auto& c : cases) {
    char buffer[512] = {};
    int n = LoadStringA(nullptr, c.id, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), c.text) << "string " << c.id;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << "string " << c.id;
  }
}

// The menu has one top-level entry. Its popup holds the two commands in order, each with its id
// and its '&' marker.
TEST_F(ResourcesTest, TrayMenuHasOnePopupWithDisplayAndExit) {
  HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(IDR_TRAY_MENU));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 1);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  // This is ASSERT rather than EXPECT because the loop below reads positions 0 and 1
  // unconditionally.
  ASSERT_EQ(GetMenuItemCount(popup), 2);
  const struct {
    UINT id;
    const char* text;
  } entries[] = {{32771, "&Display Tessaro"}, {32772, "E&xit"}};
  for (int i = 0; i < 2; ++i) {
    char text[64] = {};
    EXPECT_EQ(GetMenuItemID(popup, i), entries[i].id);
    // MF_BYPOSITION makes i a position, not a command id. The text comes back with its '&' as
    // stored.
    GetMenuStringA(popup, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, entries[i].text);
  }
  DestroyMenu(menu);
}

// ---- Dialog templates ------------------------------------------------------------------------

struct Item {
  // One control as the template should hold it, in template order. Its style lists only bits
  // inside kKindAndLook, since only those are compared.
  const char* cls;
  const char* text;
  int id;
  short x, y, cx, cy;
  DWORD style;  // the bits that matter: kind, visibility, border
};
// The expected header of one dialog template together with its controls.
struct Dialog {
  UINT id;
  DWORD style, ex_style;
  short cx, cy;
  const char* font;
  WORD points;
  std::vector<Item> items;
};

// This mask is applied to each control's real style before comparing. The low five bits carry the
// control kind (SS_ETCHEDHORZ, BS_DEFPUSHBUTTON, CBS_DROPDOWNLIST…), plus visibility, border,
// vertical scroll and tab stop.
constexpr DWORD kKindAndLook = 0x1F | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP;

// The list is built once, as a function-local static, and is shared by both dialog tests.
// IDD_CORVANE_DIALOG has no controls, so only its header is checked.
const std::vector<Dialog>& Dialogs() {
  const DWORD modal = WS_POPUP | DS_MODALFRAME | DS_SETFONT;
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE;
  static const std::vector<Dialog> dialogs = {
      {IDD_CORVANE_DIALOG, WS_POPUP | DS_SETFONT, WS_EX_TOOLWINDOW, 133, 20, "MS Sans Serif", 8, {}},
      {IDD_SETTINGS,
       modal,
       0,
       132,
       103,
       "MS Sans Serif",
       8,
       {{"STATIC", "COM :", IDC_STATIC, 12, 6, 109, 8, SS_LEFT | WS_VISIBLE},
        {"COMBOBOX", "", 1002, 12, 18, 110, 57, list},
        {"STATIC", "Show Dialog ShortCut :", IDC_STATIC, 12, 42, 109, 8, SS_LEFT | WS_VISIBLE},
        {"COMBOBOX", "", 1003, 12, 54, 110, 66, list},
        {"STATIC", "", IDC_STATIC, 0, 77, 132, 1, SS_ETCHEDHORZ | WS_VISIBLE},
        {"BUTTON", "OK", IDOK, 20, 84, 46, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
        {"BUTTON", "Cancel", IDCANCEL, 70, 84, 43, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE}}},
      {IDD_PREVIEW_TEMPLATE,
       WS_CHILD | WS_CLIPSIBLINGS | DS_CONTROL | DS_3DLOOK | DS_SETFONT,
       0,
       120,
       10,
       "MS Sans Serif",
       9,
       {{"STATIC", "", 1119, 0, 2, 8, 8, SS_LEFT}, {"STATIC", "Preview", 1005, 8, 0, 111, 8, SS_CENTER | WS_VISIBLE}}},
      {IDD_SEND_PROGRESS,
       modal,
       0,
       187,
       70,
       "MS Sans Serif",
       8,
       {{"STATIC", "Static", 1006, 7, 12, 173, 16, SS_LEFT | WS_VISIBLE},
        {"msctls_progress32", "", 1007, 7, 42, 173, 9, WS_BORDER | WS_VISIBLE}}},
      {IDD_POWER_OFF,
       modal,
       0,
       127,
       57,
       "MS Sans Serif",
       8,
       {{"BUTTON", "Yes", IDOK, 27, 36, 34, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
        {"BUTTON", "No", IDCANCEL, 68, 36, 34, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
        {"STATIC", "Power OFF?", IDC_STATIC, 50, 14, 40, 12, SS_LEFT | WS_VISIBLE},
        {"STATIC", "", 1010, 12, 7, 21, 20, SS_ICON | WS_VISIBLE}}},
  };
  return dialogs;
}

// Each dialog's header fields are compared, then each control by index. The size ASSERT guards the
// indexed loop, and SCOPED_TRACE labels failures with the dialog id and control index.
TEST_F(ResourcesTest, DialogTemplatesHaveTheirControlsInOrder) {
  for (const Dialog& want : Dialogs()) {
    SCOPED_TRACE("dialog " + std::to_string(want.id));
    const ui::res::DialogTemplate* t = ui::res::FindDialog(want.id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->style, want.style);
    EXPECT_EQ(t->ex_style, want.ex_style);
    EXPECT_EQ(t->cx, want.cx);
    EXPECT_EQ(t->cy, want.cy);
    EXPECT_EQ(t->font_face, want.font);
    EXPECT_EQ(t->font_size, want.points);
    // None of the templates has a caption.
    EXPECT_TRUE(t->caption.empty());
    ASSERT_EQ(t->items.size(), want.items.size());
    for (size_t i = 0; i < want.items.size(); ++i) {
      const Item& w = want.items[i];
      const ui::res::DialogItemTemplate& got = t->items[i];
      SCOPED_TRACE("control " + std::to_string(i));
      EXPECT_EQ(got.class_name, w.cls);
      EXPECT_EQ(got.text, w.text);
      EXPECT_EQ(got.id, w.id);
      // Both rectangles are wrapped in vectors so that a mismatch prints all four numbers in one
      // message.
      EXPECT_EQ((std::vector<short>{got.x, got.y, got.cx, got.cy}), (std::vector<short>{w.x, w.y, w.cx, w.cy}));
      // Style bits outside kKindAndLook may differ freely. For example, a combobox must show
      // exactly CBS_DROPDOWNLIST, WS_VSCROLL, WS_TABSTOP and WS_VISIBLE within the mask.
      EXPECT_EQ(got.style & kKindAndLook, w.style);
    }
  }
}

// Returns TRUE only for WM_INITDIALOG and FALSE for every other message, leaving them to default
// dialog handling.
INT_PTR CALLBACK KeepDefaults(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

// The templates build into windows of this user-interface layer: every numbered control is
// there with its class, the hidden ones hidden, and the panel starts hidden.
TEST_F(ResourcesTest, DialogsBuildFromTheTemplates) {
  // An ownerless settings dialog serves as the parent for templates with WS_CHILD, such as the
  // preview template.
  HWND host = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, KeepDefaults, 0);
  ASSERT_NE(host, nullptr);
  for (const Dialog& want : Dialogs()) {
    SCOPED_TRACE("dialog " + std::to_string(want.id));
    // Child templates get the host as their parent; popup templates get none.
    HWND owner = want.style & WS_CHILD ? host : nullptr;
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(want.id), owner, KeepDefaults, 0);
    ASSERT_NE(dlg, nullptr);
    // No template style includes WS_VISIBLE, so each dialog must start hidden.
    EXPECT_FALSE(IsWindowVisible(dlg));
    for (const Item& w : want.items) {
      // Several controls share IDC_STATIC, so GetDlgItem cannot tell them apart; they are skipped.
      if (w.id == IDC_STATIC) continue;
      HWND control = GetDlgItem(dlg, w.id);
      ASSERT_NE(control, nullptr) << "control " << w.id;
      char cls[64] = {};
      GetClassNameA(control, cls, sizeof cls);
      // Compared without regard to case, so "COMBOBOX" matches the class name in whatever case it
      // is reported.
      EXPECT_STRCASEEQ(cls, w.cls) << "control " << w.id;
      // Only visibility is compared here. For example, preview control 1119 lacks WS_VISIBLE and
      // must be hidden, while 1005 beside it must be visible.
      EXPECT_EQ((GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0, (w.style & WS_VISIBLE) != 0)
          << "control " << w.id;
    }
    // The main dialog has no controls, so its tool-window extended style is the one thing left to
    // check on the built window.
    if (want.id == IDD_CORVANE_DIALOG) {
      EXPECT_NE(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    }
    DestroyWindow(dlg);
  }
  DestroyWindow(host);
}

// ---- Pictures --------------------------------------------------------------------------------

using testpic::Dib;
using testpic::Parse;
using testpic::PixelAt;

// Writes the picture and a fourfold enlargement to ARTWORK_PNG_DIR, named by resource id. A failed
// write fails the test.
void SavePng(const Dib& dib, const std::string& name) {
  EXPECT_TRUE(testpic::SavePng(testpic::ToImage(dib), ARTWORK_PNG_DIR, name));
}

// Width and height of a rectangle; for example, {10, 5, 68, 37} gives 58 by 32.
SIZE SizeOf(const RECT& r) { return SIZE{r.right - r.left, r.bottom - r.top}; }

// Every picture at the size of its place in the panel, 8 bits per pixel, with the whole
// palette of the strip (the panel realises only the strip's colours).
TEST_F(ResourcesTest, PicturesHaveTheirSizesAndTheStripPalette) {
  struct Case {
    UINT id;
    SIZE size;
  };
  std::vector<Case> cases = {{IDB_STRIP, kStripSize},     {IDB_ADJUST_PAGE, kPageSize},    {IDB_IMAGE_PAGE_FILE, kPageSize},
                             {IDB_IMAGE_PAGE, kPageSize}, {IDB_IMAGE_PAGE_OFF, kPageSize}};
  // Each adjust item's greyed bitmap must match the size of its group rectangle in the panel.
  for (const AdjustItemLayout& item : kAdjustItems) cases.push_back({item.greyed, SizeOf(item.group)});
  // The sizes the panel and its pages rely on, written out once.
  EXPECT_EQ(kStripSize.cx, 199);
  EXPECT_EQ(kStripSize.cy, 32);
  EXPECT_EQ(kPageSize.cy, 129);
  EXPECT_EQ(SizeOf(kAdjustItems[kBrightness].group).cx, 58);
  EXPECT_EQ(SizeOf(kAdjustItems[kContrast].group).cx, 56);

  Dib strip;
  ASSERT_NE(ui::res::FindBitmap(IDB_STRIP), nullptr);
  // The strip's palette is the reference that every picture, the strip included, must match byte
  // for byte.
  ASSERT_TRUE(Parse(*ui::res::FindBitmap(IDB_STRIP), &strip));
  for (const Case& c : cases) {
    SCOPED_TRACE("bitmap " + std::to_string(c.id));
    const std::vector<BYTE>* packed = ui::res::FindBitmap(c.id);
    ASSERT_NE(packed, nullptr);
    Dib dib;
    ASSERT_TRUE(Parse(*packed, &dib));
    EXPECT_EQ(dib.header.biWidth, c.size.cx);
    EXPECT_EQ(dib.header.biHeight, c.size.cy);
    EXPECT_EQ(dib.header.biBitCount, 8);
    EXPECT_EQ(dib.header.biCompression, static_cast<DWORD>(BI_RGB));
    // The strip is the first case, so its own palette count is asserted before any other picture
    // is compared with it via memcmp.
    ASSERT_EQ(dib.colours.size(), 256u);
    EXPECT_EQ(std::memcmp(dib.colours.data(), strip.colours.data(), 256 * sizeof(RGBQUAD)), 0);
    SavePng(dib, std::to_string(c.id));
    // Loading through LoadBitmapA as well checks that the registered bytes make a bitmap object;
    // the object is deleted at once.
    HBITMAP loaded = LoadBitmapA(nullptr, MAKEINTRESOURCEA(c.id));
    EXPECT_NE(loaded, nullptr);
    DeleteObject(loaded);
  }
}

// The image page fills its file-name field with the colour at the field's top-right corner,
// and the panel writes names and zoom texts on RGB 192, 192, 192: both fields must be that.
TEST_F(ResourcesTest, ImagePageFieldsAreTheTextBackground) {
  for (UINT id : {IDB_IMAGE_PAGE_FILE, IDB_IMAGE_PAGE, IDB_IMAGE_PAGE_OFF}) {
    SCOPED_TRACE("bitmap " + std::to_string(id));
    Dib dib;
    ASSERT_TRUE(Parse(*ui::res::FindBitmap(id), &dib));
    // PixelAt maps a top-down y to the stored bottom-up row biHeight - 1 - y. For example, with a
    // height of 129, y = 0 reads the last stored row.
    EXPECT_EQ(PixelAt(dib, kFileNameFieldSample.x, kFileNameFieldSample.y), ui::Rgb(192, 192, 192));
    // Every pixel of both fields is checked, excluding the right and bottom edges. ASSERT stops at
    // the first wrong pixel rather than reporting each one.
    for (const RECT& field : {kFileNameField, kZoomField})
      for (LONG y = field.top; y < field.bottom; ++y)
        for (LONG x = field.left; x < field.right; ++x)
          ASSERT_EQ(PixelAt(dib, x, y), ui::Rgb(192, 192, 192)) << x << "," << y;
  }
}

// The icon consists of two packed DIBs: a 32x32 8-bit image with a 256-entry palette, and a 1-bit
// mask of the same size.
TEST_F(ResourcesTest, IconIsAMaskedEightBitPicture) {
  HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_CORVANE));
  ASSERT_NE(icon, nullptr);
  const ui::res::IconResource* res = ui::res::FindIcon(IDI_CORVANE);
  ASSERT_NE(res, nullptr);
  Dib image, mask;
  ASSERT_TRUE(Parse(res->image, &image));
  ASSERT_TRUE(Parse(res->mask, &mask));
  EXPECT_EQ(image.header.biWidth, 32);
  EXPECT_EQ(image.header.biHeight, 32);
  EXPECT_EQ(image.header.biBitCount, 8);
  EXPECT_EQ(image.colours.size(), 256u);
  EXPECT_EQ(mask.header.biWidth, 32);
  EXPECT_EQ(mask.header.biHeight, 32);
  EXPECT_EQ(mask.header.biBitCount, 1);
  // Counts the set mask bits. Each row is stride bytes wide, (32 + 31) / 32 * 4 = 4 here, and
  // pixel x sits in byte x/8 at bit 7 - x%8. For example, x = 10 reads byte 1, bit 5. Row order
  // does not affect the count.
  int transparent = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) transparent += (mask.bits[static_cast<size_t>(y) * mask.stride + x / 8] >> (7 - x % 8)) & 1;
  EXPECT_GT(transparent, 0);      // the corners show the desktop
  EXPECT_LT(transparent, 32 * 32);  // and the projector is drawn
  SavePng(image, "128");
}

// SetUp has already registered once, so this registers a second time. The lookups must return the
// same pointers, so entries held from before remain the registered ones.
TEST_F(ResourcesTest, RegisteringAgainKeepsTheEntries) {
  const ui::res::DialogTemplate* dialog = ui::res::FindDialog(IDD_SETTINGS);
  const std::vector<BYTE>* strip = ui::res::FindBitmap(IDB_STRIP);
  const ui::res::IconResource* icon = ui::res::FindIcon(IDI_CORVANE);
  RegisterCorvaneResources();
  EXPECT_EQ(ui::res::FindDialog(IDD_SETTINGS), dialog);
  EXPECT_EQ(ui::res::FindBitmap(IDB_STRIP), strip);
  EXPECT_EQ(ui::res::FindIcon(IDI_CORVANE), icon);
}

}  // namespace
