// CFileDialog: the class library's filter form, the object attached to the hook's child dialog,
// the notification hooks in order with GetPathName during the dialog, OnFileNameOK keeping the
// dialog open, and the path parts afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "afx/afxdlgs.h"
#include "ui/testing.h"

namespace {

// One application object lives for the whole test program and is created before any test
// constructs a dialog.
CWinApp g_app("Corvane");

// Each Step queues one action for an idle moment of the running modal loop. Returning true marks
// it done, so the queued steps run one at a time in the order they were added.
void Step(std::function<void(HWND)> step) {
  ui::testing::WhenModalIdle([step](HWND modal) {
    step(modal);
    // Keeps the modal loop turning when the step sent no input.
    if (IsWindow(modal)) PostMessageA(modal, WM_NULL, 0, 0);
    return true;
  });
}

// Finds the row in the file list lst1 whose text matches exactly and clicks it, or double-clicks
// it when `twice` is set. If the row is missing, the test fails and the dialog is ended with
// IDCANCEL, so DoModal returns instead of waiting.
void ClickItem(HWND dlg, const char* text, bool twice = false) {
  HWND list = GetDlgItem(dlg, lst1);
  // A start index of -1 searches the whole list from its first row.
  LRESULT i = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
  if (i == LB_ERR) {
    ADD_FAILURE() << "no item " << text;
    EndDialog(dlg, IDCANCEL);
    return;
  }
  RECT r;
  SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
  // The point is 40 pixels into the row at half its height. It is turned into screen coordinates
  // because the click helpers take screen positions.
  POINT p{r.left + 40, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  if (twice) ui::testing::DoubleClick(p.x, p.y);
  else ui::testing::Click(p.x, p.y);
}

// Records every overridable as a string, in the order it is called, so a test can compare the
// whole sequence at once.
class RecordingDialog : public CFileDialog {
 public:
  using CFileDialog::CFileDialog;
  std::vector<std::string> events;
  // OnFileNameOK returns nonzero while this is above zero, which keeps the dialog open. With 1,
  // the first call returns TRUE and leaves 0, and the second returns FALSE and lets the dialog
  // close.
  int refuse = 0;
  // The window that OnInitDialog ran for, kept so a step can check which window the object is
  // attached to.
  HWND child_seen = nullptr;

 protected:
  BOOL OnInitDialog() override {
    child_seen = m_hWnd;
    events.push_back("initdialog");
    return CFileDialog::OnInitDialog();
  }
  void OnInitDone() override { events.push_back("initdone"); }
  void OnFileNameChange() override { events.push_back("name " + std::string(GetPathName())); }
  void OnFolderChange() override { events.push_back("folder " + std::string(GetFolderPath())); }
  // The filter index counts from 1, so the second filter pair is logged as "type 2".
  void OnTypeChange() override { events.push_back("type " + std::to_string(m_ofn.nFilterIndex)); }
  BOOL OnFileNameOK() override {
    events.push_back("ok " + std::string(GetPathName()));
    return refuse-- > 0;
  }
};

class AfxFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::UseHeadless();
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/afx-filedlg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    mkdir((root + "/sub").c_str(), 0755);
    // photo.JPEG has an upper-case extension and is still expected to appear in the list under the
    // *.jpeg pattern.
    for (const char* f : {"/photo.JPEG", "/a.bmp", "/notes.txt"}) std::ofstream(root + f) << "x";
  }
  void TearDown() override {
    // Drops idle actions left over from a failed test, so they cannot run in the next dialog.
    ui::testing::ClearModalIdle();
    ui::testing::ResetDesktop();
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
  }
  std::string root;
};

TEST_F(AfxFileDialogTest, NotificationsReachTheOverridablesWithThePathSelected) {
  // The filter holds pipe-separated label and pattern pairs and ends with "||". Two pairs give two
  // entries in the type list.
  RecordingDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "Image File(*.bmp;*.jpg;*.jpeg)|*.bmp;*.jpg;*.jpeg|Text|*.txt||");
  dlg.m_ofn.lpstrInitialDir = root.c_str();
  dlg.refuse = 1;
  Step([&](HWND fd) {
    // The object's window is a child of the modal file dialog, not the dialog itself.
    EXPECT_EQ(GetParent(dlg.child_seen), fd);
    EXPECT_EQ(dlg.m_hWnd, dlg.child_seen);
    EXPECT_EQ(CWnd::FromHandlePermanent(dlg.child_seen), &dlg);
    // The filter's pairs became the type list.
    HWND types = GetDlgItem(fd, cmb1);
    ASSERT_EQ(SendMessageA(types, CB_GETCOUNT, 0, 0), 2);
    char label[64];
    SendMessageA(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(label));
    EXPECT_STREQ(label, "Image File(*.bmp;*.jpg;*.jpeg)");
    ClickItem(fd, "photo.JPEG");
  });
  // Down in the type list picks the second entry, which is logged as "type 2".
  Step([](HWND fd) {
    SetFocus(GetDlgItem(fd, cmb1));
    ui::testing::KeyStroke(VK_DOWN);
  });
  // A double click on the folder is logged first as a name change to the folder and then as a
  // folder change.
  Step([](HWND fd) { ClickItem(fd, "sub", true); });
  // Backspace moves up one level, back to root.
  Step([](HWND) { ui::testing::KeyStroke(VK_BACK); });
  Step([](HWND fd) { ClickItem(fd, "notes.txt", true); });  // refused once
  Step([](HWND fd) { ui::testing::ClickWindow(GetDlgItem(fd, IDOK)); });
  // DoModal runs the loop in which the queued steps fire.
  ASSERT_EQ(dlg.DoModal(), IDOK);
  // After DoModal, the object is no longer attached to any window.
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  const std::vector<std::string> want = {"initdialog",
                                         "initdone",
                                         "folder " + root,
                                         "name " + root + "/photo.JPEG",
                                         "type 2",
                                         "name " + root + "/sub",
                                         "folder " + root + "/sub",
                                         "folder " + root,
                                         "name " + root + "/notes.txt",
                                         "ok " + root + "/notes.txt",
                                         "ok " + root + "/notes.txt"};
  EXPECT_EQ(dlg.events, want);
  EXPECT_EQ(std::string(dlg.GetPathName()), root + "/notes.txt");
  // The extension comes without its dot, and the title without its extension.
  EXPECT_EQ(std::string(dlg.GetFileName()), "notes.txt");
  EXPECT_EQ(std::string(dlg.GetFileExt()), "txt");
  EXPECT_EQ(std::string(dlg.GetFileTitle()), "notes");
}

TEST_F(AfxFileDialogTest, CancelAndAnInitialName) {
  // The initial name is a full path, but CDM_GETSPEC reports only its file-name part.
  CFileDialog dlg(TRUE, nullptr, (root + "/a.bmp").c_str());
  Step([&](HWND fd) {
    char name[64] = {};
    SendMessageA(fd, CDM_GETSPEC, sizeof name, reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, "a.bmp");
    ui::testing::KeyStroke(VK_ESCAPE);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

}  // namespace
