/*
 * Scans one slave as a chain of states on one shared datagram: each state checks the reply to the
 * datagram the previous state prepared, stores what it read into the slave, and prepares the next
 * read. The order is station address, AL status, ESC information, then system time and receive
 * times for a slave with the clock feature, then DL status, a probe of the SII category list to
 * find the image length, a read of the whole image and its parsing. A slave whose SII lists CoE
 * then either has its mailbox sync managers read or is taken to PREOP by the config machine, and
 * the PDO reader reads its PDOs. Failures end in ScanError; errorFlag marks the slave, and
 * slaveAtFault marks bad EEPROM contents.
 */
#include "bus/ScanMachine.h"

#include <new>

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "bus/ConfigMachine.h"
#include "bus/PdoReadMachine.h"
#include "bus/SiiParser.h"
#include "bus/StateText.h"
#include "bus/StepRules.h"
#include "mailbox/MailboxMachine.h"
#include "master/BusMaster.h"
#include "master/Diagnostics.h"
#include "master/WireBytes.h"

namespace {

constexpr uint16_t kStationAddress = 0x0010;
constexpr uint16_t kEscInformation = 0x0000;
constexpr uint16_t kDlStatus = 0x0110;
constexpr uint16_t kAlStatus = 0x0130;
constexpr uint16_t kReceiveTimes = 0x0900;
constexpr uint16_t kSystemTime = 0x0910;
constexpr uint16_t kSyncManagers = 0x0800;
constexpr uint8_t kLimit16 = 16;

// markSlave sets the slave's errorFlag; a failed datagram preparation or a reply that never came
// leaves that flag as it is.
void Fail(ScanMachine &m, bool markSlave) {
  if (markSlave) m.slave->errorFlag = 1;
  m.state = ScanError;
}

void Read(ScanMachine &m, uint16_t reg, uint32_t size, ScanState next) {
  Datagram &d = *m.datagram;
  // Reads go by station address, so they depend on ScanAddressSet having written it first.
  if (PrepareFprd(d, m.slave->stationAddress, reg, size) != 0) return Fail(m, false);
  // The data is zeroed so that bytes the slave does not fill read as 0 rather than as data left
  // from the previous datagram.
  ZeroData(d);
  m.retries = kDatagramRetries;
  m.state = next;
}

// The checks of a register read: true when the reply may be used.
bool Usable(ScanMachine &m) {
  const Datagram &d = *m.datagram;
  // A reply that never came fails the scan without marking the slave; a working counter other than
  // 1 marks it.
  if (!Received(d)) {
    Fail(m, false);
    return false;
  }
  if (d.workingCounter != 1) {
    Fail(m, true);
    return false;
  }
  return true;
}

std::span<const uint8_t> Data(const ScanMachine &m) { return m.datagram->Bytes(); }

void StartSii(ScanMachine &m, uint16_t word) {
  m.sii.datagram = m.datagram;
  StartSiiRead(m.sii, *m.slave, word);
}

void StartPdoRead(ScanMachine &m) {
  StartPdoReading(*m.pdoReadMachine, *m.slave);
  m.state = ScanPdoReading;
  if (ExecutePdoReadMachine(*m.pdoReadMachine, *m.datagram) == 0) m.state = ScanEnd; // nothing to read
}

// Allocates the image of `words` words and starts reading it from word 0.
void StartImageRead(ScanMachine &m, uint32_t words) {
  BusSlave &s = *m.slave;
  try {
    // One zero-filled 16-bit entry per SII word; ScanReadSii fills it two words per read.
    s.eepromImage.assign(words, 0);
  } catch (const std::bad_alloc &) {
    // The image and its word count are emptied together, so no word count is left without a
    // buffer.
    s.eepromImage.clear();
    s.eepromWords = 0;
    return Fail(m, true);
  }
  s.eepromWords = words;
  m.wordOffset = 0;
  // Reading restarts at word 0 even though the probe already passed the header, so the image holds
  // every word from the start.
  m.state = ScanReadSii;
  StartSii(m, 0);
}

void CheckPreop(ScanMachine &m) {
  BusSlave &s = *m.slave;
  const uint8_t state = AlStateWithoutError(s.currentState);
  // A slave already in PREOP, SAFEOP or OP (error bit ignored) only has its mailbox sync manager
  // registers read; any other state is first taken to PREOP.
  if (state == AlState::PreOp || state == AlState::SafeOp || state == AlState::Op)
    return Read(m, kSyncManagers, 16, ScanMailboxSm);
  if (s.master && s.master->debugLevel > 0)
    DebugPrint("EtherCAT: slave %u found in %s, taking it to PREOP.\n", unsigned(s.ringPosition),
               StateToText(uint8_t(s.currentState), false).c_str());
  s.requestedState = AlState::PreOp;
  s.errorFlag = 0;
  StartConfiguration(*m.configMachine, s);
  m.state = ScanPreopWait;
  // The config machine's first step runs at once, so its first datagram is prepared in this same
  // call.
  m.configMachine->state(*m.configMachine);
}

} // namespace

