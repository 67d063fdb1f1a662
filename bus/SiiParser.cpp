/*
 * Copies the slave's EEPROM words into a byte image and takes the fixed header fields from it. It
 * then walks the category list from word 0x40, where each category is a type word and a size word
 * (counted in words) followed by its data, and passes each data span to its handler until the end
 * marker. Handlers write into slave.sii as they go, so an error partway leaves the categories
 * parsed before it in place. Sync managers are cleared at the start. PDO handlers attach copies
 * only to sync managers already parsed, and resolve names when the PDO category itself is parsed.
 */
#include "bus/SiiParser.h"

#include <new>
#include <vector>

#include "bus/BusSlave.h"
#include "bus/PdoList.h"
#include "master/WireBytes.h"

namespace {

constexpr int kInvalid = -22;
constexpr int kTooMany = -139;
constexpr int kNoMemory = -12;
// The general category must be exactly this many bytes; any other size rejects it.
constexpr size_t kGeneralSize = 32;
// A PDO category is a run of 8-byte headers, each followed by its own entry count of 8-byte entry
// records.
constexpr size_t kSyncManagerRecord = 8;
constexpr size_t kPdoHeader = 8;
constexpr size_t kPdoEntryRecord = 8;

// The string a 1-based index names, or none.
std::string StringFor(const SiiData &sii, uint8_t index) {
  const char *text = SiiString(sii, index);
  // A missing string becomes an empty name rather than an error.
  return text ? text : "";
}

// Offsets are word numbers doubled into byte offsets, e.g. the alias at word 0x04 is read from
// byte 8.
void TakeFixedWords(BusSlave &slave, std::span<const uint8_t> image) {
  SiiData &sii = slave.sii;
  sii.alias = wire::GetU16(image, 0x04 * 2);
  // The alias is mirrored into the slave's own station alias as well.
  slave.stationAlias = sii.alias;
  sii.vendorId = wire::GetU32(image, 0x08 * 2);
  sii.productCode = wire::GetU32(image, 0x0A * 2);
  sii.revisionNumber = wire::GetU32(image, 0x0C * 2);
  sii.serialNumber = wire::GetU32(image, 0x0E * 2);
  sii.bootReceiveMailboxOffset = wire::GetU16(image, 0x14 * 2);
  sii.bootReceiveMailboxSize = wire::GetU16(image, 0x15 * 2);
  sii.bootSendMailboxOffset = wire::GetU16(image, 0x16 * 2);
  sii.bootSendMailboxSize = wire::GetU16(image, 0x17 * 2);
  sii.standardReceiveMailboxOffset = wire::GetU16(image, 0x18 * 2);
  sii.standardReceiveMailboxSize = wire::GetU16(image, 0x19 * 2);
  sii.standardSendMailboxOffset = wire::GetU16(image, 0x1A * 2);
  sii.standardSendMailboxSize = wire::GetU16(image, 0x1B * 2);
  sii.mailboxProtocols = wire::GetU16(image, 0x1C * 2);
}

} // namespace

int ParseStringsCategory(BusSlave &slave, std::span<const uint8_t> data) {
  SiiData &sii = slave.sii;
  // Without its first byte there is no string count to read.
  if (data.empty()) return kInvalid;
  const uint8_t count = data[0];
  // A count of 0 leaves any strings already held untouched.
  if (count == 0) return 0;
  std::vector<std::string> strings;
  try {
    strings.reserve(count);
    size_t at = 1;
    for (unsigned i = 0; i < count; ++i) {
      // A length that reaches past the category rejects the whole category.
      if (!wire::Fits(data.size(), at, 1)) return kInvalid;
      const uint8_t length = data[at++];
      if (!wire::Fits(data.size(), at, length)) return kInvalid;
      strings.emplace_back(reinterpret_cast<const char *>(data.data() + at), length);
      at += length;
    }
  } catch (const std::bad_alloc &) {
    // On allocation failure the old strings are dropped too, whereas a malformed category keeps
    // them.
    sii.strings.clear();
    sii.stringCount = 0;
    return kNoMemory;
  }
  // A later strings category replaces the earlier one rather than adding to it.
  sii.strings = std::move(strings);
  sii.stringCount = uint32_t(sii.strings.size());
  return 0;
}

int ParseGeneralCategory(BusSlave &slave, std::span<const uint8_t> data) {
  if (data.size() != kGeneralSize) return kInvalid;
  SiiData &sii = slave.sii;
  sii.groupName = data[0];
  sii.imageName = data[1];
  sii.orderName = data[2];
  sii.name = data[3];
  // Two bits per port, port 0 lowest: data[4] = 0xE4 gives ports 0, 1, 2, 3 the values 0, 1, 2, 3.
  for (unsigned i = 0; i < 4; ++i) sii.physicalPorts[i] = uint8_t((data[4] >> (2 * i)) & 0x03);
  sii.coeDetails = data[5] & 0x3F;
  sii.generalFlags = data[11] & 0x03;
  sii.currentOnEbus = int16_t(wire::GetU16(data, 12));
  sii.generalPresent = 1;
  return 0;
}

