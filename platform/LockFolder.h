// Folders for the lock files that keep one master per adapter and one test tool per
// machine. Other users must be able neither to hold such a lock nor to put a file of
// theirs in its place, so a lock lives either in the system folder /run/quarn (root's,
// open only to root and the capture group, sticky so that no member removes another's
// file) or in a folder of the user's own (mode 0700).
#pragma once
#include <string>

namespace platform {

inline constexpr const char *kSystemLockFolder = "/run/quarn";

// The system folder when it is root's, no one but root and one group may write it and
// this process may make files in it (root creates it when it is missing). Else empty,
// with *why saying what is wrong when a folder is there.
std::string SystemLockFolder(std::string *why = nullptr);

// A folder of this user's own: $QUARN_LOCK_DIR (for tests), else quarn in
// $XDG_RUNTIME_DIR, else /tmp/quarn-UID; created 0700 when missing, and used only when
// it is this user's, a real folder and writable by no one else. Empty when none is.
std::string UserLockFolder(std::string *why = nullptr);

// The folder for locks that must hold across users: $QUARN_LOCK_DIR when set (tests),
// else the system folder, else the user's own (then only this user's processes are
// excluded).
std::string SharedLockFolder(std::string *why = nullptr);

// Whether the open folder is root's and writable by no one but root (and its group,
// when allowGroupWrite).
bool RootOnlyFolder(int folderFd, bool allowGroupWrite);

} // namespace platform
