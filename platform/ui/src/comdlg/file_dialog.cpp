// GetOpenFileNameA and GetSaveFileNameA: the Explorer-style file dialog over the Linux file
// system, with the hook and child-template extension and the CDN_* notifications.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "../controls/controls.h"
#include "folder.h"
#include "ui/commdlg.h"

namespace ui::gdi {
void EnsureInstalled();
}

namespace ui::comdlg {
namespace {

// Name of the window property that holds the FileDialog pointer on the dialog. StateOf reads it
// back.
constexpr const char* kStateKey = "ui.filedialog";
constexpr int kIconSize = 16;

// Per thread, so CommDlgExtendedError reports the calling thread's last dialog. Run resets it to 0
// on entry.
thread_local DWORD t_error = 0;

std::mutex& LastFolderLock() {
  static std::mutex lock;
  return lock;
}
// The folder of the last accepted file, shared by all threads and read or written only under
// LastFolderLock. Run starts there when the caller gives no folder.
std::string& LastFolder() {
  static auto* folder = new std::string;
  return *folder;
}

struct Filter {
  std::string label;
  std::vector<std::string> patterns;
};

// State of one dialog. It lives on Run's stack for the whole modal loop. `selected` indexes
// `entries` and must be reset whenever `entries` is re-read.
struct FileDialog {
  OPENFILENAMEA* ofn = nullptr;
  bool save = false;
  HWND dlg = nullptr;
  HWND child = nullptr;  // the hook's dialog, when there is one
  std::string folder;
  std::vector<Entry> entries;
  std::string folder_error;
  std::vector<Filter> filters;
  int filter = 0;
  std::vector<std::string> typed_patterns;  // wildcards typed into the name field
  std::vector<std::string> look_in;         // paths of the "Look in" items
  int selected = -1;      // entry chosen in the list; -1 after the name was typed
  // True while the code itself writes the name field, so the EN_CHANGE handler does not treat the
  // write as typing.
  bool setting_name = false;
  bool name_from_list = false;  // the name field shows a file the list selected, not typing
  std::string def_ext;
  std::string initial_name;
  std::string result;
  bool read_only = false;
};

FileDialog* StateOf(HWND dlg) { return static_cast<FileDialog*>(GetPropA(dlg, kStateKey)); }

std::string Text(HWND hwnd) { return ui::controls::WindowText(hwnd); }

// ---- the standard controls ------------------------------------------------------------------

ui::res::DialogTemplate StandardTemplate(const FileDialog& fd) {
  using Item = ui::res::DialogItemTemplate;
  ui::res::DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.font_face = "MS Sans Serif";
  t.font_size = 8;
  // The read-only box exists only for Open without OFN_HIDEREADONLY, and the dialog grows from 196
  // to 208 units to fit it. Otherwise the box is still created, hidden, so chx1 can always be
  // queried.
  bool read_only_box = !(fd.ofn->Flags & OFN_HIDEREADONLY) && !fd.save;
  t.cx = 300;
  t.cy = read_only_box ? 208 : 196;
  const DWORD tab = WS_TABSTOP | WS_VISIBLE;
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | tab;
  t.items = {
      Item{"STATIC", "Look &in:", stc4, 7, 9, 42, 8, SS_LEFT | WS_VISIBLE},
      Item{"COMBOBOX", "", cmb2, 50, 7, 184, 150, list},
      Item{"BUTTON", "&Up", psh_up, 238, 6, 55, 14, BS_PUSHBUTTON | tab},
      Item{"LISTBOX", "", lst1, 7, 25, 286, 128,
           LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_WANTKEYBOARDINPUT | LBS_NOINTEGRALHEIGHT | tab,
           WS_EX_CLIENTEDGE},
      Item{"STATIC", "File &name:", stc3, 7, 163, 50, 8, SS_LEFT | WS_VISIBLE},
      Item{"EDIT", "", edt1, 60, 160, 172, 13, ES_AUTOHSCROLL | tab, WS_EX_CLIENTEDGE},
      Item{"STATIC", "Files of &type:", stc2, 7, 180, 50, 8, SS_LEFT | WS_VISIBLE},
      Item{"COMBOBOX", "", cmb1, 60, 177, 172, 100, list},
      Item{"BUTTON", "Open as &read-only", chx1, 60, 194, 120, 10,
           static_cast<DWORD>(BS_AUTOCHECKBOX | WS_TABSTOP | (read_only_box ? WS_VISIBLE : 0))},
      Item{"BUTTON", fd.save ? "&Save" : "&Open", IDOK, 238, 159, 55, 14, BS_DEFPUSHBUTTON | tab},
      Item{"BUTTON", "Cancel", IDCANCEL, 238, 176, 55, 14, BS_PUSHBUTTON | tab},
  };
  return t;
}

// Example: "Images\0*.png;*.jpg\0\0" gives one filter, labelled "Images", with the patterns
// SplitPatterns makes of "*.png;*.jpg". A label with no pattern string after it gets empty
// patterns, and the loop ends there.
std::vector<Filter> ParseFilters(LPCSTR filter) {
  std::vector<Filter> out;
  if (!filter) return out;
  // Pairs of zero-ended strings, ended by an empty string.
  while (*filter) {
    std::string label = filter;
    filter += label.size() + 1;
    std::string patterns = *filter ? filter : "";
    if (*filter) filter += patterns.size() + 1;
    out.push_back(Filter{label, SplitPatterns(patterns)});
  }
  return out;
}

// Typed wildcards take precedence over the chosen type. With no filters at all, every file matches
// "*". `fd.filter` is kept in range by Run and by the cmb1 handler.
std::vector<std::string> CurrentPatterns(const FileDialog& fd) {
  if (!fd.typed_patterns.empty()) return fd.typed_patterns;
  if (fd.filters.empty()) return {"*"};
  return fd.filters[static_cast<size_t>(fd.filter)].patterns;
}

// ---- notifications ----------------------------------------------------------------------------

LRESULT NotifyHook(FileDialog* fd, UINT code) {
  // Without a child dialog there is no hook to tell, so the answer is 0. A nonzero answer to
  // CDN_FILEOK keeps the dialog open (see Accept).
  if (!fd->child || !IsWindow(fd->child)) return 0;
  OFNOTIFYA n{};
  n.hdr.hwndFrom = fd->dlg;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lpOFN = fd->ofn;
  return SendMessageA(fd->child, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// ---- the folder shown -----------------------------------------------------------------------

void FillLookIn(FileDialog* fd) {
  HWND combo = GetDlgItem(fd->dlg, cmb2);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  fd->look_in.clear();
  // The folder and its parents from the root down, then the home and pictures folders.
  std::vector<std::string> chain;
  // Walks up to "/" and then reverses. For example, "/home/a" gives "/", "/home", "/home/a", so
  // the current folder is the last chain item and gets selected below.
  for (std::string f = fd->folder;; f = Parent(f)) {
    chain.push_back(f);
    if (f == "/") break;
  }
  std::reverse(chain.begin(), chain.end());
  fd->look_in = chain;
  std::vector<std::string> labels;
  for (const std::string& f : chain) labels.push_back(ShownName(f));
  const std::pair<const char*, std::string> places[] = {{"Home", HomeFolder()}, {"Pictures", PicturesFolder()}};
  for (const auto& [label, place] : places)
    if (!place.empty() && std::find(fd->look_in.begin(), fd->look_in.end(), place) == fd->look_in.end()) {
      fd->look_in.push_back(place);
      labels.push_back(std::string(label) + " \xE2\x80\x94 " + ShownName(place));
    }
  for (const std::string& l : labels) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(l.c_str()));
  SendMessageA(combo, CB_SETCURSEL, chain.size() - 1, 0);
}

// Each list item keeps its index into `entries` as item data. Callers map the cursor through
// LB_GETITEMDATA rather than trusting list positions.
void FillList(FileDialog* fd, const std::string& select_name) {
  HWND list = GetDlgItem(fd->dlg, lst1);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  int select = -1;
  for (size_t i = 0; i < fd->entries.size(); ++i) {
    auto at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fd->entries[i].shown.c_str()));
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
    // Matched against the real name, not the shown one, so an entry whose shown name differs can
    // still be reselected.
    if (!select_name.empty() && fd->entries[i].name == select_name) select = static_cast<int>(at);
  }
  // The list's window text carries the read error, and is empty when the folder was read.
  std::string note = fd->folder_error.empty() ? "" : "This folder cannot be read:\n" + fd->folder_error;
  SetWindowTextA(list, note.c_str());
  if (select >= 0) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(select), 0);
  InvalidateRect(list, nullptr, TRUE);
}

