// The open-file dialog: browsing a small folder tree with the mouse and the keyboard, the file
// types, typed names and paths, UTF-8 names returned exactly, unreadable folders, the folder it
// starts in, and the hook and child-template extension with its notifications. A screenshot of
// the dialog lands in the build folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ui/commdlg.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

namespace {

using ui::testing::KeyDown;
using ui::testing::KeyStroke;
using ui::testing::KeyUp;
using ui::testing::WhenModalIdle;

// Builds the path of an output file under the folder named by CORVANE_TEST_OUTPUT; the screenshot
// and the captured picture below are written there.
std::string Out(const char* name) { return ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name); }

// Creates the file, or truncates it, with a single byte; only the name and its existence matter to
// the dialog.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Types `text` on the keyboard (United States layout).
void Type(const std::string& text) {
  for (char c : text) {
    // VkKeyScanA packs the virtual key in the low byte and the shift state above it, bit 0x100
    // being Shift: 'A' gives 0x141, so Shift is held around a stroke of 0x41. A character with no
    // key gives -1, and the ASSERT then leaves Type, so the rest of the text is not typed.
    SHORT k = VkKeyScanA(c);
    ASSERT_NE(k, -1) << c;
    if (k & 0x100) KeyDown(VK_SHIFT);
    KeyStroke(static_cast<BYTE>(k & 0xFF));
    if (k & 0x100) KeyUp(VK_SHIFT);
  }
}

void AltKey(BYTE vk) {
  KeyDown(VK_MENU);
  KeyStroke(vk);
  KeyUp(VK_MENU);
}

// Reads every item of the list control lst1 in the order shown; each string is sized from
// LB_GETTEXTLEN first so the item's text fills it exactly, and the tests compare whole vectors
// against expected orders.
std::vector<std::string> Items(HWND dlg) {
  std::vector<std::string> out;
  HWND list = GetDlgItem(dlg, lst1);
  auto n = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::string s(static_cast<size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)), '\0');
    SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
    out.push_back(s);
  }
  return out;
}

// Gives "" when nothing is selected (LB_ERR), so comparisons with a name fail instead of indexing
// with -1.
std::string SelectedItem(HWND dlg) {
  auto at = SendDlgItemMessageA(dlg, lst1, LB_GETCURSEL, 0, 0);
  if (at == LB_ERR) return "";
  auto items = Items(dlg);
  return items[static_cast<size_t>(at)];
}

