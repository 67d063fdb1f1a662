// The contents of a slave's SII EEPROM, built word by word from a description: the fixed
// header (identity, alias, mailbox words, the checksum of word 7) and the category list
// from word 0x40. The description can also ask for images that a broken or careless
// slave would carry (short categories, counts that run past their category, a missing
// end marker), so that tests can feed the master what it must reject.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Word addresses of the fixed header.
namespace sii {
inline constexpr uint16_t kAlias = 0x04;
inline constexpr uint16_t kChecksum = 0x07;
inline constexpr uint16_t kVendorId = 0x08;
inline constexpr uint16_t kProductCode = 0x0A;
inline constexpr uint16_t kRevision = 0x0C;
inline constexpr uint16_t kSerial = 0x0E;
inline constexpr uint16_t kBootReceiveMailbox = 0x14; // offset, then size
inline constexpr uint16_t kBootSendMailbox = 0x16;
inline constexpr uint16_t kStandardReceiveMailbox = 0x18;
inline constexpr uint16_t kStandardSendMailbox = 0x1A;
inline constexpr uint16_t kMailboxProtocols = 0x1C;
inline constexpr uint16_t kSize = 0x3E;
inline constexpr uint16_t kVersion = 0x3F;
inline constexpr uint16_t kFirstCategory = 0x40;

inline constexpr uint16_t kCategoryNop = 0;
inline constexpr uint16_t kCategoryStrings = 10;
inline constexpr uint16_t kCategoryGeneral = 30;
inline constexpr uint16_t kCategoryFmmu = 40;
inline constexpr uint16_t kCategorySyncManagers = 41;
inline constexpr uint16_t kCategoryTxPdo = 50;
inline constexpr uint16_t kCategoryRxPdo = 51;
inline constexpr uint16_t kCategoryEnd = 0xFFFF;

inline constexpr uint16_t kProtocolCoe = 0x0004;
inline constexpr size_t kGeneralBytes = 32;
inline constexpr size_t kSyncManagerBytes = 8;
inline constexpr size_t kPdoHeaderBytes = 8;
inline constexpr size_t kPdoEntryBytes = 8;
} // namespace sii

struct SiiMailbox {
  uint16_t offset = 0;
  uint16_t size = 0;
};

struct SiiGeneral {
  uint8_t groupString = 0; // string indexes, 1-based, 0 = none
  uint8_t imageString = 0;
  uint8_t orderString = 0;
  uint8_t nameString = 0;
  uint8_t portTypes = 0; // 2 bits per port, port 0 lowest
  uint8_t coeDetails = 0;
  uint8_t flags = 0;
  int16_t currentOnEbus = 0; // mA
  // How many of the 32 bytes go into the image (a careless slave writes fewer).
  size_t bytes = sii::kGeneralBytes;
};

struct SiiSyncManager {
  uint16_t start = 0;
  uint16_t length = 0;
  uint8_t control = 0;
  uint8_t status = 0;
  uint8_t enable = 0;
  uint8_t type = 0; // 1 mailbox out, 2 mailbox in, 3 outputs, 4 inputs
};

struct SiiPdoEntry {
  uint16_t index = 0;
  uint8_t subindex = 0;
  uint8_t nameString = 0;
  uint8_t dataType = 0;
  uint8_t bitLength = 0;
};

struct SiiPdo {
  uint16_t index = 0;
  uint8_t syncManager = 0;
  uint8_t nameString = 0;
  std::vector<SiiPdoEntry> entries;
  // The entry count written into the header when it is to differ from the entries given.
  std::optional<uint8_t> entryCount;
};

struct SiiFmmu {
  uint8_t usage = 0; // 1 outputs, 2 inputs, 3 sync manager status
};

// A category taken as it is (type and data bytes), placed after the built ones.
struct SiiRawCategory {
  uint16_t type = 0;
  std::vector<uint8_t> data;
};

struct SiiDescription {
  uint32_t vendorId = 0;
  uint32_t productCode = 0;
  uint32_t revision = 0;
  uint32_t serial = 0;
  uint16_t alias = 0;
  SiiMailbox bootReceive, bootSend, standardReceive, standardSend;
  uint16_t mailboxProtocols = 0;

  // Each present list becomes one category, in the order strings, general, FMMU, sync
  // managers, TxPDO, RxPDO, raw; an empty list gives none.
  std::vector<std::string> strings;
  std::optional<uint8_t> stringCount; // the count byte when it is to differ
  std::optional<SiiGeneral> general;
  std::vector<SiiFmmu> fmmus;
  std::vector<SiiSyncManager> syncManagers;
  std::optional<size_t> syncManagerBytes; // the category's data size when it is to differ
  std::vector<SiiPdo> txPdos, rxPdos;
  std::vector<SiiRawCategory> raw;

  // The image reaches at least this many words: a filler category before the end marker
  // takes up the room (or, without end marker, zero words do).
  size_t minWords = 0;
  bool endMarker = true;
};

// CRC-8 of the configuration words (polynomial 0x07, initial value 0xFF), as word 7 holds it.
uint8_t SiiChecksum(std::span<const uint8_t> bytes);

std::vector<uint16_t> BuildSiiImage(const SiiDescription &description);

// The image's bytes as the EEPROM holds them (little-endian words).
std::vector<uint8_t> SiiBytes(std::span<const uint16_t> words);

// The card-like CoE slave: mailboxes 0x1000/128 (the master writes) and 0x1080/128 (the
// master reads), CoE, four sync managers and the PDOs of its dictionary.
SiiDescription CoeCardSii();
// A small digital I/O terminal without mailbox: two process data sync managers.
SiiDescription DigitalIoSii();

} // namespace sim
