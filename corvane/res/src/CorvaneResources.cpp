#include "CorvaneResources.h"

#include <mutex>

#include "ArtworkData.h"
#include "resource.h"
#include "ui/dialog.h"

namespace {

using ui::res::DialogItemTemplate;
using ui::res::DialogTemplate;

void RegisterStrings() {
  const struct {
    UINT id;
    const char* text;
  } strings[] = {
      {IDS_ZOOM_100, "100 %"},
      {IDS_ZOOM_200, "200 %"},
      {IDS_ZOOM_300, "300 %"},
      {IDS_SHORTCUT_OFF, "OFF"},
      {IDS_SHORTCUT_F2, "F2"},
      {IDS_SHORTCUT_CTRL_W, "Ctrl+W"},
      {IDS_SHORTCUT_CTRL_SPACE, "Ctrl+SPACE"},
      {IDS_IMAGE_FILTER, "Image File(*.bmp;*.jpg;*.jpeg)|*.bmp;*.jpg;*.jpeg||"},
      {IDS_APP_TITLE, "Corvane"},
      {IDS_COMM_ERROR,
       "A communication error occurred.\nPlease check the following items :\n- Is the projector powered  on?\n"
       "- Is the cable connected correctly?\n- Does this application support the projector?"},
      {IDS_SHORTCUT_CTRL_ALT, "Ctrl+Alt"},
      {IDS_SHORTCUT_ALT_INSERT, "Alt+Insert"},
      {IDS_NOT_SUPPORTED, "Please check if this function is supported on the projector."},
  };
  for (const auto& s : strings) ui::res::AddString(s.id, s.text);
}

void RegisterMenu() {
  ui::res::MenuTemplate menu;
  menu.items = {ui::res::MenuItem{"Tray", 0, 0, {{"&Display Tessaro", ID_TRAY_DISPLAY, 0, {}}, {"E&xit", ID_TRAY_EXIT, 0, {}}}}};
  ui::res::AddMenu(IDR_TRAY_MENU, std::move(menu));
}

// A pop-up dialog in "MS Sans Serif" 8 with a modal frame and no caption.
DialogTemplate ModalFrame(short cx, short cy, std::vector<DialogItemTemplate> items) {
  DialogTemplate t;
  t.style = WS_POPUP | DS_MODALFRAME | DS_SETFONT;
  t.cx = cx;
  t.cy = cy;
  t.font_face = "MS Sans Serif";
  t.font_size = 8;
  t.items = std::move(items);
  return t;
}

void RegisterDialogs() {
  constexpr DWORD kVisible = WS_VISIBLE;
  constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP;
  constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_VISIBLE | WS_TABSTOP;

  // The panel: no controls, created hidden, no border or caption, no task bar button. The
  // panel sizes itself in pixels; the size here is the strip's in dialog units of this font.
  DialogTemplate panel;
  panel.style = WS_POPUP | DS_SETFONT;
  panel.ex_style = WS_EX_TOOLWINDOW;
  panel.cx = 133;
  panel.cy = 20;
  panel.font_face = "MS Sans Serif";
  panel.font_size = 8;
  ui::res::AddDialog(IDD_CORVANE_DIALOG, std::move(panel));

  ui::res::AddDialog(
      IDD_SETTINGS,
      ModalFrame(132, 103,
                 {
                     {"STATIC", "COM :", IDC_STATIC, 12, 6, 109, 8, SS_LEFT | kVisible},
                     {"COMBOBOX", "", IDC_PORT_LIST, 12, 18, 110, 57, kList},
                     {"STATIC", "Show Dialog ShortCut :", IDC_STATIC, 12, 42, 109, 8, SS_LEFT | kVisible},
                     {"COMBOBOX", "", IDC_SHORTCUT_LIST, 12, 54, 110, 66, kList},
                     {"STATIC", "", IDC_STATIC, 0, 77, 132, 1, SS_ETCHEDHORZ | kVisible},
                     {"BUTTON", "OK", IDOK, 20, 84, 46, 14, BS_DEFPUSHBUTTON | kButton},
                     {"BUTTON", "Cancel", IDCANCEL, 70, 84, 43, 14, BS_PUSHBUTTON | kButton},
                 }));

  // Extension of the open-file dialog: the place holder tells where the standard controls
  // go, so the preview lands on their right.
  DialogTemplate preview;
  preview.style = WS_CHILD | WS_CLIPSIBLINGS | DS_CONTROL | DS_3DLOOK | DS_SETFONT;
  preview.cx = 120;
  preview.cy = 10;
  preview.font_face = "MS Sans Serif";
  preview.font_size = 9;
  preview.items = {
      {"STATIC", "", IDC_STC32, 0, 2, 8, 8, SS_LEFT},
      {"STATIC", "Preview", IDC_PREVIEW, 8, 0, 111, 8, SS_CENTER | kVisible},
  };
  ui::res::AddDialog(IDD_PREVIEW_TEMPLATE, std::move(preview));

  // The file name's static is hidden by the dialog itself, which paints the name there.
  ui::res::AddDialog(IDD_SEND_PROGRESS,
                     ModalFrame(187, 70,
                                {
                                    {"STATIC", "Static", IDC_FILE_NAME, 7, 12, 173, 16, SS_LEFT | kVisible},
                                    {PROGRESS_CLASSA, "", IDC_PROGRESS, 7, 42, 173, 9, WS_BORDER | kVisible},
                                }));

  ui::res::AddDialog(IDD_POWER_OFF,
                     ModalFrame(127, 57,
                                {
                                    {"BUTTON", "Yes", IDOK, 27, 36, 34, 14, BS_DEFPUSHBUTTON | kButton},
                                    {"BUTTON", "No", IDCANCEL, 68, 36, 34, 14, BS_PUSHBUTTON | kButton},
                                    {"STATIC", "Power OFF?", IDC_STATIC, 50, 14, 40, 12, SS_LEFT | kVisible},
                                    {"STATIC", "", IDC_POWER_ICON, 12, 7, 21, 20, SS_ICON | kVisible},
                                }));
}

void RegisterArtwork() {
  for (std::size_t i = 0; i < kArtworkBitmapCount; ++i) {
    const ArtworkBitmap& b = kArtworkBitmaps[i];
    ui::res::AddBitmap(b.id, std::vector<BYTE>(b.dib, b.dib + b.size));
  }
  ui::res::AddIcon(kArtworkIcon.id,
                   ui::res::IconResource{
                       std::vector<BYTE>(kArtworkIcon.image, kArtworkIcon.image + kArtworkIcon.image_size),
                       std::vector<BYTE>(kArtworkIcon.mask, kArtworkIcon.mask + kArtworkIcon.mask_size)});
}

}  // namespace

void RegisterCorvaneResources() {
  // Once per process: a second registration would replace the entries, and pointers that
  // callers hold (a loaded menu's template, an icon handle) would then name retired copies.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterStrings();
    RegisterMenu();
    RegisterDialogs();
    RegisterArtwork();
  });
}
