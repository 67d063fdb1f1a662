// One CoE SDO transfer of one object entry of one slave, queued on the slave and moved
// through its states by the slave's request machine.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "master/ListNode.h"
#include "platform/WordWait.h"

enum class RequestState : uint32_t { Init = 0, Queued = 1, Busy = 2, Success = 3, Failure = 4 };

// A request's state as one 32-bit word that its caller reads without a lock and sleeps
// on. Writing an end state wakes the request's own caller at once, whatever other callers
// are waiting for theirs.
class RequestStateWord {
public:
  RequestStateWord(RequestState s = RequestState::Init) : word_(uint32_t(s)) {}
  RequestStateWord(const RequestStateWord &) = delete;
  RequestStateWord &operator=(const RequestStateWord &) = delete;

  RequestStateWord &operator=(RequestState s) {
    word_.store(uint32_t(s), std::memory_order_release);
    if (s == RequestState::Success || s == RequestState::Failure) platform::WakeWordWaiters(word_);
    return *this;
  }
  RequestState load() const { return RequestState(word_.load(std::memory_order_acquire)); }
  operator RequestState() const { return load(); }

  // Sleeps while the state is still `seen`, at most `timeoutMs`.
  platform::WaitResult WaitWhile(RequestState seen, uint32_t timeoutMs) const {
    return platform::WaitWhileWord(word_, uint32_t(seen), timeoutMs);
  }

private:
  std::atomic<uint32_t> word_;
};

enum class SdoDirection : uint32_t { Download = 1, Upload = 2 };

// What a queued request asks of the slave: an SDO transfer, or a read (Upload) or write
// (Download) of its controller's registers starting at `index`, `dataSize` bytes, by one
// fixed-address datagram. Both kinds share the queue so that they are served in order.
enum class RequestKind : uint32_t { Sdo = 0, Register = 1 };

// Who a failed request's failure belongs to. The error number says the same to callers
// that only tell success from failure; this tells a test whether to repeat it (only what
// the link lost) or to hold the answer against the card.
enum class TransferFault : uint8_t {
  None = 0,
  LostOnLink, // a datagram got no answer after all its sends, or no slave took it
  NoReply,    // the slave's controller answered every datagram, its program did not reply in time
  WrongReply, // a reply came that was malformed or not the one the transfer asked for
  Aborted,    // the slave aborted the transfer (abort code set)
  NotServed,  // the slave was in INIT or showed an error: nothing was sent
  Local,      // the request itself or this computer: arguments, memory, size
};

// The error number of a request lost on the link (ENOLINK): a code of its own, so that
// callers can repeat such a transfer without repeating what the card answered.
inline constexpr uint32_t kLostOnLinkError = 67;

// Room for what a failed request's reply was ("a download response", "a reply of 4 bytes").
inline constexpr size_t kFaultReasonSize = 72;

struct SdoRequest {
  ListNode link; // in the slave's request queue
  RequestKind kind = RequestKind::Sdo;
  uint16_t index = 0;
  uint8_t subindex = 0;
  uint8_t *data = nullptr; // owned by the issuer; an upload may replace it by a larger one
  uint32_t memSize = 0;
  uint32_t dataSize = 0; // bytes to download, or bytes uploaded so far
  uint32_t completeAccess = 0;
  uint32_t responseTimeout = 1000; // ms the slave may take to answer one mailbox message
  bool sendOnce = false;           // a register write whose datagram is not sent again when lost
  SdoDirection direction = SdoDirection::Upload;
  // Read by waiting callers without a lock; written only by the worker thread once queued.
  RequestStateWord state;
  uint32_t transferStart = 0;
  uint32_t errorNumber = 0;
  uint32_t abortCode = 0;
  TransferFault fault = TransferFault::None;
  char reason[kFaultReasonSize] = {}; // what went wrong, in words, for a failed request
};

// Records who failed and why (the reason is cut to fit).
void SetRequestFault(SdoRequest &r, TransferFault fault, const char *reason);
// Lower-case name of a fault: "lost on the link", "no reply", "wrong reply", ...
const char *TransferFaultName(TransferFault fault);

inline SdoRequest *RequestOfLink(ListNode *node) { return RecordAt<SdoRequest>(node, offsetof(SdoRequest, link)); }