std::string Ask(HWND dlg, UINT msg) {
  char buffer[4096] = {};
  LRESULT n = SendMessageA(dlg, msg, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return n < 0 ? "<none>" : buffer;
}
// The folder the dialog shows, as an absolute path without a trailing slash, as the comparisons
// with pictures and root require.
std::string Folder(HWND dlg) { return Ask(dlg, CDM_GETFOLDERPATH); }

// Clicks (or double-clicks) the item shown as `text`.
void ClickItem(HWND dlg, const std::string& text, bool twice = false) {
  // Finds the item by its exact text; a missing item fails the test and cancels the dialog, so
  // GetOpenFileNameA returns instead of the run stalling.
  HWND list = GetDlgItem(dlg, lst1);
  LRESULT i = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  if (i == LB_ERR) {
    ADD_FAILURE() << "no item " << text;
    EndDialog(dlg, IDCANCEL);  // the script cannot go on
    return;
  }
  // Scrolling the item to the top makes its rectangle visible, so the click lands on it even in a
  // long list.
  SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
  RECT r;
  SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
  // 40 pixels into the row and halfway down it; ClientToScreen is needed because Click and
  // DoubleClick take screen coordinates.
  POINT p{r.left + 40, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  if (twice) ui::testing::DoubleClick(p.x, p.y);
  else ui::testing::Click(p.x, p.y);
}

// Rectangle of hwnd in parent's client coordinates: MapWindowPoints converts the RECT as its two
// corner POINTs, hence the count 2.
RECT RectIn(HWND hwnd, HWND parent) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// One step of a scripted dialog run: gets the modal window (the file dialog, or a message box
// it opened) once the previous step's input has been handled.
void Step(std::function<void(HWND)> step) {
  // Steps are queued before the dialog opens: each test queues every step of a run and then calls
  // GetOpenFileNameA or GetSaveFileNameA, which hands them the modal window one after the other
  // from inside its loop.
  WhenModalIdle([step](HWND modal) {
    step(modal);
    // Keeps the modal loop turning when the step sent no input.
    if (IsWindow(modal)) PostMessageA(modal, WM_NULL, 0, 0);
    return true;
  });
}

// A folder tree of its own for each test:
//   Pictures/ holiday/2024/beach.bmp  notes/  .hidden/  a.bmp b.jpg c.txt Ölbild.bmp img10.bmp
//   img2.bmp .secret.bmp 写真.jpg
class FileDialogTest : public ::testing::Test {
 protected:
  // Runs headless, then builds a fresh tree under /tmp. mkdtemp replaces the six X's in tmpl and
  // creates the folder, so root copies tmpl only after it succeeds.
  void SetUp() override {
    ui::testing::UseHeadless();
    char tmpl[] = "/tmp/filedlg-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    pictures = root + "/Pictures";
    // Parents come before children because mkdir makes one level at a time.
    for (const char* d : {"/Pictures", "/Pictures/holiday", "/Pictures/holiday/2024", "/Pictures/notes",
                          "/Pictures/.hidden"})
      mkdir((root + d).c_str(), 0755);
    // The names cover what the tests look at: numbers (img2 lists before img10), names starting
    // with a dot, multi-byte UTF-8 names, a .txt for the Text type, and one file two levels down.
    for (const char* f : {"/Pictures/a.bmp", "/Pictures/b.jpg", "/Pictures/c.txt", "/Pictures/\xC3\x96lbild.bmp",
                          "/Pictures/img10.bmp", "/Pictures/img2.bmp", "/Pictures/.secret.bmp", "/Pictures/\xE5\x86\x99\xE7\x9C\x9F.jpg",
                          "/Pictures/holiday/2024/beach.bmp"})
      Touch(root + f);
    // file and nMaxFile hand the dialog the fixture's buffer and its size in bytes.
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    // Pairs of shown text and pattern, each ended by NUL; the literal's own terminator adds the
    // second NUL that ends the list. nFilterIndex counts from 1: 1 Images, 2 Text, 3 All files.
    ofn.lpstrFilter = "Images (*.bmp;*.jpg)\0*.bmp;*.jpg\0Text\0*.txt\0All files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrInitialDir = pictures.c_str();
    // OFN_HIDEREADONLY drops the read-only check box; OFN_EXPLORER gives the explorer-style
    // dialog, whose child template and CDN_ notifications the hook test uses.
    ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER;
    // An empty buffer means no initial name in the field; tests that run the dialog several times
    // clear it again before each run.
    file[0] = 0;
  }
  void TearDown() override {
    // Drops steps a failed run left queued, then removes the tree; u+rwx comes first because the
    // locked folder made by one test has mode 0 and rm could not enter it otherwise.
    ui::testing::ClearModalIdle();
    ui::testing::ResetDesktop();
    std::string cmd = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // root is the mkdtemp folder; pictures is root + "/Pictures", the starting folder through
  // lpstrInitialDir, so its c_str must stay valid while ofn is used.
  std::string root, pictures;
  OPENFILENAMEA ofn{};
  // Receives the chosen path; nMaxFile reports its size.
  char file[4096];
};

TEST_F(FileDialogTest, ListsFoldersFirstThenTheFilesOfTheChosenTypeInNameOrder) {
  // Folders first, then only *.bmp and *.jpg names, in an order where img2 sorts before img10 and
  // the UTF-8 names after the ASCII ones; dot names and c.txt are left out.
  const std::vector<std::string> images = {"holiday", "notes", "a.bmp", "b.jpg", "img2.bmp", "img10.bmp",
                                           "\xC3\x96lbild.bmp", "\xE5\x86\x99\xE7\x9C\x9F.jpg"};
  Step([&](HWND dlg) {
    EXPECT_TRUE(ui::SaveScreenshot(Out("open_file_dialog.png"), dlg));
    EXPECT_EQ(Folder(dlg), pictures);
    EXPECT_EQ(Items(dlg), images);
    char title[32];
    GetWindowTextA(dlg, title, sizeof title);
    EXPECT_STREQ(title, "Open");
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, edt1));
    // The file types, from the keyboard: Alt+T, then Down.
    AltKey('T');
    // Down in the types combo moves from Images (1) to Text (2), and the list is rebuilt at once
    // with the folders and c.txt.
    KeyStroke(VK_DOWN);
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Items(dlg), (std::vector<std::string>{"holiday", "notes", "c.txt"}));
    // Down again reaches All files (3): every file but the dot names, in the same order.
    KeyStroke(VK_DOWN);
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Items(dlg), (std::vector<std::string>{"holiday", "notes", "a.bmp", "b.jpg", "c.txt", "img2.bmp",
                                                    "img10.bmp", "\xC3\x96lbild.bmp", "\xE5\x86\x99\xE7\x9C\x9F.jpg"}));
    EndDialog(dlg, IDCANCEL);
  });
  // The steps run inside this call; cancelling returns FALSE, and CommDlgExtendedError of 0 tells
  // a cancel from a failure.
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // Hidden names only when asked for; the type chosen last comes back.
  ofn.Flags |= OFN_FORCESHOWHIDDEN;
  // Reset because the cancelled run wrote back the type it ended on, 3.
  ofn.nFilterIndex = 1;
  Step([&](HWND dlg) {
    // With OFN_FORCESHOWHIDDEN the dot names appear, .hidden first among the folders.
    EXPECT_EQ(Items(dlg)[0], ".hidden");
    EXPECT_NE(std::find(Items(dlg).begin(), Items(dlg).end(), ".secret.bmp"), Items(dlg).end());
    EndDialog(dlg, IDCANCEL);
  });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
}

