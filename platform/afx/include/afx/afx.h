// The MFC-like base: objects with run-time classes, exceptions, strings and files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "win32/kernel32.h"

#define PASCAL
#define AFXAPI
#define AFX_CDECL
#define AFX_INLINE inline

#ifndef ASSERT
// Unless ASSERT is defined beforehand, its argument is never evaluated, so side effects inside it
// do not run.
#define ASSERT(f) ((void)0)
#endif
#ifndef VERIFY
// Unlike ASSERT, the expression is still evaluated once and only its result is discarded.
#define VERIFY(f) ((void)(f))
#endif
#ifndef TRACE
// The arguments are dropped unevaluated.
#define TRACE(...) ((void)0)
#endif
#define ASSERT_VALID(p) ((void)0)

class CObject;

// One node of the class tree: name, size, factory and base. Every class with
// DECLARE_DYNAMIC has one, reached by RUNTIME_CLASS(name).
struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  // Filled from sizeof(class_name) by IMPLEMENT_RUNTIMECLASS_.
  int m_nObjectSize;
  // Every IMPLEMENT macro here stores 0xFFFF.
  UINT m_wSchema;
  // Null for classes set up with IMPLEMENT_DYNAMIC; IMPLEMENT_DYNCREATE points it at the class's
  // own CreateObject.
  CObject* (*m_pfnCreateObject)();
  // The node of the class named as base_class in the IMPLEMENT macro, taken with RUNTIME_CLASS.
  const CRuntimeClass* m_pBaseClass;

  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
  // A registered dynamically creatable class by name, or null.
  static const CRuntimeClass* FromName(LPCSTR name);
  static CObject* CreateObject(LPCSTR name);
};

// Adds a class that can be created by name to the by-name lookup; used by IMPLEMENT_DYNCREATE.
struct AFX_CLASSINIT {
  explicit AFX_CLASSINIT(const CRuntimeClass* cls);
};

// RUNTIME_CLASS(CFile) yields &CFile::classCFile; the const_cast matches GetRuntimeClass, which
// returns a non-const pointer.
#define RUNTIME_CLASS(class_name) (const_cast<CRuntimeClass*>(&class_name::class##class_name))

// Leaves the class in public access after it, and uses override, so the class must derive from
// CObject.
#define DECLARE_DYNAMIC(class_name) \
 public:                            \
  static const CRuntimeClass class##class_name; \
  CRuntimeClass* GetRuntimeClass() const override;

// Adds the static factory that IMPLEMENT_DYNCREATE defines and stores in m_pfnCreateObject.
#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* PASCAL CreateObject();

// The class name is stringized, so the node of CFile is named "CFile", and GetRuntimeClass returns
// the node defined here.
#define IMPLEMENT_RUNTIMECLASS_(class_name, base_class, create)                                \
  const CRuntimeClass class_name::class##class_name = {#class_name,                           \
                                                       static_cast<int>(sizeof(class_name)),  \
                                                       0xFFFF, create,                        \
                                                       RUNTIME_CLASS(base_class)};            \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class) \
  IMPLEMENT_RUNTIMECLASS_(class_name, base_class, nullptr)

// Needs a default constructor. Registration for FromName happens when the namespace-scope _init_
// object is constructed, and that name allows one use per class in a translation unit.
#define IMPLEMENT_DYNCREATE(class_name, base_class)                         \
  CObject* PASCAL class_name::CreateObject() { return new class_name; }     \
  IMPLEMENT_RUNTIMECLASS_(class_name, base_class, class_name::CreateObject) \
  static const AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));

// `object` is evaluated twice, so it should be an expression without side effects; the result is
// null for a null object or one of an unrelated class.
#define DYNAMIC_DOWNCAST(class_name, object) \
  (((object) != nullptr && (object)->IsKindOf(RUNTIME_CLASS(class_name))) \
       ? static_cast<class_name*>(object) : nullptr)

class CArchive;
class CDumpContext;

// Objects cannot be copied or assigned, and only derived classes can construct them.
class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  virtual void Serialize(CArchive&) {}
  virtual void AssertValid() const {}
  BOOL IsKindOf(const CRuntimeClass* cls) const;
  // Always FALSE here, whatever Serialize does.
  BOOL IsSerializable() const { return FALSE; }

 protected:
  CObject() = default;

 private:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

// ---- CString: a single-byte string of the code page ---------------------------------------

class CString {
 public:
  CString() = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  // A null pointer gives the empty string, as in the assignment and concatenation operators below.
  CString(LPCSTR text) : s_(text ? text : "") {}  // NOLINT: implicit as in the original
  // A length of zero or less gives the empty string; otherwise `text` must hold at least `length`
  // bytes.
  CString(LPCSTR text, int length) : s_(text ? std::string(text, length > 0 ? length : 0) : "") {}
  // A repeat of zero or less gives the empty string.
  CString(char ch, int repeat = 1) : s_(repeat > 0 ? repeat : 0, ch) {}
  explicit CString(const std::string& s) : s_(s) {}

  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  CString& operator=(LPCSTR text) {
    s_ = text ? text : "";
    return *this;
  }
  CString& operator=(char ch) {
    s_.assign(1, ch);
    return *this;
  }

  // The pointer stays valid only until the string is next changed.
  operator LPCSTR() const { return s_.c_str(); }  // NOLINT
  LPCSTR GetString() const { return s_.c_str(); }
  const std::string& str() const { return s_; }

