// A file that records are only ever appended to (a production log): opened for
// appending, created when missing, each record written in one call and synced to the
// disk, so that earlier records are never rewritten and a record written is kept.
// Several processes may append to one file: each record is written under an exclusive
// lock of the file, and what the file holds (empty, cut-off last line) is read under it.
// It is opened as OutputFile.h says: never through a link, never another account's file
// in a folder open to all.
#pragma once
#include <string>
#include <string_view>

namespace platform {

class AppendFile {
public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile &) = delete;
  AppendFile &operator=(const AppendFile &) = delete;

  // Empty when the file is open, else the reason.
  std::string Open(const std::string &path);
  // Whether the file holds nothing, and whether its last byte is a newline (false for an
  // empty file); read at Open.
  bool Empty() const { return empty_; }
  bool EndsWithNewline() const { return endsWithNewline_; }
  // Empty when all of `bytes` is written and synced, else the reason.
  std::string Append(std::string_view bytes);
  // Under the file's exclusive lock: `header` first when the file is empty, a newline
  // first when its last line was cut off, then `record`. The lock is waited for at most
  // kLockWaitMs; then the reason says that another writer holds it.
  std::string AppendRecord(std::string_view header, std::string_view record);
  static constexpr unsigned kLockWaitMs = 5000;

private:
  int fd_ = -1;
  bool empty_ = true;
  bool endsWithNewline_ = false;
};

} // namespace platform