void ReadFolder(FileDialog* fd) {
  fd->folder_error.clear();
  // On failure the list is emptied and `folder_error` holds the reason.
  if (!ListFolder(fd->folder, CurrentPatterns(*fd), (fd->ofn->Flags & OFN_FORCESHOWHIDDEN) != 0, &fd->entries,
                  &fd->folder_error))
    fd->entries.clear();
}

void SetName(FileDialog* fd, const std::string& text);

// Shows `folder`; `select_name` is selected in it when present (the folder just left, on the
// way up). The hook hears of the change unless `quiet`.
void Navigate(FileDialog* fd, const std::string& folder, const std::string& select_name = "", bool quiet = false) {
  // A name the list put into the field belongs to the folder left; a typed one stays.
  if (fd->name_from_list) SetName(fd, "");
  fd->folder = folder;
  ReadFolder(fd);
  // The old index would point into the newly read `entries`.
  fd->selected = -1;
  FillList(fd, select_name);
  if (!select_name.empty()) {
    LRESULT at = SendDlgItemMessageA(fd->dlg, lst1, LB_GETCURSEL, 0, 0);
    if (at != LB_ERR) fd->selected = static_cast<int>(SendDlgItemMessageA(fd->dlg, lst1, LB_GETITEMDATA, at, 0));
  }
  FillLookIn(fd);
  HWND up = GetDlgItem(fd->dlg, psh_up);
  // The focus is moved off Up before it is disabled at the root.
  if (fd->folder == "/" && GetFocus() == up)  // a disabled button must not keep the focus
    SendMessageA(fd->dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(fd->dlg, lst1)), TRUE);
  EnableWindow(up, fd->folder != "/");
  // Init passes `quiet` because FileDlgProc sends CDN_FOLDERCHANGE itself after CDN_INITDONE.
  if (!quiet) NotifyHook(fd, CDN_FOLDERCHANGE);
}

