// The system window classes: dialogs, buttons, statics, edit fields, list boxes, combo boxes
// and their lists, progress bars and pop-up menus. Registered once, from the drawing layer's installation.
#include "controls.h"

namespace ui::gdi {

void RegisterSystemClasses() {
  auto reg = [](const char* name, WNDPROC proc, UINT style, int extra, HBRUSH background) {
    WNDCLASSA wc{};
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
  };
  HBRUSH face = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  reg(WC_DIALOG, DefDlgProcA, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA, face);
  reg("Button", ui::controls::ButtonProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr);
  reg("Static", ui::controls::StaticProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr);
  reg("ComboBox", ui::controls::ComboProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr);
  reg("ComboLBox", ui::controls::ComboListProc, CS_DBLCLKS | CS_SAVEBITS, 0, nullptr);
  reg("Edit", ui::controls::EditProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr);
  reg("ListBox", ui::controls::ListBoxProc, CS_DBLCLKS, 0, nullptr);
  reg(PROGRESS_CLASSA, ui::controls::ProgressProc, 0, 0, nullptr);
  reg("#32768", ui::controls::MenuProc, CS_DBLCLKS | CS_SAVEBITS, 0, nullptr);
}

}  // namespace ui::gdi
