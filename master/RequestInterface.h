// The blocking calls through which any thread reads or writes one object of a slave by
// a CoE SDO transfer, and copies a slave's identity and topology.
#pragma once
#include <cstdint>
#include <string>

#include "master/SdoRequest.h"

struct BusMaster;
struct BusSlave;

struct SlavePortInfo {
  uint32_t portType = 0;
  uint8_t physicalLink = 0;
  uint8_t loopClosed = 0;
  uint8_t communication = 0;
  uint32_t receiveTime = 0;
  uint16_t linkedPosition = 0xFFFF; // ring position of the linked slave, 0xFFFF: none
  uint32_t portDelay = 0;
};

struct SlaveInfo {
  uint16_t ringPosition = 0;
  uint32_t vendorId = 0;
  uint32_t productCode = 0;
  uint32_t revisionNumber = 0;
  uint32_t serialNumber = 0;
  uint16_t alias = 0;
  int16_t currentOnEbus = 0;
  SlavePortInfo ports[4];
  uint8_t currentState = 0;
  uint16_t alStatusCode = 0; // why the slave refused or left a state, as it said last
  uint8_t errorFlag = 0;
  uint8_t distributedClocks = 0;
  uint8_t syncManagerCount = 0;
  uint16_t sdoCount = 0;
  uint16_t coeDetailsSdoInfo = 0; // CoE, a general category, and SDO information supported
  // Whether the scan has read the identity fields above from the slave's SII: until it
  // has, they are zeros that say nothing about the slave.
  uint8_t identityRead = 0;
  std::string name;               // at most 64 characters
};

// Who a failed transfer's failure belongs to, and what happened, with the slave's state
// when it ended (a card that left its state is told apart from a lost frame).
struct TransferReport {
  TransferFault fault = TransferFault::None;
  std::string reason;     // e.g. "a download response", "no reply within 1000 ms"
  uint8_t slaveState = 0; // AL state of the slave when the transfer ended (0: no slave)
  uint16_t alStatusCode = 0;
};

// 0 or a negative error number (-4, -5, -12, -22, -139, -67 when a datagram was lost on
// the link after all its sends, or minus the transfer's error). `report`, when given,
// tells who failed.
int SdoDownload(BusMaster &master, uint16_t position, uint16_t index, uint8_t subindex, const uint8_t *data,
                uint32_t size, uint32_t &abortCode, TransferReport *report = nullptr);
int SdoUpload(BusMaster &master, uint16_t position, uint16_t index, uint8_t subindex, uint8_t *buffer,
              uint32_t capacity, uint32_t &bytesRead, uint32_t &abortCode, TransferReport *report = nullptr);
// Reads or writes `size` bytes of the slave controller's registers from `address` by one
// fixed-address datagram, queued and served in order with the slave's SDO requests.
// 0 or a negative error number: -4, -67 (no answer after every send, or no slave took it), -12,
// -22 (no slave there, size 0, or past 0xFFFF), -139 (larger than one datagram).
int RegisterRead(BusMaster &master, uint16_t position, uint16_t address, uint8_t *buffer, uint32_t size);
int RegisterWrite(BusMaster &master, uint16_t position, uint16_t address, const uint8_t *data, uint32_t size);
// A register write sent once: a command whose answer was lost is not written again,
// since the slave may have taken it (an SII command repeated while the EEPROM is busy
// with it fails). -67 then says only that the answer was lost; read the status to decide.
int RegisterWriteOnce(BusMaster &master, uint16_t position, uint16_t address, const uint8_t *data, uint32_t size);
// While a caller writes the SII EEPROM of the slave at ring position `position`, the
// scan reads no SII of it (-1: no longer held).
void HoldSiiReads(BusMaster &master, int32_t position);
// 0, or -4 when the lock cannot be taken or there is no slave at `position`.
int GetSlaveInfo(BusMaster &master, uint16_t position, SlaveInfo &info);
// Whether the scan has read the slave's identity (vendor, product, revision and serial
// number from its SII): not while a scan runs, and not for a slave whose scan was cut
// short (the master scans such a slave again later). Call under the master lock.
bool SlaveIdentityRead(const BusMaster &master, const BusSlave &slave);
// Waits up to `timeoutMs` until there is a slave at `position` whose identity the scan
// has read: true when there is.
bool WaitForSlaveIdentity(BusMaster &master, uint16_t position, uint32_t timeoutMs);