void GoUp(FileDialog* fd) {
  if (fd->folder == "/") {
    MessageBeep(0);
    return;
  }
  // The folder being left is selected in its parent. For example, going up from "/home/a" shows
  // "/home" with "a" selected.
  std::string from = BaseName(fd->folder);
  Navigate(fd, Parent(fd->folder), from);
}

// Refreshes the list for a new file type or typed pattern, keeping the folder.
void Refilter(FileDialog* fd) {
  // Kept by name, because re-reading may reorder or drop entries and so change their indexes.
  std::string keep = fd->selected >= 0 ? fd->entries[static_cast<size_t>(fd->selected)].name : "";
  ReadFolder(fd);
  fd->selected = -1;
  FillList(fd, keep);
  LRESULT at = SendDlgItemMessageA(fd->dlg, lst1, LB_GETCURSEL, 0, 0);
  if (at != LB_ERR) fd->selected = static_cast<int>(SendDlgItemMessageA(fd->dlg, lst1, LB_GETITEMDATA, at, 0));
}

void SetName(FileDialog* fd, const std::string& text) {
  // Brackets the write so the EN_CHANGE it triggers does not reset `selected`. Callers that fill
  // from the list set `name_from_list` again afterwards.
  fd->setting_name = true;
  SetDlgItemTextA(fd->dlg, edt1, text.c_str());
  fd->setting_name = false;
  fd->name_from_list = false;
}

const Entry* Selected(const FileDialog* fd) {
  // Bounds-checked because `selected` may be -1 after typing, or stale.
  if (fd->selected < 0 || fd->selected >= static_cast<int>(fd->entries.size())) return nullptr;
  return &fd->entries[static_cast<size_t>(fd->selected)];
}

// The path the name field stands for: the list's entry while the field shows its name (the
// exact bytes, whatever the field could draw), else the typed text against the folder.
std::string NamedPath(const FileDialog* fd) {
  std::string text = Text(GetDlgItem(fd->dlg, edt1));
  const Entry* e = Selected(fd);
  // The list's entry is used only while the field still shows exactly its shown text. Editing the
  // text makes the typed text count instead.
  if (e && !e->folder && text == e->shown) return Join(fd->folder, e->name);
  if (text.empty()) return {};
  return Resolve(fd->folder, text);
}

// What CDM_GETFILEPATH answers: the path being chosen (while the hook hears CDN_FILEOK), the
// selected entry (a folder too), else the typed name's path.
std::string SelectedPath(const FileDialog* fd) {
  // `result` is set only from Accept onward, so during CDN_FILEOK the hook reads the path being
  // chosen.
  if (!fd->result.empty()) return fd->result;
  const Entry* e = Selected(fd);
  if (e && (e->folder || Text(GetDlgItem(fd->dlg, edt1)) == e->shown)) return Join(fd->folder, e->name);
  return NamedPath(fd);
}

void OnListSelection(FileDialog* fd) {
  HWND list = GetDlgItem(fd->dlg, lst1);
  LRESULT at = SendMessageA(list, LB_GETCURSEL, 0, 0);
  if (at == LB_ERR) return;
  fd->selected = static_cast<int>(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(at), 0));
  const Entry* e = Selected(fd);
  if (!e) return;
  // Choosing a folder leaves the name field alone, so typed text survives browsing.
  if (!e->folder) {
    SetName(fd, e->shown);
    fd->name_from_list = true;
  }
  NotifyHook(fd, CDN_SELCHANGE);
}

// ---- choosing ---------------------------------------------------------------------------------

int Ask(FileDialog* fd, const std::string& text, UINT type) {
  LPCSTR caption = fd->ofn->lpstrTitle ? fd->ofn->lpstrTitle : fd->save ? "Save As" : "Open";
  return MessageBoxA(fd->dlg, text.c_str(), caption, type);
}

// Examples: ".bashrc" has none (dot at 0), "a." has none (nothing after the dot), and "a.png" has
// one.
bool HasExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

