/*
 * Keeps the tick clock: the steady clock in milliseconds plus an offset that only ever grows, with
 * GetTickCount reading the low 32 bits of the sum. Tests move the offset forward, and each move
 * calls every registered listener's OnTicksMoved so that pending deadlines re-check at once.
 */
#include "win32/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "win32/kernel32.h"
#include "win32/testing.h"

namespace win32::clock {
namespace {

std::atomic<std::uint64_t> g_offset{0};

std::uint64_t Steady() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Never destroyed: threads still waiting at exit keep using them.
std::mutex& ListenerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<Listener*>& Listeners() {
  static auto* list = new std::vector<Listener*>;
  return *list;
}

void MoveForward(std::uint64_t ms) {
  g_offset.fetch_add(ms);
  std::lock_guard<std::mutex> hold(ListenerLock());
  // Listeners run with ListenerLock held, so OnTicksMoved must not add or remove a listener.
  for (Listener* l : Listeners()) l->OnTicksMoved();
}

}  // namespace

std::uint64_t Now64() { return Steady() + g_offset.load(); }
// The truncation wraps the count to 0 every 2^32 milliseconds, about 49.7 days.
DWORD Now() { return static_cast<DWORD>(Now64()); }

void AddListener(Listener* listener) {
  std::lock_guard<std::mutex> hold(ListenerLock());
  Listeners().push_back(listener);
}

void RemoveListener(Listener* listener) {
  std::lock_guard<std::mutex> hold(ListenerLock());
  auto& list = Listeners();
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

}  // namespace win32::clock

namespace win32::testing {

void AdvanceTicks(DWORD ms) { clock::MoveForward(ms); }

void SetTickBase(DWORD value) {
  DWORD now = clock::Now();
  // Unsigned subtraction wraps: from 0xFFFFFF00 to value 0x100 the clock moves forward 0x200,
  // never back.
  clock::MoveForward(static_cast<DWORD>(value - now));
}

}  // namespace win32::testing

DWORD WINAPI GetTickCount() { return win32::clock::Now(); }