int ParseSyncManagerCategory(BusSlave &slave, std::span<const uint8_t> data) {
  // A trailing partial record rejects the whole category.
  if (data.size() % kSyncManagerRecord != 0) return kInvalid;
  const size_t added = data.size() / kSyncManagerRecord;
  if (added == 0) return 0;
  SiiData &sii = slave.sii;
  // The limit counts the sync managers already held, and is checked before anything changes.
  if (sii.syncManagerCount + added > kMaxSyncManagers) return kTooMany;
  try {
    // The new list is built as a copy, so a failed allocation leaves the held list as it was.
    std::vector<SyncManager> combined(sii.syncManagers.begin(), sii.syncManagers.begin() + sii.syncManagerCount);
    for (size_t k = 0; k < added; ++k) {
      const auto record = data.subspan(k * kSyncManagerRecord, kSyncManagerRecord);
      SyncManager &sm = combined.emplace_back();
      sm.slave = &slave;
      sm.physicalStartAddress = wire::GetU16(record, 0);
      sm.length = wire::GetU16(record, 2);
      sm.controlRegister = record[4];
      sm.enable = record[6];
    }
    sii.syncManagers = std::move(combined);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  sii.syncManagerCount = uint32_t(sii.syncManagers.size());
  return 0;
}

int ParsePdoCategory(BusSlave &slave, std::span<const uint8_t> data) {
  SiiData &sii = slave.sii;
  size_t at = 0;
  // Parsing goes on while a full header remains; a tail shorter than a header is ignored.
  while (wire::Fits(data.size(), at, kPdoHeader)) {
    const auto header = data.subspan(at, kPdoHeader);
    const uint8_t entries = header[2];
    // The entries must lie inside the category: a count that reaches past it rejects it.
    if (!wire::Fits(data.size(), at + kPdoHeader, size_t(entries) * kPdoEntryRecord)) return kInvalid;
    try {
      // The PDO is appended to sii.pdos first, then filled in place.
      Pdo &pdo = sii.pdos.emplace_back();
      pdo.index = wire::GetU16(header, 0);
      pdo.syncManagerIndex = header[3];
      pdo.name = StringFor(sii, header[5]);
      for (unsigned k = 0; k < entries; ++k) {
        const auto record = data.subspan(at + kPdoHeader + k * kPdoEntryRecord, kPdoEntryRecord);
        PdoEntry &entry = pdo.entries.emplace_back();
        entry.index = wire::GetU16(record, 0);
        entry.subindex = record[2];
        entry.name = StringFor(sii, record[3]);
        entry.bitLength = record[5];
      }
      // The copy goes to a sync manager only when that index was already parsed; otherwise the PDO
      // stays only in sii.pdos.
      if (uint32_t(pdo.syncManagerIndex) < sii.syncManagerCount)
        (void)AddPdoCopy(sii.syncManagers[size_t(pdo.syncManagerIndex)].pdos, pdo); // a duplicate is ignored
    } catch (const std::bad_alloc &) {
      return kNoMemory;
    }
    at += kPdoHeader + size_t(entries) * kPdoEntryRecord;
  }
  return 0;
}

int ParseSiiImage(BusSlave &slave) {
  SiiData &sii = slave.sii;
  sii.syncManagers.clear();
  sii.syncManagerCount = 0;

  // The word count is bounded by both the stated size and the words actually held.
  const size_t words = std::min<size_t>(slave.eepromWords, slave.eepromImage.size());
  std::vector<uint8_t> bytes(words * 2);
  for (size_t w = 0; w < words; ++w) wire::PutU16(bytes, w * 2, slave.eepromImage[w]);
  const std::span<const uint8_t> image(bytes);
  TakeFixedWords(slave, image);

  if (words == kSiiHeaderWords) return 0; // header only: no categories
  // Below 65 words, other than exactly 64, the image is rejected after the fixed words were
  // already taken.
  if (words < kSiiHeaderWords + 1) return kInvalid;

  size_t word = kSiiHeaderWords;
  for (;;) {
    const uint16_t typeWord = wire::GetU16(image, word * 2);
    if (typeWord == kSiiCategoryEnd) return 0;
    // The size word sits at word + 1, so word + 2 must not pass the image end.
    if (word + 2 > words) return kInvalid;
    const uint16_t sizeWords = wire::GetU16(image, word * 2 + 2);
    if (word + 2 + sizeWords > words) return kInvalid;
    const auto data = image.subspan((word + 2) * 2, size_t(sizeWords) * 2);
    int rc = 0;
    // Bit 15 of the type is masked off: 0x800A is handled as Strings (10).
    switch (SiiCategory(typeWord & 0x7FFF)) {
    case SiiCategory::Strings: rc = ParseStringsCategory(slave, data); break;
    case SiiCategory::General: rc = ParseGeneralCategory(slave, data); break;
    case SiiCategory::SyncManagers: rc = ParseSyncManagerCategory(slave, data); break;
    case SiiCategory::TxPdo:
    case SiiCategory::RxPdo: rc = ParsePdoCategory(slave, data); break;
    default: break; // FMMU and others are not used
    }
    // The first failing category ends the parse with its error.
    if (rc != 0) return rc;
    word += 2 + sizeWords;
    // Another type word must follow, so an image without the end marker is invalid: 0x50 words
    // with a size-14 category at 0x40 end at 0x50.
    if (word >= words) return kInvalid;
  }
}
