// The non-window classes: run-time classes, CString, CFile, threads and locks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "afx/afxwin.h"
#include "ui/resource.h"

namespace {

// Dynamic only: it reports its class but cannot be created from its runtime class.
class CShape : public CObject {
  DECLARE_DYNAMIC(CShape)
};
IMPLEMENT_DYNAMIC(CShape, CObject)

class CCircle : public CShape {
  DECLARE_DYNCREATE(CCircle)
 public:
  // Default member value that proves CreateObject ran the constructor.
  int radius = 7;
};
IMPLEMENT_DYNCREATE(CCircle, CShape)

TEST(RuntimeClass, KindAndCreation) {
  CObject* made = RUNTIME_CLASS(CCircle)->CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CShape)));
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CFile)));
  EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, "CCircle");
  EXPECT_EQ(static_cast<CCircle*>(made)->radius, 7);
  delete made;
  // Only dynamically creatable classes create, and they are found by name.
  EXPECT_EQ(RUNTIME_CLASS(CShape)->CreateObject(), nullptr);
  CObject* by_name = CRuntimeClass::CreateObject("CCircle");
  ASSERT_NE(by_name, nullptr);
  EXPECT_NE(DYNAMIC_DOWNCAST(CCircle, by_name), nullptr);
  delete by_name;
  // Name lookup finds only creatable classes, so a dynamic-only class is not found.
  EXPECT_EQ(CRuntimeClass::FromName("CShape"), nullptr);
}

TEST(CString, Operations) {
  CString s("  Corvane  ");
  // Trim drops spaces on both sides, leaving the seven letters.
  s.Trim();
  EXPECT_STREQ(s, "Corvane");
  EXPECT_EQ(s.GetLength(), 7);
  EXPECT_STREQ(s.Left(3), "Cor");
  EXPECT_STREQ(s.Right(4), "vane");
  EXPECT_STREQ(s.Mid(3, 2), "va");
  // Positions past the end and negative counts give empty strings rather than failing.
  EXPECT_STREQ(s.Mid(10), "");
  EXPECT_STREQ(s.Left(-1), "");
  EXPECT_EQ(s.Find('v'), 3);
  EXPECT_EQ(s.Find("ane"), 4);
  EXPECT_EQ(s.Find('z'), -1);
  EXPECT_EQ(s.ReverseFind('a'), 4);
  EXPECT_EQ(s.CompareNoCase("CORVANE"), 0);
  EXPECT_TRUE(s == "Corvane");
  CString t = s + "_temp_file";
  EXPECT_STREQ(t, "Corvane_temp_file");
  // The last %s takes an empty argument and adds nothing.
  t.Format("%s%s%s.ini", "/a/", static_cast<LPCSTR>(s), "");
  EXPECT_STREQ(t, "/a/Corvane.ini");
  EXPECT_EQ(t.Replace(".ini", ".bmp"), 1);
  EXPECT_STREQ(t, "/a/Corvane.bmp");
  EXPECT_EQ(s.GetAt(99), '\0');  // out of range reads nothing

  CString b;
  // GetBuffer(16) leaves room for 16 characters and the terminator, hence 17 for snprintf;
  // ReleaseBuffer with no length finds the terminator, giving 4.
  char* p = b.GetBuffer(16);
  std::snprintf(p, 17, "%s", "COM3");
  b.ReleaseBuffer();
  EXPECT_STREQ(b, "COM3");
  EXPECT_EQ(b.GetLength(), 4);
}

