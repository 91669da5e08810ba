// Top-level windows of other processes of the same user: FindWindowA, PostMessageA,
// ShowWindow, SetForegroundWindow and GetLastActivePopup on them.
//
// Every process publishes its top-level windows as small files in the user's private folder
// (ui/w-<pid>-<id>: the process's start time, class, title, visibility, last active pop-up)
// and listens on a Unix socket there (ui/s-<pid>). A request names the window by its id and
// the process by pid and start time, so a pid used again by a later process is never taken
// for the old one; the listener thread checks the peer's user and posts the message into the
// window's queue (or runs the show or activation on the window's thread).
//
// A message crosses only when the window allowed it (ChangeWindowMessageFilterEx), and never
// one below WM_USER that carries a pointer; WM_NULL always crosses. Entries and sockets left
// by processes that died are removed when a search comes across them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "internal.h"
#include "win32/atomic_file.h"
#include "win32/detail.h"
#include "win32/scoped.h"

namespace ui::detail {
namespace {

constexpr std::uint32_t kMagic = 0x43574E44;  // "CWND"
enum Op : std::uint32_t { kPost = 1, kShow = 2, kForeground = 3 };
// Answers: done, no such window (or another process), refused by the window's filter.
enum Ack : char { kFailed = 0, kDone = 1, kRefused = 2 };

struct Request {
  std::uint32_t magic;
  std::uint32_t op;
  std::uint64_t id;
  std::uint32_t msg;
  std::int32_t cmd;
  std::uint64_t wparam;
  std::int64_t lparam;
  std::uint64_t start;  // the target process's start time
};

struct Entry {
  pid_t pid = 0;
  std::uint64_t start = 0;
  std::uint64_t id = 0;
  bool visible = false;
  std::uint64_t popup = 0;
  std::string class_name;
  std::string title;
};

constexpr ULONG_PTR kProxyBase = 0x7F000000;

struct Target {
  pid_t pid;
  std::uint64_t start;
  std::uint64_t id;
};

struct RemoteState {
  std::mutex lock;
  std::map<HWND, Target> proxies;
  ULONG_PTR next = kProxyBase;
  bool listening = false;
  std::string dir;
};
RemoteState& R() {
  static auto* r = new RemoteState;
  return *r;
}

std::string Dir() {
  std::string root = win32::detail::PrivateRoot();
  if (root.empty()) return {};
  std::string dir = root + "ui";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  return dir + "/";
}

// When a process started (clock ticks after boot, /proc/<pid>/stat field 22); 0 when it is
// gone. With the pid it names one process, also after the pid was given to another.
std::uint64_t StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  size_t paren = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

// Our own, looked up again in a child made by fork.
std::uint64_t OwnStartTime() {
  static std::atomic<pid_t> pid{0};
  static std::atomic<std::uint64_t> start{0};
  if (pid.load() != getpid()) {
    start = StartTime(getpid());
    pid = getpid();
  }
  return start.load();
}

std::string EntryPath(const std::string& dir, pid_t pid, std::uint64_t id) {
  return dir + "w-" + std::to_string(pid) + "-" + std::to_string(id);
}
std::string SocketPath(const std::string& dir, pid_t pid) { return dir + "s-" + std::to_string(pid); }

bool ReadEntry(const std::string& path, Entry* e) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line)) return false;
  e->pid = static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
  if (!std::getline(in, line)) return false;
  e->start = std::strtoull(line.c_str(), nullptr, 10);
  if (!std::getline(in, line)) return false;
  e->id = std::strtoull(line.c_str(), nullptr, 10);
  if (!std::getline(in, line)) return false;
  e->visible = line == "1";
  if (!std::getline(in, line)) return false;
  e->popup = std::strtoull(line.c_str(), nullptr, 10);
  if (!std::getline(in, e->class_name)) return false;
  std::getline(in, e->title);
  return e->pid > 0;
}

void WriteEntry(const Entry& e) {
  std::string dir = Dir();
  if (dir.empty()) return;
  std::string path = EntryPath(dir, e.pid, e.id);
  // Titles and class names are one line each: line breaks are replaced.
  auto flat = [](std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r') c = ' ';
    return s;
  };
  std::ostringstream out;
  out << e.pid << '\n' << e.start << '\n' << e.id << '\n' << (e.visible ? 1 : 0) << '\n' << e.popup << '\n'
      << flat(e.class_name) << '\n' << flat(e.title) << '\n';
  // Lives as long as the window in the private folder: no need to reach the disk.
  win32::ReplaceOptions options;
  options.mode = 0600;
  options.sync = false;
  win32::ReplaceFile(path, out.str(), options);
}

bool PidAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The process the entry was written by still runs (not only some process with its pid).
bool Alive(const Entry& e) { return e.start != 0 && StartTime(e.pid) == e.start; }

// Messages that can cross at all: their parameters are plain values.
bool PointerFree(UINT msg) {
  return msg >= WM_USER || msg == WM_NULL || msg == WM_CLOSE || msg == WM_COMMAND ||
         msg == WM_SYSCOMMAND;
}