  int GetLength() const { return static_cast<int>(s_.size()); }
  BOOL IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // An index outside 0 to GetLength() - 1 reads as '\0', and SetAt ignores it.
  char GetAt(int i) const { return i >= 0 && i < GetLength() ? s_[i] : '\0'; }
  void SetAt(int i, char ch) {
    if (i >= 0 && i < GetLength()) s_[i] = ch;
  }
  // Read-only: writes go through SetAt.
  char operator[](int i) const { return GetAt(i); }

  CString& operator+=(const CString& s) {
    s_ += s.s_;
    return *this;
  }
  CString& operator+=(LPCSTR s) {
    if (s) s_ += s;
    return *this;
  }
  CString& operator+=(char ch) {
    s_ += ch;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, LPCSTR b) { return CString(a.s_ + (b ? b : "")); }
  friend CString operator+(LPCSTR a, const CString& b) { return CString((a ? a : "") + b.s_); }
  friend CString operator+(const CString& a, char b) { return CString(a.s_ + b); }

  int Compare(LPCSTR s) const;
  int CompareNoCase(LPCSTR s) const;
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  // Goes through Compare, while comparing two CStrings compares their bytes directly.
  friend bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
  // Byte-wise order from std::string, so CString can key ordered containers.
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  int Find(char ch, int start = 0) const;
  int Find(LPCSTR sub, int start = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCSTR chars) const;
  int Replace(LPCSTR old_text, LPCSTR new_text);
  int Replace(char old_ch, char new_ch);
  int Remove(char ch);
  int Insert(int index, LPCSTR text);
  int Delete(int index, int count = 1);
  CString& MakeUpper();
  CString& MakeLower();
  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim();
  CString& TrimLeft(char ch);
  CString& TrimRight(char ch);

  // printf-style; pass CString arguments as (LPCSTR).
  void Format(LPCSTR format, ...);
  void FormatV(LPCSTR format, va_list args);
  // String-table entry `id` of the program's resources; FALSE (string empty) when absent.
  BOOL LoadString(UINT id);

  // Direct access: GetBuffer gives at least `min_length` + 1 writable bytes; ReleaseBuffer
  // takes the length (or the text up to the first zero with -1).
  LPSTR GetBuffer(int min_length = 0);
  LPSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int new_length = -1);

 private:
  std::string s_;
  // -1 while no buffer is handed out.
  int buffer_length_ = -1;  // while GetBuffer is out: the size handed out
};

// ---- Exceptions (thrown as pointers, deleted by the catcher with Delete()) ------------------

class CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  CException() = default;
  explicit CException(BOOL auto_delete) : m_bAutoDelete(auto_delete) {}
  void Delete();
  virtual BOOL GetErrorMessage(LPSTR text, UINT max, UINT* help_context = nullptr);

 protected:
  // TRUE unless the constructor was given otherwise.
  BOOL m_bAutoDelete = TRUE;
};

class CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
};

class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
 public:
  enum {
    // The causes are consecutive from none = 0.
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };
  // A default-constructed exception has cause `none`, OS error -1 and an empty file name.
  CFileException(int cause = none, LONG os_error = -1, LPCSTR file_name = nullptr);
  ~CFileException() override;
  static int PASCAL OsErrorToException(LONG os_error);
  BOOL GetErrorMessage(LPSTR text, UINT max, UINT* help_context = nullptr) override;

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

[[noreturn]] void AFXAPI AfxThrowMemoryException();
// Never returns; the exception is thrown as a pointer that the catcher deletes with Delete().
[[noreturn]] void AFXAPI AfxThrowFileException(int cause, LONG os_error = -1, LPCSTR file_name = nullptr);

// ---- CFile ---------------------------------------------------------------------------------

class CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
 public:
  enum OpenFlags : UINT {
    // Reading is 0, so an open is read-only when neither modeWrite nor modeReadWrite is set.
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    // The share values overlap as bits (shareDenyRead is shareExclusive | shareDenyWrite), so at
    // most one of them belongs in a set of flags.
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  // The origin for Seek's offset: the start, the current position or the end.
  enum SeekPosition { begin = 0, current = 1, end = 2 };
  // The value m_hFile holds when no file is open.
  static const HANDLE hFileNull;

  CFile();
  explicit CFile(HANDLE file);
  // Throws CFileException* when the file cannot be opened.
  CFile(LPCSTR file_name, UINT open_flags);
  ~CFile() override;

  // FALSE on failure, with the cause in *error when given (nothing is thrown).
  virtual BOOL Open(LPCSTR file_name, UINT open_flags, CFileException* error = nullptr);
  // Reads up to `count` bytes; fewer at the end of the file. Throws CFileException* on errors.
  virtual UINT Read(void* buffer, UINT count);
  virtual void Write(const void* buffer, UINT count);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetPosition() const;
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG length);
  virtual void Flush();
  virtual void Close();
  virtual void Abort();  // closes without throwing
  virtual CString GetFilePath() const;
  CString GetFileName() const;
  // Lets a CFile be passed wherever a HANDLE is taken.
  operator HANDLE() const { return m_hFile; }  // NOLINT

  // The underlying file handle; hFileNull when nothing is open.
  HANDLE m_hFile;

 protected:
  BOOL m_bCloseOnDelete;
  CString m_strFileName;
};
