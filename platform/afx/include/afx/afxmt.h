// Synchronisation objects of the class library: critical section, mutex, single lock.
#pragma once

#include "afx/afx.h"

class CSyncObject : public CObject {
  DECLARE_DYNAMIC(CSyncObject)
 public:
  explicit CSyncObject(LPCSTR name);
  ~CSyncObject() override;
  virtual BOOL Lock(DWORD timeout = INFINITE);
  virtual BOOL Unlock() = 0;
  operator HANDLE() const { return m_hObject; }  // NOLINT

  HANDLE m_hObject = nullptr;
};

class CCriticalSection : public CSyncObject {
  DECLARE_DYNAMIC(CCriticalSection)
 public:
  CCriticalSection();
  ~CCriticalSection() override;
  BOOL Lock() {
    ::EnterCriticalSection(&m_sect);
    return TRUE;
  }
  // A critical section has no time-out: any value but INFINITE is a try.
  BOOL Lock(DWORD timeout) override;
  BOOL Unlock() override {
    ::LeaveCriticalSection(&m_sect);
    return TRUE;
  }
  operator CRITICAL_SECTION*() { return &m_sect; }  // NOLINT

  CRITICAL_SECTION m_sect;
};

class CMutex : public CSyncObject {
  DECLARE_DYNAMIC(CMutex)
 public:
  explicit CMutex(BOOL initially_own = FALSE, LPCSTR name = nullptr,
                  LPSECURITY_ATTRIBUTES attributes = nullptr);
  BOOL Unlock() override;
};

// Locks one synchronisation object for a scope; unlocks in the destructor if still locked.
class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, BOOL initial_lock = FALSE);
  ~CSingleLock() { Unlock(); }
  BOOL Lock(DWORD timeout = INFINITE);
  BOOL Unlock();
  BOOL IsLocked() const { return m_bAcquired; }

 protected:
  CSyncObject* m_pObject;
  HANDLE m_hObject;
  BOOL m_bAcquired = FALSE;

 private:
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
};
