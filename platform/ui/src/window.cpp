// Window classes, creation and destruction, the window tree, geometry, z-order and showing.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "win32/nocase.h"

namespace ui::gdi {
// Keeps every window of the process in one global table guarded by the core lock, with top-level
// windows in one z-ordered list and each child in its parent's children list. Creation,
// destruction, showing and moving change that state under the lock, then release it before sending
// messages to window procedures, calling hooks or telling the back end, and look the window up
// again afterwards because it may be gone by then. A window's rectangle is relative to its
// parent's client area, and screen positions are worked out up the parent chain with fixed frame
// sizes. Top-level z-order keeps topmost windows first and owned windows above their owners.
void EnsureInstalled();  // the drawing layer and the system classes (gdi/dc.cpp)
}

namespace ui::detail {

Globals& G() {
  static Globals* g = new Globals;  // lives as long as the process; threads may outlive main
  return *g;
}

// Null for an unknown handle, remote ones included; the pointer stays valid only while the window
// is in the table.
Window* Find(HWND hwnd) {
  auto& ws = G().windows;
  auto it = ws.find(hwnd);
  return it == ws.end() ? nullptr : it->second.get();
}

// Only the heaviest frame counts: thick frame 4, dialog frame 3, border 1. The caption needs both
// WS_CAPTION bits. Example: WS_CAPTION alone takes the dialog-frame branch, giving {3, 21, 3, 3};
// add WS_EX_CLIENTEDGE for {5, 23, 5, 5}.
RECT NonClientInsets(DWORD style, DWORD ex_style) {
  int frame = 0;
  if (style & WS_THICKFRAME)
    frame = 4;
  else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
    frame = 3;
  else if (style & WS_BORDER)
    frame = 1;
  RECT r{frame, frame, frame, frame};
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += (ex_style & WS_EX_TOOLWINDOW) ? 15 : 18;
  int edge = (ex_style & WS_EX_CLIENTEDGE) ? 2 : (ex_style & WS_EX_STATICEDGE) ? 1 : 0;
  r.left += edge;
  r.top += edge;
  r.right += edge;
  r.bottom += edge;
  return r;
}

RECT ClientRectLocal(const Window* w) {
  RECT in = NonClientInsets(w->style, w->ex_style);
  // Clamped at zero, so a window smaller than its frame has an empty client area. Example: 400×300
  // with insets {3, 21, 3, 3} gives 394×276.
  LONG cw = std::max<LONG>(0, (w->rect.right - w->rect.left) - in.left - in.right);
  LONG ch = std::max<LONG>(0, (w->rect.bottom - w->rect.top) - in.top - in.bottom);
  return RECT{0, 0, cw, ch};
}

// Screen position of the client area's top-left corner, built up the parent chain; a parent
// missing from the table counts as the screen origin.
POINT ClientOrigin(const Window* w) {
  POINT base{0, 0};
  if (w->parent) {
    if (const Window* p = Find(w->parent)) base = ClientOrigin(p);
  }
  RECT in = NonClientInsets(w->style, w->ex_style);
  return POINT{base.x + w->rect.left + in.left, base.y + w->rect.top + in.top};
}

// A top-level rectangle is already in screen coordinates; a child's is offset by its parent's
// client origin.
RECT ScreenRect(const Window* w) {
  POINT base{0, 0};
  if (w->parent) {
    if (const Window* p = Find(w->parent)) base = ClientOrigin(p);
  }
  return RECT{base.x + w->rect.left, base.y + w->rect.top, base.x + w->rect.right,
              base.y + w->rect.bottom};
}

// Visible only when the window and every ancestor have WS_VISIBLE.
bool VisibleChain(const Window* w) {
  for (; w; w = w->parent ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return false;
  return true;
}

// Follows parents, never owners; null when the window is unknown or the chain reaches a missing
// window.
HWND RootOf(HWND hwnd) {
  Window* w = Find(hwnd);
  while (w && w->parent) {
    hwnd = w->parent;
    w = Find(hwnd);
  }
  return w ? hwnd : nullptr;
}

// A copy taken under the lock, so it can be handed to the back end after the lock is released.
TopLevelInfo InfoOf(const Window* w) {
  ui::TopLevelInfo info;
  info.hwnd = w->hwnd;
  info.owner = w->owner;
  info.style = w->style;
  info.ex_style = w->ex_style;
  info.rect = ScreenRect(w);
  info.class_name = w->cls->name;
  info.title = w->text;
  return info;
}

namespace {

// A numeric name is looked up by atom with a linear search; a string is looked up by its
// lower-case form, and a null name as the empty string.
std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
  auto& classes = G().classes;
  if (name && IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& [key, cls] : classes)
      if (cls->atom == atom) return cls;
    return nullptr;
  }
  auto it = classes.find(win32::LowerCase(name ? name : ""));
  return it == classes.end() ? nullptr : it->second;
}

// A child whose parent is no longer in the table falls back to the top-level list.
std::vector<HWND>& SiblingList(Window* w) {
  if (w->parent)
    if (Window* p = Find(w->parent)) return p->children;
  return G().top_level;
}

bool IsTopmost(HWND h) {
  Window* w = Find(h);
  return w && (w->ex_style & WS_EX_TOPMOST);
}

// Top-level z-order rules: topmost windows first; an owned window stays above its owner
// (and is topmost when its owner is).
void NormaliseTopLevel() {
  auto& list = G().top_level;
  // Topmost passes from owner to owned window here, but never goes away again here.
  for (HWND h : list) {
    Window* w = Find(h);
    if (w && w->owner && IsTopmost(w->owner)) w->ex_style |= WS_EX_TOPMOST;
  }
  // Stable, so the order inside the topmost group and inside the other group is kept.
  std::stable_partition(list.begin(), list.end(), IsTopmost);
  // Each move restarts the scan until no owned window is below its owner. Example: [O, A] with A
  // owned by O becomes [A, O].
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t i = 0; i < list.size() && !moved; ++i) {
      Window* w = Find(list[i]);
      if (!w || !w->owner) continue;
      auto owner_at = std::find(list.begin(), list.end(), w->owner);
      if (owner_at != list.end() && owner_at < list.begin() + static_cast<long>(i)) {
        HWND h = list[i];
        list.erase(list.begin() + static_cast<long>(i));
        list.insert(std::find(list.begin(), list.end(), w->owner), h);
        moved = true;
      }
    }
  }
}

