// Top-level windows of other processes of the same user: FindWindowA, PostMessageA,
// ShowWindow, SetForegroundWindow and GetLastActivePopup on them.
//
// Every process publishes its top-level windows as small files in the user's private folder
// (ui/w-<pid>-<id>: class, title, visibility, last active pop-up) and listens on a Unix
// socket there (ui/s-<pid>). A request names the window by its id; the listener thread checks
// the peer's user, and posts the message into the window's queue (or runs the show or
// activation on the window's thread). Only messages without pointers cross.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "internal.h"
#include "win32/private_root.h"

namespace ui::detail {
namespace {

constexpr std::uint32_t kMagic = 0x43574E44;  // "CWND"
enum Op : std::uint32_t { kPost = 1, kShow = 2, kForeground = 3 };

struct Request {
  std::uint32_t magic;
  std::uint32_t op;
  std::uint64_t id;
  std::uint32_t msg;
  std::int32_t cmd;
  std::uint64_t wparam;
  std::int64_t lparam;
};

struct Entry {
  pid_t pid = 0;
  std::uint64_t id = 0;
  bool visible = false;
  std::uint64_t popup = 0;
  std::string class_name;
  std::string title;
};

constexpr ULONG_PTR kProxyBase = 0x7F000000;

struct RemoteState {
  std::mutex lock;
  std::map<HWND, std::pair<pid_t, std::uint64_t>> proxies;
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
  std::string tmp = dir + ".tmp-" + std::to_string(e.pid) + "-" + std::to_string(e.id);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // Titles and class names are one line each: line breaks are replaced.
  auto flat = [](std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r') c = ' ';
    return s;
  };
  std::ostringstream out;
  out << e.pid << '\n' << e.id << '\n' << (e.visible ? 1 : 0) << '\n' << e.popup << '\n'
      << flat(e.class_name) << '\n' << flat(e.title) << '\n';
  std::string text = out.str();
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

bool PidAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool AllowedAcross(UINT msg) {
  return msg >= WM_USER || msg == WM_NULL || msg == WM_CLOSE || msg == WM_COMMAND ||
         msg == WM_SYSCOMMAND;
}

void Serve(int client) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  char ack = 0;
  Request req{};
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
    pollfd p{client, POLLIN, 0};
    size_t got = 0;
    while (got < sizeof req && poll(&p, 1, 2000) > 0) {
      ssize_t n = read(client, reinterpret_cast<char*>(&req) + got, sizeof req - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == sizeof req && req.magic == kMagic) {
      HWND hwnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(req.id));
      bool top_level = false;
      {
        auto lock = LockCore();
        Window* w = Find(hwnd);
        top_level = w && !w->parent && !w->destroying;
      }
      if (top_level) {
        switch (req.op) {
          case kPost:
            if (AllowedAcross(req.msg))
              ack = PostMessageA(hwnd, req.msg, static_cast<WPARAM>(req.wparam),
                                 static_cast<LPARAM>(req.lparam))
                        ? 1
                        : 0;
            break;
          case kShow:
            if (req.cmd >= SW_HIDE && req.cmd <= SW_SHOWDEFAULT)
              ack = RunOnWindowThread(hwnd, [hwnd, cmd = req.cmd] { ShowWindow(hwnd, cmd); }) ? 1 : 0;
            break;
          case kForeground:
            ack = RunOnWindowThread(hwnd, [hwnd] { SetForegroundWindow(hwnd); }) ? 1 : 0;
            break;
          default: break;
        }
      }
    }
  }
  ssize_t ignored = write(client, &ack, 1);
  (void)ignored;
  close(client);
}

void CleanUpAtExit() {
  std::string dir = Dir();
  if (dir.empty()) return;
  pid_t me = getpid();
  std::string prefix = "w-" + std::to_string(me) + "-";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) unlink((dir + e->d_name).c_str());
    closedir(d);
  }
  unlink(SocketPath(dir, me).c_str());
}

