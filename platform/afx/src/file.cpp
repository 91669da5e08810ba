// CFile over the kernel32 file functions.
#include <algorithm>

#include "afx/afx.h"

IMPLEMENT_DYNAMIC(CFile, CObject)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

namespace {
// Turns the thread's last Windows error into a thrown CFileException that names the file; it never
// returns.
[[noreturn]] void ThrowLast(LPCSTR name) {
  LONG error = static_cast<LONG>(GetLastError());
  AfxThrowFileException(CFileException::OsErrorToException(error), error, name);
}
}  // namespace

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// A handle given here is not closed by the destructor, because m_bCloseOnDelete stays FALSE.
CFile::CFile(HANDLE file) : m_hFile(file), m_bCloseOnDelete(FALSE) {}

CFile::CFile(LPCSTR file_name, UINT open_flags) : CFile() {
  CFileException error;
  // The constructor throws where Open would return FALSE, carrying the cause and OS error that
  // Open recorded.
  if (!Open(file_name, open_flags, &error))
    AfxThrowFileException(error.m_cause, error.m_lOsError, file_name);
}

CFile::~CFile() {
  // Only handles this object opened through Open are closed on destruction.
  if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
}

BOOL CFile::Open(LPCSTR file_name, UINT flags, CFileException* error) {
  // Any handle already held is closed first, whoever opened it.
  if (m_hFile != hFileNull) Abort();
  DWORD access;
  // The low two bits choose the access; the value 3 matches no mode and fails with
  // ERROR_INVALID_PARAMETER.
  switch (flags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      if (error) {
        error->m_cause = CFileException::genericException;
        error->m_lOsError = ERROR_INVALID_PARAMETER;
        error->m_strFileName = file_name;
      }
      return FALSE;
  }
  DWORD share;
  // Bits 0x70 choose the sharing; any value not named here shares both reading and writing.
  switch (flags & 0x70) {
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    default: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  DWORD disposition = OPEN_EXISTING;
  // Without modeCreate the file must already exist. With it, an existing file is truncated unless
  // modeNoTruncate is also set.
  if (flags & modeCreate) disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE h = ::CreateFileA(file_name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) {
      LONG os = static_cast<LONG>(GetLastError());
      error->m_cause = CFileException::OsErrorToException(os);
      error->m_lOsError = os;
      error->m_strFileName = file_name;
    }
    return FALSE;
  }
  m_hFile = h;
  m_bCloseOnDelete = TRUE;
  m_strFileName = file_name;
  return TRUE;
}

UINT CFile::Read(void* buffer, UINT count) {
  // A zero count returns without a system call; otherwise a result smaller than count means the
  // end of the file was reached.
  if (count == 0) return 0;
  DWORD done = 0;
  if (!::ReadFile(m_hFile, buffer, count, &done, nullptr)) ThrowLast(m_strFileName);
  return done;
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  DWORD done = 0;
  if (!::WriteFile(m_hFile, buffer, count, &done, nullptr)) ThrowLast(m_strFileName);
  // A write that succeeds but stores fewer bytes than asked is reported as diskFull.
  if (done < count) AfxThrowFileException(CFileException::diskFull, 112, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  if (from > end) AfxThrowFileException(CFileException::badSeek, ERROR_INVALID_PARAMETER, m_strFileName);
  // The 64-bit offset is passed in two halves: 0x100000010 becomes high 1 and low 0x10.
  LONG high = static_cast<LONG>(offset >> 32);
  // Clearing the error first tells a real failure apart from a valid position whose low half
  // equals INVALID_SET_FILE_POINTER.
  SetLastError(ERROR_SUCCESS);
  DWORD low = ::SetFilePointer(m_hFile, static_cast<LONG>(offset & 0xFFFFFFFF), &high, from);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) ThrowLast(m_strFileName);
  return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

// Seeking zero bytes from the current position moves nothing and returns where the pointer is.
ULONGLONG CFile::GetPosition() const { return const_cast<CFile*>(this)->Seek(0, current); }

ULONGLONG CFile::GetLength() const {
  DWORD high = 0;
  SetLastError(ERROR_SUCCESS);
  DWORD low = ::GetFileSize(m_hFile, &high);
  // As in Seek, 0xFFFFFFFF is a valid low half unless an error was set.
  if (low == 0xFFFFFFFFu && GetLastError() != ERROR_SUCCESS) ThrowLast(m_strFileName);
  return (static_cast<ULONGLONG>(high) << 32) | low;
}

void CFile::SetLength(ULONGLONG length) {
  ULONGLONG position = GetPosition();
  Seek(static_cast<LONGLONG>(length), begin);
  if (!::SetEndOfFile(m_hFile)) ThrowLast(m_strFileName);
  // The old position is restored only when it lies before the new end; otherwise the pointer stays
  // at the new end.
  if (position < length) Seek(static_cast<LONGLONG>(position), begin);
}

void CFile::Flush() {
  if (m_hFile != hFileNull && !::FlushFileBuffers(m_hFile)) ThrowLast(m_strFileName);
}

void CFile::Close() {
  BOOL ok = TRUE;
  if (m_hFile != hFileNull) ok = ::CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  // The handle is forgotten even when closing fails, so after the exception there is nothing left
  // to close again.
  if (!ok) ThrowLast(m_strFileName);
}

void CFile::Abort() {
  // Abort ignores close errors and never throws, which is why the destructor and Open use it.
  if (m_hFile != hFileNull) ::CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
}

CString CFile::GetFilePath() const { return m_strFileName; }

CString CFile::GetFileName() const {
  // Takes the later of the last slash or backslash: a\b/c.txt gives 3 and so c.txt. With neither,
  // -1 + 1 keeps the whole path.
  int slash = std::max(m_strFileName.ReverseFind('/'), m_strFileName.ReverseFind('\\'));
  return m_strFileName.Mid(slash + 1);
}
