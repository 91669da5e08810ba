// Events, waits, threads and the tick clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "win32/kernel32.h"
#include "win32/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(Events, ManualStaysSignalledAutoResetsOnWait) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // initially set
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);   // consumed
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(Events, WaitAnyReportsLowestSignalledIndexAndWaitAllNeedsEvery) {
  HANDLE e[3];
  for (auto& h : e) h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetEvent(e[2]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  for (auto h : e) CloseHandle(h);
}

TEST(Events, ClosedOrBogusHandlesFail) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x12345)));
}

TEST(Waits, SetFromAnotherThreadWakesTheWaiter) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([e] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(e);
  });
  EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(e);
}

// A set wakes only the threads waiting on that object, after releasing the dispatcher lock.
// Stressed: a token passed round a ring of threads (a lost wake-up stops it), a wait on two
// objects of which only the second is ever set, and waiters that come and go (their threads
// ending, waited for through their handles) while the sets fly.
TEST(Waits, TargetedWakesLoseNothingUnderStress) {
  constexpr int kRing = 4, kRounds = 2000;
  HANDLE ring[kRing];
  for (HANDLE& h : ring) h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> either_woken{0}, brief_threads{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRing; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        if (WaitForSingleObject(ring[i], 20000) != WAIT_OBJECT_0) return;
        if (i == 0) SetEvent(second);
        SetEvent(ring[(i + 1) % kRing]);
      }
    });
  std::thread either([&] {
    HANDLE pair[2] = {never, second};
    while (!stop)
      if (WaitForMultipleObjects(2, pair, FALSE, 5) == WAIT_OBJECT_0 + 1) ++either_woken;
  });
  std::thread churn([&] {
    auto brief = [](LPVOID arg) -> DWORD {
      auto* h = static_cast<HANDLE*>(arg);
      WaitForSingleObject(h[0], 0);
      WaitForSingleObject(h[1], 1);
      return 0;
    };
    HANDLE watched[2] = {never, second};
    while (!stop) {
      HANDLE t = CreateThread(nullptr, 0, brief, watched, 0, nullptr);
      if (!t || WaitForSingleObject(t, 20000) != WAIT_OBJECT_0) return;
      CloseHandle(t);
      ++brief_threads;
    }
  });
  SetEvent(ring[0]);
  for (auto& t : threads) t.join();
  stop = true;
  either.join();
  churn.join();
  EXPECT_GT(either_woken.load(), 0);
  EXPECT_GT(brief_threads.load(), 0);
  // Every ring thread ran all its rounds: the last set is left for ring[0] to find.
  EXPECT_EQ(WaitForSingleObject(ring[0], 0), WAIT_OBJECT_0);
  for (HANDLE h : ring) CloseHandle(h);
  CloseHandle(never);
  CloseHandle(second);
}

TEST(Waits, MovingTheTicksEndsALongTimeoutAtOnce) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> result{0};
  auto start = Clock::now();
  std::thread waiter([&] { result = WaitForSingleObject(e, 60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  win32::testing::AdvanceTicks(60000);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  EXPECT_LT(MsSince(start), 10000);
  CloseHandle(e);
}

TEST(Waits, SleepFollowsTheTickClock) {
  auto start = Clock::now();
  std::thread mover([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    win32::testing::AdvanceTicks(3600 * 1000);
  });
  Sleep(3600 * 1000);
  mover.join();
  EXPECT_LT(MsSince(start), 10000);
}

TEST(Ticks, WrapKeepsUnsignedDifferences) {
  win32::testing::SetTickBase(0xFFFFFF00u);
  DWORD before = GetTickCount();
  EXPECT_GE(before, 0xFFFFFF00u);
  win32::testing::AdvanceTicks(0x200);
  DWORD after = GetTickCount();
  EXPECT_LT(after, 0x1000u);  // wrapped
  EXPECT_GE(after - before, 0x200u);
  EXPECT_LT(after - before, 0x200u + 5000u);

  // A wait started just before the wrap ends on time, neither at once nor never.
  win32::testing::SetTickBase(0xFFFFFFF0u);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_TIMEOUT);
  EXPECT_GE(MsSince(start), 90);
  EXPECT_LT(MsSince(start), 5000);
  CloseHandle(e);
}

DWORD WINAPI ReturnParam(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(p)); }

