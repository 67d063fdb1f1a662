// The capture helper's answer to its caller over a Unix socket pair: a short text and,
// on success, the open socket as SCM_RIGHTS.
#pragma once
#include <string>
#include <string_view>

namespace capture {

// Sends text and, when fd >= 0, the descriptor. False when the channel fails.
bool SendAnswer(int channel, int fd, std::string_view text);

struct Answer {
  int fd = -1; // the received descriptor (close-on-exec), -1 when none came
  std::string text;
};

// Receives one answer. False when the channel closed or failed without one.
bool ReceiveAnswer(int channel, Answer *answer);

inline constexpr size_t kMaxAnswerText = 512;

} // namespace capture