// Whether a message from another process may reach the window; core lock held.
bool WindowTakes(const Window* w, UINT msg) {
  if (msg == WM_NULL) return true;
  return PointerFree(msg) && w->allowed_across.count(msg) != 0;
}

void Serve(win32::UniqueFd connection) {
  const int client = connection.Get();
  struct ucred cred {};
  socklen_t len = sizeof cred;
  char ack = kFailed;
  Request req{};
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
    pollfd p{client, POLLIN, 0};
    size_t got = 0;
    while (got < sizeof req && poll(&p, 1, 2000) > 0) {
      ssize_t n = read(client, reinterpret_cast<char*>(&req) + got, sizeof req - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == sizeof req && req.magic == kMagic && req.start == OwnStartTime()) {
      HWND hwnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(req.id));
      bool top_level = false, takes = false;
      {
        auto lock = LockCore();
        Window* w = Find(hwnd);
        top_level = w && !w->parent && !w->destroying;
        takes = top_level && WindowTakes(w, req.msg);
      }
      if (top_level) {
        switch (req.op) {
          case kPost:
            if (!takes)
              ack = kRefused;
            else if (PostMessageA(hwnd, req.msg, static_cast<WPARAM>(req.wparam), static_cast<LPARAM>(req.lparam)))
              ack = kDone;
            break;
          case kShow:
            if (req.cmd >= SW_HIDE && req.cmd <= SW_SHOWDEFAULT)
              ack = RunOnWindowThread(hwnd, [hwnd, cmd = req.cmd] { ShowWindow(hwnd, cmd); }) ? kDone : kFailed;
            break;
          case kForeground:
            ack = RunOnWindowThread(hwnd, [hwnd] { SetForegroundWindow(hwnd); }) ? kDone : kFailed;
            break;
          default: break;
        }
      }
    }
  }
  ssize_t ignored = write(client, &ack, 1);
  (void)ignored;
}

void CleanUpAtExit() {
  std::string dir = Dir();
  if (dir.empty()) return;
  pid_t me = getpid();
  std::string prefix = "w-" + std::to_string(me) + "-";
  if (win32::UniqueDir d(opendir(dir.c_str())); d) {
    while (dirent* e = readdir(d.Get()))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) unlink((dir + e->d_name).c_str());
  }
  unlink(SocketPath(dir, me).c_str());
}

// Removes what processes that died left behind: their window entries and their sockets.
// Entries of a process whose pid now belongs to another one go too; that one's socket stays.
void SweepDead(const std::string& dir) {
  win32::UniqueDir d(opendir(dir.c_str()));
  if (!d) return;
  pid_t me = getpid();
  while (dirent* de = readdir(d.Get())) {
    std::string name = de->d_name;
    if (name.rfind("s-", 0) == 0) {
      pid_t pid = static_cast<pid_t>(std::strtol(name.c_str() + 2, nullptr, 10));
      if (pid > 0 && pid != me && !PidAlive(pid)) unlink((dir + name).c_str());
    } else if (name.rfind("w-", 0) == 0) {
      Entry e;
      if (ReadEntry(dir + name, &e) && e.pid != me && !Alive(e)) unlink((dir + name).c_str());
    }
  }
}

void StartListener() {
  std::string dir = Dir();
  if (dir.empty()) return;
  SweepDead(dir);
  std::string path = SocketPath(dir, getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  win32::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return;
  unlink(path.c_str());  // a socket left by an earlier process with our pid
  if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener.Get(), 8) != 0)
    return;
  chmod(path.c_str(), 0600);
  std::atexit(CleanUpAtExit);
  // The listening socket lives as long as the process, with the thread serving it.
  std::thread([fd = listener.Release()] {
    pthread_setname_np(pthread_self(), "remote windows");
    for (;;) {
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Serve(win32::UniqueFd(client));
    }
  }).detach();
}

char SendRequest(pid_t pid, const Request& req) {
  std::string dir = Dir();
  if (dir.empty()) return false;
  std::string path = SocketPath(dir, pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  win32::UniqueFd socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd) return kFailed;
  const int fd = socket_fd.Get();
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char ack = kFailed;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            write(fd, &req, sizeof req) == static_cast<ssize_t>(sizeof req) && read(fd, &ack, 1) == 1;
  return ok ? ack : static_cast<char>(kFailed);
}

HWND ProxyFor(const Entry& e) {
  auto& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto& [h, target] : r.proxies)
    if (target.pid == e.pid && target.start == e.start && target.id == e.id) return h;
  HWND h = reinterpret_cast<HWND>(r.next += 4);
  r.proxies[h] = Target{e.pid, e.start, e.id};
  return h;
}

bool TargetOf(HWND hwnd, Target* t) {
  auto& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.proxies.find(hwnd);
  if (it == r.proxies.end()) return false;
  *t = it->second;
  return true;
}

// The entry of the process and window a proxy stands for, while that process runs.
bool EntryOf(HWND hwnd, Entry* e) {
  Target t;
  std::string dir = Dir();
  return TargetOf(hwnd, &t) && !dir.empty() && ReadEntry(EntryPath(dir, t.pid, t.id), e) &&
         e->start == t.start && Alive(*e);
}

