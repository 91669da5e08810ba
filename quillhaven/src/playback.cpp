// Keystroke playback through a journal-playback hook: PostKeyMessages copies the list and
// installs the hook; the system then drives the hook procedure on the calling thread while that
// thread retrieves messages. The state is this process's own.
#include <algorithm>
#include <mutex>

#include "quillhaven/quillhaven.h"
#include "shared_data.h"
#include "ui/user32.h"

namespace quillhaven {

HINSTANCE Module();  // hooks.cpp

namespace {

struct KeyEvent {
  int vk = 0;
  bool down = false;
  bool sys = false;
};

// The playback of this process. Written by PostKeyMessages and by the hook procedures, which
// all run on the playing thread, except the finished event, which any thread may wait on.
struct CPlayback {
  int list[QH_MAX_PLAYBACK] = {};
  int count = 0;
  int position = 0;
  bool shift = false, ctrl = false, alt = false;
  int pending = 0;  // an ordinary key whose key-up is still to be played
  bool alt_used = false;
  KeyEvent current;
  bool first = false;
  HHOOK hook = nullptr;     // this process's playback hook (mirrored in the shared word)
  HHOOK watch = nullptr;    // sees the system's WM_CANCELJOURNAL on the playing thread
  HANDLE finished = nullptr;
};

CPlayback& P() {
  static CPlayback* p = new CPlayback;
  return *p;
}

// The library's start-up: the finished event, signalled (no playback runs).
class CQuillhavenApp {
 public:
  CQuillhavenApp() {
    std::call_once(once_, [] { P().finished = CreateEventA(nullptr, TRUE, TRUE, nullptr); });
  }
  HANDLE Finished() const { return P().finished; }

 private:
  static inline std::once_flag once_;
};

// Made on first use: the window layer lives in the program, whose own start-up must have run
// before the library's objects may use it.
CQuillhavenApp& TheApp() {
  static CQuillhavenApp app;
  return app;
}

bool Running() { return WaitForSingleObject(TheApp().Finished(), 0) == WAIT_TIMEOUT; }

// NextKeyEvent: the next current event, false at the end of the list.
bool NextKeyEvent(CPlayback& p) {
  if (p.pending) {
    p.current = KeyEvent{p.pending, false, p.alt && !p.ctrl};
    p.pending = 0;
    return true;
  }
  if (p.position >= p.count) return false;
  int code = p.list[p.position++];
  switch (code) {
    case 0x10:
      p.shift = !p.shift;
      p.current = KeyEvent{code, p.shift, p.alt && !p.ctrl};
      break;
    case 0x11:
      p.ctrl = !p.ctrl;
      p.current = KeyEvent{code, p.ctrl, p.alt && !p.ctrl};
      break;
    case 0x12:
      p.alt = !p.alt;
      if (p.alt) {
        p.alt_used = false;
        p.current = KeyEvent{code, true, !p.ctrl};
      } else {
        p.current = KeyEvent{code, false, !p.alt_used && !p.ctrl};
      }
      break;
    default:
      p.current = KeyEvent{code, true, p.alt && !p.ctrl};
      p.pending = code;
      if (p.alt) p.alt_used = true;
      break;
  }
  return true;
}

// The playback is over: the finished event, the hooks and the list go.
void Finish(CPlayback& p) {
  if (p.hook) UnhookWindowsHookEx(p.hook);  // already gone when the system ended the playback
  if (p.watch) UnhookWindowsHookEx(p.watch);
  if (CSharedData* s = CSharedData::Get(); s && s->OwnedHere(kPlaybackHook)) {
    s->Write(kPlaybackHook, 0);
    s->SetOwner(kPlaybackHook, false);
  }
  p.hook = p.watch = nullptr;
  p.count = p.position = 0;
  p.pending = 0;
  SetEvent(p.finished);
}

LRESULT CALLBACK PlaybackProc(int code, WPARAM wparam, LPARAM lparam) {
  CPlayback& p = P();
  HHOOK self = p.hook;
  if (p.first) {
    NextKeyEvent(p);
    p.first = false;
  }
  switch (code) {
    case HC_GETNEXT: {
      auto* em = reinterpret_cast<EVENTMSG*>(lparam);
      em->message = p.current.sys ? (p.current.down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                                  : (p.current.down ? WM_KEYDOWN : WM_KEYUP);
      em->paramL = static_cast<UINT>(p.current.vk);
      em->paramH = MapVirtualKeyA(static_cast<UINT>(p.current.vk), MAPVK_VK_TO_VSC);
      em->time = GetTickCount();
      return 0;  // at once, without delay
    }
    case HC_SKIP:
      if (!NextKeyEvent(p)) Finish(p);
      return 0;
    case HC_SYSMODALOFF: {
      Finish(p);
      return CallNextHookEx(self, code, wparam, lparam);
    }
    default: return CallNextHookEx(self, code, wparam, lparam);
  }
}

// The system ended the playback on its own (Ctrl+Esc, Ctrl+Alt+Del): it removed the hook and
// posted WM_CANCELJOURNAL to the playing thread.
LRESULT CALLBACK WatchProc(int code, WPARAM wparam, LPARAM lparam) {
  CPlayback& p = P();
  HHOOK self = p.watch;
  const auto* msg = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && msg->message == WM_CANCELJOURNAL && msg->hwnd == nullptr && p.hook) {
    p.hook = nullptr;  // the system's removal
    Finish(p);
    return 0;
  }
  return CallNextHookEx(self, code, wparam, lparam);
}

}  // namespace
}  // namespace quillhaven

using namespace quillhaven;

extern "C" {

HANDLE GetPostKeyEventHandle() { return TheApp().Finished(); }

int PostKeyMessages(const int* codes, int count) {
  CQuillhavenApp& app = TheApp();
  static std::mutex starting;  // two threads starting at once: one plays, the other finds it running
  std::lock_guard<std::mutex> hold(starting);
  // A list the playback cannot hold, or codes that are no virtual keys, are refused whole.
  if (count < 0 || count > QH_MAX_PLAYBACK || (count > 0 && !codes)) return QH_ERR_FULL;
  for (int i = 0; i < count; ++i)
    if (codes[i] < 1 || codes[i] > 255) return QH_ERR_FULL;
  if (Running()) return QH_OK;  // not queued
  if (count == 0) return QH_OK;  // nothing to play: the finished event stays signalled
  CPlayback& p = P();
  std::copy(codes, codes + count, p.list);
  p.count = count;
  p.position = 0;
  p.shift = p.ctrl = p.alt = false;
  p.pending = 0;
  p.alt_used = false;
  p.current = KeyEvent{};
  p.first = true;
  ResetEvent(app.Finished());
  p.watch = SetWindowsHookExA(WH_GETMESSAGE, WatchProc, Module(), GetCurrentThreadId());
  p.hook = SetWindowsHookExA(WH_JOURNALPLAYBACK, PlaybackProc, Module(), 0);
  if (CSharedData* s = CSharedData::Get()) {
    s->Write(kPlaybackHook, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p.hook)));
    s->SetOwner(kPlaybackHook, p.hook != nullptr);
  }
  if (!p.hook) {
    Finish(p);
    return QH_ERR_HOOK;
  }
  return QH_OK;
}

}  // extern "C"
