// The panel's test fixture: a headless screen, a private settings folder and dosdevices folder,
// projector stand-ins on pseudo-terminals linked as COM ports, and the panel created as the
// program creates it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneApp.h"
#include "CorvaneDlg.h"
#include "CorvaneResources.h"
#include "IniFile.h"
#include "KeyboardHook.h"
#include "resource.h"
#include "pty_projector.h"
#include "ui/screenshot.h"
#include "ui/testing.h"
#include "words.h"

namespace paneltest {

namespace fs = std::filesystem;

// The window the keyboard hook reports to (the hook library's shared word), null while none is
// installed.
inline HWND HookTarget() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(qhtest::Words()[6])); }

// The program's application object (every component reaches the channel through it).
inline CCorvaneApp& App() { return *static_cast<CCorvaneApp*>(AfxGetApp()); }

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-panel-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/dosdevices");
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("CORVANE_DOSDEVICES", (dir_ + "/dosdevices").c_str(), 1);
    UseScreen();
    RegisterCorvaneResources();
  }
  void TearDown() override {
    Destroy();
    App().comm.Disconnect();
    ui::testing::ClearModalIdle();
    ui::testing::ResetDesktop();
    UnhookKeyboard();
    fs::remove_all(dir_);
  }

  // 1024 x 768 with a task bar of 30 pixels: the work area ends at 738 for a bottom bar.
  virtual void UseScreen() { ui::testing::UseHeadless(); }

  // The settings file's [Corvane] section, written before the panel starts.
  void Settings(const std::string& lines) {
    fs::create_directories(dir_ + "/config/corvane");
    std::ofstream(IniPath()) << "[Corvane]\n" << lines << "\n";
  }
  std::string IniPath() const { return CIniFile().Path(); }
  int Stored(const char* key) { return CIniFile().GetInt("Corvane", key); }
  std::unique_ptr<PtyProjector> Port(int n, const std::string& reply) {
    return std::make_unique<PtyProjector>(dir_ + "/dosdevices", n, reply);
  }

  // Creates the hidden panel as the program does.
  void Create() {
    panel = new CCorvaneDlg;
    App().m_pMainWnd = panel;
    ASSERT_TRUE(panel->Create(IDD_CORVANE_DIALOG, nullptr));
    hwnd = panel->m_hWnd;
  }
  void Destroy() {
    delete panel;
    panel = nullptr;
    App().m_pMainWnd = nullptr;
  }
  // Shows the panel without the port check, with its current page.
  void ShowQuietly() {
    panel->ShowWindow(SW_SHOW);
    panel->ApplyPlacement();
    panel->Invalidate(FALSE);
    ui::testing::PumpMessages();
  }
  CRect WindowRect() const {
    CRect r;
    ::GetWindowRect(hwnd, &r);
    return r;
  }
  // Client point -> screen point of the panel.
  POINT Screen(int x, int y) const {
    POINT p{x, y};
    ::ClientToScreen(hwnd, &p);
    return p;
  }
  static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  ui::Image Capture() {
    ui::testing::PumpMessages();
    ui::Image image;
    EXPECT_TRUE(ui::CaptureWindow(hwnd, &image));
    return image;
  }

  std::string dir_;
  CCorvaneDlg* panel = nullptr;
  HWND hwnd = nullptr;
};

// A bitmap resource drawn 1:1 into a memory DC, as the panel's pictures are.
inline ui::Image Render(UINT id) {
  ui::Image image;
  CBitmap bitmap;
  if (!bitmap.LoadBitmap(id)) return image;
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CBitmap* old = dc.SelectObject(&bitmap);
  CSize size = bitmap.GetBitmapDimension();
  image.width = size.cx;
  image.height = size.cy;
  for (int y = 0; y < size.cy; ++y)
    for (int x = 0; x < size.cx; ++x) {
      COLORREF c = dc.GetPixel(x, y);
      image.pixels.push_back(ui::Rgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  dc.SelectObject(old);
  return image;
}

inline std::string OutputPath(const std::string& name) { return ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name.c_str()); }

// Writes `image` as <name>.png and four times enlarged as <name>-x4.png, for a look.
inline void SavePicture(const ui::Image& image, const std::string& name) {
  ui::WritePng(image, OutputPath(name + ".png"));
  ui::Image big;
  big.width = image.width * 4;
  big.height = image.height * 4;
  big.pixels.resize(static_cast<size_t>(big.width) * big.height);
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x) big.pixels[static_cast<size_t>(y) * big.width + x] = image.At(x / 4, y / 4);
  ui::WritePng(big, OutputPath(name + "-x4.png"));
}

}  // namespace paneltest