TEST(Threads, SuspendedThreadRunsOnlyAfterResumeAndItsHandleSignalsAtExit) {
  static std::atomic<int> ran{0};
  ran = 0;
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { ran = 1; return 7; }, nullptr, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));  // never fails the caller
  EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
  EXPECT_EQ(ran.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);

  HANDLE u = CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(UINT_PTR{42}), 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(u, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(u, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(u);
}

TEST(Mutexes, OwnedRecursivelyByOneThread) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion
  std::atomic<DWORD> other{0};
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other.load(), WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(Mutexes, NamedMutexInOneProcessIsOneObject) {
  HANDLE a = CreateMutexA(nullptr, TRUE, "corvane-test-same-process");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE b = CreateMutexA(nullptr, TRUE, "corvane-test-same-process");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  std::atomic<DWORD> other{0};
  std::thread([&] { other = WaitForSingleObject(b, 0); }).join();
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);  // owned through the first handle
  ReleaseMutex(a);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(GlobalMemory, MoveableBlocksLockUnlockAndFindTheirHandle) {
  unsigned live = win32::testing::LiveGlobalBlocks();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_TRUE(GlobalLock(h) == p);
  EXPECT_TRUE(GlobalUnlock(h));   // still locked once
  EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h);  // freed twice: returned as failure
  EXPECT_EQ(win32::testing::LiveGlobalBlocks(), live);
}

TEST(GlobalMemory, NthAllocationFailsOnRequest) {
  win32::testing::FailNthGlobalAlloc(2);
  HGLOBAL a = GlobalAlloc(GHND, 10);
  HGLOBAL b = GlobalAlloc(GHND, 10);
  HGLOBAL c = GlobalAlloc(GHND, 10);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(c, nullptr);
  GlobalFree(a);
  GlobalFree(c);
  EXPECT_EQ(GlobalAlloc(GHND, SIZE_T{0x80000000u}), nullptr);  // beyond what a process may ask
}

// Picture-sized blocks live in mappings of their own: the same contract as small ones.
TEST(GlobalMemory, LargeBlocksAreZeroedAndFreedLikeSmallOnes) {
  unsigned live = win32::testing::LiveGlobalBlocks();
  const SIZE_T large = (SIZE_T{5} << 20) + 3;
  HGLOBAL h = GlobalAlloc(GHND, large);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), large);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_EQ(std::count(p, p + large, 0), static_cast<std::ptrdiff_t>(large));
  p[0] = 1, p[large - 1] = 2, p[(SIZE_T{1} << 20) - 1] = 3;
  GlobalUnlock(h);

  // The failure hook reaches them too.
  win32::testing::FailNthGlobalAlloc(1);
  EXPECT_EQ(GlobalAlloc(GHND, large), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(win32::testing::LiveGlobalBlocks(), live);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer still sees a read past the end of a large block.
TEST(GlobalMemoryDeathTest, ReadPastALargeBlockIsCaught) {
  // Forked, not re-executed: the 32-bit tests may run under an emulator that cannot exec them.
  GTEST_FLAG_SET(death_test_style, "fast");
  const SIZE_T large = (SIZE_T{3} << 20) + 5;
  EXPECT_DEATH(
      {
        HGLOBAL h = GlobalAlloc(GHND, large);
        auto* p = static_cast<volatile unsigned char*>(GlobalLock(h));
        std::printf("%d\n", p[large]);
      },
      "AddressSanitizer");
}
#endif

}  // namespace
