// The per-user private folder (mode 0700, checked to be ours), for substitutes that keep
// cross-process state of one user: lock files, window registries, sockets.
#pragma once

#include <string>

namespace win32::detail {
// With a trailing slash; empty when it cannot be made safe.
std::string PrivateRoot();
}  // namespace win32::detail
