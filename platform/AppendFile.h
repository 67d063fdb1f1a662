// A file that records are only ever appended to (a production log): opened for
// appending, created when missing, each record written in one call and synced to the
// disk, so that earlier records are never rewritten and a record written is kept.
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

private:
  int fd_ = -1;
  bool empty_ = true;
  bool endsWithNewline_ = false;
};

} // namespace platform
