// The capture permission of a program file on this machine: the capabilities
// cap_net_raw and cap_net_admin in the file's permitted and effective sets, so that
// the program may open raw sockets and capture without running as root. Read and
// written through libcap on a descriptor of the file itself, opened inside a folder
// and never through a symbolic link, so nothing outside that folder is reached.
#pragma once
#include <string>

namespace host {

// A program file opened for reading or changing its capabilities.
class ProgramFile {
public:
  enum class Open {
    Ok,
    Missing,      // no such file in the folder
    Refused,      // a symbolic link, not a regular file, or linked from elsewhere too
    Failed,       // the folder or the file cannot be opened
  };

  ProgramFile() = default;
  ~ProgramFile();
  ProgramFile(ProgramFile &&other) noexcept;
  ProgramFile &operator=(ProgramFile &&other) noexcept;
  ProgramFile(const ProgramFile &) = delete;
  ProgramFile &operator=(const ProgramFile &) = delete;

  // Opens name, a plain file name, in the folder open as folderFd. A hard link is
  // refused like a symbolic link: its other name may lie anywhere.
  static Open OpenIn(int folderFd, const std::string &name, ProgramFile *file);
  // Opens the program at path, following links (for a program checking itself).
  static Open OpenPath(const std::string &path, ProgramFile *file);

  // 0, or the errno of the failure. *both: both capabilities are permitted and
  // effective; *any: the file carries capabilities at all.
  int ReadCapture(bool *both, bool *any = nullptr) const;
  // Gives the file exactly the two capabilities, permitted and effective.
  int SetCapture() const;
  // Takes every capability off the file; one without any counts as cleared.
  int Clear() const;

private:
  int fd_ = -1;
};

// An open folder, for ProgramFile::OpenIn.
class Folder {
public:
  explicit Folder(const std::string &path);
  ~Folder();
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

private:
  int fd_ = -1;
};

// The capture helper's capability on an open file: cap_net_raw, permitted and
// effective, and nothing else. 0 or the errno; *exact: that and only that; *any: the
// file carries capabilities at all.
int ReadHelperCapability(int fd, bool *exact, bool *any);
int ReadHelperCapabilityOfPath(const std::string &path, bool *exact, bool *any);
int SetHelperCapability(int fd);
// Takes every capability off the open file (of whatever owner and link count).
int ClearCapabilities(int fd);
inline constexpr const char *kHelperCapabilityText = "cap_net_raw=ep";

// The process may set file capabilities: it runs as root or holds cap_setfcap.
bool MaySetFileCapabilities();

// The names of the two capabilities as a user reads them.
inline constexpr const char *kCaptureCapabilityNames = "cap_net_raw, cap_net_admin";

} // namespace host
