// Write beside, flush, rename over.
#include "win32/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "win32/scoped.h"

namespace win32 {
namespace {

// A fresh name beside `path`, hidden, in the same folder (so the rename stays on one file system).
std::vector<char> TemplateBeside(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string name = dir + "." + base + ".XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back(0);
  return buffer;
}

int WriteAll(int fd, std::string_view bytes) {
  for (size_t off = 0; off < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    off += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int ReplaceFile(const std::string& path, std::string_view bytes, const ReplaceOptions& options) {
  if (path.empty()) return EINVAL;
  mode_t mode = options.mode;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  std::vector<char> temp = TemplateBeside(path);
  // mkostemp creates with O_EXCL: a name planted there, link or not, is never opened.
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return errno;
  int err = WriteAll(fd.Get(), bytes);
  if (err == 0 && fchmod(fd.Get(), mode) != 0) err = errno;
  if (err == 0 && options.sync && fsync(fd.Get()) != 0) err = errno;
  if (fd.Close() != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.data(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.data());
  return err;
}

int ReplaceWithLink(const std::string& path, const std::string& target) {
  if (path.empty()) return EINVAL;
  std::vector<char> temp = TemplateBeside(path);
  // A fresh unused name: made as a file (exclusively), then removed and taken by the link.
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return errno;
  fd.Reset();
  unlink(temp.data());
  if (symlink(target.c_str(), temp.data()) != 0) return errno;
  if (rename(temp.data(), path.c_str()) != 0) {
    int err = errno;
    unlink(temp.data());
    return err;
  }
  return 0;
}

int ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace win32
