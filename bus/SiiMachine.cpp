#include "bus/SiiMachine.h"

#include "bus/BusSlave.h"
#include "bus/StepRules.h"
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
  m.retries = 3;
  m.state = SiiPollReply;
}

} // namespace

void StartSiiRead(SiiMachine &m, BusSlave &slave, uint16_t wordAddress) {
  m.slave = &slave;
  m.wordAddress = wordAddress;
  m.value = 0;
  m.state = SiiCommand;
  m.state(m);
}

void SiiCommand(SiiMachine &m) {
  Datagram &d = *m.datagram;
  if (PrepareFpwr(d, m.slave->stationAddress, kSiiControl, 4) != 0) {
    m.state = SiiError;
    return;
  }
  const auto bytes = d.Bytes();
  wire::PutU8(bytes, 0, 0x80);
  wire::PutU8(bytes, 1, 0x01); // read command
  wire::PutU16(bytes, 2, m.wordAddress);
  m.retries = 3;
  m.state = SiiCommandReply;
}

void SiiCommandReply(SiiMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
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