// Checks the chosen path, asks what must be asked, lets the hook object, and ends the dialog.
void Accept(FileDialog* fd, std::string path) {
  std::string name = BaseName(path);
  DWORD flags = fd->ofn->Flags;
  bool exists = Exists(path);
  // The default extension applies only to names without one. Saving always adds it, while opening
  // adds it only when the extended file exists. For example, with "png", saving "photo" gives
  // "photo.png", but opening "photo" keeps "photo" unless photo.png exists.
  if (!exists && !fd->def_ext.empty() && !HasExtension(name)) {
    std::string with = path + "." + fd->def_ext;
    if (fd->save || Exists(with)) {
      path = with;
      name = BaseName(path);
      exists = Exists(path);
    }
  }
  if (exists && !IsRegularFile(path)) {
    // A pipe or device would block whoever opens it; a dangling link opens nothing.
    Ask(fd, ShownName(name) + "\nThis is not a file that can be " + (fd->save ? "written." : "opened."),
        MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (!exists) {
    if (!fd->save && (flags & OFN_FILEMUSTEXIST)) {
      Ask(fd, ShownName(name) + "\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    // Both flags require an existing parent folder. OFN_FILEMUSTEXIST on Open has already failed
    // above, so here it matters for Save.
    if ((flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsFolder(Parent(path))) {
      Ask(fd, ShownName(Parent(path)) + "\nPath does not exist.\nCheck the path and try again.",
          MB_OK | MB_ICONEXCLAMATION);
      return;
    }
  } else if (fd->save && (flags & OFN_OVERWRITEPROMPT)) {
    if (Ask(fd, ShownName(name) + " already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONEXCLAMATION) !=
        IDYES)
      return;
  }
  fd->result = path;
  // Read even when the box is hidden. Init checked it for OFN_READONLY, so a hidden box hands that
  // flag back unchanged.
  fd->read_only = SendDlgItemMessageA(fd->dlg, chx1, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // The hook sees the choice through CDM_GETFILEPATH and may keep the dialog open.
  if (NotifyHook(fd, CDN_FILEOK) != 0) {
    fd->result.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(LastFolderLock());
    // Only accepted choices update the remembered folder.
    LastFolder() = Parent(path);
  }
  EndDialog(fd->dlg, IDOK);
}

// The name field's text when Open is pressed: a folder to go into, a pattern to list by, or the
// file chosen.
void Choose(FileDialog* fd) {
  std::string text = Text(GetDlgItem(fd->dlg, edt1));
  const Entry* e = Selected(fd);
  // The list's file wins while the field still shows its name unchanged.
  if (e && !e->folder && text == e->shown) {
    Accept(fd, Join(fd->folder, e->name));
    return;
  }
  if (text.empty()) {
    // With an empty field, Open goes into a selected folder and beeps otherwise.
    if (e && e->folder) Navigate(fd, Join(fd->folder, e->name));
    else MessageBeep(0);
    return;
  }
  std::string path = Resolve(fd->folder, text);
  std::string last = BaseName(path);
  if (HasWildcard(last)) {
    // "*.png" lists by that pattern; "photos/*.png" goes there first.
    std::string where = Parent(path);
    fd->typed_patterns = SplitPatterns(last);
    if (where != fd->folder && IsFolder(where)) Navigate(fd, where);
    else Refilter(fd);
    SetName(fd, last);
    return;
  }
  if (IsFolder(path)) {
    SetName(fd, "");
    Navigate(fd, path);
    return;
  }
  Accept(fd, path);
}

// Open or Enter: the list's folder or file when the list has the focus, else the name field.
void OnOk(FileDialog* fd) {
  const Entry* e = Selected(fd);
  // Only when the list has the focus does its selection decide. Otherwise the name field's text
  // does, even while an entry is selected.
  if (GetFocus() == GetDlgItem(fd->dlg, lst1) && e) {
    if (e->folder) Navigate(fd, Join(fd->folder, e->name));
    else Accept(fd, Join(fd->folder, e->name));
    return;
  }
  Choose(fd);
}

// ---- layout of the hook's template ---------------------------------------------------------

RECT RectIn(HWND hwnd, HWND parent) {
  RECT r;
  GetWindowRect(hwnd, &r);
  // The rectangle's two corners are mapped from screen to `parent` client coordinates as two
  // POINTs.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void MoveBy(HWND hwnd, HWND parent, int dx, int dy) {
  if (!dx && !dy) return;
  RECT r = RectIn(hwnd, parent);
  SetWindowPos(hwnd, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Places the standard controls and the template's controls together and sizes the dialog.
void LayOut(FileDialog* fd) {
  // With a template that has a stc32 control, the standard controls are placed where that control
  // is. Template controls right of it or below it shift by however much the standard area is
  // larger. Example: standard area 450x320 and stc32 400x300 give dx 50 and dy 20. Without stc32,
  // the template's controls go below the standard ones.
  RECT std_area;
  GetClientRect(fd->dlg, &std_area);
  int sw = std_area.right, sh = std_area.bottom;
  int width = sw, height = sh;
  if (fd->child) {
    RECT cr;
    GetClientRect(fd->child, &cr);
    std::vector<HWND> mine, theirs;
    for (HWND c = GetWindow(fd->dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (c != fd->child) mine.push_back(c);
    for (HWND c = GetWindow(fd->child, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) theirs.push_back(c);
    HWND holder = GetDlgItem(fd->child, stc32);
    if (holder) {
      RECT s = RectIn(holder, fd->child);
      int dx = std::max<int>(0, sw - (s.right - s.left)), dy = std::max<int>(0, sh - (s.bottom - s.top));
      for (HWND c : theirs) {
        if (c == holder) continue;
        RECT r = RectIn(c, fd->child);
        MoveBy(c, fd->child, r.left >= s.right ? dx : 0, r.top >= s.bottom ? dy : 0);
      }
      SetWindowPos(holder, nullptr, s.left, s.top, sw, sh, SWP_NOZORDER | SWP_NOACTIVATE);
      // The standard controls move by stc32's offset into the child, so they sit over the
      // placeholder.
      for (HWND c : mine) MoveBy(c, fd->dlg, s.left, s.top);
      width = std::max<int>(cr.right + dx, s.left + sw);
      height = std::max<int>(cr.bottom + dy, s.top + sh);
    } else {
      for (HWND c : theirs) MoveBy(c, fd->child, 0, sh);
      width = std::max<int>(sw, cr.right);
      height = sh + cr.bottom;
    }
    // Under the standard controls, over the whole client area.
    SetWindowPos(fd->child, HWND_BOTTOM, 0, 0, width, height, SWP_NOACTIVATE);
  }
  RECT wr{0, 0, width, height};
  AdjustWindowRectEx(&wr, static_cast<DWORD>(GetWindowLongA(fd->dlg, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(fd->dlg, GWL_EXSTYLE)));
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  // Centred over the owner when it is shown, else on the work area; kept inside the work area.
  RECT work, area;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  area = work;
  if (fd->ofn->hwndOwner && IsWindowVisible(fd->ofn->hwndOwner)) GetWindowRect(fd->ofn->hwndOwner, &area);
  // Centred, then clamped so the window stays inside the work area. When it is wider than the work
  // area, the left edge wins.
  int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  SetWindowPos(fd->dlg, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The child's dialog procedure: the hook, called with its own type.
INT_PTR CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  FileDialog* fd = StateOf(GetParent(hwnd));
  // Without OFN_ENABLEHOOK the template's controls get default dialog handling, because FALSE
  // means not handled.
  if (!fd || !(fd->ofn->Flags & OFN_ENABLEHOOK) || !fd->ofn->lpfnHook) return FALSE;
  return static_cast<INT_PTR>(fd->ofn->lpfnHook(hwnd, msg, wparam, lparam));
}

bool MakeChild(FileDialog* fd) {
  const OPENFILENAMEA* ofn = fd->ofn;
  ui::res::DialogTemplate t;
  // A template handle is read as a ui::res::DialogTemplate. Only integer resource ids are looked
  // up, so a named template fails. Failure here ends the dialog with CDERR_FINDRESFAILURE.
  if (ofn->Flags & OFN_ENABLETEMPLATEHANDLE) {
    if (!ofn->hInstance) return false;
    t = *reinterpret_cast<const ui::res::DialogTemplate*>(ofn->hInstance);
  } else if (ofn->Flags & OFN_ENABLETEMPLATE) {
    if (!ofn->lpTemplateName || !IS_INTRESOURCE(ofn->lpTemplateName)) return false;
    const ui::res::DialogTemplate* found =
        ui::res::FindDialog(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(ofn->lpTemplateName)));
    if (!found) return false;
    t = *found;
  } else if ((ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook) {
    // A hook without a template gets an empty child dialog, so the hook still has a window that
    // receives messages.
    t.style = DS_SETFONT;
    t.font_face = "MS Sans Serif";
    t.font_size = 8;
  } else {
    return true;  // nothing to extend with
  }
  // The template becomes a borderless child control of the dialog, placed at its origin. Layout
  // sizes it later.
  t.style = (t.style & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME)) |
            WS_CHILD | WS_CLIPSIBLINGS | DS_CONTROL;
  t.x = t.y = 0;
  HINSTANCE instance = (ofn->Flags & OFN_ENABLETEMPLATEHANDLE) ? nullptr : ofn->hInstance;
  fd->child = CreateDialogIndirectParamA(instance, &t, fd->dlg, ChildProc, reinterpret_cast<LPARAM>(fd->ofn));
  return fd->child != nullptr;
}

// ---- drawing the items ----------------------------------------------------------------------

bool IsPicture(const std::string& name) {
  for (const char* p : {"*.bmp", "*.dib", "*.jpg", "*.jpeg", "*.png", "*.gif"})
    if (PatternMatch(p, name)) return true;
  return false;
}

void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  RECT rc{l, t, r, b};
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

// 16 x 16 pictures at (x, y): a folder, a page, or a page with a small landscape.
void DrawIcon16(HDC dc, int x, int y, const Entry& e) {
  if (e.folder) {
    const COLORREF edge = RGB(168, 122, 24), body = RGB(250, 212, 96), tab = RGB(232, 184, 64);
    Fill(dc, x + 1, y + 3, x + 7, y + 5, edge);
    Fill(dc, x + 2, y + 4, x + 6, y + 5, tab);
    Fill(dc, x + 1, y + 5, x + 15, y + 14, edge);
    Fill(dc, x + 2, y + 6, x + 14, y + 13, body);
    Fill(dc, x + 2, y + 6, x + 14, y + 7, RGB(255, 236, 160));
    return;
  }
  const COLORREF edge = RGB(120, 120, 120);
  Fill(dc, x + 3, y + 1, x + 13, y + 15, edge);
  Fill(dc, x + 4, y + 2, x + 12, y + 14, RGB(255, 255, 255));
  // Drawn in the window colour to cut off the page's top right corner, then edged to look folded.
  Fill(dc, x + 10, y + 1, x + 13, y + 4, GetSysColor(COLOR_WINDOW));
  Fill(dc, x + 10, y + 1, x + 11, y + 4, edge);
  Fill(dc, x + 10, y + 4, x + 13, y + 5, edge);
  if (IsPicture(e.name)) {
    Fill(dc, x + 5, y + 6, x + 11, y + 12, RGB(112, 168, 232));
    Fill(dc, x + 5, y + 10, x + 11, y + 12, RGB(72, 160, 72));
    Fill(dc, x + 7, y + 9, x + 9, y + 10, RGB(72, 160, 72));
    Fill(dc, x + 9, y + 7, x + 10, y + 8, RGB(255, 224, 64));
  } else {
    for (int k = 0; k < 4; ++k) Fill(dc, x + 5, y + 5 + 2 * k, x + 11, y + 6 + 2 * k, RGB(176, 176, 176));
  }
}

void DrawItem(FileDialog* fd, const DRAWITEMSTRUCT* di) {
  // itemID is -1 when an empty list draws only its focus. Item data outside `entries` is ignored.
  if (di->itemID == static_cast<UINT>(-1) || di->itemData >= fd->entries.size()) return;
  const Entry& e = fd->entries[di->itemData];
  HDC dc = di->hDC;
  RECT r = di->rcItem;
  bool selected = (di->itemState & ODS_SELECTED) != 0;
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  int iy = r.top + (r.bottom - r.top - kIconSize) / 2;
  DrawIcon16(dc, r.left + 2, iy, e);
  RECT t{r.left + kIconSize + 6, r.top, r.right, r.bottom};
  SIZE size{};
  GetTextExtentPoint32A(dc, e.shown.c_str(), static_cast<int>(e.shown.size()), &size);
  // The highlight and the focus rectangle span the text plus 2 pixels each side, but no further
  // than the item.
  RECT label{t.left - 2, r.top + 1, std::min<LONG>(t.left + size.cx + 2, r.right - 1), r.bottom - 1};
  if (selected) FillRect(dc, &label, GetSysColorBrush(COLOR_HIGHLIGHT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  DrawTextA(dc, e.shown.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (di->itemState & ODS_FOCUS) DrawFocusRect(dc, &label);
}

// ---- the dialog procedure -------------------------------------------------------------------

LRESULT CopyText(const std::string& s, WPARAM size, LPARAM buffer) {
  if (buffer && size > 0) {
    // Truncates to fit while still returning the full size with its terminator. For example, "abc"
    // into 2 bytes copies "a" and returns 4.
    size_t n = std::min(s.size(), static_cast<size_t>(size) - 1);
    std::memcpy(reinterpret_cast<char*>(buffer), s.data(), n);
    reinterpret_cast<char*>(buffer)[n] = 0;
  }
  return static_cast<LRESULT>(s.size() + 1);
}

INT_PTR Answer(HWND dlg, LRESULT value) {
  // A dialog procedure returns a message's value through DWLP_MSGRESULT. TRUE only marks the
  // message handled.
  SetWindowLongPtrA(dlg, DWLP_MSGRESULT, value);
  return TRUE;
}

void Init(HWND dlg, FileDialog* fd) {
  fd->dlg = dlg;
  // Set first, because SetName and Navigate below make controls send notifications that
  // FileDlgProc looks up through StateOf.
  SetPropA(dlg, kStateKey, fd);
  const OPENFILENAMEA* ofn = fd->ofn;
  SetWindowTextA(dlg, ofn->lpstrTitle ? ofn->lpstrTitle : fd->save ? "Save As" : "Open");
  HWND list = GetDlgItem(dlg, lst1);
  // Items are at least 18 pixels tall, so the 16 pixel icons fit.
  SendMessageA(list, LB_SETITEMHEIGHT, 0, std::max<int>(kIconSize + 2, static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0))));
  HWND types = GetDlgItem(dlg, cmb1);
  for (const Filter& f : fd->filters) SendMessageA(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.label.c_str()));
  SendMessageA(types, CB_SETCURSEL, static_cast<WPARAM>(fd->filter), 0);
  EnableWindow(types, !fd->filters.empty());
  if (ofn->Flags & OFN_READONLY) SendDlgItemMessageA(dlg, chx1, BM_SETCHECK, BST_CHECKED, 0);
  SendDlgItemMessageA(dlg, edt1, EM_LIMITTEXT, 4095, 0);
  SetName(fd, fd->initial_name);
  Navigate(fd, fd->folder, "", true);
}

INT_PTR CALLBACK FileDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    auto* fd = reinterpret_cast<FileDialog*>(lparam);
    Init(dlg, fd);
    // Init has already run. On failure the dialog ends with -1, and Run reports the error kept in
    // `t_error`.
    if (!MakeChild(fd)) {
      t_error = CDERR_FINDRESFAILURE;
      EndDialog(dlg, -1);
      return FALSE;
    }
    LayOut(fd);
    if (fd->child) ShowWindow(fd->child, SW_SHOWNA);
    // The name field has the focus, with its text selected.
    SendMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, edt1)), TRUE);
    NotifyHook(fd, CDN_INITDONE);
    // The hook hears INITDONE and then the first FOLDERCHANGE, both after layout, once the child
    // is shown.
    NotifyHook(fd, CDN_FOLDERCHANGE);
    return FALSE;
  }
  FileDialog* fd = StateOf(dlg);
  if (!fd) return FALSE;
  switch (msg) {
    case WM_COMMAND: {
      int id = LOWORD(wparam), code = HIWORD(wparam);
      switch (id) {
        case IDOK: OnOk(fd); return TRUE;
        case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
        case psh_up:
          if (code == BN_CLICKED) GoUp(fd);
          return TRUE;
        case lst1:
          if (code == LBN_SELCHANGE) OnListSelection(fd);
          if (code == LBN_DBLCLK) {
            const Entry* e = Selected(fd);
            if (e && e->folder) Navigate(fd, Join(fd->folder, e->name));
            else if (e) Accept(fd, Join(fd->folder, e->name));
          }
          return TRUE;
        case edt1:
          // Typing forgets the list's choice: the field names what the user wrote.
          if (code == EN_CHANGE && !fd->setting_name) {
            fd->selected = -1;
            fd->name_from_list = false;
          }
          return TRUE;
        case cmb1:
          if (code == CBN_SELCHANGE) {
            LRESULT i = SendDlgItemMessageA(dlg, cmb1, CB_GETCURSEL, 0, 0);
            if (i >= 0 && i < static_cast<LRESULT>(fd->filters.size())) {
              fd->filter = static_cast<int>(i);
              // `nFilterIndex` counts from 1.
              fd->ofn->nFilterIndex = static_cast<DWORD>(i + 1);  // where the hook looks
              fd->typed_patterns.clear();
              Refilter(fd);
              NotifyHook(fd, CDN_TYPECHANGE);
            }
          }
          return TRUE;
        case cmb2:
          if (code == CBN_SELCHANGE) {
            LRESULT i = SendDlgItemMessageA(dlg, cmb2, CB_GETCURSEL, 0, 0);
            if (i >= 0 && i < static_cast<LRESULT>(fd->look_in.size()) && fd->look_in[static_cast<size_t>(i)] != fd->folder)
              Navigate(fd, fd->look_in[static_cast<size_t>(i)]);
          }
          return TRUE;
        default: return FALSE;
      }
    }
    case WM_VKEYTOITEM:
      // Backspace in the list goes up one folder.
      if (LOWORD(wparam) == VK_BACK) {
        GoUp(fd);
        // -2 tells the list the key was handled, and -1 asks for its default action.
        return -2;
      }
      return -1;
    case WM_DRAWITEM:
      if (wparam == lst1) {
        DrawItem(fd, reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      return FALSE;
    case CDM_GETSPEC: return Answer(dlg, CopyText(Text(GetDlgItem(dlg, edt1)), wparam, lparam));
    case CDM_GETFILEPATH: {
      std::string path = SelectedPath(fd);
      // -1 when the field is empty and nothing is selected.
      return Answer(dlg, path.empty() ? -1 : CopyText(path, wparam, lparam));
    }
    case CDM_GETFOLDERPATH: return Answer(dlg, CopyText(fd->folder, wparam, lparam));
    case CDM_SETCONTROLTEXT:
      SetDlgItemTextA(dlg, static_cast<int>(wparam), reinterpret_cast<LPCSTR>(lparam));
      return Answer(dlg, 0);
    case CDM_HIDECONTROL:
      ShowWindow(GetDlgItem(dlg, static_cast<int>(wparam)), SW_HIDE);
      return Answer(dlg, 0);
    case CDM_SETDEFEXT:
      fd->def_ext = lparam ? reinterpret_cast<LPCSTR>(lparam) : "";
      return Answer(dlg, 0);
    default: return FALSE;
  }
}

// Keys of the whole dialog, before the dialog manager sees them.
bool PreTranslate(FileDialog* fd, MSG& m) {
  if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) return false;
  // Only keys aimed at this dialog or one of its controls are handled.
  if (!fd->dlg || !IsWindow(fd->dlg) || (m.hwnd != fd->dlg && !IsChild(fd->dlg, m.hwnd))) return false;
  HWND list = GetDlgItem(fd->dlg, lst1), name = GetDlgItem(fd->dlg, edt1);
  char cls[16] = {};
  GetClassNameA(m.hwnd, cls, sizeof cls);
  bool in_combo = lstrcmpiA(cls, "ComboBox") == 0;
  // Alt+Up is left to combo boxes, where it opens or closes the drop-down.
  if (m.message == WM_SYSKEYDOWN && m.wParam == VK_UP && !in_combo) {  // Alt+Up
    GoUp(fd);
    return true;
  }
  if (m.message == WM_KEYDOWN && m.wParam == VK_F5) {
    // F5 re-reads the folder, keeping the selection by name.
    Refilter(fd);
    return true;
  }
  if (m.message == WM_KEYDOWN && m.hwnd == name && (m.wParam == VK_DOWN || m.wParam == VK_UP) &&
      SendMessageA(list, LB_GETCOUNT, 0, 0) > 0) {
    // From the name field into the list, onto its first item when none is selected.
    SetFocus(list);
    if (SendMessageA(list, LB_GETCURSEL, 0, 0) == LB_ERR) {
      SendMessageA(list, LB_SETCURSEL, 0, 0);
      OnListSelection(fd);
    }
    return true;
  }
  return false;
}

BOOL Run(LPOPENFILENAMEA ofn, bool save) {
  t_error = 0;
  ui::gdi::EnsureInstalled();
  if (!ofn) {
    t_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if (ofn->lStructSize != sizeof(OPENFILENAMEA)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  // `lpstrFile` is both the starting name and the result buffer, so it must exist and have room.
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_error = FNERR_INVALIDFILENAME;
    return FALSE;
  }
  FileDialog fd;
  fd.ofn = ofn;
  fd.save = save;
  fd.filters = ParseFilters(ofn->lpstrFilter);
  if (!fd.filters.empty()) {
    DWORD index = ofn->nFilterIndex;
    // An index of 0 or past the last filter selects the first.
    fd.filter = index >= 1 && index <= fd.filters.size() ? static_cast<int>(index - 1) : 0;
  }
  fd.def_ext = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
  if (!fd.def_ext.empty() && fd.def_ext[0] == '.') fd.def_ext.erase(0, 1);

  // The folder to start in, and the name the field starts with.
  std::string initial(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
  std::string start, here = CurrentFolder();
  // The start folder, in order of precedence: an existing lpstrInitialDir, the folder in a path in
  // lpstrFile, the last folder used, Pictures, then home.
  if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir && IsFolder(Resolve(here, ofn->lpstrInitialDir)))
    start = Resolve(here, ofn->lpstrInitialDir);
  if (initial.find('/') != std::string::npos) {
    std::string path = Resolve(start.empty() ? here : start, initial);
    if (IsFolder(path)) {
      if (start.empty()) start = path;
      initial.clear();
    } else {
      if (start.empty() && IsFolder(Parent(path))) start = Parent(path);
      initial = BaseName(path);
    }
  }
  if (start.empty()) {
    std::lock_guard<std::mutex> hold(LastFolderLock());
    if (!LastFolder().empty() && IsFolder(LastFolder())) start = LastFolder();
  }
  if (start.empty()) start = PicturesFolder();
  if (start.empty()) start = HomeFolder();
  fd.folder = start;
  // The starting name is kept only if ShownName leaves it unchanged.
  fd.initial_name = ShownName(initial) == initial ? initial : "";
  if (HasWildcard(fd.initial_name)) {
    fd.typed_patterns = SplitPatterns(fd.initial_name);
  }

  ui::res::DialogTemplate t = StandardTemplate(fd);
  HWND root = ofn->hwndOwner ? GetAncestor(ofn->hwndOwner, GA_ROOT) : nullptr;
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, root, FileDlgProc, reinterpret_cast<LPARAM>(&fd));
  if (!dlg) {
    if (!t_error) t_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  // Any error set while the dialog initialised. The dialog has then already been ended with -1.
  DWORD init_error = t_error;
  INT_PTR r = ui::controls::RunModal(dlg, root, [&fd](MSG& m) { return PreTranslate(&fd, m); });
  if (init_error) {
    t_error = init_error;
    return FALSE;
  }
  if (r != IDOK || fd.result.empty()) return FALSE;

  const std::string& path = fd.result;
  if (path.size() + 1 > ofn->nMaxFile) {
    t_error = FNERR_BUFFERTOOSMALL;
    // The first two bytes of lpstrFile receive the needed size as a WORD, capped at 0xFFFF, when
    // the buffer holds at least two bytes.
    if (ofn->nMaxFile >= 2) {
      auto need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
      std::memcpy(ofn->lpstrFile, &need, sizeof need);
    }
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  // If there is no slash, npos + 1 wraps to 0, so the name starts at 0.
  size_t name_at = path.find_last_of('/') + 1;
  std::string name = path.substr(name_at);
  ofn->nFileOffset = static_cast<WORD>(std::min<size_t>(name_at, 0xFFFF));
  size_t dot = name.find_last_of('.');
  // Example: "/home/a/b.png" gives `name_at` 8 and `dot` 1, so the extension starts at 10. Without
  // a dot the offset is 0.
  ofn->nFileExtension = dot == std::string::npos ? 0 : static_cast<WORD>(std::min<size_t>(name_at + dot + 1, 0xFFFF));
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    size_t n = std::min<size_t>(name.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, name.data(), n);
    ofn->lpstrFileTitle[n] = 0;
  }
  if (!fd.filters.empty()) ofn->nFilterIndex = static_cast<DWORD>(fd.filter + 1);
  if (fd.read_only) ofn->Flags |= OFN_READONLY;
  else ofn->Flags &= ~static_cast<DWORD>(OFN_READONLY);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // Set whenever the chosen extension differs, ignoring case, from the default one, and cleared
  // otherwise.
  if (!fd.def_ext.empty() && lstrcmpiA(ext.c_str(), fd.def_ext.c_str()) != 0) ofn->Flags |= OFN_EXTENSIONDIFFERENT;
  else ofn->Flags &= ~static_cast<DWORD>(OFN_EXTENSIONDIFFERENT);
  return TRUE;
}

}  // namespace
}  // namespace ui::comdlg

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) { return ui::comdlg::Run(ofn, false); }
BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn) { return ui::comdlg::Run(ofn, true); }
// Reads the calling thread's error from the last dialog it ran.
DWORD WINAPI CommDlgExtendedError() { return ui::comdlg::t_error; }
