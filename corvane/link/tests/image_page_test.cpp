// The image page inside the panel: its pictures and buttons by the support flag and the path,
// the folder button's file dialog, the zoom, the file name, and sending a picture to the
// simulated projector with the progress window, clicked as a user clicks. Screenshots of the
// page with a picture chosen and of the progress window land in the build folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "PanelSendUi.h"
#include "jpeg_fixture.h"
#include "panel_fixture.h"
#include "picture_fixture.h"
#include "sim_projector.h"
#include "ui/commdlg.h"
#include "win32/testing.h"

namespace paneltest {
namespace {

using simtest::OnProjector;

const auto* const g_temp = ::testing::AddGlobalTestEnvironment(new simtest::PrivateTempFolder);

constexpr const char* kCommError =
    "A communication error occurred.\nPlease check the following items :\n- Is the projector powered  on?\n"
    "- Is the cable connected correctly?\n- Does this application support the projector?";
constexpr const char* kNotSupported = "Please check if this function is supported on the projector.";
constexpr std::uint32_t kFieldGrey = ui::Rgb(192, 192, 192);  // the fields' colour in the artwork

// One step of a modal dialog's life, run when its loop is idle; the loop is kept turning.
void Step(std::function<void(HWND)> step) {
  ui::testing::WhenModalIdle([step](HWND modal) {
    step(modal);
    if (::IsWindow(modal)) ::PostMessageA(modal, WM_NULL, 0, 0);
    return true;
  });
}

// A pointer click on the list entry `name` of the file dialog.
void ClickItem(HWND fd, const std::string& name) {
  HWND list = ::GetDlgItem(fd, lst1);
  const LRESULT i =
      ::SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()));
  if (i == LB_ERR) {
    ADD_FAILURE() << "no entry " << name;
    ::EndDialog(fd, IDCANCEL);
    return;
  }
  ::SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
  RECT r;
  ::SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 40, (r.top + r.bottom) / 2};
  ::ClientToScreen(list, &p);
  ui::testing::Click(p.x, p.y);
}

struct Box {
  std::string text;
  bool retry, cancel, ok;
  HICON icon;
};

