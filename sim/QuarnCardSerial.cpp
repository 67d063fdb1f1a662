/*
 * Builds the card's serial dictionary entries over a CardSerialLine: the port settings, the block
 * protocol and the data words. Settings writes copy the line's settings, change one field and
 * store them back. All block-protocol entries capture one shared BlockProtocol, so its state lives
 * as long as any of them. Within these entries, a block goes out only when the transmit counter is
 * written. The line is read only when receive ready is read or receive fetch is written. Entry
 * turns a getter and an optional setter into a little-endian entry of 1, 2 or 4 bytes.
 */
#include "sim/QuarnCardSerial.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <type_traits>
#include <vector>

#include "master/WireBytes.h"
#include "sim/CoeServer.h"

namespace sim {
namespace {

// 32 bytes: the eight 4-byte data words of 0x2602 or 0x2603.
constexpr size_t kBlockMax = 32;
// The card's own receive buffer; what does not fit stays on the line.
constexpr size_t kReceiveBuffer = 1024;
constexpr uint32_t kBaudMin = 1200;
constexpr uint32_t kBaudMax = 1000000;
// Both the transmit control and the receive fetch take only these two values.
constexpr uint16_t kFetching = 0x00FF;
constexpr uint16_t kDone = 0x0000;

// The firmware's state of the block protocol. It lives as long as the card's dictionary
// entries that share it and is used on the thread that serves the card.
struct BlockProtocol {
  std::shared_ptr<CardSerialLine> line;

  uint16_t txControl = 0;
  uint16_t txCounter = 0;
  uint16_t txLength = 0;

  std::deque<uint8_t> received;
  bool offered = false;
  uint16_t rxLength = 0;
  uint16_t rxCounter = 0;
  uint16_t fetch = kDone;

  bool BlockMode() const { return line->Settings().mode == kCardSerialBlockMode; }

  void Transmit() {
    // Nothing is sent in Modbus mode, or before a transmit length has been written, since txLength
    // starts at 0.
    if (!BlockMode() || txLength == 0) return;
    std::array<uint8_t, kBlockMax> block{};
    for (size_t w = 0; w < CardSerialLine::kDataWords; ++w) wire::PutU32(block, 4 * w, line->TxWord(w));
    // Only the first txLength bytes of the packed words go out. For example, a length of 5 sends
    // word 0 and the first byte of word 1.
    line->Send(std::span<const uint8_t>(block.data(), txLength));
  }

