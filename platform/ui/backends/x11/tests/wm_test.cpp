// With a window manager: a small one of the test's own that maps what it is asked to, follows
// configure requests, moves a window on _NET_WM_MOVERESIZE while it holds the pointer, gives
// the focus on _NET_ACTIVE_WINDOW, and announces a work area.
#include <poll.h>

#include <atomic>
#include <thread>

#include <X11/Xatom.h>

#include "ui/shell.h"
#include "x11_fixture.h"

namespace x11test {
namespace {

class TinyWm {
 public:
  // Uses its own connection, so its thread can own all traffic on it.
  explicit TinyWm(const char* display) {
    dpy_ = XOpenDisplay(display);
    if (!dpy_) return;
    root_ = DefaultRootWindow(dpy_);
    Atom net_check = Intern("_NET_SUPPORTING_WM_CHECK");
    // The check window is never mapped. EWMH has it point to itself and has the root point to it.
    check_ = XCreateSimpleWindow(dpy_, root_, -10, -10, 1, 1, 0, 0, 0);
    XChangeProperty(dpy_, check_, net_check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check_), 1);
    XChangeProperty(dpy_, root_, net_check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check_), 1);
    Atom supported[] = {Intern("_NET_WM_MOVERESIZE"), Intern("_NET_ACTIVE_WINDOW"), Intern("_NET_WM_STATE"),
                        Intern("_NET_WORKAREA")};
    XChangeProperty(dpy_, root_, Intern("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 4);
    // Announces a 40-pixel panel along the bottom of the screen.
    long area[4] = {0, 0, kScreenWidth, kScreenHeight - 40};
    XChangeProperty(dpy_, root_, Intern("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
    // Only one client can hold SubstructureRedirect on the root. From here on, other clients' map
    // and configure requests come to this connection instead of being carried out.
    XSelectInput(dpy_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    // Sync so the redirect is in force before the constructor returns and the back end creates
    // windows.
    XSync(dpy_, False);
    // The thread starts last. After this point only Run uses dpy_ until the destructor has joined
    // it.
    thread_ = std::thread([this] { Run(); });
  }
  ~TinyWm() {
    if (!dpy_) return;
    // Run notices stop_ within about one 20 ms poll.
    stop_ = true;
    thread_.join();
    // These calls are safe only because the thread is joined. Closing the connection gives up the
    // redirect.
    XDeleteProperty(dpy_, root_, Intern("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(dpy_, root_, Intern("_NET_SUPPORTED"));
    XDeleteProperty(dpy_, root_, Intern("_NET_WORKAREA"));
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  int moves() const { return moves_; }
  int activations() const { return activations_; }

 private:
  Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }

  void Run() {
    Atom moveresize = Intern("_NET_WM_MOVERESIZE"), active = Intern("_NET_ACTIVE_WINDOW");
    Window moving = 0;
    int start_x = 0, start_y = 0, win_x = 0, win_y = 0;
    while (!stop_) {
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      // Blocks for at most 20 ms when nothing is queued, so stop_ is checked regularly.
      if (!XPending(dpy_)) poll(&p, 1, 20);
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        switch (ev.type) {
          // Maps as asked, with no frame and no reparenting, so client windows stay children of
          // the root.
          case MapRequest: XMapWindow(dpy_, ev.xmaprequest.window); break;
          case ConfigureRequest: {
            XWindowChanges c{};
            c.x = ev.xconfigurerequest.x;
            c.y = ev.xconfigurerequest.y;
            c.width = ev.xconfigurerequest.width;
            c.height = ev.xconfigurerequest.height;
            c.sibling = ev.xconfigurerequest.above;
            c.stack_mode = ev.xconfigurerequest.detail;
            // Only the fields named in value_mask are applied, so a pure restack keeps the size
            // and position.
            XConfigureWindow(dpy_, ev.xconfigurerequest.window,
                             static_cast<unsigned>(ev.xconfigurerequest.value_mask), &c);
            break;
          }
          case ClientMessage:
            // Action 8 is the EWMH move. l[0] and l[1] are the pointer's root position. A request
            // that comes while a move is under way is ignored.
            if (ev.xclient.message_type == moveresize && ev.xclient.data.l[2] == 8 && !moving) {
              Window child;
              // Takes the window's origin in root coordinates as the base for the move.
              XTranslateCoordinates(dpy_, ev.xclient.window, root_, 0, 0, &win_x, &win_y, &child);
              start_x = static_cast<int>(ev.xclient.data.l[0]);
              start_y = static_cast<int>(ev.xclient.data.l[1]);
              // The window is marked as moving only if the grab works. Otherwise no motion would
              // arrive.
              if (XGrabPointer(dpy_, root_, False, PointerMotionMask | ButtonReleaseMask, GrabModeAsync,
                               GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
                moving = ev.xclient.window;
            } else if (ev.xclient.message_type == active) {
              // Gives focus and counts each request; there is no check of whether the window may
              // take it.
              XSetInputFocus(dpy_, ev.xclient.window, RevertToParent, CurrentTime);
              ++activations_;
            }
            break;
          case MotionNotify:
          case ButtonRelease:
            if (moving) {
              // The new position is the window's start plus the pointer's offset from the start.
              // From 100,100 with a press at 150,110 and a release at 260,190, that gives 210,180.
              int x = ev.type == MotionNotify ? ev.xmotion.x_root : ev.xbutton.x_root;
              int y = ev.type == MotionNotify ? ev.xmotion.y_root : ev.xbutton.y_root;
              XMoveWindow(dpy_, moving, win_x + x - start_x, win_y + y - start_y);
              ++moves_;
              // The release ends the grab, so this release goes to the window manager rather than
              // the client.
              if (ev.type == ButtonRelease) {
                XUngrabPointer(dpy_, CurrentTime);
                moving = 0;
              }
            }
            break;
          default: break;
        }
      }
      // Flushes the moves and configures made for this batch of events.
      XFlush(dpy_);
    }
  }

  Display* dpy_ = nullptr;
  Window root_ = 0, check_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Atomic because the test thread reads the counters while Run updates them.
  std::atomic<int> moves_{0}, activations_{0};
};

class WithWm : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    // A skipped fixture has no server, so no window manager is started.
    if (IsSkipped()) return;
    wm = std::make_unique<TinyWm>(DisplayString(dpy_));
    ASSERT_TRUE(wm->ok());
  }
  void TearDown() override {
    // The base tear-down closes windows while the window manager still answers requests. Only then
    // is it stopped and its root properties removed.
    X11Test::TearDown();
    wm.reset();
  }
  std::unique_ptr<TinyWm> wm;
};

bool CaptionHitTest(HWND h, UINT m, WPARAM, LPARAM l, LRESULT* r) {
  if (m != WM_NCHITTEST) return false;
  POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  ScreenToClient(h, &p);
  *r = p.y < 20 ? HTCAPTION : HTCLIENT;
  return true;
}

TEST_F(WithWm, WindowManagerMovesTheWindowOnACaptionDragAndTheCoreFollows) {
  // The handler is cleared again in the base TearDown.
  Recorder::Get().handler = CaptionHitTest;
  HWND hwnd = Popup(100, 100, 199, 100, WS_EX_TOOLWINDOW);
  ShowAndWait(hwnd);
  // The back end asked by _NET_ACTIVE_WINDOW. The counter only shows the request reached the
  // window manager.
  EXPECT_TRUE(PumpUntil([&] { return wm->activations() > 0; }));  // asked, not taken
  Recorder::Get().Clear();
  // 150,110 is client 50,10, inside the caption rows.
  MoveTo(150, 110);
  // Input comes from another thread so this thread can keep pumping messages meanwhile.
  std::thread user([this] {
    Button(1, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    MoveTo(180, 130);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MoveTo(260, 190);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Button(1, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This move comes after the release, so it must not move the window any further.
    MoveTo(261, 191);
  });
  bool moved = PumpUntil([&] {
    RECT r;
    GetWindowRect(hwnd, &r);
    // Also waits until the core sees the button as up, so the release has been taken in.
    return r.left == 210 && r.top == 180 && !(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  });
  user.join();
  EXPECT_TRUE(moved);
  EXPECT_GT(wm->moves(), 0);
  auto moves = Recorder::Get().Only(WM_MOVE);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(GET_X_LPARAM(moves.back().lparam), 210);
  EXPECT_EQ(GET_Y_LPARAM(moves.back().lparam), 180);
  // The press over the caption went to the window manager's move, not to the client as a click.
  EXPECT_TRUE(Recorder::Get().Only(WM_LBUTTONDOWN).empty());

  // The window manager kept the release; the next click in the client area is an ordinary one.
  Recorder::Get().Clear();
  // With the window at 210,180, screen point 250,250 is client 40,70.
  Click(250, 250);
  ASSERT_TRUE(PumpUntil([] { return !Recorder::Get().Only(WM_LBUTTONUP).empty(); }));
  auto downs = Recorder::Get().Only(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(downs[0].lparam), 40);
  EXPECT_EQ(GET_Y_LPARAM(downs[0].lparam), 70);
}

TEST_F(WithWm, WorkAreaIsTheWindowManagers) {
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  // The area is TinyWm's, with 40 pixels taken off the bottom.
  EXPECT_EQ(work.bottom, kScreenHeight - 40);
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
  EXPECT_EQ(bar.uEdge, static_cast<UINT>(ABE_BOTTOM));
  EXPECT_EQ(bar.rc.top, kScreenHeight - 40);
}

}  // namespace
}  // namespace x11test
