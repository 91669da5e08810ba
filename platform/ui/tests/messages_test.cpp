// Queues: sent messages across threads, paint synthesis, timers, posted order, waits.
#include <time.h>

#include <atomic>
#include <functional>
#include <thread>

#include "recorder.h"
#include "win32/testing.h"

namespace uitest {
namespace {

using Messages = UiTest;

// A thread that sends one message to `target` and reports when the answer came.
struct Sender {
  std::atomic<bool> answered{false};
  std::atomic<LRESULT> result{0};
  std::thread thread;
  void Start(HWND target, UINT msg) {
    thread = std::thread([this, target, msg] {
      result = SendMessageA(target, msg, 7, 0);
      answered = true;
    });
  }
  ~Sender() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(Messages, SentMessageArrivesDuringPaintOnlyOrSentOnlyPeekButNotDuringEventWait) {
  HWND w = Popup(10, 10, 50, 50);
  Recorder::Get().handler = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (m != WM_USER + 100) return false;
    *r = 1;
    return true;
  };
  PostMessageA(w, WM_USER + 1, 0, 0);  // a posted message the paint-only peek must leave alone
  Sender sender;
  sender.Start(w, WM_USER + 100);

  // Waiting on an event alone does not run sent messages.
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(never, 200), WAIT_TIMEOUT);
  EXPECT_FALSE(sender.answered);
  EXPECT_TRUE(Recorder::Get().Only(WM_USER + 100).empty());

  // A paint-only peek delivers it (and returns no message).
  MSG m;
  bool done = false;
  for (int i = 0; i < 200 && !done; ++i) {
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    MsgWaitForMultipleObjects(1, &never, FALSE, 20, QS_SENDMESSAGE | QS_PAINT);
    done = sender.answered;
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(sender.result, 1);
  auto seen = Recorder::Get().Only(WM_USER + 100);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wparam, 7u);
  // So does a peek restricted to sent messages, which never returns the posted one.
  Sender second;
  second.Start(w, WM_USER + 100);
  for (int i = 0; i < 200 && !second.answered; ++i) {
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE));
    MsgWaitForMultipleObjects(1, &never, FALSE, 20, QS_SENDMESSAGE);
  }
  ASSERT_TRUE(second.answered);
  // The posted message is still there.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  CloseHandle(never);
}

TEST_F(Messages, SenderHandlesMessagesSentToItWhileWaiting) {
  // Thread B sends to A's window; A's handler sends back to B's window while B waits.
  HWND a = Popup(0, 0, 10, 10);
  std::atomic<HWND> b_window{nullptr};
  std::atomic<bool> b_got_callback{false};
  std::atomic<bool> stop{false};
  Recorder::Get().handler = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (h == a && m == WM_USER + 5) {
      *r = SendMessageA(b_window.load(), WM_USER + 6, 0, 0) + 1;
      return true;
    }
    if (m == WM_USER + 6) {
      b_got_callback = true;
      *r = 41;
      return true;
    }
    return false;
  };
  std::atomic<LRESULT> answer{0};
  std::thread b([&] {
    b_window = CreateWindowExA(0, "UiTestWindow", "b", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    answer = SendMessageA(a, WM_USER + 5, 0, 0);
    while (!stop) ui::testing::PumpMessages();
    DestroyWindow(b_window);
  });
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return answer.load() != 0; }, 5000));
  EXPECT_EQ(answer, 42);
  EXPECT_TRUE(b_got_callback);
  stop = true;
  b.join();
}

