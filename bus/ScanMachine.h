// Reads one slave during a rescan: gives it its station address, reads its state, ESC
// description, clock capability, receive times and link status, reads and parses its
// whole SII EEPROM, and for a CoE slave brings it to PREOP and reads its PDOs.
#pragma once
#include <cstdint>

#include "bus/SiiMachine.h"

struct BusSlave;
struct ConfigMachine;
struct Datagram;
struct PdoReadMachine;
struct ScanMachine;

using ScanState = void (*)(ScanMachine &);

struct ScanMachine {
  BusSlave *slave = nullptr;
  Datagram *datagram = nullptr;
  ConfigMachine *configMachine = nullptr;
  PdoReadMachine *pdoReadMachine = nullptr;
  int32_t retries = 0;
  ScanState state = nullptr;
  int32_t wordOffset = 0;
  uint8_t slaveAtFault = 0; // the scan failed on the slave's EEPROM contents, which a new scan reads the same
  SiiMachine sii;
};

inline constexpr int32_t kSiiProbeLimitWords = 4096;

// Starts the scan of a slave and takes its first step.
void StartScan(ScanMachine &machine, BusSlave &slave);

void ScanAddressSet(ScanMachine &m);
void ScanAddressReply(ScanMachine &m);
void ScanFirstStatus(ScanMachine &m);
void ScanEscInfo(ScanMachine &m);
void ScanSystemTime(ScanMachine &m);
void ScanReceiveTimes(ScanMachine &m);
void ScanDlStatus(ScanMachine &m);
void ScanProbeSii(ScanMachine &m);
void ScanReadSii(ScanMachine &m);
void ScanPreopWait(ScanMachine &m);
void ScanMailboxSm(ScanMachine &m);
void ScanPdoReading(ScanMachine &m);
void ScanEnd(ScanMachine &m);
void ScanError(ScanMachine &m);

inline bool ScanEnded(const ScanMachine &m) { return m.state == ScanEnd || m.state == ScanError; }