// Places `w` in its sibling list according to `after` (a HWND_* value or a sibling).
void Restack(Window* w, HWND after) {
  auto& list = SiblingList(w);
  // Removed first, so the window never appears twice in the list.
  list.erase(std::remove(list.begin(), list.end(), w->hwnd), list.end());
  bool top_level = w->parent == nullptr;
  if (after == HWND_TOPMOST) {
    if (top_level) w->ex_style |= WS_EX_TOPMOST;
    list.insert(list.begin(), w->hwnd);
  } else if (after == HWND_NOTOPMOST || after == HWND_TOP) {
    if (after == HWND_NOTOPMOST) w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    auto at = list.begin();
    // A non-topmost top-level window goes to the first slot below the topmost group; a child goes
    // to the very front.
    if (top_level && !(w->ex_style & WS_EX_TOPMOST))
      at = std::find_if(list.begin(), list.end(), [](HWND h) { return !IsTopmost(h); });
    list.insert(at, w->hwnd);
  } else if (after == HWND_BOTTOM) {
    w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    list.push_back(w->hwnd);
  } else {
    auto at = std::find(list.begin(), list.end(), after);
    // An `after` that is not a sibling puts the window at the front.
    if (at == list.end()) {
      list.insert(list.begin(), w->hwnd);
    } else {
      // A top-level window takes the topmost state of the window it is placed under.
      if (top_level) {
        if (IsTopmost(after))
          w->ex_style |= WS_EX_TOPMOST;
        else
          w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
      }
      // Placed directly below `after`.
      list.insert(at + 1, w->hwnd);
    }
  }
  // Normalising can move the window again, for example above an owner it was put beneath.
  if (top_level) NormaliseTopLevel();
}

// The sibling directly above, or null when the window is first.
HWND AboveOf(Window* w) {
  auto& list = SiblingList(w);
  auto at = std::find(list.begin(), list.end(), w->hwnd);
  return (at == list.end() || at == list.begin()) ? nullptr : *(at - 1);
}