// ReplyMessage frees the sender while the handler runs on; SendMessageTimeoutA gives up on a
// handler that takes too long (the tick clock is moved, not waited for) and gets the answer of
// one that does not.
TEST_F(Messages, ReplyMessageAndSendWithTimeout) {
  HWND w = Popup(0, 0, 10, 10);
  HANDLE sender_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool replied_while_inside = false;
  bool not_replied_twice = false;
  Recorder::Get().handler = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (m == WM_USER + 20) {
      EXPECT_TRUE(ReplyMessage(5));
      not_replied_twice = !ReplyMessage(6);
      replied_while_inside = WaitForSingleObject(sender_done, 10000) == WAIT_OBJECT_0;
      *r = 9;  // nobody reads it any more
      return true;
    }
    if (m == WM_USER + 21) {  // slow: the clock moves on until the sender has given up
      while (WaitForSingleObject(sender_done, 20) == WAIT_TIMEOUT) win32::testing::AdvanceTicks(6000);
      *r = 3;
      return true;
    }
    if (m == WM_USER + 22) {
      *r = 4;
      return true;
    }
    return false;
  };

  std::atomic<LRESULT> answer{0};
  std::thread replied([&] {
    answer = SendMessageA(w, WM_USER + 20, 0, 0);
    SetEvent(sender_done);
  });
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return answer.load() != 0; }, 15000));
  replied.join();
  EXPECT_EQ(answer, 5);
  EXPECT_TRUE(replied_while_inside);
  EXPECT_TRUE(not_replied_twice);
  EXPECT_FALSE(ReplyMessage(1));  // not inside a sent message

  ResetEvent(sender_done);
  std::atomic<int> stage{0};
  LRESULT sent = 0;
  DWORD error = 0;
  DWORD_PTR result = 0, quick = 0;
  std::thread timed([&] {
    sent = SendMessageTimeoutA(w, WM_USER + 21, 0, 0, SMTO_NORMAL, 5000, &result);
    error = GetLastError();
    SetEvent(sender_done);
    stage = 1;
    if (SendMessageTimeoutA(w, WM_USER + 22, 0, 0, SMTO_NORMAL, 5000, &quick)) stage = 2;
    else stage = 3;
  });
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return stage.load() >= 2; }, 15000));
  timed.join();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(quick, 4u);
  // To a window of the calling thread: handled at once.
  EXPECT_NE(SendMessageTimeoutA(w, WM_USER + 22, 0, 0, SMTO_NORMAL, 0, &quick), 0);
  EXPECT_EQ(quick, 4u);
  CloseHandle(sender_done);
}

TEST_F(Messages, PaintComesAfterPostedMessagesAndCoalesces) {
  HWND w = Popup(0, 0, 100, 100);
  ShowWindow(w, SW_SHOWNA);
  ui::testing::PumpMessages();  // the first paint
  Recorder::Get().Clear();
  RECT a{0, 0, 10, 10}, b{50, 50, 60, 70};
  InvalidateRect(w, &a, FALSE);
  PostMessageA(w, WM_USER, 0, 0);
  InvalidateRect(w, &b, TRUE);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  // WM_PAINT is not removed by the peek; it stays until the window validates.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  PAINTSTRUCT ps;
  BeginPaint(w, &ps);
  EXPECT_EQ(ps.rcPaint.left, 0);
  EXPECT_EQ(ps.rcPaint.top, 0);
  EXPECT_EQ(ps.rcPaint.right, 60);
  EXPECT_EQ(ps.rcPaint.bottom, 70);
  EndPaint(w, &ps);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));

  // Validating part of the region leaves the rest; validating all of it ends the paint.
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, FALSE);
  ValidateRect(w, &a);
  RECT u;
  EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
  EXPECT_EQ(u.left, 50);
  ValidateRect(w, &b);
  EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
  // A hidden window gets no paint.
  ShowWindow(w, SW_HIDE);
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(Messages, TimersAreLowPriorityNotStackedAndFollowTheTickClock) {
  HWND w = Popup(0, 0, 10, 10);
  SetTimer(w, 1, 750, nullptr);
  SetTimer(w, 2, 2000, nullptr);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  win32::testing::AdvanceTicks(5000);  // both due; timer 1 three times over, yet only once
  PostMessageA(w, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));  // posted before timers
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 1u);  // the earlier due first
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));

  // A blocked GetMessage wakes when the ticks move past the next due time.
  std::thread mover([] {
    Sleep(50);
    win32::testing::AdvanceTicks(800);
  });
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 1u);
  mover.join();
  EXPECT_TRUE(KillTimer(w, 1));
  EXPECT_FALSE(KillTimer(w, 1));
  win32::testing::AdvanceTicks(800);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE) && m.wParam == 1);
}

