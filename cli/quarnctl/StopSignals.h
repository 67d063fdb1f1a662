// Ctrl-C and SIGTERM during a self-test only ask it to stop: the cards are put back
// first, and the master ends cleanly.
#pragma once
#include <atomic>

// Installs the handlers; the flag they set.
const std::atomic<bool> &CatchStopSignals();