TEST_F(FileDialogTest, BrowsesWithTheMouseAndTheKeyboard) {
  // A single click on a file copies its name into the name field, which CDM_GETSPEC reads.
  Step([&](HWND dlg) { ClickItem(dlg, "a.bmp"); });
  Step([&](HWND dlg) {
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "a.bmp");
    ClickItem(dlg, "holiday", true);
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Folder(dlg), pictures + "/holiday");
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "");  // the name the list gave belonged to the folder left
    EXPECT_EQ(Items(dlg), std::vector<std::string>{"2024"});
    // After a folder is entered with the mouse, focus stays on the list, so the keys below act on
    // it.
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, lst1));
    KeyStroke(VK_DOWN);    // selects the first item
    KeyStroke(VK_RETURN);  // and goes into it
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Folder(dlg), pictures + "/holiday/2024");
    EXPECT_EQ(Items(dlg), std::vector<std::string>{"beach.bmp"});
    KeyStroke(VK_BACK);  // up, with the folder left selected
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Folder(dlg), pictures + "/holiday");
    EXPECT_EQ(SelectedItem(dlg), "2024");
    // The up button behaves like Backspace: the folder left comes back selected.
    ui::testing::ClickWindow(GetDlgItem(dlg, psh_up));
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Folder(dlg), pictures);
    EXPECT_EQ(SelectedItem(dlg), "holiday");
    // "Look in" lists the folder's parents: one up from the keyboard reaches the test's root.
    AltKey('I');
    KeyStroke(VK_UP);
  });
  Step([&](HWND dlg) {
    // The list's entry just above the current folder is its parent, the test's root.
    EXPECT_EQ(Folder(dlg), root);
    // Alt+N reaches the name field; Alt+Up goes up from there too.
    AltKey('N');
    AltKey(VK_UP);
  });
  Step([&](HWND dlg) {
    // Alt+Up left the root for its parent, e.g. "/tmp" for a root of "/tmp/filedlg-test-ab12Cd".
    EXPECT_EQ(Folder(dlg), root.substr(0, root.find_last_of('/')));
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, edt1));
    // A path relative to the folder shown: for that root it types
    // "filedlg-test-ab12Cd/Pictures/holiday/2024".
    Type(root.substr(root.find_last_of('/') + 1) + "/Pictures/holiday/2024");
    KeyStroke(VK_RETURN);
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Folder(dlg), pictures + "/holiday/2024");
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "");  // a folder typed and entered leaves the field empty
    ClickItem(dlg, "beach.bmp");
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "beach.bmp");
    ui::testing::ClickWindow(GetDlgItem(dlg, IDOK));
  });
  // The path comes back in file with two offsets: nFileOffset where the name starts,
  // nFileExtension just past the dot. For pictures "/tmp/filedlg-test-ab12Cd/Pictures" (33 bytes)
  // the name starts at 33 + 14 = 47.
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_STREQ(file, (pictures + "/holiday/2024/beach.bmp").c_str());
  EXPECT_EQ(ofn.nFileOffset, pictures.size() + std::strlen("/holiday/2024/"));
  EXPECT_STREQ(file + ofn.nFileExtension, "bmp");
  // Alt+F4 in the name field cancels the dialog.
  Step([&](HWND) { AltKey(VK_F4); });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogTest, TypedNamesAndPathsAreTakenAgainstTheFolderShown) {
  // HOME points at Pictures so "~/img2.bmp" names a file in it; it is unset at the end of the
  // test.
  setenv("HOME", pictures.c_str(), 1);
  struct Case {
    std::vector<std::string> typed;  // each followed by Enter
    std::string want;                // relative to the test's root
  };
  // Each typed text is entered with Enter in its own step; a text naming a folder moves the dialog
  // there and the next text is taken against it, while one naming a file ends the run. ".." and
  // "." are resolved, a doubled slash counts as one, and "~" stands for HOME.
  const Case cases[] = {
      {{"holiday/2024/beach.bmp"}, "/Pictures/holiday/2024/beach.bmp"},
      {{"../Pictures/./a.bmp"}, "/Pictures/a.bmp"},
      {{root + "//Pictures/b.jpg"}, "/Pictures/b.jpg"},
      {{"~/img2.bmp"}, "/Pictures/img2.bmp"},
      {{"new picture.bmp"}, "/Pictures/new picture.bmp"},  // need not exist without OFN_FILEMUSTEXIST
      {{"holiday", "2024", "beach.bmp"}, "/Pictures/holiday/2024/beach.bmp"},
  };
  // Every case opens a new dialog in lpstrInitialDir, so each first text is taken against
  // Pictures.
  for (const Case& c : cases) {
    for (const std::string& text : c.typed)
      Step([text](HWND) {
        Type(text);
        KeyStroke(VK_RETURN);
      });
    // Cleared so the name chosen in the previous case is not put in the field as the initial name.
    file[0] = 0;
    ASSERT_TRUE(GetOpenFileNameA(&ofn)) << c.typed[0];
    // The full path comes back normalised: "../Pictures/./a.bmp" gives root + "/Pictures/a.bmp".
    EXPECT_EQ(std::string(file), root + c.want) << c.typed[0];
  }
  // A pattern lists by it and stays in the field.
  Step([](HWND) {
    Type("*.txt");
    KeyStroke(VK_RETURN);
  });
  Step([](HWND dlg) {
    EXPECT_EQ(Items(dlg), (std::vector<std::string>{"holiday", "notes", "c.txt"}));
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "*.txt");
    EndDialog(dlg, IDCANCEL);
  });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  // A file that must exist and does not: a message, and the dialog stays.
  ofn.Flags |= OFN_FILEMUSTEXIST;
  Step([](HWND) {
    Type("missing.bmp");
    KeyStroke(VK_RETURN);
  });
  std::string message;
  Step([&](HWND box) {
    char text[256] = {};
    // The box's message is read from its control with id 0xFFFF; Enter closes the box and the
    // dialog keeps the typed name.
    GetWindowTextA(GetDlgItem(box, 0xFFFF), text, sizeof text);
    message = text;
    KeyStroke(VK_RETURN);
  });
  Step([](HWND dlg) {
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "missing.bmp");
    KeyStroke(VK_ESCAPE);
  });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(message, "missing.bmp\nFile not found.\nCheck the file name and try again.");
  unsetenv("HOME");
}

