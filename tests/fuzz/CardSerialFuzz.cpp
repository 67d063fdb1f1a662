// Fuzz target: the card's serial receive block protocol with whatever the card answers.
// Every read of the pass takes its outcome from the input: one byte of outcome (even: the
// transfer succeeds) and, on success, one byte of count followed by that many bytes of
// value (a card may answer more or fewer bytes than asked for). Writes succeed or fail
// by the next input byte. Passes repeat until the input is used up; the counter read last
// carries over, as in the poll worker. A shown block is never longer than 32 bytes and
// appears only when the counter changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "panels/CardLink.h"
#include "panels/CardSerial.h"

namespace {

class ScriptedCard : public CardLink {
public:
  explicit ScriptedCard(std::span<const uint8_t> script) : script_(script) {}
  bool Empty() const { return script_.empty(); }

  int Upload(uint16_t, uint8_t, std::span<uint8_t> buffer, uint32_t &count) override {
    count = 0;
    if (Next() & 1) return -5;
    const uint32_t answered = Next() % 40;
    // The master's upload refuses more than the capacity; the card link sees -139 then.
    if (answered > buffer.size()) {
      Skip(answered);
      return -139;
    }
    for (uint32_t i = 0; i < answered; ++i) buffer[i] = Next();
    count = answered;
    return 0;
  }
  int Download(uint16_t, uint8_t, std::span<const uint8_t> bytes) override {
    if (bytes.size() > 4) std::abort();
    return (Next() & 1) ? -5 : 0;
  }

private:
  uint8_t Next() {
    if (script_.empty()) return 1; // an exhausted script fails every transfer
    const uint8_t b = script_[0];
    script_ = script_.subspan(1);
    return b;
  }
  void Skip(size_t n) { script_ = script_.subspan(n < script_.size() ? n : script_.size()); }

  std::span<const uint8_t> script_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  ScriptedCard card(std::span<const uint8_t>(input, size));
  uint16_t last = kCardRxCounterAtStart;
  for (int pass = 0; pass < 64 && !card.Empty(); ++pass) {
    const uint16_t before = last;
    const std::optional<std::vector<uint8_t>> shown = CardReceivePoll(card, last);
    if (shown && (shown->size() > kCardBlockMax || last == before)) std::abort();
  }
  return 0;
}
