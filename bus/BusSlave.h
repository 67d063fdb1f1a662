// The record of one slave found on the bus: its addressing and topology, the hardware
// description read from its registers, its application-layer state, what its SII EEPROM
// says about it, and the queue of caller requests with the machine that serves them.
// All fields are written by the master's worker thread under masterLock.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "bus/AlState.h"
#include "bus/SlaveRequestMachine.h"
#include "master/ListNode.h"

struct BusMaster;
struct BusSlave;

struct PdoEntry {
  uint16_t index = 0; // mapped object index; 0 for a gap
  uint8_t subindex = 0;
  uint8_t bitLength = 0;
  std::string name; // empty: no name
};

struct Pdo {
  uint16_t index = 0;
  int16_t syncManagerIndex = 0; // 0 to 255 as read
  std::string name;             // empty: no name
  std::list<PdoEntry> entries;  // in mapping order
};

// PDO lists are deep: a PDO in a second list is a copy, entries and names included.
using PdoList = std::list<Pdo>;

struct SyncManager {
  BusSlave *slave = nullptr; // owner
  uint16_t physicalStartAddress = 0;
  uint16_t length = 0;
  uint8_t controlRegister = 0;
  uint8_t enable = 0; // bit 0 enable, bit 2 virtual sync manager
  PdoList pdos;       // assigned PDOs: from the SII, replaced by what the slave reports over CoE
};

inline constexpr uint8_t kSyncManagerEnable = 0x01;
inline constexpr uint8_t kSyncManagerVirtual = 0x04;
inline constexpr uint32_t kMaxSyncManagers = 16;

// Mailbox protocols a slave supports (SiiData::mailboxProtocols).
inline constexpr uint16_t kMailboxAoe = 0x01;
inline constexpr uint16_t kMailboxEoe = 0x02;
inline constexpr uint16_t kMailboxCoe = 0x04;
inline constexpr uint16_t kMailboxFoe = 0x08;
inline constexpr uint16_t kMailboxSoe = 0x10;
inline constexpr uint16_t kMailboxVoe = 0x20;

inline constexpr uint8_t kPortTypeNotRead = 0xFF;

// What the slave's SII EEPROM says about it.
struct SiiData {
  uint32_t vendorId = 0;
  uint32_t productCode = 0;
  uint32_t revisionNumber = 0;
  uint32_t serialNumber = 0;
  uint16_t alias = 0;
  uint16_t bootReceiveMailboxOffset = 0;
  uint16_t bootReceiveMailboxSize = 0;
  uint16_t bootSendMailboxOffset = 0;
  uint16_t bootSendMailboxSize = 0;
  uint16_t standardReceiveMailboxOffset = 0;
  uint16_t standardReceiveMailboxSize = 0;
  uint16_t standardSendMailboxOffset = 0;
  uint16_t standardSendMailboxSize = 0;
  uint16_t mailboxProtocols = 0; // 0: the slave has no mailbox
  std::vector<std::string> strings; // string index i + 1 names strings[i]
  uint32_t stringCount = 0;
  uint32_t generalPresent = 0;
  // String indexes into `strings`, 0 for none; SiiString gives the text.
  uint32_t groupName = 0;
  uint32_t imageName = 0;
  uint32_t orderName = 0;
  uint32_t name = 0;
  uint8_t physicalPorts[4] = {kPortTypeNotRead, kPortTypeNotRead, kPortTypeNotRead, kPortTypeNotRead};
  uint8_t coeDetails = 0;   // 6 bits
  uint8_t generalFlags = 0; // 2 bits
  int32_t currentOnEbus = 0; // mA, from a signed 16-bit field
  std::vector<SyncManager> syncManagers; // entry i describes sync manager i
  uint32_t syncManagerCount = 0;
  PdoList pdos; // every PDO of the TxPDO and RxPDO categories, in order of appearance
};

// The text that `stringIndex` names, or null for 0 and for an index beyond the strings.
inline const char *SiiString(const SiiData &sii, uint32_t stringIndex) {
  if (stringIndex == 0 || stringIndex > sii.strings.size()) return nullptr;
  return sii.strings[stringIndex - 1].c_str();
}

