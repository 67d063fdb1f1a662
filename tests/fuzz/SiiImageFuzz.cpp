// Fuzz target: a slave's SII EEPROM as the scan reads it. The scan probes the category
// chain to learn the image's length, reads that many words into the slave's image and
// parses it (fixed words, strings, general, sync managers, PDOs). Here the EEPROM
// answers every two-word read at once from the input; a read beyond the input's words
// fails, as on a real EEPROM. Input: byte 0 the slave's AL state, bytes 1..2 its DL
// status, the rest the EEPROM's bytes (little-endian words from word 0).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/BusSlave.h"
#include "bus/ConfigMachine.h"
#include "bus/PdoReadMachine.h"
#include "bus/ScanMachine.h"
#include "bus/SiiParser.h"
#include "bus/StateChangeMachine.h"
#include "mailbox/CoeMachine.h"
#include "master/Datagram.h"
#include "master/WireBytes.h"

namespace {

bool ReadingSii(const ScanMachine &m) { return m.state == ScanProbeSii || m.state == ScanReadSii; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 3) return 0;
  std::vector<uint16_t> eeprom((size - 3) / 2);
  for (size_t w = 0; w < eeprom.size(); ++w) eeprom[w] = uint16_t(input[3 + 2 * w] | (input[4 + 2 * w] << 8));

  BusSlave slave;
  InitSlave(slave, 0, nullptr, 0, 1);
  slave.currentState = input[0];

  Datagram datagram;
  StateChangeMachine change;
  ConfigMachine config;
  CoeMachine coe;
  PdoReadMachine pdoRead;
  change.datagram = config.datagram = &datagram;
  config.stateChange = &change;
  InitPdoReadMachine(pdoRead, coe);
  ScanMachine scan;
  scan.slave = &slave;
  scan.datagram = scan.sii.datagram = &datagram;
  scan.configMachine = &config;
  scan.pdoReadMachine = &pdoRead;

  // The DL status read comes back; its step starts the SII probe.
  if (PrepareFprd(datagram, 1, 0x0110, 2) != 0) return 0;
  wire::PutU8(datagram.Bytes(), 0, input[1]);
  wire::PutU8(datagram.Bytes(), 1, input[2]);
  datagram.state = DatagramState::Received;
  datagram.workingCounter = 1;
  scan.state = ScanDlStatus;
  scan.state(scan);

  // The probe reads at most 4096 words, the image as many as the probe found.
  for (int steps = 0; ReadingSii(scan); ++steps) {
    if (steps > 2 * kSiiProbeLimitWords + 8) __builtin_trap(); // the scan must not loop
    const size_t word = scan.sii.wordAddress;
    if (word >= eeprom.size()) {
      scan.sii.state = SiiError;
    } else {
      const uint16_t next = word + 1 < eeprom.size() ? eeprom[word + 1] : 0xFFFF;
      scan.sii.value = uint32_t(eeprom[word]) | (uint32_t(next) << 16);
      scan.sii.state = SiiEnd;
    }
    scan.state(scan);
  }

  // What the parse left must hold together.
  const SiiData &sii = slave.sii;
  if (slave.eepromImage.size() != slave.eepromWords) __builtin_trap();
  if (sii.syncManagerCount != sii.syncManagers.size() || sii.syncManagerCount > kMaxSyncManagers) __builtin_trap();
  if (sii.stringCount != sii.strings.size()) __builtin_trap();
  for (const SyncManager &sm : sii.syncManagers)
    if (sm.slave != &slave) __builtin_trap();
  for (const Pdo &pdo : sii.pdos)
    for (const PdoEntry &entry : pdo.entries) (void)entry.name.size();
  (void)SiiString(sii, sii.name);

  ClearPdoReadMachine(pdoRead);
  ClearSlave(slave);
  return 0;
}
