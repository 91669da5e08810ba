// Synchronisation objects.
#include "afx/afxmt.h"

IMPLEMENT_DYNAMIC(CSyncObject, CObject)
IMPLEMENT_DYNAMIC(CCriticalSection, CSyncObject)
IMPLEMENT_DYNAMIC(CMutex, CSyncObject)

CSyncObject::CSyncObject(LPCSTR) {}

CSyncObject::~CSyncObject() {
  // Each sync object owns its handle and closes it here; a null handle is skipped.
  if (m_hObject != nullptr) ::CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout) {
  DWORD r = ::WaitForSingleObject(m_hObject, timeout);
  // An abandoned wait still hands over ownership of the object, so it counts as acquired.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

CCriticalSection::CCriticalSection() : CSyncObject(nullptr) { ::InitializeCriticalSection(&m_sect); }

CCriticalSection::~CCriticalSection() { ::DeleteCriticalSection(&m_sect); }

BOOL CCriticalSection::Lock(DWORD timeout) {
  // Any finite timeout, even a long one, makes a single non-blocking attempt; only INFINITE waits.
  if (timeout == INFINITE) return Lock();
  return ::TryEnterCriticalSection(&m_sect);
}

CMutex::CMutex(BOOL initially_own, LPCSTR name, LPSECURITY_ATTRIBUTES attributes)
    : CSyncObject(name) {
  m_hObject = ::CreateMutexA(attributes, initially_own, name);
  // Creation failure is reported by exception, so a constructed CMutex always holds a handle.
  if (m_hObject == nullptr) AfxThrowMemoryException();
}

BOOL CMutex::Unlock() { return ::ReleaseMutex(m_hObject); }

CSingleLock::CSingleLock(CSyncObject* object, BOOL initial_lock)
    : m_pObject(object), m_hObject(object ? object->m_hObject : nullptr) {
  if (initial_lock) Lock();
}

BOOL CSingleLock::Lock(DWORD timeout) {
  // A null object or a lock already held returns the current state without waiting again.
  if (m_pObject == nullptr || m_bAcquired) return m_bAcquired;
  m_bAcquired = m_pObject->Lock(timeout);
  return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
  // Returns TRUE once the lock is no longer held, including when it never was.
  if (m_bAcquired && m_pObject) m_bAcquired = !m_pObject->Unlock();
  return !m_bAcquired;
}
