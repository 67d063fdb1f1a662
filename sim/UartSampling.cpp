#include "sim/UartSampling.h"

namespace sim {
namespace {

constexpr int64_t kBitsPerByte = 10; // start, 8 data, stop
constexpr int64_t kOversampling = 16;

// The sender's side in ticks of 1 / (16 x senderBaud x receiverBaud) s, so that both bit
// times and the receiver's sampling step are whole numbers of ticks.
class SentLine {
public:
  SentLine(std::span<const uint8_t> bytes, int64_t bitTicks) : bytes_(bytes), bitTicks_(bitTicks) {}

  int64_t End() const { return int64_t(bytes_.size()) * kBitsPerByte * bitTicks_; }
  bool Level(int64_t t) const {
    if (t < 0 || t >= End()) return true;
    const int64_t bit = t / bitTicks_;
    const int64_t inByte = bit % kBitsPerByte;
    if (inByte == 0) return false;
    if (inByte == kBitsPerByte - 1) return true;
    return (bytes_[size_t(bit / kBitsPerByte)] >> (inByte - 1)) & 1;
  }
  // The first moment from `t` on where the line is low; -1 when it stays high.
  int64_t NextLow(int64_t t) const {
    if (t < 0) t = 0;
    for (int64_t bit = t / bitTicks_; bit < int64_t(bytes_.size()) * kBitsPerByte; ++bit) {
      const int64_t start = bit * bitTicks_;
      if (!Level(start)) return start > t ? start : t;
    }
    return -1;
  }

private:
  std::span<const uint8_t> bytes_;
  int64_t bitTicks_;
};

} // namespace

std::vector<uint8_t> ReceiveAtSpeed(std::span<const uint8_t> sent, uint32_t senderBaud, uint32_t receiverBaud) {
  if (senderBaud == receiverBaud || senderBaud == 0 || receiverBaud == 0)
    return std::vector<uint8_t>(sent.begin(), sent.end());
  const SentLine line(sent, kOversampling * int64_t(receiverBaud));
  const int64_t bit = kOversampling * int64_t(senderBaud); // the receiver's bit time
  const int64_t step = int64_t(senderBaud);                 // its sampling step
  std::vector<uint8_t> received;
  int64_t t = 0;
  for (;;) {
    const int64_t low = line.NextLow(t);
    if (low < 0) break;
    // The edge is seen at the receiver's next sampling step.
    const int64_t edge = (low + step - 1) / step * step;
    if (line.Level(edge + bit / 2)) { // not low in the middle of the start bit: noise
      t = edge + step;
      continue;
    }
    uint8_t value = 0;
    for (int k = 0; k < 8; ++k)
      if (line.Level(edge + bit / 2 + bit * (k + 1))) value |= uint8_t(1u << k);
    received.push_back(value);
    // The next start bit is looked for after the middle of the stop bit.
    t = edge + bit / 2 + bit * 9 + step;
  }
  return received;
}

} // namespace sim