Entry LocalEntry(HWND hwnd) {
  Entry e;
  e.pid = getpid();
  e.start = OwnStartTime();
  e.id = reinterpret_cast<ULONG_PTR>(hwnd);
  auto lock = LockCore();
  if (Window* w = Find(hwnd)) {
    e.visible = (w->style & WS_VISIBLE) != 0;
    e.popup = reinterpret_cast<ULONG_PTR>(w->last_active_popup);
    e.class_name = w->cls->name;
    e.title = w->text;
  }
  return e;
}

}  // namespace

void PublishWindow(HWND hwnd) {
  static std::once_flag once;
  std::call_once(once, StartListener);
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w || w->parent) return;
    w->remote_id = reinterpret_cast<ULONG_PTR>(hwnd);
  }
  WriteEntry(LocalEntry(hwnd));
}

void UpdatePublished(HWND hwnd) {
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w || !w->remote_id) return;
  }
  WriteEntry(LocalEntry(hwnd));
}

void UnpublishWindow(ULONG_PTR id) {
  std::string dir = Dir();
  if (!dir.empty()) unlink(EntryPath(dir, getpid(), id).c_str());
}

bool IsRemote(HWND hwnd) {
  auto v = reinterpret_cast<ULONG_PTR>(hwnd);
  if (v <= kProxyBase) return false;
  auto& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.proxies.count(hwnd) != 0;
}

BOOL IsRemoteWindow(HWND hwnd) {
  Entry e;
  return EntryOf(hwnd, &e) ? TRUE : FALSE;
}

HWND FindRemote(LPCSTR class_name, LPCSTR title) {
  std::string dir = Dir();
  if (dir.empty()) return nullptr;
  SweepDead(dir);
  win32::UniqueDir d(opendir(dir.c_str()));
  if (!d) return nullptr;
  pid_t me = getpid();
  HWND found = nullptr;
  while (dirent* de = readdir(d.Get())) {
    if (std::strncmp(de->d_name, "w-", 2) != 0) continue;
    Entry e;
    std::string path = dir + de->d_name;
    if (!ReadEntry(path, &e) || e.pid == me || !Alive(e)) continue;
    if (class_name && (IS_INTRESOURCE(class_name) || lstrcmpiA(e.class_name.c_str(), class_name) != 0))
      continue;
    if (title && e.title != title) continue;
    found = ProxyFor(e);
    break;
  }
  return found;
}

BOOL PostRemote(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Target t;
  if (!TargetOf(hwnd, &t)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (!PointerFree(msg)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  Request req{kMagic, kPost, t.id, msg, 0, static_cast<std::uint64_t>(wparam), static_cast<std::int64_t>(lparam), t.start};
  switch (SendRequest(t.pid, req)) {
    case kDone: return TRUE;
    case kRefused: return Fail(ERROR_ACCESS_DENIED, FALSE);
    default: return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  }
}

BOOL ShowRemote(HWND hwnd, int cmd) {
  Target t;
  Entry e;
  if (!TargetOf(hwnd, &t) || !EntryOf(hwnd, &e)) return FALSE;
  Request req{kMagic, kShow, t.id, 0, cmd, 0, 0, t.start};
  SendRequest(t.pid, req);
  return e.visible ? TRUE : FALSE;  // the previous visibility, as ShowWindow answers
}

BOOL ForegroundRemote(HWND hwnd) {
  Target t;
  if (!TargetOf(hwnd, &t)) return FALSE;
  Request req{kMagic, kForeground, t.id, 0, 0, 0, 0, t.start};
  return SendRequest(t.pid, req) == kDone ? TRUE : FALSE;
}

HWND LastActivePopupRemote(HWND hwnd) {
  Entry e;
  if (!EntryOf(hwnd, &e)) return nullptr;
  if (e.popup == 0 || e.popup == e.id) return hwnd;
  Entry popup;
  std::string dir = Dir();
  if (!ReadEntry(EntryPath(dir, e.pid, e.popup), &popup) || popup.start != e.start || !popup.visible) return hwnd;
  return ProxyFor(popup);
}

}  // namespace ui::detail

using namespace ui::detail;

BOOL WINAPI ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, PCHANGEFILTERSTRUCT change) {
  if (change != nullptr && change->cbSize != sizeof(CHANGEFILTERSTRUCT)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (action > MSGFLT_DISALLOW) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (IsRemote(hwnd)) return Fail(ERROR_ACCESS_DENIED, FALSE);  // only the owning process decides
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  DWORD status = MSGFLTINFO_NONE;
  if (action == MSGFLT_RESET) {
    w->allowed_across.clear();
  } else if (action == MSGFLT_ALLOW) {
    if (!w->allowed_across.insert(message).second) status = MSGFLTINFO_ALREADYALLOWED_FORWND;
  } else if (w->allowed_across.erase(message) == 0) {
    status = MSGFLTINFO_ALREADYDISALLOWED_FORWND;
  }
  if (change != nullptr) change->ExtStatus = status;
  return TRUE;
}
