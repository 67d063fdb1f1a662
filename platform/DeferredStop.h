// Holds off Ctrl-C (SIGINT) and SIGTERM while a step must not be cut in two, such as
// writing an EEPROM whose header is only valid with its contents: while an instance
// lives, the signals are only noted; when it goes, the earlier handling is restored and
// a noted signal is raised again (unless a failure is unwinding, which ends the program
// with its own report), so the process stops as it would have, only later.
#pragma once

namespace platform {

class DeferredStop {
public:
  DeferredStop();
  ~DeferredStop();
  DeferredStop(const DeferredStop &) = delete;
  DeferredStop &operator=(const DeferredStop &) = delete;

  // The signal noted so far, 0 when none.
  static int Noted();
};

} // namespace platform
