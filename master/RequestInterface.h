// The blocking calls through which any thread reads or writes one object of a slave by
// a CoE SDO transfer, and copies a slave's identity and topology.
#pragma once
#include <cstdint>
#include <string>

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

// 0 or a negative error number (-4, -5, -12, -22, -139, or minus the transfer's error).
int SdoDownload(BusMaster &master, uint16_t position, uint16_t index, uint8_t subindex, const uint8_t *data,
                uint32_t size, uint32_t &abortCode);
int SdoUpload(BusMaster &master, uint16_t position, uint16_t index, uint8_t subindex, uint8_t *buffer,
              uint32_t capacity, uint32_t &bytesRead, uint32_t &abortCode);
// Reads or writes `size` bytes of the slave controller's registers from `address` by one
// fixed-address datagram, queued and served in order with the slave's SDO requests.
// 0 or a negative error number: -4, -5 (no answer, or the slave did not take it), -12,
// -22 (no slave there, size 0, or past 0xFFFF), -139 (larger than one datagram).
int RegisterRead(BusMaster &master, uint16_t position, uint16_t address, uint8_t *buffer, uint32_t size);
int RegisterWrite(BusMaster &master, uint16_t position, uint16_t address, const uint8_t *data, uint32_t size);
// 0, or -4 when the lock cannot be taken or there is no slave at `position`.
int GetSlaveInfo(BusMaster &master, uint16_t position, SlaveInfo &info);
// Whether the scan has read the slave's identity (vendor, product, revision and serial
// number from its SII): not while a scan runs, and not for a slave whose scan was cut
// short (the master scans such a slave again later). Call under the master lock.
bool SlaveIdentityRead(const BusMaster &master, const BusSlave &slave);
// Waits up to `timeoutMs` until there is a slave at `position` whose identity the scan
// has read: true when there is.
bool WaitForSlaveIdentity(BusMaster &master, uint16_t position, uint32_t timeoutMs);
