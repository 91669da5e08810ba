// The common file dialogs: GetOpenFileNameA and GetSaveFileNameA, Explorer style, over the
// Linux file system. A folder list (folders first, then the files of the chosen type, sorted by
// name, hidden files hidden), a "Look in" list of the folder and its parents with the home and
// pictures folders, an Up button, the file-name field, the file-type list, Open (Save) and
// Cancel. Paths are the file system's bytes (UTF-8 on a Linux desktop); the path handed back is
// exactly the one on disk.
//
// Extension protocol: OFN_ENABLEHOOK makes the hook the dialog procedure of a child dialog of
// the file dialog, made from the template OFN_ENABLETEMPLATE names (a ui::res dialog number in
// lpTemplateName, or with OFN_ENABLETEMPLATEHANDLE a ui::res::DialogTemplate* in hInstance),
// else from an empty one. The child covers the file dialog's client area below the standard
// controls in z-order. When the template holds a control stc32 (1119), the standard controls
// take its place: controls right of it move right, controls below it move down, by the size the
// standard controls need beyond it; without it, the template's controls go below them. The
// child gets WM_INITDIALOG (lParam: the OPENFILENAMEA) and the CDN_* notifications as
// WM_NOTIFY (lParam: an OFNOTIFYA); it asks its parent, the file dialog, with the CDM_*
// messages.
#pragma once

#include "ui/dialog.h"

struct OPENFILENAMEA;
using LPOFNHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;          // with OFN_ENABLETEMPLATEHANDLE: a const ui::res::DialogTemplate*
  LPCSTR lpstrFilter;           // pairs of zero-ended strings (label, patterns "*.a;*.b"), then a zero
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;           // one-based; in and out
  LPSTR lpstrFile;              // in: initial name or path; out: the chosen path
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;         // out: the chosen file's name
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;
using OPENFILENAME = OPENFILENAMEA;
using LPOPENFILENAME = OPENFILENAMEA*;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_ENABLETEMPLATE 0x00000040
#define OFN_ENABLETEMPLATEHANDLE 0x00000080
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_SHAREAWARE 0x00004000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_NOTESTFILECREATE 0x00010000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_ENABLESIZING 0x00800000
#define OFN_FORCESHOWHIDDEN 0x10000000

// Notifications to the hook (WM_NOTIFY).
#define CDN_FIRST (0U - 601U)
#define CDN_INITDONE (CDN_FIRST - 0x0000)
#define CDN_SELCHANGE (CDN_FIRST - 0x0001)
#define CDN_FOLDERCHANGE (CDN_FIRST - 0x0002)
#define CDN_SHAREVIOLATION (CDN_FIRST - 0x0003)
#define CDN_HELP (CDN_FIRST - 0x0004)
#define CDN_FILEOK (CDN_FIRST - 0x0005)  // a nonzero answer (DWLP_MSGRESULT) keeps the dialog open
#define CDN_TYPECHANGE (CDN_FIRST - 0x0006)

struct OFNOTIFYA {
  NMHDR hdr;
  LPOPENFILENAMEA lpOFN;
  LPSTR pszFile;
};
using LPOFNOTIFYA = OFNOTIFYA*;

// Requests to the file dialog. The text ones copy into (wParam size, lParam buffer) and return
// the length with its terminating zero (the size needed when the buffer is short), or a
// negative value when there is nothing to give.
#define CDM_FIRST (WM_USER + 100)
#define CDM_GETSPEC (CDM_FIRST + 0x0000)        // the text of the file-name field
#define CDM_GETFILEPATH (CDM_FIRST + 0x0001)    // the selected item's path, else the typed name's
#define CDM_GETFOLDERPATH (CDM_FIRST + 0x0002)  // the folder shown
#define CDM_SETCONTROLTEXT (CDM_FIRST + 0x0004) // wParam control, lParam text
#define CDM_HIDECONTROL (CDM_FIRST + 0x0005)    // wParam control
#define CDM_SETDEFEXT (CDM_FIRST + 0x0006)      // lParam extension without the dot

// Identifiers of the standard controls.
#define chx1 0x0410     // "Open as read-only"
#define stc2 0x0441     // "Files of type:"
#define stc3 0x0442     // "File name:"
#define stc4 0x0443     // "Look in:"
#define stc32 0x045f    // the template's place holder of the standard controls
#define lst1 0x0460     // the folder's items
#define cmb1 0x0470     // file types
#define cmb2 0x0471     // "Look in": the folder and its parents
#define edt1 0x0480     // file name
#define psh_up 0x04a0   // up one folder

// CommDlgExtendedError.
#define CDERR_DIALOGFAILURE 0xFFFF
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_FINDRESFAILURE 0x0006
#define FNERR_SUBCLASSFAILURE 0x3001
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

// TRUE with the chosen path in lpstrFile; FALSE when the user cancelled or on an error
// (CommDlgExtendedError says which; 0 for a cancel). With a buffer too small for the path, the
// first two bytes of lpstrFile hold the size needed. Modal: the owner's top-level window is
// disabled while it runs. The folder shown first: lpstrInitialDir, else the folder of a path in
// lpstrFile, else the last folder a dialog of this process ended in, else the user's pictures
// folder (XDG user dirs, else ~/Pictures), else the home folder.
BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn);
// The same dialog for saving: "Save" and an overwrite question with OFN_OVERWRITEPROMPT.
BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn);
DWORD WINAPI CommDlgExtendedError();