void NotifyRestack(HWND hwnd) {
  HWND above = nullptr;
  bool topmost = false;
  bool top_level = false;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    // Only top-level windows are reported; the back end is called after the lock is released.
    if (!w || w->parent) return;
    top_level = true;
    above = AboveOf(w);
    topmost = (w->ex_style & WS_EX_TOPMOST) != 0;
  }
  if (top_level) Back().WindowRestacked(hwnd, above, topmost);
}

bool OnOwnThread(Window* w) { return w->thread_id == win32::CurrentThreadId(); }

}  // namespace

}  // namespace ui::detail

using namespace ui::detail;

// ---- classes -------------------------------------------------------------------------------

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  // Integer-resource class names are refused, and window extra bytes are limited to 0..4096.
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr ||
      IS_INTRESOURCE(wc->lpszClassName) || wc->cbWndExtra < 0 || wc->cbWndExtra > 4096 ||
      wc->cbClsExtra < 0)
    return Fail(ERROR_INVALID_PARAMETER, ATOM{0});
  auto lock = LockCore();
  std::string key = win32::LowerCase(wc->lpszClassName);
  // Names are compared without case, so "Edit" and "EDIT" clash.
  if (G().classes.count(key)) return Fail(1410 /*ERROR_CLASS_ALREADY_EXISTS*/, ATOM{0});
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc->lpszClassName;
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->cls_extra = wc->cbClsExtra;
  cls->wnd_extra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->icon_small = wc->hIconSm;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) cls->menu_name = wc->lpszMenuName;
  // Atoms are handed out in sequence and never reused.
  cls->atom = G().next_atom++;
  G().classes[key] = cls;
  return cls->atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr) return Fail(ERROR_INVALID_PARAMETER, ATOM{0});
  // The plain structure has no small icon, so hIconSm is null.
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                 wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                 wc->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

// The instance is ignored; a class cannot be removed while any window still uses it.
BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
  auto lock = LockCore();
  auto cls = FindClass(name);
  if (!cls) return Fail(1411 /*ERROR_CLASS_DOES_NOT_EXIST*/, FALSE);
  for (auto& [h, w] : G().windows)
    if (w->cls == cls) return Fail(1412 /*ERROR_CLASS_HAS_WINDOWS*/, FALSE);
  G().classes.erase(win32::LowerCase(cls->name));
  return TRUE;
}

int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || buffer == nullptr || size <= 0) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // The name is cut to fit `size - 1` bytes; the return value is the number of bytes copied.
  int n = std::min<int>(static_cast<int>(w->cls->name.size()), size - 1);
  std::memcpy(buffer, w->cls->name.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, ULONG_PTR{0});
  switch (index) {
    case GCL_STYLE: return w->cls->style;
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(w->cls->proc);
    default: return Fail(ERROR_INVALID_PARAMETER, ULONG_PTR{0});
  }
}

DWORD WINAPI GetClassLongA(HWND hwnd, int index) {
  // Truncated to 32 bits; pointers stored in the class may not survive this.
  return static_cast<DWORD>(GetClassLongPtrA(hwnd, index));
}

// ---- creation and destruction ------------------------------------------------------------------

HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  ui::gdi::EnsureInstalled();
  MyQueue();
  HWND hwnd;
  {
    auto lock = LockCore();
    auto cls = FindClass(class_name);
    if (!cls) return Fail(1407 /*ERROR_CANNOT_FIND_WND_CLASS*/, HWND{nullptr});
    bool child = (style & WS_CHILD) != 0;
    if (child && (parent == nullptr || !Find(parent)))
      return Fail(1406 /*ERROR_TLW_WITH_WSCHILD*/, HWND{nullptr});
    if (!child && parent != nullptr && parent != HWND_DESKTOP && !Find(parent))
      return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    auto w = std::make_unique<Window>();
    // Handles are multiples of 4 counted up from next_hwnd and not reused.
    hwnd = reinterpret_cast<HWND>(G().next_hwnd);
    G().next_hwnd += 4;
    w->hwnd = hwnd;
    w->thread_id = win32::CurrentThreadId();
    w->cls = cls;
    w->proc = cls->proc;
    // WS_VISIBLE is held back until the creation messages are done; ShowWindow sets it at the end.
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->ex_style = ex_style;
    if (child) {
      w->parent = parent;
      // For a child, the menu argument is its control id.
      w->id = reinterpret_cast<UINT_PTR>(menu);
      w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    } else {
      // The owner is always the root of the given window, never a child.
      w->owner = parent ? RootOf(parent) : nullptr;
      // A window with neither WS_CHILD nor WS_POPUP is overlapped and always gets a caption.
      if (!(style & WS_CHILD) && !(style & WS_POPUP)) w->style |= WS_CAPTION;  // overlapped
    }
    // CW_USEDEFAULT in x sets both x and y; top-level windows get (32,32) and 400×300, children
    // zeros.
    if (x == CW_USEDEFAULT) x = child ? 0 : 32, y = child ? 0 : 32;
    if (width == CW_USEDEFAULT) width = child ? 0 : 400, height = child ? 0 : 300;
    // Negative sizes become zero instead of inverting the rectangle.
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    // A numeric window name gives an empty title.
    w->text = window_name && !IS_INTRESOURCE(window_name) ? window_name : "";
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->wnd_extra), 0);
    Window* raw = w.get();
    G().windows[hwnd] = std::move(w);
    auto& list = SiblingList(raw);
    // A new top-level window comes up on top; a new child goes below its siblings, so the
    // children list is in creation (tab) order.
    if (child)
      list.push_back(hwnd);
    else
      list.insert(list.begin(), hwnd);
    if (!child) NormaliseTopLevel();
  }

  CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x,
                   static_cast<LONG>(style), window_name, class_name, ex_style};
  // Removes a window that never finished creation; it gets neither WM_DESTROY nor WM_NCDESTROY.
  auto discard = [&] {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return;
    auto& list = SiblingList(w);
    list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
    DropWindowFromQueues(hwnd);
    G().windows.erase(hwnd);
  };
  if (HasHooks(WH_CBT)) {
    CBT_CREATEWNDA cbt{&cs, HWND_TOP};
    // Any nonzero hook result vetoes the creation.
    if (CallHooks(WH_CBT, HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd),
                  reinterpret_cast<LPARAM>(&cbt)) != 0) {
      discard();
      return nullptr;
    }
  }
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    discard();
    return nullptr;
  }
  // The procedure may destroy the window while handling WM_NCCREATE.
  if (!IsWindow(hwnd)) return nullptr;
  // -1 from WM_CREATE goes through the full DestroyWindow, so the procedure does receive
  // WM_DESTROY.
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  RECT client{};
  POINT origin{};
  bool top_level = false;
  ui::TopLevelInfo info;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    w->created = true;
    client = ClientRectLocal(w);
    origin = POINT{w->rect.left, w->rect.top};
    RECT in = NonClientInsets(w->style, w->ex_style);
    origin.x += in.left;
    origin.y += in.top;
    top_level = w->parent == nullptr;
    if (top_level) info = InfoOf(w);
  }
  // Example for the default top-level window at (32,32) with insets {3, 21, 3, 3}: WM_SIZE 394×276
  // and WM_MOVE (35,53).
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  // Only top-level windows are announced to the back end, and only if the creation messages left
  // them alive.
  if (top_level && IsWindow(hwnd)) {
    Back().WindowCreated(info);
    PublishWindow(hwnd);
  }
  if ((style & WS_VISIBLE) && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

namespace {

void SendDestroyTree(HWND hwnd) {
  // A parent gets WM_DESTROY before its children.
  Send(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    auto lock = LockCore();
    if (Window* w = Find(hwnd)) children = w->children;
  }
  for (HWND c : children) {
    {
      auto lock = LockCore();
      Window* cw = Find(c);
      if (!cw || cw->destroying) continue;
      // Marked before its messages are sent, so a DestroyWindow on the child from inside them
      // returns TRUE at once.
      cw->destroying = true;
    }
    SendDestroyTree(c);
  }
}

void FreeTree(HWND hwnd, std::vector<ULONG_PTR>* unpublish, std::vector<HWND>* top_levels) {
  std::vector<HWND> children;
  {
    auto lock = LockCore();
    if (Window* w = Find(hwnd)) children = w->children;
  }
  // Children are freed first, so WM_NCDESTROY goes bottom-up.
  for (HWND c : children) FreeTree(c, unpublish, top_levels);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return;
  auto& list = SiblingList(w);
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
  if (w->remote_id) unpublish->push_back(w->remote_id);
  if (!w->parent) top_levels->push_back(hwnd);
  DropWindowFromQueues(hwnd);
  auto& g = G();
  // Global references to the window are cleared before the entry is erased, so none of them point
  // at a freed window.
  if (g.focus == hwnd) g.focus = nullptr;
  if (g.active == hwnd) g.active = nullptr;
  if (g.capture == hwnd) g.capture = nullptr;
  if (g.last_click_hwnd == hwnd) g.last_click_hwnd = nullptr;
  for (auto& [h, other] : g.windows)
    if (other->last_active_popup == hwnd) other->last_active_popup = nullptr;
  g.windows.erase(hwnd);
}

}  // namespace

BOOL WINAPI DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  bool was_active = false;
  bool had_capture = false;
  HWND parent = nullptr;
  RECT parent_area{};
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // A window can only be destroyed by the thread that created it.
    if (!OnOwnThread(w)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    // A second call during destruction succeeds without doing anything.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // Owned windows are found only for top-level windows, and they are destroyed before their
    // owner.
    if (!w->parent)
      for (HWND h : G().top_level)
        if (Window* o = Find(h); o && o->owner == hwnd) owned.push_back(h);
    was_active = G().active == hwnd;
    // Capture held by the window or any of its descendants is released.
    for (HWND c = G().capture; c; c = Find(c) ? Find(c)->parent : nullptr)
      if (c == hwnd) had_capture = true;
    // Focus inside the tree is cleared directly, without a call to SetFocus.
    for (HWND f = G().focus; f; f = Find(f) ? Find(f)->parent : nullptr)
      if (f == hwnd) G().focus = nullptr;
    // A visible child's area is remembered so the parent can be repainted where it was.
    if (w->parent && (w->style & WS_VISIBLE)) {
      parent = w->parent;
      parent_area = w->rect;
    }
    w->style &= ~static_cast<DWORD>(WS_VISIBLE);
  }
  for (HWND o : owned) DestroyWindow(o);
  if (had_capture) ReleaseCapture();
  if (parent) {
    auto lock = LockCore();
    if (Window* p = Find(parent)) InvalidateLocked(p, &parent_area, true, true);
  } else {
    Back().WindowShown(hwnd, false);
  }
  // Activation moves to another window before any destroy message is sent.
  if (was_active) ActivateAnother(hwnd);
  SendDestroyTree(hwnd);
  std::vector<ULONG_PTR> unpublish;
  std::vector<HWND> top_levels;
  FreeTree(hwnd, &unpublish, &top_levels);
  for (ULONG_PTR id : unpublish) UnpublishWindow(id);
  // Tray icons and the back end's window are dropped only for top-level windows.
  for (HWND h : top_levels) {
    TrayWindowGone(h);
    Back().WindowDestroyed(h);
  }
  DropHotKeysOfGoneWindows();
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  if (IsRemote(hwnd)) return IsRemoteWindow(hwnd);
  auto lock = LockCore();
  return Find(hwnd) != nullptr;
}

BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  auto lock = LockCore();
  // Walks parents only, so an owned pop-up is never a child of its owner.
  for (Window* w = Find(hwnd); w && w->parent; w = Find(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

HWND WINAPI GetParent(HWND hwnd) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
  return w->parent ? w->parent : w->owner;  // a pop-up's "parent" is its owner
}

// The z-order list runs from top to bottom, so GW_HWNDNEXT is the window below.
HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
  auto lock = LockCore();
  // The desktop window (GetDesktopWindow) has the top-level windows as its children.
  if (hwnd == nullptr && cmd == GW_CHILD) return G().top_level.empty() ? nullptr : G().top_level.front();
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
  auto& list = SiblingList(w);
  auto at = std::find(list.begin(), list.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST: return list.empty() ? nullptr : list.front();
    case GW_HWNDLAST: return list.empty() ? nullptr : list.back();
    case GW_HWNDNEXT: return (at == list.end() || at + 1 == list.end()) ? nullptr : *(at + 1);
    case GW_HWNDPREV: return (at == list.end() || at == list.begin()) ? nullptr : *(at - 1);
    case GW_OWNER: return w->owner;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front();
    default: return Fail(ERROR_INVALID_PARAMETER, HWND{nullptr});
  }
}

HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent;
    case GA_ROOT: return RootOf(hwnd);
    // Goes to the root through parents, then up through owners to the last window that has none.
    case GA_ROOTOWNER: {
      HWND h = RootOf(hwnd);
      for (Window* r = Find(h); r && r->owner; r = Find(h)) h = r->owner;
      return h;
    }
    default: return nullptr;
  }
}