TEST_F(FileDialogTest, FileNamesComeBackExactly) {
  // UTF-8 chosen with the mouse; bytes that are not UTF-8 (drawn as a replacement character)
  // chosen by typing the start of the name into the list.
  const std::string latin1 = "caf\xE9.bmp";
  Touch(pictures + "/" + latin1);
  char title[64];
  // lpstrFileTitle receives the name without its folder.
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof title;
  Step([](HWND dlg) { ClickItem(dlg, "\xC3\x96lbild.bmp"); });
  Step([](HWND dlg) {
    // The full path from CDM_GETFILEPATH, compared from its last slash on, so the UTF-8 bytes of
    // the clicked name must pass through the query unchanged.
    EXPECT_EQ(Ask(dlg, CDM_GETFILEPATH).substr(Ask(dlg, CDM_GETFILEPATH).rfind('/')), "/\xC3\x96lbild.bmp");
    ui::testing::ClickWindow(GetDlgItem(dlg, IDOK));
  });
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(file), pictures + "/\xC3\x96lbild.bmp");
  EXPECT_EQ(std::string(title), "\xC3\x96lbild.bmp");
  Step([](HWND dlg) {
    // Typing into the focused list selects the first item starting with the typed text.
    SetFocus(GetDlgItem(dlg, lst1));
    Type("caf");
  });
  Step([](HWND dlg) {
    // The shown text has the three bytes of U+FFFD where 0xE9 was; the path returned below must
    // still hold 0xE9.
    EXPECT_EQ(SelectedItem(dlg), "caf\xEF\xBF\xBD.bmp");
    KeyStroke(VK_RETURN);
  });
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(file), pictures + "/" + latin1);
  // A buffer too small for the path: an error, and the size needed in its first two bytes.
  char small[8];
  ofn.lpstrFile = small;
  ofn.nMaxFile = sizeof small;
  small[0] = 0;
  Step([](HWND dlg) { ClickItem(dlg, "a.bmp", true); });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  WORD need;
  // The size needed is a WORD in the first two bytes; memcpy reads it without assuming the char
  // array is aligned. It counts the terminator: 33 + 6 + 1 = 40 for the example root above.
  std::memcpy(&need, small, sizeof need);
  EXPECT_EQ(need, pictures.size() + std::strlen("/a.bmp") + 1);
}

