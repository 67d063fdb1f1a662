/*
 * Builds an SII word image from a description. Fixed header fields are written into a zeroed
 * 0x40-word header, then each present list is turned into bytes and appended as a category.
 * Optional filler and the end marker follow. The size word and the header checksum come last, from
 * the finished list. SiiChecksum and SiiBytes are also the helpers for checking an image, and the
 * two functions at the end give sample descriptions.
 */
#include "sim/SiiImage.h"

#include <algorithm>

#include "master/WireBytes.h"
#include "sim/Mailbox.h"

namespace sim {
namespace {

// The category list begins right after the header, so the header words start out as zero.
constexpr size_t kHeaderWords = sii::kFirstCategory;

class ImageWriter {
public:
  ImageWriter() : words_(kHeaderWords, 0) {}

  // Indexes into the header without growing it, so only header addresses may be given; Put32
  // stores the low half first.
  void Put16(uint16_t word, uint16_t value) { words_[word] = value; }
  void Put32(uint16_t word, uint32_t value) {
    words_[word] = uint16_t(value);
    words_[word + 1] = uint16_t(value >> 16);
  }
  // A category header and its data, padded to whole words; the size word counts them.
  void Category(uint16_t type, std::span<const uint8_t> data) {
    // An odd byte count rounds up with a zero high byte: 5 bytes give 3 data words.
    const size_t dataWords = (data.size() + 1) / 2;
    words_.push_back(type);
    words_.push_back(uint16_t(dataWords));
    for (size_t w = 0; w < dataWords; ++w) {
      const uint8_t low = data[2 * w];
      const uint8_t high = 2 * w + 1 < data.size() ? data[2 * w + 1] : 0;
      words_.push_back(uint16_t(low | high << 8));
    }
  }
  std::vector<uint16_t> &Words() { return words_; }

private:
  std::vector<uint16_t> words_;
};

std::vector<uint8_t> StringsData(const SiiDescription &d) {
  // Count byte first (stringCount overrides it), then each string with a length prefix, cut to 255
  // bytes: {"ab"} gives 01 02 'a' 'b'.
  std::vector<uint8_t> data{d.stringCount.value_or(uint8_t(d.strings.size()))};
  for (const std::string &text : d.strings) {
    const size_t length = std::min<size_t>(text.size(), 255);
    data.push_back(uint8_t(length));
    data.insert(data.end(), text.begin(), text.begin() + std::ptrdiff_t(length));
  }
  return data;
}

std::vector<uint8_t> GeneralData(const SiiGeneral &g) {
  // Bytes not set here stay zero; resizing to g.bytes either cuts the category short or pads it
  // with zeros.
  std::vector<uint8_t> data(sii::kGeneralBytes, 0);
  wire::PutU8(data, 0, g.groupString);
  wire::PutU8(data, 1, g.imageString);
  wire::PutU8(data, 2, g.orderString);
  wire::PutU8(data, 3, g.nameString);
  wire::PutU8(data, 4, g.portTypes);
  wire::PutU8(data, 5, g.coeDetails);
  wire::PutU8(data, 11, g.flags);
  wire::PutU16(data, 12, uint16_t(g.currentOnEbus));
  data.resize(g.bytes, 0);
  return data;
}

std::vector<uint8_t> SyncManagerData(const SiiDescription &d) {
  std::vector<uint8_t> data(d.syncManagers.size() * sii::kSyncManagerBytes, 0);
  for (size_t i = 0; i < d.syncManagers.size(); ++i) {
    const SiiSyncManager &sm = d.syncManagers[i];
    const size_t at = i * sii::kSyncManagerBytes;
    wire::PutU16(data, at, sm.start);
    wire::PutU16(data, at + 2, sm.length);
    wire::PutU8(data, at + 4, sm.control);
    wire::PutU8(data, at + 5, sm.status);
    wire::PutU8(data, at + 6, sm.enable);
    wire::PutU8(data, at + 7, sm.type);
  }
  // An override cuts the 8-byte records or pads them with zeros, so the size need not be a whole
  // number of sync managers.
  if (d.syncManagerBytes) data.resize(*d.syncManagerBytes, 0);
  return data;
}

std::vector<uint8_t> PdoData(const std::vector<SiiPdo> &pdos) {
  std::vector<uint8_t> data;
  for (const SiiPdo &pdo : pdos) {
    // An 8-byte header plus 8 bytes per entry; header bytes 4, 6 and 7 and entry bytes 6 and 7
    // stay zero.
    std::vector<uint8_t> block(sii::kPdoHeaderBytes + pdo.entries.size() * sii::kPdoEntryBytes, 0);
    wire::PutU16(block, 0, pdo.index);
    wire::PutU8(block, 2, pdo.entryCount.value_or(uint8_t(pdo.entries.size())));
    wire::PutU8(block, 3, pdo.syncManager);
    wire::PutU8(block, 5, pdo.nameString);
    for (size_t i = 0; i < pdo.entries.size(); ++i) {
      const SiiPdoEntry &e = pdo.entries[i];
      const size_t at = sii::kPdoHeaderBytes + i * sii::kPdoEntryBytes;
      wire::PutU16(block, at, e.index);
      wire::PutU8(block, at + 2, e.subindex);
      wire::PutU8(block, at + 3, e.nameString);
      wire::PutU8(block, at + 4, e.dataType);
      wire::PutU8(block, at + 5, e.bitLength);
    }
    data.insert(data.end(), block.begin(), block.end());
  }
  return data;
}

std::vector<uint8_t> FmmuData(const SiiDescription &d) {
  std::vector<uint8_t> data;
  // One usage byte per FMMU: three FMMUs give 3 bytes, padded to 2 words.
  for (const SiiFmmu &f : d.fmmus) data.push_back(f.usage);
  return data;
}

} // namespace

uint8_t SiiChecksum(std::span<const uint8_t> bytes) {
  uint8_t crc = 0xFF;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // MSB-first CRC-8 with no final XOR; each byte is XORed in, then shifted out bit by bit.
    for (int bit = 0; bit < 8; ++bit) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

std::vector<uint8_t> SiiBytes(std::span<const uint16_t> words) {
  std::vector<uint8_t> bytes(words.size() * 2);
  for (size_t i = 0; i < words.size(); ++i) wire::PutU16(bytes, 2 * i, words[i]);
  return bytes;
}

std::vector<uint16_t> BuildSiiImage(const SiiDescription &d) {
  ImageWriter image;
  image.Put16(sii::kAlias, d.alias);
  image.Put32(sii::kVendorId, d.vendorId);
  image.Put32(sii::kProductCode, d.productCode);
  image.Put32(sii::kRevision, d.revision);
  image.Put32(sii::kSerial, d.serial);
  // Each mailbox takes two words: offset at the listed address, size in the next word.
  const std::pair<uint16_t, SiiMailbox> mailboxes[] = {{sii::kBootReceiveMailbox, d.bootReceive},
                                                       {sii::kBootSendMailbox, d.bootSend},
                                                       {sii::kStandardReceiveMailbox, d.standardReceive},
                                                       {sii::kStandardSendMailbox, d.standardSend}};
  for (const auto &[word, mailbox] : mailboxes) {
    image.Put16(word, mailbox.offset);
    image.Put16(uint16_t(word + 1), mailbox.size);
  }
  image.Put16(sii::kMailboxProtocols, d.mailboxProtocols);
  image.Put16(sii::kVersion, 1);

  // A count override alone still produces a strings category, so a count can disagree with an
  // empty list.
  if (!d.strings.empty() || d.stringCount) image.Category(sii::kCategoryStrings, StringsData(d));
  if (d.general) image.Category(sii::kCategoryGeneral, GeneralData(*d.general));
  if (!d.fmmus.empty()) image.Category(sii::kCategoryFmmu, FmmuData(d));
  if (!d.syncManagers.empty() || d.syncManagerBytes) image.Category(sii::kCategorySyncManagers, SyncManagerData(d));
  if (!d.txPdos.empty()) image.Category(sii::kCategoryTxPdo, PdoData(d.txPdos));
  if (!d.rxPdos.empty()) image.Category(sii::kCategoryRxPdo, PdoData(d.rxPdos));
  // Raw categories go in unchanged after the built ones and are padded like them.
  for (const SiiRawCategory &raw : d.raw) image.Category(raw.type, raw.data);

  std::vector<uint16_t> &words = image.Words();
  if (d.endMarker) {
    // Header, filler data and the end marker together reach minWords.
    if (words.size() + 1 < d.minWords) {
      // A Nop category costs 2 header words and the end marker 1: at 100 words with minWords 128,
      // filler is 25 words, and 100+2+25+1 = 128. At 126 words the empty Nop still goes in, giving
      // 129.
      const size_t fillerWords = d.minWords > words.size() + 3 ? d.minWords - words.size() - 3 : 0;
      image.Category(sii::kCategoryNop, std::vector<uint8_t>(2 * fillerWords, 0));
    }
    words.push_back(sii::kCategoryEnd);
  } else if (words.size() < d.minWords) {
    words.resize(d.minWords, 0);
  }

  // The EEPROM size in KiBit, less one.
  const size_t kibit = (words.size() * 16 + 1023) / 1024;
  // 200 words are 3200 bits, 4 KiBit rounded up, so the word holds 3.
  image.Put16(sii::kSize, uint16_t(kibit > 0 ? kibit - 1 : 0));
  // The checksum covers words 0 to 6 (14 bytes, alias included), so it is written after them. The
  // CRC lands in the low byte of word 7.
  const std::vector<uint8_t> configuration = SiiBytes(std::span(words).first(sii::kChecksum));
  image.Put16(sii::kChecksum, SiiChecksum(configuration));
  return words;
}

SiiDescription CoeCardSii() {
  SiiDescription d;
  d.vendorId = 0x00005154;
  d.productCode = 0x00000001;
  d.revision = 0x00010000;
  d.serial = 1;
  d.standardReceive = {0x1000, 128};
  d.standardSend = {0x1080, 128};
  d.bootReceive = {0x1000, 128};
  d.bootSend = {0x1080, 128};
  d.mailboxProtocols = sii::kProtocolCoe;
  d.strings = {"Quarn", "Quarn card", "QC-1", "Outputs", "Inputs"};
  // String indexes are 1-based: group "Quarn", order "QC-1", name "Quarn card"; ports 0x0F, CoE
  // details 0x23, flags 0x01, no E-bus current.
  d.general = SiiGeneral{1, 0, 3, 2, 0x0F, 0x23, 0x01, 0, sii::kGeneralBytes};
  d.fmmus = {{1}, {2}, {3}};
  d.syncManagers = {{0x1000, 128, kWriteMailboxControl, 0, 1, 1},
                    {0x1080, 128, kReadMailboxControl, 0, 1, 2},
                    {0x1100, 4, 0x64, 0, 1, 3},
                    {0x1180, 6, 0x20, 0, 1, 4}};
  // The RxPDO has two 16-bit entries, 4 bytes, matching the 4-byte outputs sync manager. The TxPDO
  // has 16+16+8+8 bits, including an 8-bit gap entry with index 0: 6 bytes, matching the inputs
  // sync manager.
  d.rxPdos = {{0x1600, 2, 4, {{0x7000, 1, 0, 6, 16}, {0x7000, 2, 0, 6, 16}}, {}}};
  d.txPdos = {{0x1A00, 3, 5, {{0x6000, 1, 0, 6, 16}, {0x6000, 2, 0, 6, 16}, {0, 0, 0, 0, 8}, {0x6001, 0, 0, 5, 8}}, {}}};
  return d;
}

SiiDescription DigitalIoSii() {
  SiiDescription d;
  d.vendorId = 0x00005154;
  d.productCode = 0x00000010;
  d.revision = 0x00010000;
  d.serial = 1;
  d.strings = {"Quarn", "Digital I/O 8/8", "DIO-8"};
  // Group "Quarn", order "DIO-8", name "Digital I/O 8/8"; draws 100 mA from the E-bus.
  d.general = SiiGeneral{1, 0, 3, 2, 0x0F, 0, 0, 100, sii::kGeneralBytes};
  d.fmmus = {{1}, {2}};
  // No mailbox is set, so the mailbox and protocol words stay zero; each sync manager holds one
  // 8-bit PDO entry.
  d.syncManagers = {{0x0F00, 1, 0x44, 0, 1, 3}, {0x1000, 1, 0x00, 0, 1, 4}};
  d.rxPdos = {{0x1600, 0, 0, {{0x7000, 1, 0, 1, 8}}, {}}};
  d.txPdos = {{0x1A00, 1, 0, {{0x6000, 1, 0, 1, 8}}, {}}};
  return d;
}

} // namespace sim