void StartScan(ScanMachine &m, BusSlave &slave) {
  m.slave = &slave;
  // Cleared for every new scan, so it reports only on the current slave's scan.
  m.slaveAtFault = 0;
  m.state = ScanAddressSet;
  // The first step runs at once, so the station-address write is already in the datagram when
  // StartScan returns, unless preparing it failed.
  m.state(m);
}

void ScanAddressSet(ScanMachine &m) {
  Datagram &d = *m.datagram;
  // The slave has no station address yet, so it is reached by ring position and given the address
  // held in stationAddress.
  if (PrepareApwr(d, m.slave->ringPosition, kStationAddress, 2) != 0) return Fail(m, false);
  wire::PutU16(d.Bytes(), 0, m.slave->stationAddress);
  m.retries = kDatagramRetries;
  m.state = ScanAddressReply;
}

void ScanAddressReply(ScanMachine &m) {
  // RepeatTimedOut sees only the datagram and the retry count, so when it returns true the state
  // stays the same and the next call checks again.
  if (RepeatTimedOut(*m.datagram, m.retries) || !Usable(m)) return;
  Read(m, kAlStatus, 2, ScanFirstStatus);
}

void ScanFirstStatus(ScanMachine &m) {
  if (RepeatTimedOut(*m.datagram, m.retries) || !Usable(m)) return;
  BusSlave &s = *m.slave;
  // Only the first of the two bytes read is kept as the current state.
  s.currentState = wire::GetU8(Data(m), 0);
  if (AlStateHasError(s.currentState) && s.master && s.master->debugLevel > 0)
    DebugPrint("EtherCAT: slave %u is in %s.\n", unsigned(s.ringPosition),
               StateToText(uint8_t(s.currentState), false).c_str());
  Read(m, kEscInformation, 12, ScanEscInfo);
}

void ScanEscInfo(ScanMachine &m) {
  if (RepeatTimedOut(*m.datagram, m.retries) || !Usable(m)) return;
  BusSlave &s = *m.slave;
  const auto esc = Data(m);
  s.escType = esc[0];
  s.escRevision = esc[1];
  s.escBuild = wire::GetU16(esc, 2);
  // The counts are capped at 16 whatever the slave reports, so a reported 32 FMMUs is stored as
  // 16.
  s.fmmusSupported = std::min(esc[4], kLimit16);
  s.syncManagersSupported = std::min(esc[5], kLimit16);
  // Byte 7 holds two bits per port, with port 0 in the lowest bits: 0x1D gives ports 0 to 3 the
  // types 1, 3, 1 and 0.
  for (unsigned i = 0; i < 4; ++i) s.ports[i].portType = (esc[7] >> (2 * i)) & 0x03;
  const uint8_t features = esc[8];
  s.fmmuByteOriented = features & 0x01;
  s.dcSupported = (features >> 2) & 0x01;
  s.dcTime64 = (features >> 3) & 0x01;
  // Only a slave with the clock feature bit has its system time and receive times read; the 64-bit
  // feature bit chooses 8 bytes or 4.
  if (s.dcSupported) return Read(m, kSystemTime, s.dcTime64 ? 8 : 4, ScanSystemTime);
  Read(m, kDlStatus, 2, ScanDlStatus);
}

void ScanSystemTime(ScanMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) return Fail(m, false);
  // A working counter of 0 is accepted here, and only systemTimeReadable stays unset; any count
  // other than 0 or 1 fails the scan.
  if (d.workingCounter == 1) m.slave->systemTimeReadable = 1;
  else if (d.workingCounter != 0) return Fail(m, true);
  Read(m, kReceiveTimes, 16, ScanReceiveTimes);
}

void ScanReceiveTimes(ScanMachine &m) {
  if (RepeatTimedOut(*m.datagram, m.retries) || !Usable(m)) return;
  // Four 32-bit receive times, one per port, at byte offsets 0, 4, 8 and 12.
  for (unsigned i = 0; i < 4; ++i) m.slave->ports[i].receiveTime = wire::GetU32(Data(m), 4 * i);
  Read(m, kDlStatus, 2, ScanDlStatus);
}

