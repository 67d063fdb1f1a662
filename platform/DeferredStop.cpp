#include "platform/DeferredStop.h"

#include <csignal>
#include <exception>

namespace platform {
namespace {

volatile std::sig_atomic_t noted = 0;
struct sigaction savedInt, savedTerm;

// A handler rather than a blocked mask: a process-directed signal would otherwise go to
// another thread (the master's worker) that does not block it.
void Note(int signal) { noted = signal; }

} // namespace

DeferredStop::DeferredStop() {
  noted = 0;
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &savedInt);
  sigaction(SIGTERM, &action, &savedTerm);
}

DeferredStop::~DeferredStop() {
  sigaction(SIGINT, &savedInt, nullptr);
  sigaction(SIGTERM, &savedTerm, nullptr);
  // While a failure unwinds, it is reported and ends the program anyway.
  if (const int signal = noted; signal && std::uncaught_exceptions() == 0) {
    noted = 0;
    std::raise(signal);
  }
}

int DeferredStop::Noted() { return noted; }

} // namespace platform
