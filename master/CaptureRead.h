// One receive call on a capture, apart from the capture itself: read until a frame comes
// or the receive limit has passed, waiting between reads so that neither a silent bus nor
// a failing adapter (pulled out, taken down) keeps a core busy.
#pragma once
#include <cstdint>

enum class CaptureWait {
  Readable, // nothing there yet: wait until the capture has something (at most the step)
  Pause,    // the read failed: the descriptor may report readiness for ever, so just pause
};

// `read()` gives 1 with a frame, 0 when none is there yet, or a negative error;
// `wait(kind, ms)` waits as told; `nowMs()` is the time in milliseconds. Returns the last
// read's result.
template <typename Read, typename Wait, typename Now>
int ReadWithin(uint32_t limitMs, uint32_t stepMs, Read &&read, Wait &&wait, Now &&nowMs) {
  const uint64_t start = nowMs();
  for (;;) {
    const int result = read();
    if (result == 1 || nowMs() - start > limitMs) return result;
    wait(result == 0 ? CaptureWait::Readable : CaptureWait::Pause, stepMs);
  }
}