TEST_F(FileDialogTest, TheNameFieldEditsByCharacters) {
  // The name here is two characters of three bytes each, then ".jpg".
  Step([](HWND dlg) { ClickItem(dlg, "\xE5\x86\x99\xE7\x9C\x9F.jpg"); });
  Step([](HWND) {
    AltKey('N');  // the field with its text selected
    KeyStroke(VK_HOME);
    // Delete removes a whole character, not a byte, leaving the second character and ".jpg".
    KeyStroke(VK_DELETE);  // one character of three bytes
  });
  Step([](HWND dlg) {
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "\xE7\x9C\x9F.jpg");
    KeyStroke(VK_END);
    // Four backspaces remove ".jpg"; Left then puts the caret before the remaining character, so
    // "x" goes in front of it.
    for (int i = 0; i < 4; ++i) KeyStroke(VK_BACK);
    KeyStroke(VK_LEFT);
    Type("x");
  });
  Step([](HWND dlg) {
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "x\xE7\x9C\x9F");
    KeyDown(VK_SHIFT);
    // Shift+Right selects the whole three-byte character, and typing replaces the selection.
    KeyStroke(VK_RIGHT);
    KeyUp(VK_SHIFT);
    Type("y");
  });
  Step([](HWND dlg) {
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "xy");
    EndDialog(dlg, IDCANCEL);
  });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
}

