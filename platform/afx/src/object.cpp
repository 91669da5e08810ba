// Run-time classes and exceptions.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "afx/afx.h"

namespace {

// Function-local statics are built on first use, so AFX_CLASSINIT objects in other files can
// register during static initialization whatever the file order.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, const CRuntimeClass*>& Registry() {
  static std::map<std::string, const CRuntimeClass*> classes;
  return classes;
}

}  // namespace

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF,
                                             nullptr, nullptr};
CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CObject::IsKindOf(const CRuntimeClass* cls) const {
  // Starts from the object's own class record and walks up its base chain.
  return GetRuntimeClass()->IsDerivedFrom(cls);
}

CObject* CRuntimeClass::CreateObject() const {
  // A class without a creation function yields null.
  if (m_pfnCreateObject == nullptr) return nullptr;
  try {
    return m_pfnCreateObject();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // The walk starts at this class, so a class counts as derived from itself; it stops at a null
  // base.
  for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

const CRuntimeClass* CRuntimeClass::FromName(LPCSTR name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(RegistryLock());
  // An exact, case-sensitive match on the registered name; an unknown name gives null.
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

CObject* CRuntimeClass::CreateObject(LPCSTR name) {
  const CRuntimeClass* cls = FromName(name);
  return cls ? cls->CreateObject() : nullptr;
}

AFX_CLASSINIT::AFX_CLASSINIT(const CRuntimeClass* cls) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  // A second class registered under the same name replaces the first.
  Registry()[cls->m_lpszClassName] = cls;
}

// ---- exceptions ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)

void CException::Delete() {
  // Exceptions thrown with new by the AfxThrow functions are freed here; one whose m_bAutoDelete
  // is FALSE is left to its owner.
  if (m_bAutoDelete) delete this;
}

BOOL CException::GetErrorMessage(LPSTR text, UINT max, UINT* help_context) {
  // The base class has no message: the buffer is emptied and FALSE returned.
  if (help_context) *help_context = 0;
  if (text && max > 0) text[0] = 0;
  return FALSE;
}

CFileException::CFileException(int cause, LONG os_error, LPCSTR file_name)
    : m_cause(cause), m_lOsError(os_error), m_strFileName(file_name) {}

CFileException::~CFileException() = default;

int PASCAL CFileException::OsErrorToException(LONG os_error) {
  switch (static_cast<DWORD>(os_error)) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case 112: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    // Any code not listed here maps to genericException.
    default: return genericException;
  }
}

BOOL CFileException::GetErrorMessage(LPSTR text, UINT max, UINT* help_context) {
  // Indexed by cause, so the entries must stay in the order of the cause values from none to
  // endOfFile.
  static const char* const kCauses[] = {
      "no error",          "an unspecified error",  "was not found",       "has a bad path",
      "too many open files", "access was denied",   "is not a valid file", "is the current folder",
      "the folder is full", "a seek failed",        "a hardware I/O error", "a sharing violation",
      "a lock violation",   "the disk is full",     "the end of the file was reached"};
  if (help_context) *help_context = 0;
  if (text == nullptr || max == 0) return FALSE;
  // A cause outside that range uses the generic text rather than reading past the table.
  int cause = m_cause >= none && m_cause <= endOfFile ? m_cause : genericException;
  // A file a.txt with fileNotFound gives "a.txt: was not found."; without a file name the word
  // file is used, and snprintf truncates to max.
  std::snprintf(text, max, "%s: %s.", m_strFileName.IsEmpty() ? "file" : m_strFileName.GetString(),
                kCauses[cause]);
  return TRUE;
}

// Exceptions are thrown as pointers; the catch site owns them and releases them with Delete.
void AFXAPI AfxThrowMemoryException() { throw new CMemoryException; }

void AFXAPI AfxThrowFileException(int cause, LONG os_error, LPCSTR file_name) {
  throw new CFileException(cause, os_error, file_name);
}