HWND WINAPI GetTopWindow(HWND hwnd) {
  auto lock = LockCore();
  if (hwnd == nullptr) return G().top_level.empty() ? nullptr : G().top_level.front();
  Window* w = Find(hwnd);
  return (w && !w->children.empty()) ? w->children.front() : nullptr;
}

// The null desktop handle matches GetWindow(nullptr, GW_CHILD) and GetTopWindow(nullptr).
HWND WINAPI GetDesktopWindow() { return nullptr; }

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  auto lock = LockCore();
  Window* w = Find(dialog);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
  // Only direct children are searched, and the first with the id wins.
  for (HWND c : w->children)
    if (Window* cw = Find(c); cw && static_cast<int>(cw->id) == id) return c;
  return Fail(1421 /*ERROR_CONTROL_ID_NOT_FOUND*/, HWND{nullptr});
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  return (w && w->parent) ? static_cast<int>(w->id) : 0;
}

namespace {
// Takes a copy, so the callback can create or destroy windows; windows gone in the meantime are
// skipped.
BOOL Enumerate(std::vector<HWND> list, WNDENUMPROC proc, LPARAM param) {
  for (HWND h : list)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}
}  // namespace

BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> list;
  {
    auto lock = LockCore();
    list = G().top_level;
  }
  return Enumerate(std::move(list), proc, param);
}

// ---- window data ---------------------------------------------------------------------------

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    case GWLP_USERDATA: return w->user_data;
    case GWLP_ID: return static_cast<LONG_PTR>(w->id);
    default:
      // Non-negative indices are byte offsets into the extra bytes. Example: 16 extra bytes with
      // an 8-byte LONG_PTR allow offsets 0 to 8.
      if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
      }
      return Fail(1413 /*ERROR_INVALID_INDEX*/, LONG_PTR{0});
  }
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  bool restyle = false;
  LONG_PTR old = 0;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        break;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->owner);
        // For a top-level window this changes the owner, never the parent; for a child it only
        // returns the old owner.
        if (!w->parent) {
          w->owner = value ? RootOf(reinterpret_cast<HWND>(value)) : nullptr;
          NormaliseTopLevel();
        }
        break;
      case GWL_STYLE:
        old = static_cast<LONG>(w->style);
        // Stored as given, with no repaint and no WM_STYLECHANGED.
        w->style = static_cast<DWORD>(value);
        break;
      case GWL_EXSTYLE:
        old = static_cast<LONG>(w->ex_style);
        w->ex_style = static_cast<DWORD>(value);
        // A topmost change reorders top-level windows at once; the back end hears of it after the
        // lock is released.
        restyle = !w->parent;
        if (restyle) NormaliseTopLevel();
        break;
      case GWLP_USERDATA:
        old = w->user_data;
        w->user_data = value;
        break;
      case GWLP_ID:
        old = static_cast<LONG_PTR>(w->id);
        w->id = static_cast<UINT_PTR>(value);
        break;
      default:
        if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
          std::memcpy(&old, w->extra.data() + index, sizeof old);
          std::memcpy(w->extra.data() + index, &value, sizeof value);
          break;
        }
        return Fail(1413, LONG_PTR{0});
    }
  }
  if (restyle) NotifyRestack(hwnd);
  return old;
}

LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
  // Non-negative indices read four bytes of the extra bytes; negative ones go through the
  // pointer-sized version.
  if (index >= 0) {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG{0});
    if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) return Fail(1413, LONG{0});
    LONG v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
  if (index >= 0) {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG{0});
    if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) return Fail(1413, LONG{0});
    LONG old;
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

