/*
 * Builds and reads one slave's mailbox datagrams and steps any mailbox machine. A write puts the
 * 6-byte header (length, station address, a zero byte, counter and type) in front of the payload
 * slot. A check reads the read mailbox's sync manager registers, and a fetch reads the whole read
 * mailbox, whose reply ParseMailboxReply bounds and splits. ExecuteMailboxMachine runs a machine's
 * current state only once its last datagram has come back.
 */
#include "mailbox/MailboxMachine.h"

#include <cstring>

#include "bus/BusSlave.h"
#include "master/Datagram.h"
#include "master/WireBytes.h"

namespace {

constexpr uint16_t kReadMailboxSyncManager = 0x0808;

struct ErrorName {
  uint16_t code;
  const char *name;
};
const ErrorName kMailboxErrors[] = {
    {1, "MBXERR_SYNTAX"},
    {2, "MBXERR_UNSUPPORTEDPROTOCOL"},
    {3, "MBXERR_INVAILDCHANNEL"},
    {4, "MBXERR_SERVICENOTSUPPORTED"},
    {5, "MBXERR_INVALIDHEADER"},
    {6, "MBXERR_SIZETOOSHORT"},
    {7, "MBXERR_NOMOREMEMORY"},
    {8, "MBXERR_INVALIDSIZE"},
    {0, nullptr},
};

} // namespace

// The terminal states do nothing: MailboxMachineEnded compares the state pointer against these two
// functions, so only their addresses matter.
void MailboxEnd(MailboxMachine &, Datagram &) {}
void MailboxError(MailboxMachine &, Datagram &) {}

const char *MailboxErrorName(uint16_t code) {
  // Scans up to the {0, nullptr} sentinel, so code 0 and unknown codes both give nullptr.
  for (const ErrorName *e = kMailboxErrors; e->code != 0; ++e)
    if (e->code == code) return e->name;
  return nullptr;
}

uint8_t NextMailboxCounter(BusSlave &slave) {
  // After a scan the counter is kNoMailboxCounter, so the first message gets 0. From there 0 % 7 +
  // 1 = 1 and 7 % 7 + 1 = 1, so the count runs 1 to 7 and wraps without returning to 0.
  slave.mailboxCounter = slave.mailboxCounter == kNoMailboxCounter ? 0 : uint8_t(slave.mailboxCounter % 7 + 1);
  return slave.mailboxCounter;
}

int PrepareMailboxWrite(Datagram &datagram, BusSlave &slave, uint8_t type, uint32_t payloadSize,
                        std::span<uint8_t> &payload) {
  if (slave.sii.mailboxProtocols == 0) return -123;
  // Header plus payload must fit the write mailbox: with a 128-byte mailbox, at most 122 payload
  // bytes pass.
  if (payloadSize + kMailboxHeaderSize > slave.writeMailboxSize) return -139;
  if (const int rc = PrepareFpwr(datagram, slave.stationAddress, slave.writeMailboxOffset, slave.writeMailboxSize);
      rc != 0)
    return rc;
  const std::span<uint8_t> bytes = datagram.Bytes();
  wire::PutU16(bytes, 0, uint16_t(payloadSize));
  wire::PutU16(bytes, 2, slave.stationAddress);
  wire::PutU8(bytes, 4, 0);
  // The counter goes in the high nibble and the type in the low: counter 3 with the CoE type 3
  // gives 0x33. Each call that gets this far takes the next counter.
  wire::PutU8(bytes, 5, uint8_t(NextMailboxCounter(slave) << 4 | (type & 0x0F)));
  payload = bytes.subspan(kMailboxHeaderSize, payloadSize);
  return 0;
}

int PrepareMailboxCheck(const BusSlave &slave, Datagram &datagram) {
  if (const int rc = PrepareFprd(datagram, slave.stationAddress, kReadMailboxSyncManager, 8); rc != 0) return rc;
  ZeroData(datagram);
  return 0;
}

int PrepareMailboxFetch(const BusSlave &slave, Datagram &datagram) {
  if (const int rc = PrepareFprd(datagram, slave.stationAddress, slave.readMailboxOffset, slave.readMailboxSize);
      rc != 0)
    return rc;
  ZeroData(datagram);
  return 0;
}

int ParseMailboxReply(const Datagram &datagram, const BusSlave &slave, uint8_t &type, uint16_t &length,
                      std::span<const uint8_t> &payload) {
  const std::span<const uint8_t> bytes = datagram.Bytes();
  const uint16_t announced = wire::GetU16(bytes, 0);
  // The header's length is the slave's word: it must stay inside both the read mailbox
  // and what was actually fetched.
  if (uint32_t(announced) + kMailboxHeaderSize > slave.readMailboxSize ||
      uint32_t(announced) + kMailboxHeaderSize > bytes.size())
    return -71;
  type = wire::GetU8(bytes, 5) & 0x0F;
  length = announced;
  // Type and length are set before this return, so the caller still has them for an error reply;
  // payload is left as it was.
  if (type == kMailboxTypeError) return -71; // every detail code fails alike: the caller names it
  payload = bytes.subspan(kMailboxHeaderSize, announced);
  return 0;
}

int ExecuteMailboxMachine(MailboxMachine &machine, Datagram &datagram) {
  if (machine.datagram) {
    const DatagramState s = machine.datagram->state;
    // The previous datagram is not back yet, so the state is not run and nothing is sent.
    if (s == DatagramState::Init || s == DatagramState::Queued || s == DatagramState::Sent) return 0;
  }
  machine.state(machine, datagram);
  if (MailboxMachineEnded(machine)) {
    machine.datagram = nullptr;
    return 0;
  }
  machine.datagram = &datagram;
  return 1;
}

bool ReissueDatagram(const Datagram &last, Datagram &datagram) {
  // When last and datagram are the same object, the command is already in place and only the send
  // bookkeeping below is reset.
  if (&last != &datagram) {
    if (EnsureDatagramBuffer(datagram, last.dataSize) != 0 || datagram.memSize < last.dataSize) return false;
    datagram.type = last.type;
    datagram.address = last.address;
    datagram.dataSize = last.dataSize;
    if (last.dataSize) std::memcpy(datagram.data, last.data, last.dataSize);
  }
  datagram.index = 0;
  datagram.workingCounter = 0;
  datagram.state = DatagramState::Init;
  return true;
}