TEST_F(FileDialogTest, AFolderThatCannotBeReadShowsEmptyWithAMessage) {
  // Mode 0, so only the super-user could list it.
  mkdir((pictures + "/locked").c_str(), 0);
  // mkdtemp made root mode 0700; the other user this test may switch to must pass through it to
  // reach Pictures.
  chmod(root.c_str(), 0755);
  // The super-user reads any folder: the dialog runs as another user for this test.
  bool was_root = geteuid() == 0;
  if (was_root) {
    // Only the effective user id changes, so seteuid(0) below can take it back.
    ASSERT_EQ(seteuid(65534), 0);
  }
  Step([](HWND dlg) { ClickItem(dlg, "locked", true); });
  std::string note;
  ui::Image picture;
  Step([&](HWND dlg) {
    EXPECT_EQ(Folder(dlg), pictures + "/locked");
    EXPECT_TRUE(Items(dlg).empty());
    char text[256] = {};
    // The reason the folder cannot be read is the list's window text, checked after the run.
    GetWindowTextA(GetDlgItem(dlg, lst1), text, sizeof text);
    note = text;
    // Captured now but written to a file only after the user id is restored.
    EXPECT_TRUE(ui::CaptureWindow(dlg, &picture));
    // Backspace goes up to Pictures and selects the folder left, as in the browsing test.
    KeyStroke(VK_BACK);
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(Folder(dlg), pictures);
    EXPECT_EQ(SelectedItem(dlg), "locked");
    EndDialog(dlg, IDCANCEL);
  });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  if (was_root) {
    // Restored before the picture is written and before TearDown removes the tree.
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_EQ(note, "This folder cannot be read:\nPermission denied");
  EXPECT_TRUE(ui::WritePng(picture, Out("open_file_dialog_unreadable.png")));
}

TEST_F(FileDialogTest, StartsInTheLastFolderUsedElseThePicturesFolderElseHome) {
  // A home and a config folder of the test's own, so the starting folder depends only on what this
  // test writes.
  const std::string home = root + "/home";
  mkdir(home.c_str(), 0755);
  mkdir((home + "/Bilder").c_str(), 0755);
  mkdir((home + "/Bilder/sub").c_str(), 0755);
  Touch(home + "/Bilder/sub/x.bmp");
  mkdir((root + "/config").c_str(), 0755);
  // The user-dirs file names the pictures folder as $HOME/Bilder; XDG_CONFIG_HOME below points the
  // dialog at root/config to find it.
  std::ofstream(root + "/config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                 << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  // No initial folder, so the dialog picks one itself.
  ofn.lpstrInitialDir = nullptr;
  std::vector<std::string> started;
  // Each run records the folder the dialog opened in; an empty text cancels, any other is typed
  // and entered.
  auto run = [&](const std::string& typed) {
    Step([&, typed](HWND dlg) {
      started.push_back(Folder(dlg));
      if (typed.empty()) {
        EndDialog(dlg, IDCANCEL);
        return;
      }
      Type(typed);
      KeyStroke(VK_RETURN);
    });
    file[0] = 0;
    // The result is not checked; only the starting folder matters.
    GetOpenFileNameA(&ofn);
  };
  // Opens in Bilder, from the user-dirs file, and picks a file in Bilder/sub, which becomes the
  // last folder used.
  run("sub/x.bmp");
  run("");  // the last folder used
  // With sub removed, the last folder used no longer exists.
  std::remove((home + "/Bilder/sub/x.bmp").c_str());
  rmdir((home + "/Bilder/sub").c_str());
  run("");  // gone: the pictures folder
  std::remove((root + "/config/user-dirs.dirs").c_str());
  // Without the file, and with no Pictures folder in home, the dialog starts in home itself.
  run("");  // none configured and no ~/Pictures: home
  EXPECT_EQ(started, (std::vector<std::string>{home + "/Bilder", home + "/Bilder/sub", home + "/Bilder", home}));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
}

TEST_F(FileDialogTest, TheListScrollsByWheelKeysAndScrollBar) {
  mkdir((pictures + "/many").c_str(), 0755);
  // Sixty files f0 to f59, listed in number order as img2 and img10 are, so f59 is last.
  for (int i = 0; i < 60; ++i) Touch(pictures + "/many/f" + std::to_string(i) + ".bmp");
  Step([](HWND dlg) { ClickItem(dlg, "many", true); });
  Step([](HWND dlg) {
    HWND list = GetDlgItem(dlg, lst1);
    EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 0);
    RECT r;
    GetWindowRect(list, &r);
    // One wheel notch down, at the centre of the list, scrolls it by three items.
    ui::input::MouseWheel(-WHEEL_DELTA, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  });
  Step([](HWND dlg) {
    HWND list = GetDlgItem(dlg, lst1);
    EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 3);
    KeyStroke(VK_END);
  });
  int page = 0;
  Step([&](HWND dlg) {
    HWND list = GetDlgItem(dlg, lst1);
    RECT c;
    GetClientRect(list, &c);
    // page is how many whole items fit in the client area: a 160-pixel list of 16-pixel items
    // gives 10.
    page = c.bottom / static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(SelectedItem(dlg), "f59.bmp");
    // End selects the last item and scrolls it to the bottom: with page 10, items 50 to 59 show,
    // top index 50. Selecting a file also puts its name in the field.
    EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 60 - page);
    EXPECT_EQ(Ask(dlg, CDM_GETSPEC), "f59.bmp");
    // The scroll bar's up arrow, at the top right of the list.
    POINT p{c.right - 8, 8};
    ClientToScreen(list, &p);
    ui::testing::Click(p.x, p.y);
  });
  Step([&](HWND dlg) {
    // The arrow scrolls up by one item, to 49 for page 10.
    EXPECT_EQ(SendDlgItemMessageA(dlg, lst1, LB_GETTOPINDEX, 0, 0), 60 - page - 1);
    KeyStroke(VK_HOME);
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(SelectedItem(dlg), "f0.bmp");
    EXPECT_EQ(SendDlgItemMessageA(dlg, lst1, LB_GETTOPINDEX, 0, 0), 0);
    // Page Down from f0 selects the last item of the first page, index page - 1, so 9 for page 10.
    KeyStroke(VK_NEXT);
  });
  Step([&](HWND dlg) {
    EXPECT_EQ(SendDlgItemMessageA(dlg, lst1, LB_GETCURSEL, 0, 0), page - 1);
    EndDialog(dlg, IDCANCEL);
  });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
}