class ImagePage : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    sim = std::make_unique<simtest::SimProjector>(1);  // COM1 of its own dosdevices folder
    pictures = dir_ + "/pictures";
    fs::create_directories(pictures);
  }
  void TearDown() override {
    PanelTest::TearDown();
    sim.reset();
  }

  // The panel on screen with the channel connected and the image page open, as the image page
  // button leaves it when the projector takes pictures.
  void Open(projsim::Config config = OnProjector()) {
    ASSERT_TRUE(sim->Start(std::move(config)));
    Create();
    ShowQuietly();
    ASSERT_EQ(App().comm.Connect(1), COMM_OK);
    panel->imageSupported = 1;
    panel->SelectPage(&panel->imagePage);
    panel->ApplyPlacement();
    panel->Invalidate(FALSE);
    ui::testing::PumpMessages();
  }
  CImagePage& Page() { return panel->imagePage; }

  std::string Picture(const std::string& name, const std::vector<BYTE>& bytes) {
    std::ofstream(pictures + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return pictures + "/" + name;
  }

  // A pointer click on a button of the page, through the panel's own message path.
  void Click(const RECT& button) {
    const POINT p = Screen((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    ui::testing::Click(p.x, p.y);
    ui::testing::PumpMessages();
  }

  // The folder button, the file dialog gone to the pictures folder, `name` clicked in its list,
  // then OK (or Cancel).
  void Choose(const std::string& name, int button = IDOK) {
    Step([this](HWND fd) {
      ::SetDlgItemTextA(fd, edt1, pictures.c_str());
      ui::testing::KeyStroke(VK_RETURN);
    });
    Step([name](HWND fd) { ClickItem(fd, name); });
    Step([button](HWND fd) { ui::testing::ClickWindow(::GetDlgItem(fd, button)); });
    Click(kFolderButton);
    ui::testing::ClearModalIdle();
  }

  // Answers the next message box with `button`, noting what it showed.
  void Answer(int button) {
    ui::testing::WhenModalIdle([this, button](HWND box) {
      char text[512] = {};
      ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      const HWND icon = ::GetDlgItem(box, 20);
      boxes.push_back({text, ::GetDlgItem(box, IDRETRY) != nullptr, ::GetDlgItem(box, IDCANCEL) != nullptr,
                       ::GetDlgItem(box, IDOK) != nullptr,
                       icon ? reinterpret_cast<HICON>(::SendMessageA(icon, STM_GETICON, 0, 0)) : nullptr});
      ui::testing::ClickWindow(::GetDlgItem(box, button));
      return true;
    });
  }

  // The page's send button clicked, with the tick clock moved on while nothing happens (the
  // one-second pauses of the speed changes).
  void Send() {
    simtest::IdleClock clock([this] { return sim->Activity() + progressEvents.load(); });
    Click(kSendButton);
  }

  std::vector<BYTE> Stored() {
    auto picture = sim->State().picture;
    return picture ? picture->stream : std::vector<BYTE>{};
  }
  // The command lines of the projector from the n-th "IMAGE?" on.
  std::vector<std::string> LinesFromImageQuery(size_t n = 0) {
    auto lines = sim->Texts("line");
    size_t seen = 0;
    for (auto it = lines.begin(); it != lines.end(); ++it)
      if (*it == "IMAGE?" && seen++ == n) return std::vector<std::string>(it, lines.end());
    return {};
  }

  // `text` as the page must show it in `field`: the panel's font, black on the fields' grey.
  std::vector<std::uint32_t> Text(const std::string& text, const RECT& field, UINT format) {
    CBitmap picture;
    picture.LoadBitmap(IDB_IMAGE_PAGE_FILE);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap* oldBitmap = dc.SelectObject(&picture);
    CFont* oldFont = dc.SelectObject(&panel->font);
    dc.FillSolidRect(&field, RGB(192, 192, 192));
    dc.SetBkColor(RGB(192, 192, 192));
    RECT r = field;
    dc.DrawText(text.c_str(), static_cast<int>(text.size()), &r, format);
    std::vector<std::uint32_t> out;
    for (int y = field.top; y < field.bottom; ++y)
      for (int x = field.left; x < field.right; ++x) {
        const COLORREF c = dc.GetPixel(x, y);
        out.push_back(ui::Rgb(GetRValue(c), GetGValue(c), GetBValue(c)));
      }
    dc.SelectObject(oldFont);
    dc.SelectObject(oldBitmap);
    return out;
  }
  std::vector<std::uint32_t> Region(const ui::Image& image, const RECT& r) {
    std::vector<std::uint32_t> out;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) out.push_back(image.At(x, y));
    return out;
  }

  std::unique_ptr<simtest::SimProjector> sim;
  std::string pictures;
  std::vector<Box> boxes;
  std::atomic<std::uintmax_t> progressEvents{0};
};

// The page's picture outside its two text fields.
std::vector<std::uint32_t> OutsideFields(const ui::Image& image) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const POINT p{x, y};
      if (!::PtInRect(&kFileNameField, p) && !::PtInRect(&kZoomField, p)) out.push_back(image.At(x, y));
    }
  return out;
}