  // Takes what has arrived on the line and, unless the tool is in the middle of fetching
  // one, offers the next block.
  void Poll() {
    if (!BlockMode()) return;
    uint8_t chunk[256];
    // Reads in chunks of at most 256 bytes until the buffer holds 1024 or the line has nothing
    // more.
    while (received.size() < kReceiveBuffer) {
      const size_t room = std::min(sizeof chunk, kReceiveBuffer - received.size());
      const size_t n = line->Receive(std::span<uint8_t>(chunk, room));
      if (n == 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
    // A new block is offered only once the previous one has been released and the tool is not
    // fetching.
    if (offered || fetch == kFetching || received.empty()) return;
    std::array<uint8_t, kBlockMax> block{};
    // For example, 40 buffered bytes give a block of 32, and the other 8 form the next block.
    rxLength = uint16_t(std::min(received.size(), kBlockMax));
    std::copy_n(received.begin(), rxLength, block.begin());
    received.erase(received.begin(), received.begin() + rxLength);
    // The block is zero-filled first, so words beyond rxLength read as 0.
    for (size_t w = 0; w < CardSerialLine::kDataWords; ++w) line->SetRxWord(w, wire::GetU32(block, 4 * w));
    ++rxCounter;
    offered = true;
  }

  uint32_t Fetch(uint16_t word) {
    if (word != kFetching && word != kDone) return coe::kAbortValueRange;
    // Only a change from fetching to done releases the block. Writing 0x0000 while already done
    // keeps the offered block.
    if (word == kDone && fetch == kFetching) offered = false;
    fetch = word;
    // Polls at once, so the next block can be offered in the same write.
    Poll();
    return 0;
  }

  void ModeChanged() {
    // Drops buffered bytes and the offered block. rxCounter and the receive data words keep their
    // values.
    received.clear();
    offered = false;
    rxLength = 0;
    fetch = kDone;
  }
};

using Reader = std::function<uint32_t()>;
using Writer = std::function<uint32_t(uint32_t)>; // 0 or an abort code

// An entry of `size` bytes (1, 2 or 4), little-endian unsigned; read-only without a
// writer, read-write with one.
void Entry(ObjectDictionary &od, uint16_t index, uint8_t subindex, size_t size, Reader read, Writer write = nullptr) {
  ObjectEntry &entry = od.Set(index, subindex, std::vector<uint8_t>(size),
                              write ? ObjectAccess::ReadWrite : ObjectAccess::ReadOnly);
  entry.read = [read = std::move(read), size] {
    std::vector<uint8_t> bytes(size);
    const uint32_t v = read();
    // Keeps only the low `size` bytes of the getter's value. For example, 0x1234 in a 1-byte entry
    // reads as 0x34.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(v >> 8 * i);
    return bytes;
  };
  if (write)
    entry.write = [write = std::move(write), size](std::span<const uint8_t> data) {
      // The written data must have exactly the entry's size.
      if (data.size() != size) return coe::kAbortLength;
      uint32_t v = 0;
      for (size_t i = 0; i < size; ++i) v |= uint32_t(data[i]) << 8 * i;
      return write(v);
    };
}

} // namespace

void AddSerialObjects(ObjectDictionary &od, std::shared_ptr<CardSerialLine> line) {
  auto p = std::make_shared<BlockProtocol>();
  p->line = line;
  CardSerialLine *l = line.get();

  // Changes one field of the settings; the line and the protocol follow.
  const auto setting = [l](auto field, auto check) {
    // The check returns 0 to accept or an abort code. The value is cast to the field's type, so
    // 70000 written to a u16 field stores 4464.
    return [l, field, check](uint32_t v) -> uint32_t {
      if (const uint32_t abort = check(v)) return abort;
      CardSerialSettings s = l->Settings();
      s.*field = std::remove_reference_t<decltype(s.*field)>(v);
      l->SetSettings(s);
      return 0;
    };
  };
  // Accepts every value.
  const auto any = [](uint32_t) { return 0u; };

  od.SetU8(0x2402, 0, 4, ObjectAccess::ReadOnly);
  Entry(od, 0x2402, 1, 2, [l] { return l->Settings().modbusTimeout; }, setting(&CardSerialSettings::modbusTimeout, any));
  Entry(od, 0x2402, 2, 4, [l] { return l->Settings().baudRate; }, [l](uint32_t v) -> uint32_t {
    if (v < kBaudMin || v > kBaudMax) return coe::kAbortValueRange;
    CardSerialSettings s = l->Settings();
    s.baudRate = v;
    l->SetSettings(s);
    // Unlike the other settings, the baud rate also changes the speed of the line itself.
    l->SetBaudRate(v);
    return 0;
  });
  Entry(od, 0x2402, 3, 2, [l] { return l->Settings().modbusInterval; }, setting(&CardSerialSettings::modbusInterval, any));
  Entry(od, 0x2402, 4, 1, [l] { return l->Settings().mode; }, [l, p](uint32_t v) -> uint32_t {
    if (v != kCardSerialModbusMode && v != kCardSerialBlockMode) return coe::kAbortValueRange;
    CardSerialSettings s = l->Settings();
    // Writing the current mode again keeps the buffered bytes and the offered block.
    const bool changed = s.mode != v;
    s.mode = uint8_t(v);
    l->SetSettings(s);
    if (changed) p->ModeChanged();
    return 0;
  });

  od.SetU8(0x2600, 0, 4, ObjectAccess::ReadOnly);
  Entry(od, 0x2600, 1, 2, [p] { return p->txControl; }, [p](uint32_t v) -> uint32_t {
    if (v != kDone && v != kFetching) return coe::kAbortValueRange;
    // Only stored: within these entries, the transmit control does not affect sending.
    p->txControl = uint16_t(v);
    return 0;
  });
  Entry(od, 0x2600, 3, 2, [p] { return p->txCounter; }, [p](uint32_t v) {
    // Any value is taken, and every write sends a block, even one that repeats the value.
    p->txCounter = uint16_t(v);
    p->Transmit();
    return 0u;
  });
  Entry(od, 0x2600, 4, 2, [p] { return p->txLength; }, [p](uint32_t v) -> uint32_t {
    if (v < 1 || v > kBlockMax) return coe::kAbortValueRange;
    p->txLength = uint16_t(v);
    return 0;
  });

  od.SetU8(0x2601, 0, 4, ObjectAccess::ReadOnly);
  Entry(od, 0x2601, 1, 2, [p] {
    // Reading ready polls the line, so this read can itself offer a block.
    p->Poll();
    return p->offered ? 1u : 0u;
  });
  Entry(od, 0x2601, 2, 2, [p] { return p->fetch; }, [p](uint32_t v) { return p->Fetch(uint16_t(v)); });
  Entry(od, 0x2601, 3, 2, [p] { return p->rxCounter; });
  Entry(od, 0x2601, 4, 2, [p] { return p->rxLength; });

  od.SetU8(0x2602, 0, uint8_t(CardSerialLine::kDataWords), ObjectAccess::ReadOnly);
  od.SetU8(0x2603, 0, uint8_t(CardSerialLine::kDataWords), ObjectAccess::ReadOnly);
  for (size_t w = 0; w < CardSerialLine::kDataWords; ++w) {
    const auto sub = uint8_t(w + 1);
    // Each entry captures its own word number `w` by value.
    Entry(od, 0x2602, sub, 4, [l, w] { return l->TxWord(w); }, [l, w](uint32_t v) {
      l->SetTxWord(w, v);
      return 0u;
    });
    Entry(od, 0x2603, sub, 4, [l, w] { return l->RxWord(w); });
  }
}

} // namespace sim
