// Moving a window: the move loop of a drag by the caption, and a move the desktop made.
#include "internal.h"

namespace ui::detail {

// Runs the move loop of a drag by the caption: the window follows the mouse until the button
// comes up (WM_MOVE as it goes).
void RunMoveLoop(HWND hwnd, POINT start) {
  if (Back().BeginMoveDrag(hwnd, start)) return;
  RECT origin;
  if (!GetWindowRect(hwnd, &origin)) return;
  SetCapture(hwnd);
  Send(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  auto move_to = [&](POINT client) {
    POINT screen = client;
    ClientToScreen(hwnd, &screen);
    RECT r;
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, origin.left + (screen.x - start.x), origin.top + (screen.y - start.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  MSG m;
  while (GetCapture() == hwnd && IsWindow(hwnd)) {
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    if (got <= 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.hwnd == hwnd && m.message == WM_MOUSEMOVE) {
      move_to(POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
    } else if (m.hwnd == hwnd && m.message == WM_LBUTTONUP) {
      move_to(POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
      break;
    } else if (m.hwnd == hwnd && (m.message == WM_NCMOUSEMOVE || m.message == WM_NCLBUTTONUP)) {
      // Taken from the desktop before the capture was: a quick click's release among them.
      POINT client{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      ScreenToClient(hwnd, &client);
      move_to(client);
      if (m.message == WM_NCLBUTTONUP) break;
    } else if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      SetWindowPos(hwnd, nullptr, origin.left, origin.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    } else if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
      // other mouse input is part of the drag
    } else {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  if (IsWindow(hwnd)) Send(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace ui::detail

using namespace ui::detail;

namespace ui::input {

void WindowMovedByUser(HWND hwnd, const RECT& r) {
  RunOnWindowThread(hwnd, [hwnd, r] {
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

}  // namespace ui::input
