/*
 * Sets one process-wide flag on SIGINT or SIGTERM. Callers poll the returned reference; the
 * handler does nothing but store true.
 */
#include "cli/quarnctl/StopSignals.h"

#include <csignal>

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnStop(int) { stopRequested.store(true); }

} // namespace

const std::atomic<bool> &CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls the signal interrupts instead of letting them fail with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return stopRequested;
}
