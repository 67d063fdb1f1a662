#include "bus/SiiMachine.h"

#include "bus/BusSlave.h"
#include "bus/StepRules.h"
#include "master/BusMaster.h"
#include "master/WireBytes.h"

namespace {

constexpr uint16_t kSiiControl = 0x0502;
constexpr uint8_t kBusy = 0x80;        // in the status byte (register 0x0503)
constexpr uint8_t kReadPending = 0x01; // the read command bit, still set while it runs
constexpr uint8_t kCommandError = 0x20;

void Poll(SiiMachine &m) {
  Datagram &d = *m.datagram;
  if (PrepareFprd(d, m.slave->stationAddress, kSiiControl, 10) != 0) {
    m.state = SiiError;
    return;
  }
  ZeroData(d);
  m.retries = kDatagramRetries;
  m.state = SiiPollReply;
}

} // namespace

void StartSiiRead(SiiMachine &m, BusSlave &slave, uint16_t wordAddress) {
  m.slave = &slave;
  m.commandUnsure = 0;
  m.commandRetries = kDatagramRetries;
  m.wordAddress = wordAddress;
  m.value = 0;
  m.state = SiiCommand;
  m.state(m);
}

namespace {

bool HeldByWriter(const SiiMachine &m) {
  const BusMaster *master = m.slave->master;
  return master && master->siiHeldPosition >= 0 && uint32_t(master->siiHeldPosition) == m.slave->ringPosition;
}

} // namespace

void SiiHeld(SiiMachine &m) {
  if (HeldByWriter(m)) {
    // Something harmless to send while waiting: the status, whose answer nobody needs.
    if (PrepareFprd(*m.datagram, m.slave->stationAddress, kSiiControl, 2) != 0) m.state = SiiError;
    return;
  }
  m.state = SiiCommand;
  SiiCommand(m);
}

void SiiCommand(SiiMachine &m) {
  if (HeldByWriter(m)) {
    m.state = SiiHeld;
    return SiiHeld(m);
  }
  Datagram &d = *m.datagram;
  if (PrepareFpwr(d, m.slave->stationAddress, kSiiControl, 4) != 0) {
    m.state = SiiError;
    return;
  }
  const auto bytes = d.Bytes();
  wire::PutU8(bytes, 0, 0x80);
  wire::PutU8(bytes, 1, 0x01); // read command
  wire::PutU16(bytes, 2, m.wordAddress);
  m.retries = kDatagramRetries;
  m.state = SiiCommandReply;
}

void SiiCommandReply(SiiMachine &m) {
  const Datagram &d = *m.datagram;
  if (d.state == DatagramState::TimedOut && m.commandRetries-- != 0) {
    // The slave may have taken it: written again while the EEPROM is busy with it, it
    // would end in a command error. The status tells.
    m.commandUnsure = 1;
    m.startTime = d.sentTime;
    m.checkAgain = 1;
    return Poll(m);
  }
  if (!Answered(d)) {
    m.state = SiiError;
    return;
  }
  m.startTime = d.sentTime;
  m.checkAgain = 1;
  Poll(m);
}

void SiiPollReply(SiiMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Answered(d)) {
    m.state = SiiError;
    return;
  }
  const uint8_t status = wire::GetU8(d.Bytes(), 1);
  if (m.commandUnsure && !(status & (kBusy | kReadPending))) {
    // Idle: done with our read when it holds our address (the words at an address are
    // the same whichever read fetched them), else the command never arrived.
    m.commandUnsure = 0;
    if ((status & kCommandError) || wire::GetU32(d.Bytes(), 2) != m.wordAddress) return SiiCommand(m);
  }
  m.commandUnsure = 0;
  if (status & kCommandError) {
    m.state = SiiError;
    return;
  }
  if (status & (kBusy | kReadPending)) {
    if (uint32_t(d.receivedTime - m.startTime) < kSiiBusyLimitMs) return Poll(m);
    if (m.checkAgain) {
      m.checkAgain = 0;
      return Poll(m);
    }
    m.state = SiiError;
    return;
  }
  m.value = wire::GetU32(d.Bytes(), 6);
  m.state = SiiEnd;
}

void SiiEnd(SiiMachine &) {}
void SiiError(SiiMachine &) {}
