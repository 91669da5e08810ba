// The window core's process-wide state: windows, classes, queues, activation, focus, capture,
// the key state and the double-click tracking (core lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "thread_queue.h"
#include "ui/backend.h"
#include "window_record.h"

namespace ui::detail {

struct Globals {
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> top_level;  // z-order, topmost first
  std::map<std::string, std::shared_ptr<WindowClass>> classes;  // lower-case names
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  ULONG_PTR next_hwnd = 0x10000;
  ATOM next_atom = 0xC000;
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  POINT cursor{};
  BYTE key_down[256] = {};    // async key state
  BYTE key_state[256] = {};   // state as messages are retrieved (bit 7 down, bit 0 toggled)
  // Double click tracking.
  HWND last_click_hwnd = nullptr;
  UINT last_click_msg = 0;
  DWORD last_click_time = 0;
  POINT last_click_pt{};
  std::uint64_t next_input_seq = 1;
  bool alt_used = false;      // a key went down while Alt was held
  DrawingHooks drawing;
};

Globals& G();  // core lock held by the caller

}  // namespace ui::detail
