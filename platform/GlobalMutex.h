// A named mutex that excludes other processes as well as other threads, such as
// "Global\_KV_KDX_ECAT_DLL_MUTEX_0_". It is backed by a lock file held with flock, so
// a process that dies never leaves it locked.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Mutex.h"
#include "platform/WaitResult.h"

namespace platform {

class GlobalMutex {
public:
  explicit GlobalMutex(const std::string &name);
  ~GlobalMutex();
  GlobalMutex(const GlobalMutex &) = delete;
  GlobalMutex &operator=(const GlobalMutex &) = delete;

  bool Valid() const { return fd_ >= 0; }
  WaitResult Lock(uint32_t timeoutMs = kInfinite);
  void Unlock();

  const std::string &Name() const { return name_; }
  const std::string &Path() const { return path_; }

  // The lock file a name maps to: the name's characters outside [A-Za-z0-9_-] become
  // '%' followed by their hex code, so distinct names stay distinct and no name can
  // reach outside the lock folder.
  static std::string PathForName(const std::string &name);
  // Folder of the lock files: $QUARN_LOCK_DIR, else /run/lock, else /tmp.
  static std::string LockFolder();

private:
  std::string name_;
  std::string path_;
  int fd_ = -1;
  Mutex local_; // flock does not exclude threads sharing one open file
};

} // namespace platform