struct SlavePort {
  uint32_t portType = 0; // 0 not implemented, 1 not configured, 2 E-bus, 3 MII
  uint8_t physicalLink = 0;
  uint8_t loopClosed = 0;
  uint8_t communication = 0;
  BusSlave *linkedSlave = nullptr; // port 0: the upstream slave
  uint32_t receiveTime = 0;        // ns
  uint32_t portDelay = 0;          // ns, to the next slave with distributed clocks
};

// One object of a slave's CoE object dictionary.
struct SdoObject {
  uint16_t index = 0;
  uint8_t objectCode = 0;
  uint8_t maxSubindex = 0;
  std::string name;
};

// What went wrong with one slave since it was scanned, for diagnosis.
struct SlaveCounters {
  uint32_t refusedStateChanges = 0; // the slave raised its error indication instead of changing state
  uint32_t sdoAborts = 0;           // SDO transfers the slave aborted
  uint32_t mailboxErrors = 0;       // transfers that ended on a bad or mailbox error reply
};

struct BusSlave {
  BusMaster *master = nullptr;
  uint32_t deviceIndex = 0;
  uint16_t ringPosition = 0;
  uint16_t stationAddress = 0; // 1 + index in the master's slave array
  uint16_t stationAlias = 0;
  SlavePort ports[4];
  uint32_t requestedState = AlState::PreOp;
  uint32_t currentState = AlState::Unknown; // error bit included
  uint32_t errorFlag = 0;   // a machine failed here; the master machine leaves the slave alone
  uint32_t errorNotedAt = 0; // tick at which the master machine first passed the error by
  uint8_t errorNoted = 0;
  uint8_t scanFailed = 0;     // its last scan was cut short by the wire: a new scan sets it up
  uint8_t scanErrorKept = 0;  // its last scan failed on its own answers: left alone
  uint32_t reconfigure = 0; // configure even when the current state is the requested one
  uint16_t writeMailboxOffset = 0; // sync manager 0 as configured in the slave
  uint16_t writeMailboxSize = 0;
  uint16_t readMailboxOffset = 0; // sync manager 1 as configured in the slave
  uint16_t readMailboxSize = 0;
  uint8_t escType = 0;
  uint8_t escRevision = 0;
  uint16_t escBuild = 0;
  uint8_t fmmusSupported = 0;        // at most 16
  uint8_t syncManagersSupported = 0; // at most 16
  uint8_t fmmuByteOriented = 0;
  uint8_t dcSupported = 0;
  uint32_t dcTime64 = 0; // 0: 32-bit system time, 1: 64-bit
  uint8_t systemTimeReadable = 0;
  uint32_t propagationDelay = 0; // ns from the reference clock
  std::vector<uint16_t> eepromImage; // word 0 first; empty until read
  uint32_t eepromWords = 0;
  uint16_t alStatusCode = 0;
  // A mailbox transfer gave up while its reply could still come: the read mailbox may
  // hold a reply nobody waits for, which the next transfer must not take for its own.
  uint8_t mailboxReplyPending = 0;
  // The counter of the last mailbox message written (1..7), or kNoMailboxCounter before
  // the first one since the scan (see NextMailboxCounter in mailbox/MailboxMachine.h).
  uint8_t mailboxCounter = 0xFF; // kNoMailboxCounter
  SiiData sii;
  SlaveCounters counters;
  std::list<SdoObject> sdoDictionary; // nothing fills it: it stays empty
  ListNode requestQueue;              // SdoRequest links, oldest first
  SlaveRequestMachine requestMachine;

  BusSlave() = default;
  BusSlave(const BusSlave &) = delete;
  BusSlave &operator=(const BusSlave &) = delete;
};

// Prepares a record that holds nothing (new, or after ClearSlave): identification as
// given, everything else at its starting value, request machine at rest in END.
void InitSlave(BusSlave &slave, uint32_t deviceIndex, BusMaster *master, uint16_t ringPosition,
               uint16_t stationAddress);

// Releases what the slave holds and settles every request that still refers to it: the
// queued ones and the one in service end in Failure, and the master's requestEvent is
// set so that their callers wake up.
void ClearSlave(BusSlave &slave);
