// Files a user names for the tool to write (a production log, an EEPROM image). Whoever
// runs the tool, root above all, must not be made to write somewhere else: the file is
// never reached through a symbolic link, and in a folder every account may write (/tmp)
// a file that another account owns is refused, since that account could have put it
// there for us to fill.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace platform {

// Opens path with flags (O_CLOEXEC and O_NOFOLLOW are added; O_CREAT creates it with
// mode). The descriptor, or -1 with *error saying why.
int OpenOutputFile(const std::string &path, int flags, mode_t mode, std::string *error);

// Writes bytes as the whole new content of path: into a new file beside it, synced,
// then renamed over it, so that the old content is replaced at once and a link at the
// path is replaced rather than followed. Empty when done, else the reason.
std::string ReplaceOutputFile(const std::string &path, std::span<const uint8_t> bytes, mode_t mode = 0666);

} // namespace platform
