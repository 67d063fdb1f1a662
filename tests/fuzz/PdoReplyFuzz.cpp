// Fuzz target: the replies a CoE slave gives while the scan reads its PDO assignment
// (0x1C12..) and mapping (0x16xx, 0x1Axx) objects. The PDO reading machine runs on a
// CoE machine; every datagram it sends is answered from the input, the way the slave's
// registers would answer it.
//
// Input: byte 0 the number of sync managers the SII described (0..15), then one
// answer after another. Each answer starts with a control byte: 1 the datagram is lost,
// 2 nobody takes it (working counter 0), anything else it is taken. A taken check of
// the read mailbox shows it full unless bit 7 of the control byte is set. A taken fetch
// of the read mailbox is followed by a length byte and that many bytes of mailbox
// contents (header included). When the input runs out, every datagram is lost.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bus/BusSlave.h"
#include "bus/PdoReadMachine.h"
#include "mailbox/CoeMachine.h"
#include "master/Datagram.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"

namespace {

constexpr uint16_t kStation = 0x1001;
constexpr uint16_t kWriteMailbox = 0x1000;
constexpr uint16_t kReadMailbox = 0x1080;
constexpr uint16_t kMailboxSize = 128;

struct Input {
  const uint8_t *at;
  const uint8_t *end;
  bool Take(uint8_t &byte) {
    if (at == end) return false;
    byte = *at++;
    return true;
  }
};

uint32_t clockMs = 0;

// Answers `d` as the slave's registers would, from the input.
void Answer(Datagram &d, Input &in) {
  clockMs += 1;
  d.sentTime = clockMs;
  d.receivedTime = clockMs;
  uint8_t control = 1;
  if (!in.Take(control) || control == 1) {
    d.state = DatagramState::TimedOut;
    return;
  }
  d.state = DatagramState::Received;
  d.workingCounter = control == 2 ? 0 : 1;
  if (control == 2 || d.type != DatagramType::FPRD) return;
  const std::span<uint8_t> bytes = d.Bytes();
  if (d.Ado() == 0x0808) {
    wire::PutU8(bytes, 5, (control & 0x80) ? 0 : kMailboxFullBit);
    return;
  }
  uint8_t length = 0;
  in.Take(length);
  std::memset(bytes.data(), 0, bytes.size());
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = 0;
    if (!in.Take(b)) break;
    wire::PutU8(bytes, i, b);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 1) return 0;
  platform::SetTickSource([] { return clockMs; });
  clockMs = 0;

  BusSlave slave;
  InitSlave(slave, 0, nullptr, 0, kStation);
  slave.writeMailboxOffset = kWriteMailbox;
  slave.writeMailboxSize = kMailboxSize;
  slave.readMailboxOffset = kReadMailbox;
  slave.readMailboxSize = kMailboxSize;
  slave.sii.mailboxProtocols = kMailboxProtocolCoe;
  const uint32_t syncManagers = input[0] % 16;
  slave.sii.syncManagers.resize(syncManagers);
  for (SyncManager &sm : slave.sii.syncManagers) sm.slave = &slave;
  slave.sii.syncManagerCount = syncManagers;

  CoeMachine coe;
  PdoReadMachine machine;
  InitPdoReadMachine(machine, coe);
  StartPdoReading(machine, slave);

  Input in{input + 1, input + size};
  Datagram datagram;
  // Every step answers one datagram; a lost one costs at most 10 steps (it goes out up
  // to 10 times), so the input bounds the run. Far more steps mean the machine no
  // longer ends.
  const size_t limit = 160 + 40 * size;
  for (size_t steps = 0; ExecutePdoReadMachine(machine, datagram) == 1; ++steps) {
    if (steps > limit) __builtin_trap();
    Answer(datagram, in);
  }
  if (!PdoReadingEnded(machine)) __builtin_trap();

  for (const SyncManager &sm : slave.sii.syncManagers)
    for (const Pdo &pdo : sm.pdos)
      if (pdo.entries.size() > 255) __builtin_trap();

  ClearPdoReadMachine(machine);
  ClearSlave(slave);
  platform::SetTickSource({});
  return 0;
}