void StartListener() {
  std::string dir = Dir();
  if (dir.empty()) return;
  std::string path = SocketPath(dir, getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  unlink(path.c_str());  // a socket left by an earlier process with our pid
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return;
  }
  chmod(path.c_str(), 0600);
  std::atexit(CleanUpAtExit);
  std::thread([fd] {
    for (;;) {
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Serve(client);
    }
  }).detach();
}

bool SendRequest(pid_t pid, const Request& req) {
  std::string dir = Dir();
  if (dir.empty()) return false;
  std::string path = SocketPath(dir, pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char ack = 0;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            write(fd, &req, sizeof req) == static_cast<ssize_t>(sizeof req) && read(fd, &ack, 1) == 1;
  close(fd);
  return ok && ack == 1;
}

HWND ProxyFor(pid_t pid, std::uint64_t id) {
  auto& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto& [h, target] : r.proxies)
    if (target.first == pid && target.second == id) return h;
  HWND h = reinterpret_cast<HWND>(r.next += 4);
  r.proxies[h] = {pid, id};
  return h;
}

bool Target(HWND hwnd, pid_t* pid, std::uint64_t* id) {
  auto& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.proxies.find(hwnd);
  if (it == r.proxies.end()) return false;
  *pid = it->second.first;
  *id = it->second.second;
  return true;
}

bool EntryOf(HWND hwnd, Entry* e) {
  pid_t pid;
  std::uint64_t id;
  std::string dir = Dir();
  return Target(hwnd, &pid, &id) && !dir.empty() && ReadEntry(EntryPath(dir, pid, id), e);
}

Entry LocalEntry(HWND hwnd) {
  Entry e;
  e.pid = getpid();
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
  return EntryOf(hwnd, &e) && PidAlive(e.pid) ? TRUE : FALSE;
}

HWND FindRemote(LPCSTR class_name, LPCSTR title) {
  std::string dir = Dir();
  if (dir.empty()) return nullptr;
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  pid_t me = getpid();
  HWND found = nullptr;
  while (dirent* de = readdir(d)) {
    if (std::strncmp(de->d_name, "w-", 2) != 0) continue;
    Entry e;
    std::string path = dir + de->d_name;
    if (!ReadEntry(path, &e) || e.pid == me) continue;
    if (!PidAlive(e.pid)) {  // left behind by a process that ended without cleaning up
      unlink(path.c_str());
      continue;
    }
    if (class_name && (IS_INTRESOURCE(class_name) || lstrcmpiA(e.class_name.c_str(), class_name) != 0))
      continue;
    if (title && e.title != title) continue;
    found = ProxyFor(e.pid, e.id);
    break;
  }
  closedir(d);
  return found;
}

BOOL PostRemote(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  pid_t pid;
  std::uint64_t id;
  if (!Target(hwnd, &pid, &id)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (!AllowedAcross(msg)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  Request req{kMagic, kPost, id, msg, 0, static_cast<std::uint64_t>(wparam), static_cast<std::int64_t>(lparam)};
  return SendRequest(pid, req) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}

BOOL ShowRemote(HWND hwnd, int cmd) {
  pid_t pid;
  std::uint64_t id;
  Entry e;
  if (!Target(hwnd, &pid, &id) || !EntryOf(hwnd, &e)) return FALSE;
  Request req{kMagic, kShow, id, 0, cmd, 0, 0};
  SendRequest(pid, req);
  return e.visible ? TRUE : FALSE;  // the previous visibility, as ShowWindow answers
}

BOOL ForegroundRemote(HWND hwnd) {
  pid_t pid;
  std::uint64_t id;
  if (!Target(hwnd, &pid, &id)) return FALSE;
  Request req{kMagic, kForeground, id, 0, 0, 0, 0};
  return SendRequest(pid, req) ? TRUE : FALSE;
}

HWND LastActivePopupRemote(HWND hwnd) {
  Entry e;
  if (!EntryOf(hwnd, &e)) return nullptr;
  if (e.popup == 0 || e.popup == e.id) return hwnd;
  Entry popup;
  std::string dir = Dir();
  if (!ReadEntry(EntryPath(dir, e.pid, e.popup), &popup) || !popup.visible) return hwnd;
  return ProxyFor(e.pid, e.popup);
}

}  // namespace ui::detail
