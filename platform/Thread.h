// A worker thread at normal priority.
#pragma once
#include <functional>
#include <thread>

namespace platform {

class Thread {
public:
  Thread() = default;
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // 0 on success, otherwise the system's error number; no thread exists then.
  int Start(std::function<void()> body);
  bool Running() const { return thread_.joinable(); }
  void Join();

private:
  std::thread thread_;
};

} // namespace platform
