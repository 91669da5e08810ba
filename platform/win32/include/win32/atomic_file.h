// Replacing a file in one step: the new content is written beside the old file under a fresh
// name, flushed, and renamed over it, so a reader or a crash finds the old file or the whole
// new one, never a part. Results are 0 or an errno value; a failure leaves nothing behind.
// ReadWholeFile is the reading side.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace win32 {

struct ReplaceOptions {
  mode_t mode = 0644;  // for a new file; a replaced regular file keeps its own mode
  // Flushed to disk before the rename. Off only for state that dies with the processes
  // holding it (a crash takes that state with it anyway).
  bool sync = true;
};

// A link at `path` is replaced, never followed; so is any other entry but a folder.
int ReplaceFile(const std::string& path, std::string_view bytes, const ReplaceOptions& options = {});

// Makes `path` a symbolic link to `target`, replacing an earlier link in one step so that a
// reader never finds none.
int ReplaceWithLink(const std::string& path, const std::string& target);

// The whole content of the file at `path` into *bytes (emptied first).
int ReadWholeFile(const std::string& path, std::string* bytes);

}  // namespace win32
