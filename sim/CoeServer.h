// The SDO server of a simulated slave: takes one CoE request out of the write mailbox
// and makes the reply for the read mailbox, over an object dictionary. Serves expedited,
// normal and segmented upload and download, answers errors with the standard abort
// codes, and unusable mailbox messages with a mailbox error reply. Keeps the state of
// one segmented transfer at a time, as a slave does. Faults a test asks for are applied
// to the next reply they fit.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/ObjectDictionary.h"

namespace sim {

namespace mailbox {
inline constexpr size_t kHeaderSize = 6;
inline constexpr uint8_t kTypeError = 0;
inline constexpr uint8_t kTypeCoe = 3;
// Detail codes of a mailbox error reply.
inline constexpr uint16_t kErrorUnsupportedProtocol = 2;
inline constexpr uint16_t kErrorServiceNotSupported = 4;
inline constexpr uint16_t kErrorInvalidHeader = 5;
inline constexpr uint16_t kErrorSizeTooShort = 6;
} // namespace mailbox

namespace coe {
inline constexpr uint16_t kServiceEmergency = 1;
inline constexpr uint16_t kServiceSdoRequest = 2;
inline constexpr uint16_t kServiceSdoResponse = 3;
inline constexpr uint32_t kAbortToggle = 0x05030000;
inline constexpr uint32_t kAbortUnknownCommand = 0x05040001;
inline constexpr uint32_t kAbortUnsupportedAccess = 0x06010000;
inline constexpr uint32_t kAbortWriteOnly = 0x06010001;
inline constexpr uint32_t kAbortReadOnly = 0x06010002;
inline constexpr uint32_t kAbortNoObject = 0x06020000;
inline constexpr uint32_t kAbortLength = 0x06070010;
inline constexpr uint32_t kAbortNoSubindex = 0x06090011;
inline constexpr uint32_t kAbortValueRange = 0x06090030;
} // namespace coe

// One-shot faults for the replies; each clears itself once applied.
struct CoeFaults {
  std::optional<uint16_t> answerForIndex; // the next reply naming an index names this one
  bool flipToggle = false;                // the next segment response carries the wrong toggle
  bool overlongReply = false;             // the next reply's header length exceeds the read mailbox by 1
};

struct CoeReply {
  std::vector<uint8_t> message; // header and payload
  uint32_t delayChecks = 0;     // see ObjectEntry::delayChecks
};

class CoeServer {
public:
  explicit CoeServer(ObjectDictionary &dictionary) : dictionary_(dictionary) {}

  // `request` is the whole write mailbox; the reply is shaped for a read mailbox of
  // `readMailboxSize` bytes. Nothing comes back for an abort sent by the master.
  std::optional<CoeReply> Handle(std::span<const uint8_t> request, size_t readMailboxSize);

  CoeFaults &Faults() { return faults_; }

  // A mailbox message of `type` with `payloadSize` zero payload bytes, counter set.
  std::vector<uint8_t> NewMessage(uint8_t type, size_t payloadSize);

private:
  struct Upload {
    uint16_t index = 0;
    uint8_t subindex = 0;
    std::vector<uint8_t> value;
    size_t offset = 0; // bytes already sent
  };
  struct Download {
    uint16_t index = 0;
    uint8_t subindex = 0;
    std::vector<uint8_t> received;
    uint32_t completeSize = 0;
    uint8_t toggle = 0; // expected in the next segment
  };

  std::optional<CoeReply> HandleSdo(std::span<const uint8_t> payload, size_t readMailboxSize);
  CoeReply InitiateUpload(uint16_t index, uint8_t subindex, size_t readMailboxSize);
  CoeReply UploadSegment(uint8_t command, size_t readMailboxSize);
  CoeReply InitiateDownload(std::span<const uint8_t> payload);
  CoeReply DownloadSegment(std::span<const uint8_t> payload);
  // The response to a download that `entry`'s write behaviour takes (or refuses).
  CoeReply Written(ObjectEntry &entry, uint16_t index, uint8_t subindex, std::span<const uint8_t> data);
  CoeReply Abort(uint16_t index, uint8_t subindex, uint32_t code, uint32_t delayChecks = 0);
  CoeReply MailboxError(uint16_t detail);
  CoeReply SdoResponse(uint8_t command, uint16_t index, uint8_t subindex, uint32_t delayChecks);
  uint32_t DelayOf(uint16_t index, uint8_t subindex) const;
  void ApplyFaults(CoeReply &reply, size_t readMailboxSize);

  ObjectDictionary &dictionary_;
  CoeFaults faults_;
  std::optional<Upload> upload_;
  std::optional<Download> download_;
  uint8_t counter_ = 0;
};

} // namespace sim
