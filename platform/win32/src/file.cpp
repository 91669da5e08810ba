// Disk files, and the file functions that dispatch to any file object (disk or COM port).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "win32/comm_device.h"
#include "win32/scoped.h"

namespace win32 {
namespace detail {

// Turns a Win32 error into the value kept in OVERLAPPED::Internal: success becomes 0, an aborted
// operation becomes STATUS_CANCELLED, and any other error gets the top bits 0xE0000000, so error 5
// becomes 0xE0000005.
ULONG_PTR StatusFromError(DWORD error) {
  if (error == ERROR_SUCCESS) return 0;
  if (error == ERROR_OPERATION_ABORTED) return STATUS_CANCELLED;
  return 0xE0000000u | error;
}

// Reverses StatusFromError by masking off the top four bits, so 0xE0000005 gives back 5; the round
// trip holds only for errors below 0x10000000.
DWORD ErrorFromStatus(ULONG_PTR status) {
  if (status == 0) return ERROR_SUCCESS;
  if (status == STATUS_CANCELLED) return ERROR_OPERATION_ABORTED;
  return static_cast<DWORD>(status & 0x0FFFFFFFu);
}

}  // namespace detail

namespace {

// A regular file or other non-terminal node. Transfers complete before the call returns,
// also on an overlapped handle (whose event is then set at once).
class DiskFile : public detail::FileLike {
 public:
  // Members are initialized in declaration order, file_ first, so file_.Get() already holds the
  // descriptor when fd_ copies it.
  explicit DiskFile(UniqueFd fd) : file_(std::move(fd)), fd_(file_.Get()) {}

  // With an OVERLAPPED, pread works at the offset it carries and leaves the file position as it
  // is; without one, read continues from the current position; off is the count already
  // transferred.
  BOOL Read(void* buffer, DWORD length, DWORD* done, OVERLAPPED* ov) override {
    return Finish(ov, done, [&](size_t off) {
      return ov ? pread(fd_, static_cast<char*>(buffer) + off, length - off, Offset(ov) + off)
                : read(fd_, static_cast<char*>(buffer) + off, length - off);
    }, length, false);
  }
  // Writes repeat until the whole length is written, each call going on at buffer plus off and,
  // when overlapped, at the offset plus off.
  BOOL Write(const void* buffer, DWORD length, DWORD* done, OVERLAPPED* ov) override {
    return Finish(ov, done, [&](size_t off) {
      return ov ? pwrite(fd_, static_cast<const char*>(buffer) + off, length - off, Offset(ov) + off)
                : write(fd_, static_cast<const char*>(buffer) + off, length - off);
    }, length, true);
  }
  // A failed fstat gives FILE_TYPE_UNKNOWN; character devices, then FIFOs and sockets, are told
  // apart, and anything else counts as a disk file.
  DWORD Type() const override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return FILE_TYPE_UNKNOWN;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
  }
  BOOL Flush() override { return fsync(fd_) == 0 ? TRUE : detail::Fail(detail::ErrorFromErrno(errno), FALSE); }
  int fd() const { return fd_; }

