/*
 * Takes one write-mailbox message, checks its header, hands SDO requests to the upload and
 * download handlers by command specifier, and builds each reply with NewMessage plus SdoResponse,
 * Abort or MailboxError. One segmented transfer at a time lives in upload_ or download_; every
 * initiate and every abort request clears both, so a segment request with no transfer under way is
 * refused with an unknown-command abort. Each reply carries the dictionary entry's delayChecks for
 * the slave to hold it back. Handle passes every reply it makes through ApplyFaults last, so the
 * one-shot faults apply to mailbox error replies as well as SDO replies.
 */
#include "sim/CoeServer.h"

#include <algorithm>

#include "master/WireBytes.h"

namespace sim {
namespace {

// Payload offsets of an SDO message (after the 6-byte mailbox header).
constexpr size_t kCoeHeader = 0;
constexpr size_t kCommand = 2;
constexpr size_t kIndex = 3;
constexpr size_t kSubindex = 5;
constexpr size_t kData = 6;       // expedited data, complete size or abort code
constexpr size_t kNormalData = 10; // data of a normal initiate message
constexpr size_t kSegmentData = 3;
constexpr size_t kSdoSize = 10;   // the shortest SDO message
constexpr size_t kShortSegment = 7;

constexpr uint8_t kSizeIndicated = 0x01;
constexpr uint8_t kExpedited = 0x02;
constexpr uint8_t kCompleteAccess = 0x10;
constexpr uint8_t kToggle = 0x10;
constexpr uint8_t kLastSegment = 0x01;

// Client command specifiers (top three bits of the command byte).
constexpr uint8_t kDownloadSegmentRequest = 0;
constexpr uint8_t kInitiateDownloadRequest = 1;
constexpr uint8_t kInitiateUploadRequest = 2;
constexpr uint8_t kUploadSegmentRequest = 3;
constexpr uint8_t kAbortRequest = 4;

// Server command bytes.
constexpr uint8_t kUploadResponse = 0x40;
constexpr uint8_t kDownloadResponse = 0x60;
constexpr uint8_t kDownloadSegmentResponse = 0x20;
constexpr uint8_t kUploadSegmentResponse = 0x00;
constexpr uint8_t kAbortCommand = 0x80;

} // namespace

// Only the length word (offset 0) and byte 5 are set; the rest of the header stays zero. Byte 5
// holds the counter in bits 4..6 and the type in the low nibble.
std::vector<uint8_t> CoeServer::NewMessage(uint8_t type, size_t payloadSize) {
  std::vector<uint8_t> message(mailbox::kHeaderSize + payloadSize, 0);
  // The counter runs 1..7 on the slave's messages; the master does not rely on it.
  counter_ = uint8_t(counter_ % 7 + 1);
  wire::PutU16(message, 0, uint16_t(payloadSize));
  wire::PutU8(message, 5, uint8_t(counter_ << 4 | type));
  return message;
}

// Checks run in a fixed order and the first failure decides the mailbox error: header shorter than
// 6 bytes, declared length beyond the request, type not CoE, length under 2 (no CoE header), CoE
// service not an SDO request, payload under 10 bytes.
std::optional<CoeReply> CoeServer::Handle(std::span<const uint8_t> request, size_t readMailboxSize) {
  if (request.size() < mailbox::kHeaderSize) return MailboxError(mailbox::kErrorSizeTooShort);
  const uint16_t length = wire::GetU16(request, 0);
  const uint8_t type = wire::GetU8(request, 5) & 0x0F;
  std::optional<CoeReply> reply;
  if (!wire::Fits(request.size(), mailbox::kHeaderSize, length)) {
    reply = MailboxError(mailbox::kErrorInvalidHeader);
  } else if (type != mailbox::kTypeCoe) {
    reply = MailboxError(mailbox::kErrorUnsupportedProtocol);
  } else if (length < 2) {
    reply = MailboxError(mailbox::kErrorSizeTooShort);
  } else {
    // The payload is exactly the declared length; mailbox bytes past it are ignored, so a
    // full-size write mailbox with a short message is accepted.
    const std::span<const uint8_t> payload = request.subspan(mailbox::kHeaderSize, length);
    // The CoE service number is the top four bits of the little-endian CoE header word.
    if (wire::GetU16(payload, kCoeHeader) >> 12 != coe::kServiceSdoRequest)
      reply = MailboxError(mailbox::kErrorServiceNotSupported);
    else if (payload.size() < kSdoSize)
      reply = MailboxError(mailbox::kErrorSizeTooShort);
    else
      reply = HandleSdo(payload, readMailboxSize);
  }
  if (reply) ApplyFaults(*reply, readMailboxSize);
  return reply;
}

// Index and subindex are read for every command, though in segment requests those bytes are data;
// only the initiate handlers and the default abort use them.
std::optional<CoeReply> CoeServer::HandleSdo(std::span<const uint8_t> payload, size_t readMailboxSize) {
  const uint8_t command = wire::GetU8(payload, kCommand);
  const uint16_t index = wire::GetU16(payload, kIndex);
  const uint8_t subindex = wire::GetU8(payload, kSubindex);
  // Specifiers 5, 6 and 7 fall to the default and are aborted with the request's index and
  // subindex.
  switch (command >> 5) {
  case kDownloadSegmentRequest: return DownloadSegment(payload);
  case kInitiateDownloadRequest: return InitiateDownload(payload);
  case kInitiateUploadRequest: return InitiateUpload(index, subindex, readMailboxSize);
  case kUploadSegmentRequest: return UploadSegment(command, readMailboxSize);
  case kAbortRequest:
    // The client gave up: the transfer under way ends, and an abort is not answered.
    upload_.reset();
    download_.reset();
    return std::nullopt;
  default: return Abort(index, subindex, coe::kAbortUnknownCommand);
  }
}

// A missing entry is told apart by object: an existing object with no such subindex gets the
// subindex abort, otherwise the no-object abort.
CoeReply CoeServer::InitiateUpload(uint16_t index, uint8_t subindex, size_t readMailboxSize) {
  // A new initiate ends whatever transfer was under way.
  upload_.reset();
  download_.reset();
  const ObjectEntry *entry = dictionary_.Find(index, subindex);
  if (!entry) return Abort(index, subindex, dictionary_.HasObject(index) ? coe::kAbortNoSubindex : coe::kAbortNoObject);
  if (entry->access == ObjectAccess::WriteOnly) return Abort(index, subindex, coe::kAbortWriteOnly, entry->delayChecks);
  // A read behaviour's result is kept in `produced` so that the reference below stays valid;
  // without a behaviour the stored value is used in place.
  const std::vector<uint8_t> produced = entry->read ? entry->read() : std::vector<uint8_t>{};
  const std::vector<uint8_t> &value = entry->read ? produced : entry->value;

  // One to four bytes go expedited, and the command says how many of the four data bytes are
  // unused: a 2-byte value gives 0x40 | 2 << 2 | 0x02 | 0x01 = 0x4B. An empty value takes the
  // normal path with a complete size of 0.
  if (!value.empty() && value.size() <= 4) {
    CoeReply reply{NewMessage(mailbox::kTypeCoe, kSdoSize), entry->delayChecks};
    const std::span<uint8_t> payload = std::span(reply.message).subspan(mailbox::kHeaderSize);
    wire::PutU16(payload, kCoeHeader, uint16_t(coe::kServiceSdoResponse << 12));
    wire::PutU8(payload, kCommand,
                uint8_t(kUploadResponse | (4 - value.size()) << 2 | kExpedited | kSizeIndicated));
    wire::PutU16(payload, kIndex, index);
    wire::PutU8(payload, kSubindex, subindex);
    wire::CopyBytes(payload, kData, value, 0, value.size());
    return reply;
  }

  // Normal: as much of the value as the read mailbox holds, the rest in segments.
  const size_t room = readMailboxSize > mailbox::kHeaderSize + kNormalData
                          ? readMailboxSize - mailbox::kHeaderSize - kNormalData
                          : 0;
  const size_t first = std::min(room, value.size());
  CoeReply reply{NewMessage(mailbox::kTypeCoe, kNormalData + first), entry->delayChecks};
  const std::span<uint8_t> payload = std::span(reply.message).subspan(mailbox::kHeaderSize);
  wire::PutU16(payload, kCoeHeader, uint16_t(coe::kServiceSdoResponse << 12));
  wire::PutU8(payload, kCommand, kUploadResponse | kSizeIndicated);
  wire::PutU16(payload, kIndex, index);
  wire::PutU8(payload, kSubindex, subindex);
  wire::PutU32(payload, kData, uint32_t(value.size()));
  wire::CopyBytes(payload, kNormalData, value, 0, first);
  // The transfer keeps its own copy of the value, so the segments serve the value as it was read
  // at the initiate; a value that fit in the first response leaves no transfer behind.
  if (first < value.size()) upload_ = Upload{index, subindex, value, first};
  return reply;
}

// The toggle bit is echoed from the request, not checked against the previous segment.
CoeReply CoeServer::UploadSegment(uint8_t command, size_t readMailboxSize) {
  if (!upload_) return Abort(0, 0, coe::kAbortUnknownCommand);
  Upload &upload = *upload_;
  // Above 16 bytes each segment carries the mailbox size less 9 (header and 3-byte segment head):
  // 128 gives 119, so the 188 bytes left in the example go as 119 and then 69, the second marked
  // last. Smaller mailboxes still get 7 bytes per segment.
  const size_t room = readMailboxSize > mailbox::kHeaderSize + kSegmentData + kShortSegment
                          ? readMailboxSize - mailbox::kHeaderSize - kSegmentData
                          : kShortSegment;
  const size_t size = std::min(room, upload.value.size() - upload.offset);
  const bool last = upload.offset + size == upload.value.size();
  // A short segment still fills the 7 data bytes; the command says how many are unused.
  const size_t payloadSize = kSegmentData + std::max(size, kShortSegment);
  // The segment response names no entry, so the delay is looked up again by the remembered index
  // and subindex.
  CoeReply reply{NewMessage(mailbox::kTypeCoe, payloadSize), DelayOf(upload.index, upload.subindex)};
  const std::span<uint8_t> payload = std::span(reply.message).subspan(mailbox::kHeaderSize);
  wire::PutU16(payload, kCoeHeader, uint16_t(coe::kServiceSdoResponse << 12));
  // For 3 bytes left: the payload is 3 + 7 = 10 bytes, unused = 4, and the command is 0x00 |
  // toggle | 0x08 | 0x01.
  const uint8_t unused = size < kShortSegment ? uint8_t(kShortSegment - size) : 0;
  wire::PutU8(payload, kCommand,
              uint8_t(kUploadSegmentResponse | (command & kToggle) | unused << 1 | (last ? kLastSegment : 0)));
  wire::CopyBytes(payload, kSegmentData, upload.value, upload.offset, size);
  upload.offset += size;
  if (last) upload_.reset();
  return reply;
}

// Read-only entries are refused with the entry's delay; a missing entry is refused with none.
CoeReply CoeServer::InitiateDownload(std::span<const uint8_t> payload) {
  upload_.reset();
  download_.reset();
  const uint8_t command = wire::GetU8(payload, kCommand);
  const uint16_t index = wire::GetU16(payload, kIndex);
  const uint8_t subindex = wire::GetU8(payload, kSubindex);
  if (command & kCompleteAccess) return Abort(index, subindex, coe::kAbortUnsupportedAccess);
  ObjectEntry *entry = dictionary_.Find(index, subindex);
  if (!entry) return Abort(index, subindex, dictionary_.HasObject(index) ? coe::kAbortNoSubindex : coe::kAbortNoObject);
  const uint32_t delay = entry->delayChecks;
  if (entry->access == ObjectAccess::ReadOnly) return Abort(index, subindex, coe::kAbortReadOnly, delay);

  if (command & kExpedited) {
    // With size indicated, bits 2..3 give the unused bytes (0x0B means 4 - 2 = 2 bytes); without
    // it all four data bytes count.
    const size_t size = (command & kSizeIndicated) ? 4 - ((command >> 2) & 0x03) : 4;
    // A write behaviour gets the data whatever its size; a plain entry needs exactly its stored
    // size.
    if (entry->write) return Written(*entry, index, subindex, payload.subspan(kData, size));
    if (size != entry->value.size()) return Abort(index, subindex, coe::kAbortLength, delay);
    wire::CopyBytes(entry->value, 0, payload, kData, size);
    return SdoResponse(kDownloadResponse, index, subindex, delay);
  }

  const uint32_t completeSize = wire::GetU32(payload, kData);
  if (!entry->write && completeSize != entry->value.size()) return Abort(index, subindex, coe::kAbortLength, delay);
  // Handle has already ensured at least 10 payload bytes, so the subtraction cannot wrap. Data
  // beyond the complete size in this message is ignored.
  const size_t here = std::min<size_t>(payload.size() - kNormalData, completeSize);
  if (here == completeSize) {
    if (entry->write) return Written(*entry, index, subindex, payload.subspan(kNormalData, here));
    wire::CopyBytes(entry->value, 0, payload, kNormalData, here);
  } else {
    // The first segment is expected with toggle 0. A write behaviour gets nothing until the last
    // segment.
    download_ = Download{index, subindex, {}, completeSize, 0};
    download_->received.assign(payload.begin() + kNormalData, payload.begin() + std::ptrdiff_t(kNormalData + here));
  }
  return SdoResponse(kDownloadResponse, index, subindex, delay);
}

CoeReply CoeServer::DownloadSegment(std::span<const uint8_t> payload) {
  if (!download_) return Abort(0, 0, coe::kAbortUnknownCommand);
  Download &download = *download_;
  const uint16_t index = download.index;
  const uint8_t subindex = download.subindex;
  const uint32_t delay = DelayOf(index, subindex);
  const uint8_t command = wire::GetU8(payload, kCommand);
  const uint8_t toggle = (command & kToggle) ? 1 : 0;
  // A wrong toggle ends the transfer, so the client must start over with a new initiate.
  if (toggle != download.toggle) {
    download_.reset();
    return Abort(index, subindex, coe::kAbortToggle, delay);
  }
  // A 10-byte segment message says how many of its 7 data bytes are unused; a longer
  // one is all data.
  const size_t size = payload.size() == kSdoSize ? kShortSegment - ((command >> 1) & 0x07)
                                                 : payload.size() - kSegmentData;
  if (download.received.size() + size > download.completeSize) {
    download_.reset();
    return Abort(index, subindex, coe::kAbortLength, delay);
  }
  download.received.insert(download.received.end(), payload.begin() + kSegmentData,
                           payload.begin() + std::ptrdiff_t(kSegmentData + size));
  // The entry is found and the received bytes and completeness taken before download_ is reset,
  // because resetting destroys the `download` record they come from.
  if (command & kLastSegment) {
    ObjectEntry *entry = dictionary_.Find(index, subindex);
    const bool complete = download.received.size() == download.completeSize;
    const std::vector<uint8_t> received = std::move(download.received);
    download_.reset();
    // A last segment that leaves the value short is refused, as is a transfer whose entry is no
    // longer in the dictionary.
    if (!complete || !entry) return Abort(index, subindex, entry ? coe::kAbortLength : coe::kAbortNoObject, delay);
    if (entry->write) {
      // A behaviour judges the value only once it has all of it.
      if (const uint32_t code = entry->write(received); code != 0) return Abort(index, subindex, code, delay);
    } else if (entry->value.size() == received.size()) {
      entry->value = received;
    }
  } else {
    // The next segment must carry the opposite toggle; the response below echoes the toggle just
    // received.
    download.toggle ^= 1;
  }
  CoeReply reply{NewMessage(mailbox::kTypeCoe, kSdoSize), delay};
  const std::span<uint8_t> out = std::span(reply.message).subspan(mailbox::kHeaderSize);
  wire::PutU16(out, kCoeHeader, uint16_t(coe::kServiceSdoResponse << 12));
  wire::PutU8(out, kCommand, uint8_t(kDownloadSegmentResponse | toggle << 4));
  return reply;
}

// The behaviour returns 0 to accept the data; any other value is sent back as the abort code.
CoeReply CoeServer::Written(ObjectEntry &entry, uint16_t index, uint8_t subindex, std::span<const uint8_t> data) {
  const uint32_t code = entry.write(data);
  if (code != 0) return Abort(index, subindex, code, entry.delayChecks);
  return SdoResponse(kDownloadResponse, index, subindex, entry.delayChecks);
}

CoeReply CoeServer::SdoResponse(uint8_t command, uint16_t index, uint8_t subindex, uint32_t delayChecks) {
  CoeReply reply{NewMessage(mailbox::kTypeCoe, kSdoSize), delayChecks};
  const std::span<uint8_t> payload = std::span(reply.message).subspan(mailbox::kHeaderSize);
  wire::PutU16(payload, kCoeHeader, uint16_t(coe::kServiceSdoResponse << 12));
  wire::PutU8(payload, kCommand, command);
  wire::PutU16(payload, kIndex, index);
  wire::PutU8(payload, kSubindex, subindex);
  return reply;
}

// The abort carries the SDO request service number in its CoE header and the code in the four data
// bytes; delay defaults to 0 when no entry is known.
CoeReply CoeServer::Abort(uint16_t index, uint8_t subindex, uint32_t code, uint32_t delayChecks) {
  CoeReply reply{NewMessage(mailbox::kTypeCoe, kSdoSize), delayChecks};
  const std::span<uint8_t> payload = std::span(reply.message).subspan(mailbox::kHeaderSize);
  wire::PutU16(payload, kCoeHeader, uint16_t(coe::kServiceSdoRequest << 12));
  wire::PutU8(payload, kCommand, kAbortCommand);
  wire::PutU16(payload, kIndex, index);
  wire::PutU8(payload, kSubindex, subindex);
  wire::PutU32(payload, kData, code);
  return reply;
}

// A mailbox error reply has type 0 and a 4-byte payload: the service word 1, then the detail code.
CoeReply CoeServer::MailboxError(uint16_t detail) {
  CoeReply reply{NewMessage(mailbox::kTypeError, 4), 0};
  const std::span<uint8_t> payload = std::span(reply.message).subspan(mailbox::kHeaderSize);
  wire::PutU16(payload, 0, 0x0001); // the service of a mailbox error reply
  wire::PutU16(payload, 2, detail);
  return reply;
}

// Entries that vanished give no delay.
uint32_t CoeServer::DelayOf(uint16_t index, uint8_t subindex) const {
  const ObjectEntry *entry = dictionary_.Find(index, subindex);
  return entry ? entry->delayChecks : 0;
}

// Each fault waits for a reply it fits and clears only when applied: an index substitution skips
// segment responses and mailbox error replies and lands on the next upload, download or abort
// response.
void CoeServer::ApplyFaults(CoeReply &reply, size_t readMailboxSize) {
  const std::span<uint8_t> message(reply.message);
  const std::span<uint8_t> payload = message.subspan(mailbox::kHeaderSize);
  const bool sdo = (wire::GetU8(message, 5) & 0x0F) == mailbox::kTypeCoe && payload.size() >= kSdoSize;
  // The top three bits of the command byte tell the reply kind: 0x40 upload, 0x60 download, 0x80
  // abort name an index; 0x00 and 0x20 are segment responses.
  const uint8_t kind = wire::GetU8(payload, kCommand) & 0xE0;
  const bool namesIndex = sdo && (kind == kUploadResponse || kind == kDownloadResponse || kind == kAbortCommand);
  const bool segment = sdo && (kind == kUploadSegmentResponse || kind == kDownloadSegmentResponse);
  if (faults_.answerForIndex && namesIndex) {
    wire::PutU16(payload, kIndex, *faults_.answerForIndex);
    faults_.answerForIndex.reset();
  }
  if (faults_.flipToggle && segment) {
    wire::PutU8(payload, kCommand, uint8_t(wire::GetU8(payload, kCommand) ^ kToggle));
    faults_.flipToggle = false;
  }
  // The declared length becomes the read mailbox's payload room plus one whatever the message's
  // real size: for 128 bytes, 123. It applies to any reply, mailbox errors included.
  if (faults_.overlongReply && readMailboxSize >= mailbox::kHeaderSize) {
    wire::PutU16(message, 0, uint16_t(readMailboxSize - mailbox::kHeaderSize + 1));
    faults_.overlongReply = false;
  }
}

} // namespace sim
