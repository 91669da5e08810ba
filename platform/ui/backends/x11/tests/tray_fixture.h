// A window with a notification-area icon (id 256, callback WM_USER + 0x201, a 32x32 picture
// whose left half is red and right half blue) and what its callback message reported.
#pragma once

#include <cstring>
#include <vector>

#include "ui/gdi32.h"
#include "ui/resource.h"
#include "ui/shell.h"
#include "x11_fixture.h"

namespace x11test {

class TrayTest : public X11Test {
 protected:
  static constexpr UINT kCallback = WM_USER + 0x201;

  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    ui::res::IconResource icon;
    icon.image = Dib(32, 32, 24);
    icon.mask = Dib(32, 32, 1);
    ui::res::AddIcon(901, icon);
    picture_ = LoadIconA(nullptr, MAKEINTRESOURCEA(901));
    owner_ = Popup(0, 0, 10, 10);
  }
  void TearDown() override {
    if (owner_) Remove();
    X11Test::TearDown();
  }
  // A bottom-up DIB: 24 bits, red left and blue right; or the 1-bit mask, all opaque.
  static std::vector<BYTE> Dib(int w, int h, int bpp) {
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = static_cast<WORD>(bpp);
    std::vector<BYTE> out(sizeof hdr);
    std::memcpy(out.data(), &hdr, sizeof hdr);
    if (bpp == 1) {
      out.insert(out.end(), {0, 0, 0, 0, 255, 255, 255, 0});
      out.insert(out.end(), static_cast<size_t>(h) * 4, 0);
      return out;
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool red = x < w / 2;
        out.insert(out.end(), {static_cast<BYTE>(red ? 0 : 255), 0, static_cast<BYTE>(red ? 255 : 0)});  // B, G, R
      }
    return out;
  }
  NOTIFYICONDATAA Record() {
    NOTIFYICONDATAA n{};
    n.cbSize = 488;
    n.hWnd = owner_;
    n.uID = 256;
    n.uFlags = NIF_MESSAGE | NIF_ICON;
    n.uCallbackMessage = kCallback;
    n.hIcon = picture_;
    return n;
  }
  bool Add() {
    NOTIFYICONDATAA n = Record();
    return Shell_NotifyIconA(NIM_ADD, &n) != FALSE;
  }
  bool Remove() {
    NOTIFYICONDATAA n = Record();
    return Shell_NotifyIconA(NIM_DELETE, &n) != FALSE;
  }
  // The mouse messages the callback reported (moves left out), in order.
  std::vector<UINT> Seen() {
    std::vector<UINT> out;
    for (const auto& s : Recorder::Get().Only(kCallback))
      if (s.hwnd == owner_ && s.wparam == 256 && static_cast<UINT>(s.lparam) != WM_MOUSEMOVE)
        out.push_back(static_cast<UINT>(s.lparam));
    return out;
  }
  bool Saw(UINT mouse) {
    for (UINT m : Seen())
      if (m == mouse) return true;
    return false;
  }
  void Clear() { Recorder::Get().Clear(); }

  HICON picture_ = nullptr;
  HWND owner_ = nullptr;
};

}  // namespace x11test