TEST_F(ImagePage, PictureAndButtonsFollowTheSupportFlagAndThePath) {
  Open();
  const struct Case {
    int supported;
    const char* path;
    UINT bitmap;
    std::vector<const RECT*> buttons;
  } cases[] = {
      {0, "", IDB_IMAGE_PAGE_OFF, {}},
      {0, "/pictures/a.bmp", IDB_IMAGE_PAGE_OFF, {}},
      {1, "", IDB_IMAGE_PAGE, {&kFolderButton, &kZoomUpButton, &kZoomDownButton}},
      {1, "/pictures/a.bmp", IDB_IMAGE_PAGE_FILE, {&kFolderButton, &kSendButton, &kZoomUpButton, &kZoomDownButton}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.supported) + " '" + c.path + "'");
    panel->imageSupported = c.supported;
    Page().path = c.path;
    panel->SelectPage(&panel->imagePage);
    panel->Invalidate(FALSE);
    EXPECT_EQ(OutsideFields(Capture()), OutsideFields(Render(c.bitmap)));
    // Every point of the page: a button only where an active one is, the panel's drag area
    // everywhere else.
    int wrong = 0;
    for (int y = kStripSize.cy; y < kPageSize.cy; ++y)
      for (int x = 0; x < kPageSize.cx; ++x) {
        const POINT p{x, y};
        const RECT* want = nullptr;
        for (const RECT* b : c.buttons)
          if (::PtInRect(b, p)) want = b;
        if (Page().HitTest(x, y) != want) ++wrong;
        const POINT s = Screen(x, y);
        const LRESULT hit = ::SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(s.x, s.y));
        if (hit != (want ? HTCLIENT : HTCAPTION)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ImagePage, FolderButtonTakesOnlyAPictureWhosePreviewLoaded) {
  const std::string good = Picture("sunset.bmp", fixture::PatternedBmp(40, 30));
  Picture("broken.bmp", {'B', 'M', 'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
  Open();
  const ui::Image before = Capture();

  Choose("sunset.bmp");
  EXPECT_EQ(std::string(Page().path), good);
  ui::Image chosen = Capture();
  SavePicture(chosen, "image-page-file-chosen");
  EXPECT_EQ(OutsideFields(chosen), OutsideFields(Render(IDB_IMAGE_PAGE_FILE))) << "the send button is enabled";
  EXPECT_EQ(Region(chosen, kFileNameField), Text("sunset.bmp", kFileNameField, DT_END_ELLIPSIS));
  EXPECT_EQ(Page().HitTest(130, 95), &kSendButton);
  EXPECT_NE(Region(before, kFileNameField), Region(chosen, kFileNameField));

  Choose("broken.bmp", IDCANCEL);  // a picture previewed, then Cancel
  EXPECT_EQ(std::string(Page().path), good);
  EXPECT_EQ(Capture().pixels, chosen.pixels);

  Choose("broken.bmp");  // OK on a picture whose preview failed
  EXPECT_EQ(std::string(Page().path), good);
  EXPECT_EQ(Capture().pixels, chosen.pixels);
  EXPECT_TRUE(panel->IsWindowEnabled());
  EXPECT_EQ(panel->ready, 1);
}

TEST_F(ImagePage, ZoomStepsBetween100And300Percent) {
  Open();
  const char* const texts[] = {"100 %", "200 %", "300 %"};
  auto shows = [&](int z) { return Region(Capture(), kZoomField) == Text(texts[z], kZoomField, DT_RIGHT | DT_VCENTER); };
  EXPECT_EQ(Page().zoom, 0);
  EXPECT_TRUE(shows(0));
  const struct {
    const RECT* button;
    int zoom;
  } clicks[] = {{&kZoomUpButton, 1}, {&kZoomUpButton, 2}, {&kZoomUpButton, 2}, {&kZoomDownButton, 1},
                {&kZoomDownButton, 0}, {&kZoomDownButton, 0}, {&kZoomUpButton, 1}};
  for (const auto& c : clicks) {
    Click(*c.button);
    EXPECT_EQ(Page().zoom, c.zoom);
    EXPECT_TRUE(shows(c.zoom)) << "zoom " << c.zoom;
  }
}

TEST_F(ImagePage, FileFieldShowsTheNameAfterTheLastSeparatorCutWithAnEllipsis) {
  Open();
  const std::string longName = "a-very-long-picture-name-from-the-holiday-by-the-sea.jpeg";
  const struct {
    std::string path, shown;
  } cases[] = {
      {"/home/ann/Pictures/harbour.jpg", "harbour.jpg"},
      {"harbour.jpg", "harbour.jpg"},  // no separator: all of it
      {"/home/ann/" + longName, longName},
      {"/x/y.bmp", "y.bmp"},  // nothing of the longer name before it stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Page().path = c.path.c_str();
    panel->SelectPage(&panel->imagePage);
    panel->Invalidate(FALSE);
    EXPECT_EQ(Region(Capture(), kFileNameField), Text(c.shown, kFileNameField, DT_END_ELLIPSIS));
  }
  // The long name does not fit: what the field shows ends in the ellipsis.
  EXPECT_NE(Text(longName, kFileNameField, DT_END_ELLIPSIS), Text(longName, kFileNameField, 0));
}

TEST_F(ImagePage, SendShowsTheProgressAndTheProjectorStoresThePicture) {
  const std::string path = Picture("harbour.jpg", fixture::RedBlueJpeg());
  const std::string big = Picture("card.bmp", fixture::PatternedBmp(400, 300));
  Open();
  Choose("card.bmp");
  Click(kZoomUpButton);  // 200 %

  // Looked at after every block, from the panel's own dispatch.
  struct Seen {
    int samples = 0, enabled = 0, positions = 0;
    bool pictured = false;
    int lastPos = -1;
    bool backwards = false;
    std::string name;
    RECT dialog{};
  };
  static Seen seen;
  static decltype(this) self;
  seen = Seen{};
  self = this;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND panelWnd = self->hwnd;
    HWND progress = ::GetLastActivePopup(panelWnd);
    if (progress == panelWnd) return;
    ++self->progressEvents;
    ++seen.samples;
    if (::IsWindowEnabled(panelWnd)) ++seen.enabled;
    const int pos = static_cast<int>(::SendDlgItemMessageA(progress, IDC_PROGRESS, PBM_GETPOS, 0, 0));
    if (pos < seen.lastPos) seen.backwards = true;
    seen.lastPos = pos;
    ::GetWindowRect(progress, &seen.dialog);
    if (pos > 30 && pos < 70 && !seen.pictured) {
      seen.pictured = true;
      ui::Image shot;
      ASSERT_TRUE(ui::CaptureWindow(progress, &shot));
      SavePicture(shot, "send-progress-dialog");
      ui::Image screen;
      ASSERT_TRUE(ui::CaptureScreen(&screen));
      ui::WritePng(screen, OutputPath("send-progress-screen.png"));
      // The name in the hidden static's place, in the panel's font on the face colour.
      RECT field, window;
      ::GetWindowRect(::GetDlgItem(progress, IDC_FILE_NAME), &field);
      ::GetWindowRect(progress, &window);
      ::OffsetRect(&field, -window.left, -window.top);
      EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(progress, IDC_FILE_NAME)));
      const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
      const std::uint32_t faceRgb = ui::Rgb(GetRValue(face), GetGValue(face), GetBValue(face));
      EXPECT_GT(ui::testing::CountNot(shot, field, faceRgb), 20) << "no name drawn";
      CDC dc;
      dc.CreateCompatibleDC(nullptr);
      CBitmap canvas;
      {
        CClientDC screen(nullptr);
        canvas.CreateCompatibleBitmap(&screen, field.right - field.left, field.bottom - field.top);
      }
      CBitmap* old = dc.SelectObject(&canvas);
      CFont* oldFont = dc.SelectObject(&self->panel->font);
      RECT r{0, 0, field.right - field.left, field.bottom - field.top};
      dc.FillSolidRect(&r, face);
      dc.SetBkColor(face);
      dc.DrawText("card.bmp", 8, &r, DT_END_ELLIPSIS);
      std::vector<std::uint32_t> want;
      for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x) {
          const COLORREF c = dc.GetPixel(x, y);
          want.push_back(ui::Rgb(GetRValue(c), GetGValue(c), GetBValue(c)));
        }
      dc.SelectObject(oldFont);
      dc.SelectObject(old);
      EXPECT_EQ(ui::testing::CompareRegion(shot, field, want), "");
    }
  });
  Send();
  ::KillTimer(nullptr, timer);

  EXPECT_EQ(Stored(), fixture::ExpectedStream(big, 200));
  EXPECT_EQ(LinesFromImageQuery(), (std::vector<std::string>{"IMAGE?", "SPEED 03", "IMAGE", "SPEED 00"}));
  EXPECT_GT(seen.samples, 10);
  EXPECT_EQ(seen.enabled, 0) << "the panel is disabled while the picture goes";
  EXPECT_TRUE(seen.pictured);
  EXPECT_FALSE(seen.backwards);
  EXPECT_GT(seen.lastPos, 70);
  // Centred over the panel, kept inside the work area.
  const CRect p = WindowRect();
  const int w = seen.dialog.right - seen.dialog.left, h = seen.dialog.bottom - seen.dialog.top;
  EXPECT_EQ(seen.dialog.left, std::min<LONG>((p.left + p.right - w) / 2, 1024 - w));
  EXPECT_EQ(seen.dialog.top, std::min<LONG>((p.top + p.bottom - h) / 2, 738 - h));

  // Afterwards: the window gone, the panel enabled and in front, the page as it was.
  EXPECT_EQ(::GetLastActivePopup(hwnd), hwnd);
  EXPECT_TRUE(panel->IsWindowEnabled());
  EXPECT_EQ(::GetForegroundWindow(), hwnd);
  EXPECT_EQ(panel->page, &panel->imagePage);
  EXPECT_EQ(std::string(Page().path), big);
  EXPECT_EQ(panel->ready, 1);
  EXPECT_TRUE(App().comm.IsOpen());
  EXPECT_EQ(sim->State().line_rate, 9600u);

  // The page keeps the path: the same picture goes again, and another one after it.
  Send();
  EXPECT_EQ(LinesFromImageQuery(1).size(), 4u);
  Choose("harbour.jpg");
  Click(kZoomDownButton);
  Send();
  EXPECT_EQ(Stored(), fixture::ExpectedStream(path, 100));
  EXPECT_EQ(simtest::TempFilesLeft(), std::vector<std::string>{});
}