BOOL WINAPI SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || !name) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  w->props[name] = data;
  return TRUE;
}

HANDLE WINAPI GetPropA(HWND hwnd, LPCSTR name) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE WINAPI RemovePropA(HWND hwnd, LPCSTR name) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // The text changes only if the procedure stores it when handling WM_SETTEXT.
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  bool own;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) {
      buffer[0] = 0;
      return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    }
    own = OnOwnThread(w);
    // No message is sent to another thread's window, so the text may differ from what its
    // procedure would report.
    if (!own) {  // another thread's window: its text as stored, without blocking on it
      int n = std::min<int>(static_cast<int>(w->text.size()), size - 1);
      std::memcpy(buffer, w->text.data(), static_cast<size_t>(n));
      buffer[n] = 0;
      return n;
    }
  }
  buffer[0] = 0;
  // On the owning thread the procedure answers, so it may report something other than the stored
  // text.
  return static_cast<int>(Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(size),
                               reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  // The stored text length, without asking the procedure.
  return w ? static_cast<int>(w->text.size()) : 0;
}

// ---- showing, enabling, moving ------------------------------------------------------------------

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
  if (IsRemote(hwnd)) return ShowRemote(hwnd, cmd);
  // SW_MINIMIZE is treated as hiding.
  bool show = cmd != SW_HIDE && cmd != SW_MINIMIZE;
  bool activate = show && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE;
  bool was_visible, top_level, active_inside = false, capture_inside = false;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    was_visible = (w->style & WS_VISIBLE) != 0;
    top_level = w->parent == nullptr;
    // A WS_EX_NOACTIVATE window is shown without being activated.
    if (w->ex_style & WS_EX_NOACTIVATE) activate = false;
  }
  // WM_SHOWWINDOW and the repaint happen only when visibility actually changes.
  if (show != was_visible) {
    Send(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return was_visible;
    if (show) {
      w->style |= WS_VISIBLE;
      InvalidateLocked(w, nullptr, true, true);
    } else {
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      if (w->parent)
        if (Window* p = Find(w->parent)) InvalidateLocked(p, &w->rect, true, true);
      for (HWND a = G().active; a; a = Find(a) ? Find(a)->parent : nullptr)
        if (a == hwnd) active_inside = true;
      for (HWND f = G().focus; f; f = Find(f) ? Find(f)->parent : nullptr)
        if (f == hwnd && !top_level) G().focus = nullptr;
      for (HWND c = G().capture; c; c = Find(c) ? Find(c)->parent : nullptr)
        if (c == hwnd) capture_inside = true;
    }
  }
  if (top_level && show != was_visible) {
    Back().WindowShown(hwnd, show);
    UpdatePublished(hwnd);
  }
  if (capture_inside) ReleaseCapture();
  if (top_level) {
    if (show && activate) {
      // A window disabled by a modal dialog it owns hands the activation to that dialog (its
      // last active pop-up), as a click on it would.
      HWND target = hwnd;
      if (!IsWindowEnabled(hwnd))
        if (HWND popup = GetLastActivePopup(hwnd); popup != hwnd && IsWindowEnabled(popup)) target = popup;
      ActivateWindow(target, WA_ACTIVE);
    } else if (!show && active_inside) {
      ActivateAnother(hwnd);
    }
  }
  // Returns the visibility before the call, not success.
  return was_visible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  return w && VisibleChain(w) ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND) { return FALSE; }

