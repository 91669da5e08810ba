// What the window core keeps of a window class and of a window (core lock).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "region.h"
#include "ui/user32.h"

namespace ui::detail {

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cls_extra = 0;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menu_name;
  ATOM atom = 0;
};

struct Window {
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;        // null for top-level windows
  HWND owner = nullptr;         // top-level windows only
  std::vector<HWND> children;   // z-order, topmost first
  RECT rect{};                  // window rectangle relative to the parent's client origin
  std::string text;
  UINT_PTR id = 0;              // the control identifier (the menu argument of a child)
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  std::vector<BYTE> extra;
  std::map<std::string, HANDLE> props;
  HWND last_active_popup = nullptr;
  Region update;                // client coordinates
  bool erase = false;
  bool internal_paint = false;
  bool destroying = false;
  bool created = false;         // WM_NCCREATE and WM_CREATE done
  ULONG_PTR remote_id = 0;      // published id of a top-level window
  std::set<UINT> allowed_across;  // messages other processes may post (ChangeWindowMessageFilterEx)
};

}  // namespace ui::detail
