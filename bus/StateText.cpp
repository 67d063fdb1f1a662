/*
 * Builds state text into a caller's buffer through BoundedText, which drops what does not fit; the
 * std::string overload wraps this with a 64-byte buffer.
 */
#include "bus/StateText.h"

#include <cstring>

#include "bus/AlState.h"

namespace {

// Appends to a bounded, always terminated buffer and drops what does not fit; it also
// remembers whether anything was produced, which decides the separators.
class BoundedText {
public:
  BoundedText(char *out, size_t size) : out_(out), size_(size) {
    if (size_) out_[0] = '\0';
  }
  void Append(const char *s) {
    // produced_ is set even when nothing fits, so separators follow what was asked for, not what
    // was written.
    produced_ = true;
    const size_t len = std::strlen(s);
    if (size_ == 0) return;
    // Room leaves a byte for the terminator: size 8 with 5 written leaves 2.
    const size_t room = size_ - 1 - written_;
    const size_t n = len < room ? len : room;
    std::memcpy(out_ + written_, s, n);
    written_ += n;
    out_[written_] = '\0';
  }
  bool Produced() const { return produced_; }
  size_t Written() const { return written_; }

private:
  char *out_;
  size_t size_;
  size_t written_ = 0;
  bool produced_ = false;
};

const char *SingleStateName(uint8_t state) {
  switch (AlStateWithoutError(state)) {
  case AlState::Init: return "INIT";
  case AlState::PreOp: return "PREOP";
  case AlState::Boot: return "BOOT";
  case AlState::SafeOp: return "SAFEOP";
  case AlState::Op: return "OP";
  default: return "(invalid)";
  }
}

} // namespace

size_t StateToText(uint8_t state, char *out, size_t outSize, bool multiple) {
  // A null buffer is treated as size 0: nothing is written and 0 is returned.
  BoundedText text(out, out ? outSize : 0);
  // Unknown is checked before either mode and gets no error suffix.
  if (state == AlState::Unknown) {
    text.Append("(unknown)");
    return text.Written();
  }

  if (multiple) {
    static constexpr struct {
      uint8_t bit;
      const char *name;
    } kBits[] = {{AlState::Init, "INIT"}, {AlState::PreOp, "PREOP"}, {AlState::SafeOp, "SAFEOP"}, {AlState::Op, "OP"}};
    for (const auto &b : kBits) {
      if (!(state & b.bit)) continue;
      // State bits INIT and OP give "INIT, OP".
      if (text.Produced()) text.Append(", ");
      text.Append(b.name);
    }
  } else {
    text.Append(SingleStateName(state));
  }
  // The error suffix is added in both modes.
  if (AlStateHasError(state)) {
    if (text.Produced()) text.Append(" + ");
    text.Append("ERROR");
  }
  return text.Written();
}

std::string StateToText(uint8_t state, bool multiple) {
  char buffer[64]; // the longest text, "INIT, PREOP, SAFEOP, OP + ERROR", needs 32
  const size_t n = StateToText(state, buffer, sizeof buffer, multiple);
  return std::string(buffer, n);
}