 private:
  // Joins the two 32-bit halves into one 64-bit position: OffsetHigh 1 with Offset 0x10 gives
  // 0x100000010.
  static off_t Offset(const OVERLAPPED* ov) {
    return static_cast<off_t>((static_cast<std::uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
  }

  // Runs op until length bytes are moved, a call fails, or a call moves nothing. Reads stop after
  // the first call that returns data. The result then goes to *done, to the OVERLAPPED and its
  // event, and to this object's own signalled state, in that order.
  template <class Op>
  BOOL Finish(OVERLAPPED* ov, DWORD* done, Op op, DWORD length, bool writing) {
    size_t total = 0;
    DWORD error = ERROR_SUCCESS;
    while (total < length) {
      ssize_t n = op(total);
      if (n < 0) {
        // An interrupted call is retried with the same total, so no bytes are counted twice.
        if (errno == EINTR) continue;
        error = detail::ErrorFromErrno(errno);
        break;
      }
      if (n == 0) break;  // end of file (reads); a write of 0 does not happen for regular files
      total += static_cast<size_t>(n);
      if (!writing) break;  // a read returns what one call gave, like Windows at EOF
    }
    // On error *done still receives the bytes moved before the failing call.
    if (done) *done = static_cast<DWORD>(total);
    if (ov) {
      // InternalHigh is stored before the release store of Internal, so a thread whose acquire
      // load sees the final status also sees the byte count.
      ov->InternalHigh = total;
      __atomic_store_n(&ov->Internal, detail::StatusFromError(error), __ATOMIC_RELEASE);
      if (ov->hEvent) SetEvent(ov->hEvent);
    }
    {
      // The file object becomes signalled under DispatcherLock, and only waits that watch this
      // file are woken; this lets GetOverlappedResult wait on the file when the OVERLAPPED has no
      // event.
      std::lock_guard<std::mutex> hold(DispatcherLock());
      signaled_ = true;
      NotifyWaitersLocked(*this);
    }
    if (error != ERROR_SUCCESS) return detail::Fail(error, FALSE);
    return TRUE;
  }

  const UniqueFd file_;
  const int fd_;  // file_'s, for short
};

// Every caller treats an empty result as an invalid handle.
std::shared_ptr<detail::FileLike> LookupFile(HANDLE h) { return LookupAs<detail::FileLike>(h); }

}  // namespace
}  // namespace win32

using namespace win32;

// The share mode and template handle are accepted and ignored. COM port names go to the port code,
// and any other name is opened as a native path.
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD /*share*/, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD flags, HANDLE) {
  if (name == nullptr || *name == 0) return detail::Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  // A nonzero result is the port number; zero means the name is not a COM port.
  if (unsigned port = ParseCommPortName(name)) {
    DWORD error = ERROR_SUCCESS;
    auto file = detail::OpenCommPort(port, flags, &error);
    if (!file) return detail::Fail(error, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_SUCCESS);
    return HandleTable::Insert(file);
  }
  // Write and read access gives O_RDWR and write alone gives O_WRONLY; anything else, including no
  // access bits, opens read-only.
  int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Each creation disposition maps to open flags; an unknown value fails before any file is
  // touched.
  switch (disposition) {
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    default: return detail::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  std::string path = detail::NativePath(name);
  struct stat before;
  // Whether the file existed is recorded before open, because open with O_CREAT cannot tell
  // afterwards; it only selects the last error set below.
  bool existed = stat(path.c_str(), &before) == 0;
  // O_CLOEXEC keeps the descriptor out of child programs; the 0666 mode applies only when the file
  // is created and is reduced by the umask.
  UniqueFd fd(open(path.c_str(), mode | O_CLOEXEC, 0666));
  if (!fd) return detail::Fail(detail::ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
  struct stat st;
  // open can succeed on a directory for reading, so directories are turned away here with
  // ERROR_ACCESS_DENIED.
  if (fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return detail::Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  // The name is removed at once; the open descriptor keeps the data reachable until the handle is
  // closed.
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) unlink(path.c_str());
  // Windows reports ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file.
  SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                   ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return HandleTable::Insert(std::make_shared<DiskFile>(std::move(fd)));
}

// *done is zeroed first so that any failure inside Read leaves 0 there.
BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED ov) {
  auto f = LookupFile(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (done) *done = 0;
  return f->Read(buffer, length, done, ov);
}

BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED ov) {
  auto f = LookupFile(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (done) *done = 0;
  return f->Write(buffer, length, done, ov);
}

// Internal is read with an acquire load and checked again after each wait, because a wait can end
// while the status is still pending. With no event the wait is on the file object itself.
BOOL WINAPI GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
  auto f = LookupFile(h);
  if (!f || ov == nullptr) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  while (__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING) {
    if (!wait) return detail::Fail(ERROR_IO_INCOMPLETE, FALSE);
    if (ov->hEvent) {
      // When the wait fails, the wait itself has already set the last error.
      if (WaitForSingleObject(ov->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
    } else {
      WaitForObjects({f}, false, INFINITE);
    }
  }
  if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
  DWORD error = detail::ErrorFromStatus(ov->Internal);
  if (error != ERROR_SUCCESS) return detail::Fail(error, FALSE);
  return TRUE;
}

// For a disk file the base Cancel returns TRUE, since its transfers are finished before Read or
// Write returns.
BOOL WINAPI CancelIo(HANDLE h) {
  auto f = LookupFile(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  return f->Cancel();
}

// Disk files flush with fsync; a FileLike that does not override Flush fails with
// ERROR_INVALID_FUNCTION.
BOOL WINAPI FlushFileBuffers(HANDLE h) {
  auto f = LookupFile(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  return f->Flush();
}

DWORD WINAPI GetFileType(HANDLE h) {
  auto f = LookupFile(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, DWORD{FILE_TYPE_UNKNOWN});
  // FILE_TYPE_UNKNOWN is also a valid answer, so success is recorded in the last error for callers
  // to tell the two cases apart.
  SetLastError(ERROR_SUCCESS);
  return f->Type();
}

namespace {
// The seek and size functions below need a descriptor, so they accept only disk files; any other
// handle fails as invalid.
std::shared_ptr<DiskFile> LookupDisk(HANDLE h) { return LookupAs<DiskFile>(h); }
}  // namespace

DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method) {
  auto f = LookupDisk(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, DWORD{INVALID_SET_FILE_POINTER});
  // With a high part, *high supplies the upper 32 bits and distance the lower 32 bits, read
  // unsigned, so *high 1 with distance -1 gives 0x1FFFFFFFF; without it, distance is
  // sign-extended.
  std::int64_t move = high ? ((static_cast<std::int64_t>(*high) << 32) |
                              static_cast<std::uint32_t>(distance))
                           : distance;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // whence was picked before this check, but the check runs before whence is used.
  if (method > FILE_END) return detail::Fail(ERROR_INVALID_PARAMETER, DWORD{INVALID_SET_FILE_POINTER});
  off_t pos = lseek(f->fd(), static_cast<off_t>(move), whence);
  if (pos < 0) {
    // With whence already valid, EINVAL means the new position would be negative.
    DWORD e = errno == EINVAL ? ERROR_NEGATIVE_SEEK : detail::ErrorFromErrno(errno);
    return detail::Fail(e, DWORD{INVALID_SET_FILE_POINTER});
  }
  if (high) *high = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
  // A valid position's low part can equal INVALID_SET_FILE_POINTER, so success is recorded in the
  // last error to tell them apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

DWORD WINAPI GetFileSize(HANDLE h, LPDWORD high) {
  auto f = LookupDisk(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, DWORD{0xFFFFFFFFu});
  struct stat st;
  if (fstat(f->fd(), &st) != 0) return detail::Fail(detail::ErrorFromErrno(errno), DWORD{0xFFFFFFFFu});
  // The size is split like a file position: the upper 32 bits go to *high, the lower 32 bits are
  // returned, and success is set in the last error for the same reason.
  if (high) *high = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(st.st_size);
}

BOOL WINAPI SetEndOfFile(HANDLE h) {
  auto f = LookupDisk(h);
  if (!f) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  // The file is cut or extended to the current position; ftruncate fills an extension with zeros.
  off_t pos = lseek(f->fd(), 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd(), pos) != 0) return detail::Fail(detail::ErrorFromErrno(errno), FALSE);
  return TRUE;
}

// Windows refuses to delete a read-only file; here read-only is a file without owner write
// permission, checked explicitly because root could unlink it anyway.
BOOL WINAPI DeleteFileA(LPCSTR name) {
  std::string path = detail::NativePath(name);
  struct stat st;
  // lstat examines a symbolic link itself, so the link is removed and never its target.
  if (lstat(path.c_str(), &st) != 0) return detail::Fail(detail::ErrorFromErrno(errno), FALSE);
  if (S_ISDIR(st.st_mode)) return detail::Fail(ERROR_ACCESS_DENIED, FALSE);
  // A link's own permission bits carry no meaning here, so only other kinds of file are tested for
  // the read-only rule.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return detail::Fail(ERROR_ACCESS_DENIED, FALSE);
  if (unlink(path.c_str()) != 0) return detail::Fail(detail::ErrorFromErrno(errno), FALSE);
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  std::string path = detail::NativePath(name);
  struct stat st;
  // stat follows links, so a link reports the attributes of its target.
  if (stat(path.c_str(), &st) != 0) return detail::Fail(detail::ErrorFromErrno(errno), DWORD{INVALID_FILE_ATTRIBUTES});
  DWORD attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & S_IWUSR) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
  // When neither the directory bit nor the read-only bit applies, FILE_ATTRIBUTE_NORMAL is
  // returned on its own.
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attributes) {
  std::string path = detail::NativePath(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return detail::Fail(detail::ErrorFromErrno(errno), FALSE);
  // A symbolic link keeps no attributes of its own; never change what it points at.
  if (S_ISLNK(st.st_mode)) return TRUE;
  // The mode keeps the permission and special bits. Setting read-only clears every write bit,
  // while clearing it restores only owner write, so group and other write stay off.
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (chmod(path.c_str(), mode) != 0) return detail::Fail(detail::ErrorFromErrno(errno), FALSE);
  return TRUE;
}