TEST_F(ImagePage, RefusalsAndFailuresShowTheirMessageAndGiveThePanelBack) {
  const std::string card = Picture("card.bmp", fixture::PatternedBmp(40, 30));
  const std::string broken = Picture("broken.bmp", {'B', 'M', '!', '!'});
  const HICON hand = ::LoadIconA(nullptr, IDI_HAND), exclamation = ::LoadIconA(nullptr, IDI_EXCLAMATION);
  struct Case {
    const char* what;
    std::function<void(projsim::Config&)> setup;
    std::string path;
    std::vector<int> answers;  // to the message boxes, in order
    std::vector<std::string> texts;
    bool stored;
  };
  const Case cases[] = {
      {"no pictures", [](projsim::Config& c) { c.model.image = false; }, card, {IDOK}, {kNotSupported}, false},
      {"silent projector, Cancel",
       [](projsim::Config& c) { c.scenario.commands.push_back({.command = "IMAGE?", .silent = true}); }, card,
       {IDCANCEL}, {kCommError}, false},
      {"refused block, Retry",
       [](projsim::Config& c) { c.scenario.blocks.push_back({.index = 1, .action = projsim::BlockAction::kNak}); },
       card, {IDRETRY}, {kCommError}, true},
      {"refused block, Cancel",
       [](projsim::Config& c) { c.scenario.blocks.push_back({.index = 1, .action = projsim::BlockAction::kNak}); },
       card, {IDCANCEL}, {kCommError}, false},
      {"picture that does not load", [](projsim::Config&) {}, broken, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    projsim::Config config = OnProjector();
    c.setup(config);
    Open(config);
    Page().path = c.path.c_str();
    panel->SelectPage(&panel->imagePage);
    boxes.clear();
    for (int a : c.answers) Answer(a);
    Send();
    ui::testing::ClearModalIdle();
    ASSERT_EQ(boxes.size(), c.texts.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].text, c.texts[i]);
      const bool comm = c.texts[i] == kCommError;
      EXPECT_EQ(boxes[i].retry && boxes[i].cancel && !boxes[i].ok, comm);
      EXPECT_EQ(boxes[i].icon, comm ? exclamation : hand);
    }
    EXPECT_EQ(Stored().empty(), !c.stored);
    EXPECT_EQ(::GetLastActivePopup(hwnd), hwnd) << "the progress window is gone";
    EXPECT_TRUE(panel->IsWindowEnabled());
    EXPECT_EQ(Page().sending, 0);
    EXPECT_EQ(sim->State().line_rate, 9600u);
    Destroy();
    App().comm.Disconnect();
  }
}

