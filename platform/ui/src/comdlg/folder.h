// What the file dialogs know of the file system: folder listings, path arithmetic, file-type
// patterns, the order of names and the folders to start in. Paths are byte strings as the
// kernel takes them; nothing here changes a name.
#pragma once

#include <string>
#include <vector>

namespace ui::comdlg {

struct Entry {
  std::string name;   // exactly as read from the folder
  std::string shown;  // the name as the dialog draws it (valid UTF-8)
  bool folder = false;
};

// The entries of `folder`: sub-folders first, then regular files whose names match one of
// `patterns`; each group in name order. Hidden names (a leading dot) only with `hidden`.
// Entries that are neither folders nor regular files (sockets, pipes, devices, broken links)
// are left out: opening them could block. False, with the reason in `error`, when the folder
// cannot be read.
bool ListFolder(const std::string& folder, const std::vector<std::string>& patterns, bool hidden,
                std::vector<Entry>* out, std::string* error);

// Names in the order people expect: case ignored (ASCII), runs of digits by value, then bytes.
bool NameLess(const std::string& a, const std::string& b);

// A "*.bmp"-style pattern: '*' any run, '?' one character; ASCII letters match either case;
// "*.*" matches every name, as on the platform the dialog comes from.
bool PatternMatch(const std::string& pattern, const std::string& name);
// Splits "*.bmp;*.jpg" at semicolons, trimming blanks; empty parts are dropped.
std::vector<std::string> SplitPatterns(const std::string& list);
bool HasWildcard(const std::string& text);

// `path` made absolute against `base` ("~" and "~/..." are the home folder), with "." and ".."
// resolved by name and repeated or trailing slashes removed ("/" stays).
std::string Resolve(const std::string& base, const std::string& path);
std::string Parent(const std::string& folder);   // "/" for "/" and for top-level folders
std::string Join(const std::string& folder, const std::string& name);
std::string BaseName(const std::string& path);
// The name as drawn: invalid UTF-8 bytes and control characters become U+FFFD.
std::string ShownName(const std::string& name);

bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
bool Exists(const std::string& path);  // anything, a dangling link included

std::string HomeFolder();
std::string CurrentFolder();  // the process's working folder ("/" when it has none)
// XDG_PICTURES_DIR of user-dirs.dirs when it names a folder, else ~/Pictures when there is one,
// else empty.
std::string PicturesFolder();

}  // namespace ui::comdlg
