// Folders for the lock files that keep one master per adapter and one test tool per
// machine. Other users must be able neither to hold such a lock nor to put a file of
// theirs in its place, so a lock lives either in the system folder /run/quarn (root's,
// group quarn, mode 1770: open only to root and the capture group, sticky so that no
// member removes another's file) or in a folder of the user's own (mode 0700) that no
// other account can make first.
#pragma once
#include <string>

namespace platform {

inline constexpr const char *kSystemLockFolder = "/run/quarn";
inline constexpr const char *kLockGroup = "quarn";
// Set only by tests, to keep their locks out of the machine's folder.
inline constexpr const char *kTestLockFolderVariable = "QUARN_LOCK_DIR";

// The system folder when it is root's, no one but root and one group may write it and
// this process may make files in it. Root makes it when it is missing and repairs its
// owner and mode (root:quarn 1770 when the group exists, else root:root 0755). Else
// empty, with *why saying what is wrong and how to repair it.
std::string SystemLockFolder(std::string *why = nullptr);

// A folder of this user's own: quarn in $XDG_RUNTIME_DIR, else in /run/user/UID, else
// .cache/quarn in the home folder of the account; created 0700 when missing, and used
// only when it is this user's, a real folder and writable by no one else. Folders in
// places every account may write (/tmp) are never used: another account could make
// them first. Empty when none is.
std::string UserLockFolder(std::string *why = nullptr);

// The folder for locks that must hold across users. With the capture helper installed
// other users' masters may run on this machine, so only the system folder will do:
// when it is missing or unusable the answer is empty and *why says how to repair it.
// Without the helper only root captures, and a user falls back to a folder of their
// own. $QUARN_LOCK_DIR (tests) names a folder of the user's own instead, and is
// refused when the helper is installed.
std::string SharedLockFolder(bool captureHelperInstalled, std::string *why = nullptr);

// Whether the open folder is root's and writable by no one but root (and its group,
// when allowGroupWrite).
bool RootOnlyFolder(int folderFd, bool allowGroupWrite);

} // namespace platform
