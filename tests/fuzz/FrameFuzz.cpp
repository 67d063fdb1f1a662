// Fuzz target: a received EtherCAT frame (the bytes after the Ethernet header) matched
// against a queue of sent datagrams. Input: byte 0 gives the number of datagrams (1..8);
// then 5 bytes per datagram: command, index, data size (16 bit, up to 1486), and how
// much smaller than its data its buffer is (0: a buffer of the datagram's size, which
// is the normal case; a smaller foreign buffer must never be written past). The rest is
// the frame. The datagrams are sent to address 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/Frame.h"

namespace {

constexpr size_t kPerDatagram = 5;
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xC3;

struct Sent {
  Datagram datagram;
  std::vector<uint8_t> buffer; // the datagram's bytes followed by a guard area
  uint32_t bufferSize = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 1) return 0;
  const size_t count = size_t(input[0] % 8) + 1;
  if (size < 1 + count * kPerDatagram) return 0;

  BusMaster master;
  master.datagramQueue.Reset();
  master.device.master = &master;
  master.device.lastPollTime = 1234;

  std::vector<std::unique_ptr<Sent>> sent;
  for (size_t k = 0; k < count; ++k) {
    const uint8_t *spec = input + 1 + k * kPerDatagram;
    auto s = std::make_unique<Sent>();
    Datagram &d = s->datagram;
    const uint32_t dataSize = uint32_t(spec[2] | (spec[3] << 8)) % (kMaxDatagramData + 1);
    const uint32_t shortBy = std::min<uint32_t>(spec[4], dataSize);
    s->bufferSize = dataSize - shortBy;
    s->buffer.assign(s->bufferSize + kGuard, kGuardByte);
    UseForeignBuffer(d, s->buffer.data(), s->bufferSize);
    d.type = DatagramType(spec[0] % 16);
    d.index = spec[1];
    d.dataSize = dataSize;
    d.state = DatagramState::Sent;
    master.datagramQueue.PushBack(d.queueLink);
    sent.push_back(std::move(s));
  }

  const size_t used = 1 + count * kPerDatagram;
  const unsigned matched = ParseFrame(master.device, std::span<const uint8_t>(input + used, size - used));
  unsigned received = 0;

  for (const auto &s : sent) {
    const Datagram &d = s->datagram;
    // Nothing is written past a datagram's buffer.
    for (size_t i = s->bufferSize; i < s->buffer.size(); ++i)
      if (s->buffer[i] != kGuardByte) __builtin_trap();
    // A matched datagram leaves the queue; one still waiting stays in it.
    if (d.state == DatagramState::Received && d.queueLink.Linked()) __builtin_trap();
    if (d.state == DatagramState::Sent && !d.queueLink.Linked()) __builtin_trap();
    if (d.state == DatagramState::Received && d.receivedTime != 1234) __builtin_trap();
    if (d.state == DatagramState::Received) ++received;
  }
  if (matched != received) __builtin_trap(); // what the poll goes by
  while (!master.datagramQueue.Empty()) master.datagramQueue.next->Unlink();
  return 0;
}
