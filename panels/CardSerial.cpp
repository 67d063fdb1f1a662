/*
 * Runs the card's serial block protocol through CardLink, and holds the PC side's quiet-line
 * receive buffer, the hex text and COM-number parsing. Sending splits bytes into blocks of at most
 * 32, writes each as 4-byte words, then its length, then the counter. Receiving checks the ready
 * flag, sets the fetch flag and takes a block only when the card's counter differs from the last
 * one seen. Both counters live for the whole program.
 */
#include "panels/CardSerial.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "master/WireBytes.h"
#include "panels/CardLink.h"
#include "panels/CardObjects.h"

uint16_t cardTxCounter = 0;
// Starting at 0xFFFF means the first block shown is the first one whose counter is not 0xFFFF.
uint16_t cardRxLastCounter = kCardRxCounterAtStart;

namespace {

constexpr uint16_t kTxStartBefore = 0x0000;
constexpr uint16_t kTxStartAfter = 0x00FF;
constexpr uint16_t kRxFetching = 0x00FF;
constexpr uint16_t kRxFetched = 0x0000;
constexpr size_t kWordSize = 4;

int Write(CardLink &card, const CardObject &o, uint32_t value) {
  return card.Write(o.index, o.subindex, value, o.writeSize);
}

} // namespace

int SendToCardSerial(CardLink &card, std::span<const uint8_t> bytes, uint16_t &counter) {
  for (size_t start = 0; start < bytes.size(); start += kCardBlockMax) {
    // E.g. 70 bytes go out as blocks of 32, 32 and 6.
    const std::span<const uint8_t> block = bytes.subspan(start, std::min(kCardBlockMax, bytes.size() - start));
    // Rounded up: a 6-byte block takes two words, at subindices 1 and 2.
    const size_t words = (block.size() + kWordSize - 1) / kWordSize;
    for (size_t i = 0; i < words; ++i) {
      // The last word of a block is padded with zeros; the length bounds it.
      uint8_t word[kWordSize] = {};
      const size_t n = std::min(kWordSize, block.size() - i * kWordSize);
      std::copy_n(block.begin() + ptrdiff_t(i * kWordSize), n, word);
      if (const int rc = card.Download(OBJ_SERIAL_TX_DATA, uint8_t(i + 1), word); rc != 0) return rc;
    }
    if (const int rc = Write(card, OBJ_SERIAL_TX_LENGTH, uint32_t(block.size())); rc != 0) return rc;
    const int rc = Write(card, OBJ_SERIAL_TX_COUNTER, counter);
    // Incremented before rc is checked, so a failed counter write still uses up that counter
    // value.
    ++counter;
    if (rc != 0) return rc;
  }
  return 0;
}

void SendThroughCard(CardLink &card, std::span<const uint8_t> bytes, uint16_t &counter) {
  Write(card, OBJ_SERIAL_TX_START, kTxStartBefore);
  SendToCardSerial(card, bytes, counter);
  Write(card, OBJ_SERIAL_TX_START, kTxStartAfter);
}

std::optional<std::vector<uint8_t>> CardReceivePoll(CardLink &card, uint16_t &lastCounter) {
  const auto read = [&](const CardObject &o) { return card.Read(o.index, o.subindex, o.readSize); };
  const std::optional<uint32_t> ready = read(OBJ_SERIAL_RX_READY);
  // A failed read or a ready value of 0 means no block, and the fetch flag is left alone.
  if (!ready || *ready == 0) return std::nullopt;
  Write(card, OBJ_SERIAL_RX_FETCH, kRxFetching);
  const std::optional<uint32_t> counterRead = read(OBJ_SERIAL_RX_COUNTER);
  // The fetch flag stays set until a later pass clears it.
  if (!counterRead) return std::nullopt;
  std::optional<std::vector<uint8_t>> shown;
  const auto counter = uint16_t(*counterRead);
  if (counter != lastCounter) {
    lastCounter = counter;
    // A failed length read counts as 0 bytes and gives an empty block; a length above 32 is cut to
    // 32.
    const size_t length = std::min<size_t>(read(OBJ_SERIAL_RX_LENGTH).value_or(0), kCardBlockMax);
    uint8_t block[kCardBlockMax] = {};
    for (size_t i = 0; i < (length + kWordSize - 1) / kWordSize; ++i) {
      uint8_t word[kWordSize] = {};
      uint32_t count = 0;
      // A failed or short word leaves zeros in its place, as the tool has always shown.
      if (card.Upload(OBJ_SERIAL_RX_DATA, uint8_t(i + 1), word, count) != 0 || count > kWordSize) count = 0;
      std::copy_n(word, count, block + i * kWordSize);
    }
    shown.emplace(block, block + length);
  }
  // Reached whether or not a new block was taken, so each pass that read the counter clears the
  // fetch flag it set.
  Write(card, OBJ_SERIAL_RX_FETCH, kRxFetched);
  return shown;
}

int SetCardSerialMode(CardLink &card, uint8_t mode) { return Write(card, OBJ_SERIAL_MODE, mode); }
int SetCardBaudRate(CardLink &card, uint32_t baud) { return Write(card, OBJ_SERIAL_BAUD_RATE, baud); }

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
    text += ' ';
  }
  return text;
}

bool QuietLineAssembler::Append(uint8_t byte) {
  // A full gathering block is queued on the next byte, not at once; countAtLastTick_ goes to 0 so
  // that the new block is not taken as quiet.
  if (bytes_.size() >= kCapacity) {
    if (full_.size() >= kMaxFullBlocks) {
      ++dropped_;
      return false;
    }
    full_.push_back(std::move(bytes_));
    bytes_.clear();
    countAtLastTick_ = 0;
  }
  bytes_.push_back(byte);
  return true;
}

size_t QuietLineAssembler::TakeDropped() { return std::exchange(dropped_, 0); }

size_t QuietLineAssembler::Pending() const {
  size_t pending = bytes_.size();
  for (const std::vector<uint8_t> &block : full_) pending += block.size();
  return pending;
}

std::optional<std::vector<uint8_t>> QuietLineAssembler::Tick() {
  std::optional<std::vector<uint8_t>> block;
  // Queued full blocks go first, one per tick, before the gathering block is looked at.
  if (!full_.empty()) {
    block = std::move(full_.front());
    full_.erase(full_.begin());
    return block;
  }
  // Quiet means not empty and the same size as at the last tick: 10 bytes at one tick and still 10
  // at the next are shown.
  if (bytes_.size() >= kCapacity || (bytes_.size() == countAtLastTick_ && !bytes_.empty())) {
    block = std::move(bytes_);
    bytes_.clear();
  }
  countAtLastTick_ = bytes_.size();
  return block;
}

void QuietLineAssembler::Reset() {
  full_.clear();
  dropped_ = 0;
  bytes_.clear();
  countAtLastTick_ = 0;
}

int ComPortNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "COM";
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  size_t i = kPrefix.size();
  // As "%d" reads it: blanks, an optional sign, then digits; what follows is ignored.
  while (i < name.size() && (name[i] == ' ' || name[i] == '\t' || name[i] == '\n')) ++i;
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) {
    if (name[i] == '-') return 0;
    ++i;
  }
  int64_t number = 0;
  size_t digits = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
    // The check comes after each digit in 64 bits, so the number cannot overflow before it is
    // tested.
    number = number * 10 + (name[i] - '0');
    if (number > std::numeric_limits<int>::max()) return 0;
  }
  // E.g. "COM" or "COMx" gives 0, "COM 7abc" gives 7, and "COM+0" gives 0.
  return digits ? int(number) : 0;
}