TEST_F(FileDialogTest, SaveAsksBeforeReplacingAndAddsTheDefaultExtension) {
  // lpstrDefExt is added to a name typed without extension, so "a" becomes "a.bmp", which exists,
  // and OFN_OVERWRITEPROMPT asks first.
  ofn.lpstrDefExt = "bmp";
  ofn.Flags |= OFN_OVERWRITEPROMPT;
  Step([](HWND dlg) {
    char text[32];
    GetWindowTextA(GetDlgItem(dlg, IDOK), text, sizeof text);
    // The run below uses GetSaveFileNameA, whose OK button reads "&Save".
    EXPECT_STREQ(text, "&Save");
    Type("a");
    KeyStroke(VK_RETURN);
  });
  std::string question;
  Step([&](HWND box) {
    char text[256] = {};
    GetWindowTextA(GetDlgItem(box, 0xFFFF), text, sizeof text);
    question = text;
    // The box closes and the dialog stays with "a" in the field.
    KeyStroke('N');  // "&No"
  });
  Step([](HWND) {
    KeyStroke(VK_END);
    // End then "2" gives "a2", which becomes "a2.bmp"; that does not exist, so no question this
    // time.
    Type("2");
    KeyStroke(VK_RETURN);
  });
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(question, "a.bmp already exists.\nDo you want to replace it?");
  EXPECT_EQ(std::string(file), pictures + "/a2.bmp");
}

// ---- the extension protocol ------------------------------------------------------------------

struct HookLog {
  // One entry per hook call the test looks at, in arrival order.
  std::vector<std::string> events;
  // The hook's own dialog, a child of the file dialog, taken from WM_INITDIALOG.
  HWND child = nullptr;
  // The WM_INITDIALOG lParam, which the test expects to be the OPENFILENAMEA passed in.
  LPARAM init_param = 0;
  int refuse_ok = 0;  // CDN_FILEOK answers to refuse
};
// The hook gets no pointer of the test's, so it reaches the log through this global; the test sets
// it before the dialog opens and clears it at the end.
HookLog* g_log = nullptr;