TEST(CString, LoadStringFromResources) {
  ui::res::AddString(115, "Corvane");
  CString s;
  EXPECT_TRUE(s.LoadString(115));
  EXPECT_STREQ(s, "Corvane");
  // A missing ID fails and leaves the string empty.
  EXPECT_FALSE(s.LoadString(9999));
  EXPECT_STREQ(s, "");
  char buffer[4];
  // The API form truncates to the buffer size less one terminator byte and returns the count
  // copied: 3 of 7.
  EXPECT_EQ(LoadStringA(nullptr, 115, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "Cor");
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps the temporary file unique per process.
    path_ = ::testing::TempDir() + "afx_file_" + std::to_string(getpid()) + ".bin";
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Twelve bytes: two letters then ten digits.
    std::fputs("BM0123456789", f);
    std::fclose(f);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(FileTest, ReadSeekPosition) {
  CFile file(path_.c_str(), CFile::modeRead | CFile::shareDenyWrite);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "BM");
  EXPECT_EQ(file.GetPosition(), 2u);
  // From offset 10 only the last two bytes remain, so the next read is short.
  EXPECT_EQ(file.Seek(10, CFile::begin), 10u);
  EXPECT_EQ(file.Read(buffer, 8), 2u);  // short at the end
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(file.Read(buffer, 8), 0u);
  EXPECT_EQ(file.GetLength(), 12u);
  file.Close();
  EXPECT_EQ(file.m_hFile, CFile::hFileNull);
}

TEST_F(FileTest, OpenFailures) {
  std::string missing = path_ + ".missing";
  int cause = -1;
  try {
    // The constructor throws a heap-allocated CFileException pointer, freed with Delete.
    CFile file(missing.c_str(), CFile::modeRead);
  } catch (CFileException* e) {
    cause = e->m_cause;
    EXPECT_STREQ(e->m_strFileName, missing.c_str());
    e->Delete();
  }
  EXPECT_EQ(cause, CFileException::fileNotFound);

  CFile file;
  CFileException error;
  // Open with an exception object reports failure through it and returns FALSE instead of
  // throwing.
  EXPECT_FALSE(file.Open(missing.c_str(), CFile::modeRead, &error));
  EXPECT_EQ(error.m_cause, CFileException::fileNotFound);

  CFile reader(path_.c_str(), CFile::modeRead);
  bool threw = false;
  try {
    reader.Seek(-5, CFile::begin);
  } catch (CFileException* e) {
    threw = true;
    e->Delete();
  }
  EXPECT_TRUE(threw);
}

std::atomic<int> g_priority_seen{0};
UINT Worker(LPVOID param) {
  // Read inside the new thread, this shows the priority was set before the procedure ran.
  g_priority_seen = ::GetThreadPriority(GetCurrentThread());
  // With arg 2 the exit code is 42.
  return 40 + *static_cast<int*>(param);
}

TEST(WinThread, SuspendedKeptObjectAndExitCode) {
  int arg = 2;
  CWinThread* thread =
      AfxBeginThread(Worker, &arg, THREAD_PRIORITY_TIME_CRITICAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  // Keeps the object, and its thread handle, alive after the thread ends so the test can read the
  // exit code.
  thread->m_bAutoDelete = FALSE;
  // A 100 ms wait times out because the thread was created suspended.
  EXPECT_EQ(::WaitForSingleObject(thread->m_hThread, 100), WAIT_TIMEOUT);  // still suspended
  EXPECT_EQ(thread->GetThreadPriority(), THREAD_PRIORITY_TIME_CRITICAL);
  thread->ResumeThread();
  EXPECT_EQ(::WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(g_priority_seen.load(), THREAD_PRIORITY_TIME_CRITICAL);
  delete thread;
}

UINT Ender(LPVOID) {
  // Throws, so the procedure never returns; FALSE keeps the object for the test.
  AfxEndThread(9, FALSE);
}

TEST(WinThread, EndThreadCode) {
  CWinThread* thread = AfxBeginThread(Ender, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  thread->m_bAutoDelete = FALSE;
  thread->ResumeThread();
  ASSERT_EQ(::WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeThread(thread->m_hThread, &code);
  EXPECT_EQ(code, 9u);
  delete thread;
}

struct Shared {
  CCriticalSection section;
  int counter = 0;
};
UINT Adder(LPVOID p) {
  auto* shared = static_cast<Shared*>(p);
  for (int i = 0; i < 10000; ++i) {
    // The lock lives for one iteration; the non-atomic increment totals 20000 only if the two
    // threads never overlap.
    CSingleLock lock(&shared->section, TRUE);
    shared->counter = shared->counter + 1;
  }
  return 0;
}

TEST(Locks, SingleLockExcludesAndReleases) {
  Shared shared;
  CWinThread* a = AfxBeginThread(Adder, &shared, 0, 0, CREATE_SUSPENDED);
  CWinThread* b = AfxBeginThread(Adder, &shared, 0, 0, CREATE_SUSPENDED);
  a->m_bAutoDelete = b->m_bAutoDelete = FALSE;
  a->ResumeThread();
  b->ResumeThread();
  HANDLE both[2] = {a->m_hThread, b->m_hThread};
  // With wait-all TRUE, WAIT_OBJECT_0 means both threads have ended.
  ASSERT_EQ(::WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(shared.counter, 20000);
  delete a;
  delete b;

  CMutex mutex;
  {
    CSingleLock lock(&mutex);
    // A zero timeout takes the free mutex without waiting.
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_TRUE(lock.IsLocked());
  }
  // Released by the destructor: another thread can take it now.
  struct Probe {
    static UINT Run(LPVOID m) {
      // A mutex belongs to the thread that holds it, so this attempt from another thread succeeds
      // only if the main thread released it.
      CSingleLock lock(static_cast<CMutex*>(m));
      return lock.Lock(0) ? 1 : 0;
    }
  };
  CWinThread* probe = AfxBeginThread(Probe::Run, &mutex, 0, 0, CREATE_SUSPENDED);
  probe->m_bAutoDelete = FALSE;
  probe->ResumeThread();
  ASSERT_EQ(::WaitForSingleObject(probe->m_hThread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeThread(probe->m_hThread, &code);
  EXPECT_EQ(code, 1u);
  delete probe;
}

}  // namespace
