/*
 * Wraps std::thread so that one body runs at a time and a failed start comes back as an error
 * number.
 */
#include "platform/Thread.h"

#include <cerrno>
#include <system_error>

namespace platform {

Thread::~Thread() { Join(); }

int Thread::Start(std::function<void()> body) {
  if (thread_.joinable()) return EBUSY;
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error &e) {
    // A zero error code is reported as EAGAIN so a failed start never reads as success.
    return e.code().value() ? e.code().value() : EAGAIN;
  }
  return 0;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach(); // a thread cannot wait for itself
  else
    thread_.join();
}

} // namespace platform