UINT_PTR CALLBACK Hook(HWND child, UINT msg, WPARAM, LPARAM lparam) {
  // TRUE for WM_INITDIALOG; any other message except WM_NOTIFY gets FALSE, leaving it to default
  // processing.
  if (msg == WM_INITDIALOG) {
    g_log->child = child;
    g_log->init_param = lparam;
    g_log->events.push_back("init");
    return TRUE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  // WM_NOTIFY from the file dialog carries an OFNOTIFYA; its header names the file dialog, the
  // parent of the hook's dialog, as sender.
  auto* n = reinterpret_cast<OFNOTIFYA*>(lparam);
  HWND dlg = GetParent(child);
  EXPECT_EQ(n->hdr.hwndFrom, dlg);
  switch (n->hdr.code) {
    case CDN_INITDONE: g_log->events.push_back("initdone"); break;
    // Folder changes log the new folder, selection changes the full path the dialog reports;
    // CDN_TYPECHANGE reads the new index from the OPENFILENAMEA the notification points to.
    case CDN_FOLDERCHANGE: g_log->events.push_back("folder " + Folder(dlg)); break;
    case CDN_SELCHANGE: g_log->events.push_back("sel " + Ask(dlg, CDM_GETFILEPATH)); break;
    case CDN_TYPECHANGE: g_log->events.push_back("type " + std::to_string(n->lpOFN->nFilterIndex)); break;
    case CDN_FILEOK:
      g_log->events.push_back("ok " + Ask(dlg, CDM_GETFILEPATH));
      // While refusals remain, a nonzero DWLP_MSGRESULT returned with TRUE refuses the OK and the
      // dialog stays; each refusal uses one up.
      if (g_log->refuse_ok > 0) {
        --g_log->refuse_ok;
        SetWindowLongPtrA(child, DWLP_MSGRESULT, 1);
        return TRUE;
      }
      break;
    default: break;
  }
  return FALSE;
}

// A child template in dialog units. With holder, a small stc32 static marks where the standard
// controls go; "Preview" sits right of it and "Below" under it.
ui::res::DialogTemplate PreviewLikeTemplate(bool holder) {
  ui::res::DialogTemplate t;
  t.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_3DLOOK | DS_CONTROL | DS_SETFONT;
  t.cx = 120;
  t.cy = 22;
  t.font_face = "MS Sans Serif";
  t.font_size = 9;
  if (holder) t.items.push_back({"STATIC", "", stc32, 0, 2, 8, 8, 0});
  t.items.push_back({"STATIC", "Preview", 1005, 8, 0, 111, 8, SS_CENTER | WS_VISIBLE});
  t.items.push_back({"STATIC", "Below", 1006, 0, 12, 40, 8, SS_LEFT | WS_VISIBLE});
  return t;
}

TEST_F(FileDialogTest, TheHookTemplateSitsBesideAndBelowTheStandardControls) {
  HookLog log;
  g_log = &log;
  ui::res::DialogTemplate t = PreviewLikeTemplate(true);
  // Registers the template as dialog resource 9136, which lpTemplateName then names through
  // MAKEINTRESOURCEA.
  ui::res::AddDialog(9136, t);
  ofn.Flags |= OFN_ENABLEHOOK | OFN_ENABLETEMPLATE;
  ofn.lpfnHook = Hook;
  ofn.lpTemplateName = MAKEINTRESOURCEA(9136);
  Step([&](HWND dlg) {
    EXPECT_EQ(GetParent(log.child), dlg);
    EXPECT_EQ(log.init_param, reinterpret_cast<LPARAM>(&ofn));
    RECT list = RectIn(GetDlgItem(dlg, lst1), dlg), ok = RectIn(GetDlgItem(dlg, IDOK), dlg);
    RECT cancel = RectIn(GetDlgItem(dlg, IDCANCEL), dlg);
    RECT preview = RectIn(GetDlgItem(log.child, 1005), dlg), below = RectIn(GetDlgItem(log.child, 1006), dlg);
    RECT child = RectIn(log.child, dlg), client;
    GetClientRect(dlg, &client);
    // Preview, right of the holder in the template, ends up right of the list and OK; Below, under
    // the holder, ends up under Cancel and near the left edge.
    EXPECT_GE(preview.left, list.right);
    EXPECT_GE(preview.left, ok.right);
    EXPECT_GE(below.top, cancel.bottom);
    EXPECT_LT(below.left, list.left + 10);
    // The place holder now covers the standard controls, which start where it did.
    RECT holder = RectIn(GetDlgItem(log.child, stc32), dlg);
    // The holder grows to surround the standard controls, from above cmb2 to past OK and Cancel,
    // while the child dialog fills the whole client area.
    EXPECT_GT(holder.top, 0);
    EXPECT_LE(holder.left, list.left);
    EXPECT_LE(holder.top, RectIn(GetDlgItem(dlg, cmb2), dlg).top);
    EXPECT_GE(holder.right, ok.right);
    EXPECT_GE(holder.bottom, cancel.bottom);
    EXPECT_TRUE(EqualRect(&child, &client));
    EXPECT_GE(client.right, preview.right);
    EXPECT_GE(client.bottom, below.bottom);
    // Under the standard controls: a click on the list reaches the list.
    ClickItem(dlg, "a.bmp");
  });
  Step([](HWND) {
    // Alt+T and Down pick the Text type, logged as "type 2".
    AltKey('T');
    KeyStroke(VK_DOWN);
  });
  // The double-click selects holiday with its first click, logged as "sel", then enters it, logged
  // as "folder".
  Step([](HWND dlg) { ClickItem(dlg, "holiday", true); });
  Step([](HWND) { KeyStroke(VK_BACK); });
  Step([](HWND) {
    AltKey('N');
    Type("c.txt");
    KeyStroke(VK_RETURN);  // refused once by the hook
  });
  // The second Enter repeats the OK; by then refuse_ok is spent, so this one goes through.
  Step([](HWND) { KeyStroke(VK_RETURN); });
  // Set after the steps are queued but before the call, so the first CDN_FILEOK is refused.
  log.refuse_ok = 1;
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(file), pictures + "/c.txt");
  // The Text type chosen during the run is written back.
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  // "ok" appears twice because the first was refused.
  const std::vector<std::string> want = {"init",
                                         "initdone",
                                         "folder " + pictures,
                                         "sel " + pictures + "/a.bmp",
                                         "type 2",
                                         "sel " + pictures + "/holiday",
                                         "folder " + pictures + "/holiday",
                                         "folder " + pictures,
                                         "ok " + pictures + "/c.txt",
                                         "ok " + pictures + "/c.txt"};
  EXPECT_EQ(log.events, want);

  // Without a place holder the template's controls go below the standard ones.
  ui::res::AddDialog(9137, PreviewLikeTemplate(false));
  ofn.lpTemplateName = MAKEINTRESOURCEA(9137);
  Step([&](HWND dlg) {
    RECT cancel = RectIn(GetDlgItem(dlg, IDCANCEL), dlg);
    // Without a holder the child's controls go under the standard ones: Preview starts below
    // Cancel.
    EXPECT_GE(RectIn(GetDlgItem(log.child, 1005), dlg).top, cancel.bottom);
    EndDialog(dlg, IDCANCEL);
  });
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  // A template that is not there.
  ofn.lpTemplateName = MAKEINTRESOURCEA(9999);
  // No such resource: the call fails before any dialog, so no step is queued for it.
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_FINDRESFAILURE));
  // Cleared so the hook cannot reach this test's log once it is gone.
  g_log = nullptr;
}

}  // namespace
