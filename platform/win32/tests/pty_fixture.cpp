#include "pty_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

PtyPort::PtyPort(unsigned number) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  slave_ = ptsname(master_);
  char tmpl[] = "/tmp/corvane-dosdev-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("no temp folder");
  folder_ = tmpl;
  std::string link = folder_ + "/com" + std::to_string(number);
  if (symlink(slave_.c_str(), link.c_str()) != 0) throw std::runtime_error("no link");
  setenv("CORVANE_DOSDEVICES", folder_.c_str(), 1);
}

PtyPort::~PtyPort() {
  close(master_);
  std::filesystem::remove_all(folder_);
}

std::string PtyPort::ReadFromPort(size_t n, int ms) {
  std::string got;
  while (got.size() < n) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char buf[256];
    ssize_t r = read(master_, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

void PtyPort::WriteToPort(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("pty write failed");
}