// While a picture goes, the tray icon's double click (posted, and sent as the hook sends its
// keys), the shortcut, a second start of the program and a second send all reach the panel,
// from the transfer's waits and from its dispatch after every block, and during its message
// box. None of them may hide the panel, close the channel, change the page or talk to the
// projector.
TEST_F(ImagePage, TrayShortcutAndSecondStartDuringATransferLeaveItAlone) {
  Settings("ShortCut=1");  // F2
  const std::string path = Picture("card.bmp", fixture::PatternedBmp(100, 75));  // 15 blocks
  projsim::Config config = OnProjector();
  // One refused block, so one round has message 116 up while the others keep coming.
  config.scenario.blocks.push_back({.index = 4, .action = projsim::BlockAction::kNak});
  Open(config);
  Page().path = path.c_str();
  panel->SelectPage(&panel->imagePage);

  std::atomic<bool> stop{false}, finished{false};
  std::atomic<int> delivered{0};
  // What other threads do: the hook's key (sent), the tray's double click as a sent message and
  // a second start (posted double click).
  std::thread others([&] {
    std::mt19937 random(7);
    while (!stop) {
      switch (random() % 4) {
        case 0: ::SendMessageA(hwnd, WM_HOOKKEY, VK_F2, 0); break;
        case 1: ::SendMessageA(hwnd, WM_HOOKKEY, VK_F2, static_cast<LPARAM>(0xC0000000u)); break;
        case 2: ::SendMessageA(hwnd, WM_TRAYNOTIFY, kTrayIconId, WM_LBUTTONDBLCLK); break;
        case 3: ::PostMessageA(hwnd, WM_TRAYNOTIFY, 0, WM_LBUTTONDBLCLK); break;
      }
      ++delivered;
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 6));
    }
    finished = true;
  });
  // On the panel's own thread, after blocks: what a desktop that left the focus with the panel
  // would make of a double click (it counts as just shown), the tray's right click, a click on
  // the disabled send button, and the send started again; and whether the panel is still what
  // it was.
  struct Seen {
    int samples = 0, hidden = 0, closed = 0, pageLost = 0, reentered = 0;
  };
  static Seen seen;
  static decltype(this) self;
  seen = Seen{};
  self = this;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    CCorvaneDlg* p = self->panel;
    if (!p->imagePage.sending) return;
    // The look below reads the whole transcript: at most once per period of real time, so that a
    // slow look can never keep the send's dispatch after a block from emptying the queue.
    static std::chrono::steady_clock::time_point lastLook;
    if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(10)) return;
    ++self->progressEvents;
    ++seen.samples;
    p->justShown = 1;
    ::SendMessageA(p->m_hWnd, WM_TRAYNOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
    // The tray's right click only while the picture goes: afterwards it opens the menu.
    ::SendMessageA(p->m_hWnd, WM_TRAYNOTIFY, kTrayIconId, WM_RBUTTONUP);
    const POINT s = self->Screen(130, 95);
    ui::testing::Click(s.x, s.y);
    const auto lines = self->sim->Texts("line").size();
    p->imagePage.SendImageFile();
    if (self->sim->Texts("line").size() != lines) ++seen.reentered;
    if (!::IsWindowVisible(p->m_hWnd)) ++seen.hidden;
    if (!App().comm.IsOpen()) ++seen.closed;
    if (p->page != &p->imagePage) ++seen.pageLost;
    lastLook = std::chrono::steady_clock::now();
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Retry in the message box, once others have had their turn while it was up.
    auto turns = std::make_shared<int>(0);
    ui::testing::WhenModalIdle([turns](HWND box) {
      if (++*turns < 20) {
        ::PostMessageA(box, WM_NULL, 0, 0);
        return false;
      }
      ui::testing::ClickWindow(::GetDlgItem(box, IDRETRY));
      return true;
    });
    Send();
    ui::testing::ClearModalIdle();
    EXPECT_EQ(Stored(), fixture::ExpectedStream(path, 100));
    // The transfer's own lines; between pictures the shortcut and the double clicks bring the
    // panel up, which asks "IMAGE?" again for its page.
    const auto lines = sim->Texts("line");
    auto at = lines.begin();
    for (int n = 0; n <= round && at != lines.end(); ++n)
      at = std::find(n ? at + 1 : at, lines.end(), std::string("SPEED 03"));
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at, lines.begin());
    EXPECT_EQ(std::vector<std::string>(at - 1, std::min(at + 3, lines.end())),
              (std::vector<std::string>{"IMAGE?", "SPEED 03", "IMAGE", "SPEED 00"}));
  }
  ::KillTimer(nullptr, timer);
  stop = true;
  // The other thread may be inside a SendMessage to the panel: keep its thread answering.
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return finished.load(); }, 10000));
  others.join();

  EXPECT_GT(seen.samples, 5);
  EXPECT_GT(delivered.load(), 10);
  EXPECT_EQ(seen.hidden, 0);
  EXPECT_EQ(seen.closed, 0);
  EXPECT_EQ(seen.pageLost, 0);
  EXPECT_EQ(seen.reentered, 0);
  EXPECT_EQ(sim->Texts("picture").size(), 3u);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_TRUE(panel->IsWindowEnabled());
  EXPECT_EQ(panel->page, &panel->imagePage);
  EXPECT_EQ(panel->ready, 1);
  EXPECT_TRUE(App().comm.IsOpen());
  EXPECT_EQ(App().comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
}

}  // namespace
}  // namespace paneltest