void ScanDlStatus(ScanMachine &m) {
  if (RepeatTimedOut(*m.datagram, m.retries) || !Usable(m)) return;
  const uint16_t status = wire::GetU16(Data(m), 0);
  // For port i, link is bit 4+i, loop closed is bit 8+2i and communication is bit 9+2i; for port 1
  // these are bits 5, 10 and 11.
  for (unsigned i = 0; i < 4; ++i) {
    SlavePort &port = m.slave->ports[i];
    port.physicalLink = (status >> (4 + i)) & 1;
    port.loopClosed = (status >> (8 + 2 * i)) & 1;
    port.communication = (status >> (9 + 2 * i)) & 1;
  }
  // The probe starts right after the header and walks the category list only to find out how long
  // the image is.
  m.wordOffset = kSiiHeaderWords;
  m.state = ScanProbeSii;
  StartSii(m, uint16_t(m.wordOffset));
}

void ScanProbeSii(ScanMachine &m) {
  // The SII machine is stepped here until it has ended; a call that leaves it running returns and
  // waits for the next call.
  if (!SiiEnded(m.sii)) {
    m.sii.state(m.sii);
    if (!SiiEnded(m.sii)) return;
  }
  uint32_t words = kSiiHeaderWords;
  // A failed probe marks the slave but still reads a header-sized image instead of failing the
  // scan.
  if (m.sii.state == SiiError) {
    m.slave->errorFlag = 1;
  } else if (uint16_t(m.sii.value) == kSiiCategoryEnd) {
    // The low word is the category type; at the end marker the image runs through that word, so
    // its size is the marker's offset plus one.
    words = uint32_t(m.wordOffset) + 1;
  } else {
    // The high word is the category's length in words, plus two for the type and length words: a
    // 10-word category at offset w puts the next one at w + 12.
    const int32_t next = m.wordOffset + int32_t(m.sii.value >> 16) + 2;
    // A walk that reaches kSiiProbeLimitWords stops and keeps only the header-sized image.
    if (next < kSiiProbeLimitWords) {
      m.wordOffset = next;
      return StartSii(m, uint16_t(next));
    }
  }
  StartImageRead(m, words);
}

void ScanReadSii(ScanMachine &m) {
  if (!SiiEnded(m.sii)) {
    m.sii.state(m.sii);
    if (!SiiEnded(m.sii)) return;
  }
  BusSlave &s = *m.slave;
  if (m.sii.state == SiiError) return Fail(m, true);
  const uint32_t at = uint32_t(m.wordOffset);
  // Each SII read returns two words: the low one goes to wordOffset, and the high one to the next
  // word only while both fit. With 5 words the reads are at 0, 2 and 4, and the last high word is
  // dropped.
  if (at < s.eepromImage.size()) s.eepromImage[at] = uint16_t(m.sii.value);
  if (at + 2 <= s.eepromWords && at + 1 < s.eepromImage.size()) s.eepromImage[at + 1] = uint16_t(m.sii.value >> 16);
  m.wordOffset += 2;
  if (uint32_t(m.wordOffset) < s.eepromWords) return StartSii(m, uint16_t(m.wordOffset));

  // The image is parsed only once every word has been read.
  const int rc = ParseSiiImage(s);
  if (rc != 0) {
    m.slaveAtFault = 1; // the image itself is bad: reading it again changes nothing
    return Fail(m, true);
  }
  // A slave with only the header, or whose SII lists no CoE, ends its scan here without PDO
  // reading.
  if (s.eepromWords == kSiiHeaderWords || !(s.sii.mailboxProtocols & kMailboxProtocolCoe)) {
    m.state = ScanEnd;
    return;
  }
  CheckPreop(m);
}

void ScanPreopWait(ScanMachine &m) {
  ConfigMachine &config = *m.configMachine;
  if (!ConfigEnded(config)) {
    config.state(config);
    if (!ConfigEnded(config)) return;
  }
  // A config failure fails the scan without marking the slave; a slave brought to PREOP this way
  // goes straight to PDO reading, without the sync manager register read.
  if (config.state == ConfigError) return Fail(m, false);
  StartPdoRead(m);
}

void ScanMailboxSm(ScanMachine &m) {
  if (RepeatTimedOut(*m.datagram, m.retries) || !Usable(m)) return;
  BusSlave &s = *m.slave;
  const auto sms = Data(m);
  // Of the 16 bytes, bytes 0 to 3 give the write mailbox offset and size, and bytes 8 to 11 give
  // the read mailbox's.
  s.writeMailboxOffset = wire::GetU16(sms, 0);
  s.writeMailboxSize = wire::GetU16(sms, 2);
  s.readMailboxOffset = wire::GetU16(sms, 8);
  s.readMailboxSize = wire::GetU16(sms, 10);
  StartPdoRead(m);
}

void ScanPdoReading(ScanMachine &m) {
  // Steps the PDO reader until it returns 0, which ends the scan in ScanEnd, however each sync
  // manager's read went.
  if (ExecutePdoReadMachine(*m.pdoReadMachine, *m.datagram) == 0) m.state = ScanEnd;
}

void ScanEnd(ScanMachine &) {}
void ScanError(ScanMachine &) {}