TEST_F(Messages, AThreadTimerCallsItsProcedureWhenDispatched) {
  static int calls;
  static UINT_PTR seenId;
  calls = 0;
  const UINT_PTR id = SetTimer(nullptr, 0, 100, [](HWND hwnd, UINT msg, UINT_PTR timer, DWORD) {
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(msg, static_cast<UINT>(WM_TIMER));
    seenId = timer;
    ++calls;
  });
  ASSERT_NE(id, 0u);
  win32::testing::AdvanceTicks(150);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  DispatchMessageA(&m);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenId, id);
  EXPECT_TRUE(KillTimer(nullptr, id));
  DispatchMessageA(&m);  // a timer killed since calls nothing
  EXPECT_EQ(calls, 1);
}

TEST_F(Messages, MsgWaitSeesEventInputAndDeadline) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Deadline on the tick clock.
  std::thread mover([] {
    Sleep(50);
    win32::testing::AdvanceTicks(60000);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 60000, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  mover.join();
  SetEvent(ev);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  // Posted input outside the mask does not wake the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_PAINT | QS_SENDMESSAGE),
            static_cast<DWORD>(WAIT_TIMEOUT));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  CloseHandle(ev);
}

// CPU time the calling thread used while `body` ran, in ms.
template <class Body>
double ThreadCpuMs(Body body) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  body();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

TEST_F(Messages, WaitsWakeForNewInputOnlySoNarrowerLooksCannotSpin) {
  HWND w = Popup(0, 0, 10, 10);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  // Input left behind by a look with a narrower filter, or a due timer the waiter does not
  // ask for: a loop of waits and paint-only looks sleeps instead of spinning.
  const struct {
    const char* what;
    UINT mask;
    std::function<void()> leave;
  } cases[] = {
      {"posted message outside the filter", QS_ALLINPUT, [w] { PostMessageA(w, WM_USER + 5, 0, 0); }},
      {"due timer outside the mask", QS_PAINT | QS_SENDMESSAGE,
       [w] { SetTimer(w, 9, 10, nullptr); win32::testing::AdvanceTicks(20); }},
      {"due timer outside the filter", QS_ALLINPUT,
       [w] { SetTimer(w, 9, 10, nullptr); win32::testing::AdvanceTicks(20); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.leave();
    int woken = 0;
    double cpu = ThreadCpuMs([&] {
      for (int i = 0; i < 8; ++i) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 25, c.mask) == WAIT_OBJECT_0) ++woken;
        PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE);
      }
    });
    EXPECT_LE(woken, 1);  // once, for input that was new
    EXPECT_LT(cpu, 30.0);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    KillTimer(w, 9);
  }
  // Input that arrives after the look wakes the wait at once, also from another thread.
  std::thread poster([w] {
    Sleep(30);
    PostMessageA(w, WM_USER + 6, 0, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, QS_POSTMESSAGE), WAIT_OBJECT_0);
  poster.join();
  // A wait that reported input has seen it; the next one waits for more.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 6u);
  // GetQueueStatus: what waits (high word) and what of it is new (low word).
  PostMessageA(w, WM_USER + 7, 0, 0);
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), static_cast<DWORD>(MAKELONG(QS_POSTMESSAGE, QS_POSTMESSAGE)));
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), static_cast<DWORD>(MAKELONG(0, QS_POSTMESSAGE)));
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

TEST_F(Messages, QuitAndFilters) {
  HWND w = Popup(0, 0, 10, 10);
  PostMessageA(w, WM_USER + 2, 0, 0);
  PostMessageA(w, WM_USER + 1, 0, 0);
  PostQuitMessage(3);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 2u);
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 3u);
}

}  // namespace
}  // namespace uitest
