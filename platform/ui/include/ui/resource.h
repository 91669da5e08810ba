// The resource registry: strings, menus, dialog templates, bitmaps and icons addressed by
// number. Each program compiles its resources in and registers them once at start (a static
// ui::res::Registrar in the program's own object files, or a call from its start-up code);
// the Windows-style loaders (LoadStringA, FindResourceA, LoadMenuA, LoadBitmapA, the dialog
// functions) read from here. One registry per process; the module handle is not looked at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/types.h"

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

// Resource types (FindResourceA).
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

using HRSRC = struct HRSRC__*;

namespace ui::res {

// A menu: items in order; a pop-up has children.
struct MenuItem {
  std::string text;   // "&Display Tessaro"; empty with id 0 for a separator
  UINT id = 0;        // command identifier (0 for pop-ups and separators)
  UINT flags = 0;     // MF_GRAYED, MF_CHECKED, MF_SEPARATOR ... as in AppendMenuA
  std::vector<MenuItem> popup;  // non-empty for a pop-up entry
};
struct MenuTemplate {
  std::vector<MenuItem> items;
};

// A dialog template in dialog units. Controls are created in this order (the tab order).
struct DialogItemTemplate {
  std::string class_name;  // "BUTTON", "STATIC", "COMBOBOX", "msctls_progress32" ...
  std::string text;
  int id = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
};
struct DialogTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::string font_face;  // with DS_SETFONT
  WORD font_size = 0;     // points
  std::vector<DialogItemTemplate> items;
};

// A bitmap resource is a packed DIB: BITMAPINFOHEADER, colour table, pixel rows (the layout of
// a .bmp file without its 14-byte file header). An icon is one packed DIB of the colour image
// plus an optional 1-bit mask DIB (set bits transparent); without a mask it is opaque.
struct IconResource {
  std::vector<BYTE> image;
  std::vector<BYTE> mask;
};

// Registration. Registering a number twice replaces the earlier entry (last one wins).
void AddString(UINT id, std::string text);
void AddMenu(UINT id, MenuTemplate menu);
void AddDialog(UINT id, DialogTemplate dialog);
void AddBitmap(UINT id, std::vector<BYTE> packed_dib);
// A .bmp file's bytes (with the 14-byte file header); false when it is not a bitmap file.
bool AddBitmapFile(UINT id, const BYTE* data, size_t size);
void AddIcon(UINT id, IconResource icon);

// Lookup; null when absent. The objects live until the process ends (or are replaced).
const std::string* FindString(UINT id);
const MenuTemplate* FindMenu(UINT id);
const DialogTemplate* FindDialog(UINT id);
const std::vector<BYTE>* FindBitmap(UINT id);
const IconResource* FindIcon(UINT id);
// Whether `icon` is an entry of the registry (an HICON from LoadIconA is one).
bool IsIcon(const IconResource* icon);

// Runs `fill` once at static initialisation of the object that holds it.
struct Registrar {
  explicit Registrar(const std::function<void()>& fill) { fill(); }
};

}  // namespace ui::res

// The Windows-style access. Types RT_BITMAP, RT_ICON (the colour image), RT_STRING (the text
// of one string, not a 16-string block) are served as bytes; names must be numbers.
HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL data);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
// Copies string `id` (truncated to size-1 characters); the length copied, 0 when absent.
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