// Returns the previous disabled state; when nothing changes, no WM_ENABLE is sent.
BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  bool was_disabled;
  bool lost_focus = false;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    if (enable) {
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    } else {
      w->style |= WS_DISABLED;
      // Focus anywhere inside the disabled window is dropped with SetFocus(nullptr).
      for (HWND f = G().focus; f; f = Find(f) ? Find(f)->parent : nullptr)
        if (f == hwnd) lost_focus = true;
    }
  }
  if (lost_focus) SetFocus(nullptr);
  if (!enable) {
    HWND capture = GetCapture();
    // Only capture held by the window itself is released, not by a child.
    if (capture == hwnd) ReleaseCapture();
  }
  Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS pos{hwnd, after, x, y, cx, cy, flags};
  RECT old_rect;
  bool top_level;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    old_rect = w->rect;
    top_level = w->parent == nullptr;
    if (flags & SWP_NOMOVE) pos.x = old_rect.left, pos.y = old_rect.top;
    if (flags & SWP_NOSIZE)
      pos.cx = old_rect.right - old_rect.left, pos.cy = old_rect.bottom - old_rect.top;
  }
  // The procedure may change the position, size, insertion point and flags; the size is clamped to
  // zero afterwards.
  if (!(flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  pos.cx = std::max(pos.cx, 0);
  pos.cy = std::max(pos.cy, 0);
  bool moved, sized, restacked = false;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    RECT now{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    moved = now.left != old_rect.left || now.top != old_rect.top;
    sized = (now.right - now.left) != (old_rect.right - old_rect.left) ||
            (now.bottom - now.top) != (old_rect.bottom - old_rect.top);
    w->rect = now;
    // The flags as the procedure left them decide restacking and redraw.
    if (!(pos.flags & SWP_NOZORDER)) {
      Restack(w, pos.hwndInsertAfter);
      restacked = true;
    }
    if (!(pos.flags & SWP_NOREDRAW) && (moved || sized)) {
      if (sized) InvalidateLocked(w, nullptr, true, true);
      if (w->parent)
        if (Window* p = Find(w->parent)) {
          InvalidateLocked(p, &old_rect, true, true);
          InvalidateLocked(p, &now, true, true);
        }
    }
    // The flags are narrowed to what actually changed before WM_WINDOWPOSCHANGED is sent.
    if (!moved) pos.flags |= SWP_NOMOVE;
    if (!sized) pos.flags |= SWP_NOSIZE;
  }
  if (top_level && (moved || sized)) Back().WindowMoved(hwnd, RECT{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy});
  if (restacked) NotifyRestack(hwnd);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  // A visible top-level window is activated unless SWP_NOACTIVATE is given or it is already the
  // foreground window.
  if (top_level && !(flags & SWP_NOACTIVATE) && IsWindowVisible(hwnd) && GetForegroundWindow() != hwnd)
    ActivateWindow(hwnd, WA_ACTIVE);
  // WM_WINDOWPOSCHANGED is sent only when the window moved, resized or was restacked.
  if (moved || sized || restacked)
    Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || !rect) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  *rect = ScreenRect(w);
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || !rect) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  *rect = ClientRectLocal(w);
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || !point) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  POINT o = ClientOrigin(w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w || !point) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  POINT o = ClientOrigin(w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  auto lock = LockCore();
  POINT a{0, 0}, b{0, 0};
  // A null window stands for the screen. Example: a window whose client origin is (110,220) mapped
  // to the screen gets (110,220) added to each point.
  if (from) {
    Window* w = Find(from);
    if (!w) return 0;
    a = ClientOrigin(w);
  }
  if (to) {
    Window* w = Find(to);
    if (!w) return 0;
    b = ClientOrigin(w);
  }
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // The offset is packed into 16 bits each.
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// The menu flag is ignored, so no menu bar height is added.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD ex_style) {
  if (!rect) return FALSE;
  RECT in = NonClientInsets(style, ex_style);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

namespace {
// The deepest visible, enabled window at a screen point under `list` (z-order).
HWND HitWindow(const std::vector<HWND>& list, POINT pt, bool skip_disabled) {
  for (HWND h : list) {
    Window* w = Find(h);
    // Transparent children are skipped, but a transparent top-level window can still be hit.
    if (!w || !(w->style & WS_VISIBLE) || (w->ex_style & WS_EX_TRANSPARENT && w->parent)) continue;
    RECT r = ScreenRect(w);
    if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) continue;
    // A disabled child is skipped in favour of later siblings; a disabled top-level window can
    // still be hit.
    if (w->parent && skip_disabled && (w->style & WS_DISABLED)) continue;
    HWND deeper = HitWindow(w->children, pt, skip_disabled);
    // Descends into the first hit window, so the deepest descendant under the point wins.
    return deeper ? deeper : h;
  }
  return nullptr;
}
}  // namespace

namespace ui::detail {
// Disabled children are skipped, so a click on one lands on whatever lies beneath it.
HWND WindowAt(POINT pt) { return HitWindow(G().top_level, pt, true); }
}  // namespace ui::detail
