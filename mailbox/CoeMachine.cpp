#include "mailbox/CoeMachine.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <cstdio>
#include <cstring>

#include "bus/BusSlave.h"
#include "bus/StepRules.h"
#include "master/Allocation.h"
#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/SdoRequest.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"

namespace {

constexpr uint16_t kCoeHeaderSdoRequest = 0x2000;
constexpr uint8_t kServiceEmergency = 1;
constexpr uint8_t kServiceSdoRequest = 2;
constexpr uint8_t kServiceSdoResponse = 3;
constexpr uint8_t kCommandMask = 0xE0;
constexpr uint8_t kCommandAbort = 0x80;
constexpr uint8_t kCommandDownloadResponse = 0x60;
constexpr uint8_t kCommandDownloadSegmentResponse = 0x20;
constexpr uint8_t kCommandUploadResponse = 0x40;
constexpr uint8_t kCommandUploadSegmentResponse = 0x00;
constexpr uint32_t kInitiateSize = 10; // CoE header, command, index, subindex, 4 data bytes
constexpr uint32_t kSmallestWriteMailbox = 16;
// The complete size of an upload is the slave's claim: never allocate more than this for
// it. Objects of the cards this tool tests are far smaller.
constexpr uint32_t kMaxUploadSize = 1u << 20;

// Error numbers stored in the request.
constexpr uint32_t kIoError = 5;
constexpr uint32_t kNoMemory = 12;
constexpr uint32_t kInvalidArgument = 22;
constexpr uint32_t kProtocolError = 71;
constexpr uint32_t kNoCoe = 123;
constexpr uint32_t kTooBig = 139;

CoeMachine &Coe(MailboxMachine &m) {
  static_assert(std::is_standard_layout_v<CoeMachine> && offsetof(CoeMachine, head) == 0);
  return *reinterpret_cast<CoeMachine *>(&m);
}
SdoRequest &Request(MailboxMachine &m) { return *Coe(m).request; }

// A transfer that fails may leave a reply behind: one it gave up waiting for, or its own
// when what ended it was not its answer (an abort or a reply left from an earlier
// transfer). That reply must not pass for the next transfer's: the next transfer empties
// the read mailbox first. (The mailbox counter spares a counting slave the second reply
// of a repeated write, but not a slave that ignores counters, nor the first message since
// the scan, which carries 0: a repeated write still has the next transfer look first.)
//
// Every failure says whose it is (see TransferFault): only what the link lost is worth
// repeating; a wrong or missing reply from a slave that answers its datagrams is the
// slave's.
void Fail(MailboxMachine &m, TransferFault fault, const char *reason, uint32_t error = kIoError) {
  Request(m).errorNumber = error;
  SetRequestFault(Request(m), fault, reason);
  m.slave->mailboxReplyPending = 1;
  m.state = MailboxError;
}

template <typename... Args> void FailWith(MailboxMachine &m, TransferFault fault, uint32_t error, const char *format,
                                          Args... args) {
  char reason[kFaultReasonSize];
  std::snprintf(reason, sizeof reason, format, args...);
  Fail(m, fault, reason, error);
}

// A failed preparation ends the transfer with the preparation's error.
bool Prepared(MailboxMachine &m, int rc) {
  if (rc == 0) return true;
  const uint32_t error = uint32_t(-rc);
  if (error == kNoCoe) Fail(m, TransferFault::NotServed, "the slave has no CoE mailbox", error);
  else if (error == kTooBig) Fail(m, TransferFault::NotServed, "the message does not fit the slave's mailbox", error);
  else FailWith(m, TransferFault::Local, error, "the message could not be prepared (error %u)", unsigned(error));
  return false;
}

MasterCounters *CountersOf(const BusSlave &slave) { return slave.master ? &slave.master->counters : nullptr; }

bool IsMailboxWrite(const Datagram &d, const BusSlave &slave) {
  return d.type == DatagramType::FPWR && d.Ado() == slave.writeMailboxOffset;
}
bool IsMailboxFetch(const Datagram &d, const BusSlave &slave) {
  return d.type == DatagramType::FPRD && d.Ado() == slave.readMailboxOffset;
}

const char *RoleOf(const Datagram &d, const BusSlave &slave) {
  if (IsMailboxWrite(d, slave)) return "the mailbox write";
  if (IsMailboxFetch(d, slave)) return "the mailbox read";
  if (d.type == DatagramType::FPWR) return "the repeat request";
  return "the mailbox status read";
}

// The transfer's datagram was not answered as it must be. Lost after all its sends, the
// frame says nothing about the card: the link's. One that came back untaken found no
// slave at the address (or one that refused it); a read of an empty read mailbox is
// refused by the controller: the reply was not there.
void FailUnanswered(MailboxMachine &m, const Datagram &last) {
  const char *role = RoleOf(last, *m.slave);
  if (last.state != DatagramState::Received)
    return FailWith(m, TransferFault::LostOnLink, kLostOnLinkError, "%s got no answer after %d sends", role,
                    int(kDatagramRetries + 1));
  if (last.workingCounter > 1)
    return FailWith(m, TransferFault::WrongReply, kIoError, "%s was taken by %u slaves", role,
                    unsigned(last.workingCounter));
  if (IsMailboxFetch(last, *m.slave))
    return Fail(m, TransferFault::NoReply, "the read mailbox was empty when read");
  FailWith(m, TransferFault::NotServed, kIoError, "no slave took %s (working counter 0)", role);
}

// A new message goes out: its offers and its lost reads are counted afresh.
void NewMessage(MailboxMachine &m) {
  m.offerStart = platform::TickCount();
  m.fetchRecoveries = 0;
  m.lostFetchUnresolved = 0;
}

// The retry rule for a lost datagram: true when the state has nothing more to do (the
// datagram was issued again, or reissuing failed).
bool RetriedLostDatagram(MailboxMachine &m, Datagram &d) {
  const Datagram &last = *m.datagram;
  if (last.state != DatagramState::TimedOut) return false;
  if (m.retries-- == 0) return false; // out of retries: the state fails it as not received
  MasterCounters *counters = CountersOf(*m.slave);
  if (IsMailboxWrite(last, *m.slave)) {
    // The same message with its counter: a slave that took it before the answer was
    // lost drops the repeat. One that ignores counters serves it twice, and the second
    // reply must not pass for the next transfer's.
    m.slave->mailboxReplyPending = 1;
    if (counters) counters->mailboxRepeatsByCounter.Add();
  }
  if (!ReissueDatagram(last, d)) {
    Fail(m, TransferFault::Local, "out of memory", kNoMemory);
    return true;
  }
  if (counters) counters->datagramsRepeated.Add();
  return true;
}

// A lost read of the read mailbox may have emptied it, reply and all: reading again
// would find nothing. True when the recovery has begun (see CoeLostFetchCheck).
bool RecoveringLostFetch(MailboxMachine &m, Datagram &d);

void ReCheck(MailboxMachine &m, Datagram &d, MailboxState next) {
  if (!Prepared(m, PrepareMailboxCheck(*m.slave, d))) return;
  m.retries = kDatagramRetries;
  m.state = next;
}

void Fetch(MailboxMachine &m, Datagram &d, MailboxState next) {
  if (!Prepared(m, PrepareMailboxFetch(*m.slave, d))) return;
  m.retries = kDatagramRetries;
  m.state = next;
}

// The request buffer holds at least `size` bytes afterwards (its data kept), or false.
bool GrowRequestBuffer(SdoRequest &r, uint32_t size) {
  if (r.data && r.memSize >= size) return true;
  uint8_t *bigger = AllocateBytes(size);
  if (!bigger) return false;
  if (r.data && r.dataSize) std::memcpy(bigger, r.data, std::min(r.dataSize, r.memSize));
  FreeBytes(r.data);
  r.data = bigger;
  r.memSize = size;
  return true;
}

void PutInitiateHead(std::span<uint8_t> payload, uint8_t command, const SdoRequest &r, bool completeAccess) {
  wire::PutU16(payload, 0, kCoeHeaderSdoRequest);
  wire::PutU8(payload, 2, command);
  wire::PutU16(payload, 3, r.index);
  wire::PutU8(payload, 5, completeAccess ? 0 : r.subindex);
}

bool PrepareDownloadInitiate(CoeMachine &m, Datagram &d) {
  SdoRequest &r = *m.request;
  BusSlave &slave = *m.head.slave;
  const bool ca = r.completeAccess != 0;
  std::span<uint8_t> payload;
  if (r.dataSize <= 4) {
    if (!Prepared(m.head, PrepareMailboxWrite(d, slave, kMailboxTypeCoe, kInitiateSize, payload))) return false;
    const uint8_t command = uint8_t(0x23 | ((4 - r.dataSize) << 2) | (ca ? 0x10 : 0));
    PutInitiateHead(payload, command, r, ca);
    wire::PutU32(payload, 6, 0);
    wire::CopyBytes(payload, 6, {r.data, r.memSize}, 0, r.dataSize);
    m.offset = r.dataSize;
    m.remaining = 0;
    return true;
  }
  const uint32_t messageSize = std::min<uint32_t>(r.dataSize + kInitiateSize, slave.writeMailboxSize - kMailboxHeaderSize);
  if (!Prepared(m.head, PrepareMailboxWrite(d, slave, kMailboxTypeCoe, messageSize, payload))) return false;
  PutInitiateHead(payload, uint8_t(0x21 | (ca ? 0x10 : 0)), r, ca);
  wire::PutU32(payload, 6, r.dataSize);
  const uint32_t first = messageSize - kInitiateSize;
  wire::CopyBytes(payload, kInitiateSize, {r.data, r.memSize}, 0, first);
  m.offset = first;
  m.remaining = r.dataSize - first;
  return true;
}

bool PrepareDownloadSegment(CoeMachine &m, Datagram &d) {
  const SdoRequest &r = *m.request;
  const uint32_t maximum = m.head.slave->writeMailboxSize - 9;
  const bool last = m.remaining <= maximum;
  const uint32_t size = last ? m.remaining : maximum;
  const uint32_t messageSize = size > 7 ? size + 3 : 10;
  const uint32_t unused = size > 7 ? 0 : 7 - size;
  std::span<uint8_t> payload;
  if (!Prepared(m.head, PrepareMailboxWrite(d, *m.head.slave, kMailboxTypeCoe, messageSize, payload))) return false;
  wire::PutU16(payload, 0, kCoeHeaderSdoRequest);
  wire::PutU8(payload, 2, uint8_t((m.toggle << 4) | (unused << 1) | (last ? 1 : 0)));
  std::fill(payload.begin() + 3, payload.end(), 0);
  wire::CopyBytes(payload, 3, {r.data, r.memSize}, m.offset, size);
  m.segmentSize = size;
  return true;
}

bool PrepareUploadInitiate(CoeMachine &m, Datagram &d) {
  std::span<uint8_t> payload;
  if (!Prepared(m.head, PrepareMailboxWrite(d, *m.head.slave, kMailboxTypeCoe, kInitiateSize, payload))) return false;
  PutInitiateHead(payload, 0x40, *m.request, false);
  wire::PutU32(payload, 6, 0);
  return true;
}

bool PrepareUploadSegment(CoeMachine &m, Datagram &d) {
  std::span<uint8_t> payload;
  if (!Prepared(m.head, PrepareMailboxWrite(d, *m.head.slave, kMailboxTypeCoe, kInitiateSize, payload))) return false;
  wire::PutU16(payload, 0, kCoeHeaderSdoRequest);
  wire::PutU8(payload, 2, uint8_t(0x60 | (m.toggle << 4)));
  std::fill(payload.begin() + 3, payload.end(), 0);
  return true;
}

// What a fetched reply says, read out before the datagram may be reused.
struct Reply {
  bool ok = false; // passed the common checks; otherwise the state has ended the transfer
  bool emergency = false;
  uint16_t length = 0;
  uint8_t service = 0;
  uint8_t command = 0;
  uint16_t index = 0;
  uint8_t subindex = 0;
  std::span<const uint8_t> payload;
};

bool IsAbort(const Reply &r) { return r.service == kServiceSdoRequest && (r.command & kCommandMask) == kCommandAbort; }

// What a CoE reply was, in the words of a failure: "a download response".
const char *ReplyKind(const Reply &r) {
  if (r.service == kServiceSdoRequest) return IsAbort(r) ? "an abort" : "an SDO request";
  if (r.service != kServiceSdoResponse) return "a CoE message that is no SDO response";
  switch (r.command & kCommandMask) {
  case kCommandUploadSegmentResponse: return "an upload segment response";
  case kCommandDownloadSegmentResponse: return "a download segment response";
  case kCommandUploadResponse: return "an upload response";
  case kCommandDownloadResponse: return "a download response";
  default: return "an SDO response with an unknown command";
  }
}

void FailWrongKind(MailboxMachine &m, const Reply &r) {
  FailWith(m, TransferFault::WrongReply, kIoError, "%s", ReplyKind(r));
}

// The checks every response state makes first, in their order.
Reply ReadReply(MailboxMachine &m, uint16_t shortest) {
  Reply reply;
  const Datagram &last = *m.datagram;
  if (!Answered(last)) {
    FailUnanswered(m, last); // the fetch may have emptied the mailbox or not
    return reply;
  }
  uint8_t type = 0;
  if (ParseMailboxReply(last, *m.slave, type, reply.length, reply.payload) != 0) {
    const std::span<const uint8_t> bytes = last.Bytes();
    if ((wire::GetU8(bytes, 5) & 0x0F) == kMailboxTypeError && bytes.size() >= 10) {
      const char *name = MailboxErrorName(wire::GetU16(bytes, 8));
      FailWith(m, TransferFault::WrongReply, kProtocolError, "a mailbox error reply (%s)", name ? name : "unknown code");
    } else {
      FailWith(m, TransferFault::WrongReply, kProtocolError, "a mailbox reply announcing %u bytes, more than the mailbox",
               unsigned(wire::GetU16(bytes, 0)));
    }
    return reply;
  }
  if (type != kMailboxTypeCoe) {
    FailWith(m, TransferFault::WrongReply, kIoError, "a mailbox message of type %u, not CoE", unsigned(type));
    return reply;
  }
  if (IsEmergency(reply.length, reply.payload, Coe(m))) {
    reply.emergency = true;
    reply.ok = true;
    return reply;
  }
  if (reply.length < shortest) {
    FailWith(m, TransferFault::WrongReply, kIoError, "a CoE reply of %u bytes", unsigned(reply.length));
    return reply;
  }
  reply.service = uint8_t(wire::GetU16(reply.payload, 0) >> 12);
  reply.command = wire::GetU8(reply.payload, 2);
  reply.index = wire::GetU16(reply.payload, 3);
  reply.subindex = wire::GetU8(reply.payload, 5);
  if (IsAbort(reply)) {
    if (reply.length >= 10) Request(m).abortCode = wire::GetU32(reply.payload, 6);
    FailWith(m, TransferFault::Aborted, kIoError, "an abort (0x%08X)", unsigned(Request(m).abortCode));
    return reply;
  }
  reply.ok = true;
  return reply;
}

// Request states: the message went out; was it taken?
void RequestStep(MailboxMachine &m, Datagram &d, MailboxState check) {
  if (RetriedLostDatagram(m, d)) return;
  const Datagram &last = *m.datagram;
  if (last.state != DatagramState::Received || last.workingCounter > 1) return FailUnanswered(m, last);
  if (last.workingCounter == 1) {
    m.exchangeStart = last.sentTime;
    return ReCheck(m, d, check);
  }
  // Not taken: the slave's write mailbox is still full. Offer it again for a while, with
  // its counter: every message of a transfer, initiate and segments alike, gets its own
  // response time from its first offer. An old answer whose index came round again can
  // also say "not taken" of a write the slave took: a counting slave drops the offer,
  // one that ignores counters serves the request twice, as after a lost answer.
  if (uint32_t(platform::TickCount() - m.offerStart) < Request(m).responseTimeout) {
    if (!ReissueDatagram(last, d)) return Fail(m, TransferFault::Local, "out of memory", kNoMemory);
    m.slave->mailboxReplyPending = 1;
    m.retries = kDatagramRetries;
    return;
  }
  FailWith(m, TransferFault::NoReply, kIoError, "the card took no message: its write mailbox stayed full for %u ms",
           unsigned(Request(m).responseTimeout));
}

// Check states: poll the read mailbox until a reply waits or the response time runs out.
void CheckStep(MailboxMachine &m, Datagram &d, MailboxState response) {
  if (RetriedLostDatagram(m, d)) return;
  const Datagram &last = *m.datagram;
  if (!Answered(last)) return FailUnanswered(m, last);
  if (wire::GetU8(last.Bytes(), 5) & kMailboxFullBit) return Fetch(m, d, response);
  if (uint32_t(last.receivedTime - m.exchangeStart) >= Request(m).responseTimeout)
    return FailWith(m, TransferFault::NoReply, kIoError, "no reply within %u ms", unsigned(Request(m).responseTimeout));
  ReCheck(m, d, m.state);
}

// The request of the transfer goes out (after any draining).
void BeginTransfer(MailboxMachine &m, Datagram &d);

} // namespace

const char *AbortCodeText(uint32_t code) {
  struct Text {
    uint32_t code;
    const char *text;
  };
  static const Text kTexts[] = {
      {0x05030000, "Toggle bit not changed"},
      {0x05040000, "SDO protocol timeout"},
      {0x05040001, "Client/Server command specifier not valid or unknown"},
      {0x05040005, "Out of memory"},
      {0x06010000, "Unsupported access to an object"},
      {0x06010001, "Attempt to read a write-only object"},
      {0x06010002, "Attempt to write a read-only object"},
      {0x06020000, "This object does not exist in the object directory"},
      {0x06040041, "The object cannot be mapped into the PDO"},
      {0x06040042, "The number and length of the objects to be mapped would exceed the PDO length"},
      {0x06040043, "General parameter incompatibility reason"},
      {0x06040047, "Gerneral internal incompatibility in device"},
      {0x06060000, "Access failure due to a hardware error"},
      {0x06070010, "Data type does not match, length of service parameter does not match"},
      {0x06070012, "Data type does not match, length of service parameter too high"},
      {0x06070013, "Data type does not match, length of service parameter too low"},
      {0x06090011, "Subindex does not exist"},
      {0x06090030, "Value range of parameter exceeded"},
      {0x06090031, "Value of parameter written too high"},
      {0x06090032, "Value of parameter written too low"},
      {0x06090036, "Maximum value is less than minimum value"},
      {0x08000000, "General error"},
      {0x08000020, "Data cannot be transferred or stored to the application"},
      {0x08000021, "Data cannot be transferred or stored to the application because of local control"},
      {0x08000022, "Data cannot be transferred or stored to the application because of the present device state"},
      {0x08000023, "Object dictionary dynamic generation fails or no object dictionary is present"},
      {0, nullptr},
  };
  for (const Text *t = kTexts; t->code != 0; ++t)
    if (t->code == code) return t->text;
  return nullptr;
}

bool IsEmergency(uint16_t length, std::span<const uint8_t> payload, CoeMachine &) {
  // The emergency record (payload bytes 2..9) is not kept by this tool.
  return length >= 2 && (wire::GetU16(payload, 0) & 0xF000) == (kServiceEmergency << 12);
}

void CoeDrainCheck(MailboxMachine &m, Datagram &d) {
  if (RetriedLostDatagram(m, d)) return;
  const Datagram &last = *m.datagram;
  if (!Answered(last)) return FailUnanswered(m, last);
  const bool expired = uint32_t(platform::TickCount() - Request(m).transferStart) >= Request(m).responseTimeout;
  if (wire::GetU8(last.Bytes(), 5) & kMailboxFullBit) {
    if (expired)
      return FailWith(m, TransferFault::NoReply, kIoError, "the read mailbox did not empty within %u ms",
                      unsigned(Request(m).responseTimeout));
    return Fetch(m, d, CoeDrainFetch);
  }
  m.slave->mailboxReplyPending = 0;
  BeginTransfer(m, d);
}

void CoeDrainFetch(MailboxMachine &m, Datagram &d) {
  if (RetriedLostDatagram(m, d)) return;
  const Datagram &last = *m.datagram;
  if (!Received(last)) return FailUnanswered(m, last);
  // Taken or not (a slave may refuse the read for a while), the reply is not ours: look
  // again until the mailbox is empty.
  ReCheck(m, d, CoeDrainCheck);
}

namespace {

bool Expired(MailboxMachine &m, const Datagram &last) {
  return uint32_t(last.receivedTime - m.exchangeStart) >= Request(m).responseTimeout;
}

bool RecoveringLostFetch(MailboxMachine &m, Datagram &d) {
  const Datagram &last = *m.datagram;
  if (last.state != DatagramState::TimedOut || !IsMailboxFetch(last, *m.slave)) return false;
  // Bounded: a link that loses every long frame while the short ones pass ends here.
  if (++m.fetchRecoveries > kMaxFetchRecoveries) {
    FailWith(m, TransferFault::LostOnLink, kLostOnLinkError, "the mailbox read was lost %u times",
             unsigned(kMaxFetchRecoveries + 1));
    return true;
  }
  m.fetchState = m.state;
  m.lostFetchUnresolved = 1;
  ReCheck(m, d, CoeLostFetchCheck);
  return true;
}

// A message that is not the reply came in a response state. After a lost read it may
// have been posted behind the reply that the lost read took: ask for the reply again
// (the mailbox has just been emptied) instead of waiting for it to the time-out.
// Otherwise keep waiting for the reply.
void NotTheReply(MailboxMachine &m, Datagram &d, MailboxState check) {
  if (m.lostFetchUnresolved) return ReCheck(m, d, CoeLostFetchCheck);
  ReCheck(m, d, check);
}

} // namespace

void CoeLostFetchCheck(MailboxMachine &m, Datagram &d) {
  if (RetriedLostDatagram(m, d)) return;
  const Datagram &last = *m.datagram;
  if (!Answered(last)) return FailUnanswered(m, last);
  const std::span<const uint8_t> sm = last.Bytes();
  // Still full: the lost read never reached the slave. Read it again.
  if (wire::GetU8(sm, 5) & kMailboxFullBit) return Fetch(m, d, m.fetchState);
  // Emptied: the reply went with the lost frame. Toggle the repeat request, keeping the
  // rest of the activate register (the sync manager stays enabled); the slave has its
  // response time from now to put the reply back.
  m.exchangeStart = last.receivedTime;
  m.lostFetchUnresolved = 0;
  const uint8_t activate = wire::GetU8(sm, 6);
  const uint8_t acknowledge = wire::GetU8(sm, 7) & kRepeatBit;
  m.repeatBit = uint8_t((activate & kRepeatBit) ^ kRepeatBit);
  // A slave that never acknowledges shows its bit unchanged, which equals every second
  // request: only a change to the request counts as its acknowledge.
  m.waitingForAck = acknowledge != m.repeatBit;
  if (!Prepared(m, PrepareFpwr(d, m.slave->stationAddress, kReadMailboxActivate, 1))) return;
  wire::PutU8(d.Bytes(), 0, uint8_t((activate & ~kRepeatBit) | m.repeatBit));
  m.retries = kDatagramRetries;
  m.state = CoeRepeatRequested;
  if (MasterCounters *counters = CountersOf(*m.slave)) counters->repeatRequestsSent.Add();
}

void CoeRepeatRequested(MailboxMachine &m, Datagram &d) {
  // A lost request is written again with the same bit: no second toggle.
  if (RetriedLostDatagram(m, d)) return;
  if (!Answered(*m.datagram)) return FailUnanswered(m, *m.datagram);
  ReCheck(m, d, CoeRepeatAckCheck);
}

void CoeRepeatAckCheck(MailboxMachine &m, Datagram &d) {
  if (RetriedLostDatagram(m, d)) return;
  const Datagram &last = *m.datagram;
  if (!Answered(last)) return FailUnanswered(m, last);
  const std::span<const uint8_t> sm = last.Bytes();
  if (m.waitingForAck && (wire::GetU8(sm, 7) & kRepeatBit) == m.repeatBit) {
    m.waitingForAck = 0;
    if (MasterCounters *counters = CountersOf(*m.slave)) counters->repeatRequestsAcknowledged.Add();
  }
  // The reply put back, or (from a slave that does not acknowledge) whatever came: the
  // response state tells ours from others.
  if (wire::GetU8(sm, 5) & kMailboxFullBit) return Fetch(m, d, m.fetchState);
  // A slave that never acknowledges does not put replies back: the transfer ends when
  // its response time runs out, as for a reply that never came.
  if (Expired(m, last))
    return FailWith(m, TransferFault::NoReply, kIoError, "the reply lost on the link was not put back within %u ms",
                    unsigned(Request(m).responseTimeout));
  ReCheck(m, d, CoeRepeatAckCheck);
}

namespace {

void BeginTransfer(MailboxMachine &m, Datagram &d) {
  CoeMachine &coe = Coe(m);
  m.retries = kDatagramRetries;
  NewMessage(m);
  if (coe.request->direction == SdoDirection::Download) {
    if (PrepareDownloadInitiate(coe, d)) m.state = CoeDownloadRequest;
  } else if (PrepareUploadInitiate(coe, d)) {
    m.state = CoeUploadRequest;
  }
}

} // namespace

void StartCoeTransfer(CoeMachine &machine, BusSlave &slave, SdoRequest &request) {
  machine.head.slave = &slave;
  machine.request = &request;
  machine.head.datagram = nullptr;
  machine.head.state = request.direction == SdoDirection::Download ? CoeDownloadStart : CoeUploadStart;
}

// Download.

void CoeDownloadStart(MailboxMachine &m, Datagram &d) {
  CoeMachine &coe = Coe(m);
  if (!(m.slave->sii.mailboxProtocols & kMailboxProtocolCoe))
    return Fail(m, TransferFault::NotServed, "the slave has no CoE mailbox", kNoCoe);
  if (m.slave->writeMailboxSize < kSmallestWriteMailbox)
    return Fail(m, TransferFault::NotServed, "the slave's write mailbox is too small", kTooBig);
  // An expedited command cannot say "4 unused bytes", and a normal one must carry data.
  if (coe.request->dataSize == 0) return Fail(m, TransferFault::Local, "nothing to write", kInvalidArgument);
  coe.request->transferStart = platform::TickCount();
  if (m.slave->mailboxReplyPending) return ReCheck(m, d, CoeDrainCheck);
  BeginTransfer(m, d);
}

void CoeDownloadRequest(MailboxMachine &m, Datagram &d) { RequestStep(m, d, CoeDownloadCheck); }

void CoeDownloadCheck(MailboxMachine &m, Datagram &d) { CheckStep(m, d, CoeDownloadResponse); }

void CoeDownloadResponse(MailboxMachine &m, Datagram &d) {
  if (RecoveringLostFetch(m, d) || RetriedLostDatagram(m, d)) return;
  const Reply reply = ReadReply(m, 6);
  if (!reply.ok) return;
  if (reply.emergency) return NotTheReply(m, d, CoeDownloadCheck);
  CoeMachine &coe = Coe(m);
  const SdoRequest &r = *coe.request;
  const bool ours = reply.index == r.index && reply.subindex == r.subindex;
  if (reply.service == kServiceSdoResponse && (reply.command & kCommandMask) == kCommandDownloadResponse && ours) {
    if (coe.remaining == 0) {
      m.state = MailboxEnd;
      return;
    }
    coe.toggle = 0;
    if (PrepareDownloadSegment(coe, d)) {
      m.retries = kDatagramRetries;
      NewMessage(m);
      m.state = CoeDownloadSegmentRequest;
    }
    return;
  }
  // A reply to something else (another object, or an upload's reply left behind): keep
  // waiting for ours.
  NotTheReply(m, d, CoeDownloadCheck);
}

void CoeDownloadSegmentRequest(MailboxMachine &m, Datagram &d) { RequestStep(m, d, CoeDownloadSegmentCheck); }

void CoeDownloadSegmentCheck(MailboxMachine &m, Datagram &d) { CheckStep(m, d, CoeDownloadSegmentResponse); }

void CoeDownloadSegmentResponse(MailboxMachine &m, Datagram &d) {
  if (RecoveringLostFetch(m, d) || RetriedLostDatagram(m, d)) return;
  const Reply reply = ReadReply(m, 6);
  if (!reply.ok) return;
  if (reply.emergency) return NotTheReply(m, d, CoeDownloadSegmentCheck);
  CoeMachine &coe = Coe(m);
  if (reply.service == kServiceSdoResponse && (reply.command & kCommandMask) == kCommandDownloadSegmentResponse) {
    if (((reply.command >> 4) & 1) != coe.toggle)
      return Fail(m, TransferFault::WrongReply, "a download segment response with the wrong toggle bit");
    coe.offset += coe.segmentSize;
    coe.remaining -= coe.segmentSize;
    if (coe.remaining == 0) {
      m.state = MailboxEnd;
      return;
    }
    coe.toggle ^= 1;
    if (PrepareDownloadSegment(coe, d)) {
      m.retries = kDatagramRetries;
      NewMessage(m);
      m.state = CoeDownloadSegmentRequest;
    }
    return;
  }
  NotTheReply(m, d, CoeDownloadSegmentCheck);
}

// Upload.

void CoeUploadStart(MailboxMachine &m, Datagram &d) {
  CoeMachine &coe = Coe(m);
  if (!(m.slave->sii.mailboxProtocols & kMailboxProtocolCoe))
    return Fail(m, TransferFault::NotServed, "the slave has no CoE mailbox", kNoCoe);
  coe.request->transferStart = platform::TickCount();
  if (m.slave->mailboxReplyPending) return ReCheck(m, d, CoeDrainCheck);
  BeginTransfer(m, d);
}

void CoeUploadRequest(MailboxMachine &m, Datagram &d) { RequestStep(m, d, CoeUploadCheck); }

void CoeUploadCheck(MailboxMachine &m, Datagram &d) { CheckStep(m, d, CoeUploadResponse); }

void CoeUploadResponse(MailboxMachine &m, Datagram &d) {
  if (RecoveringLostFetch(m, d) || RetriedLostDatagram(m, d)) return;
  const Reply reply = ReadReply(m, 6);
  if (!reply.ok) return;
  if (reply.emergency) return NotTheReply(m, d, CoeUploadCheck);
  CoeMachine &coe = Coe(m);
  SdoRequest &r = *coe.request;
  if (reply.service != kServiceSdoResponse || (reply.command & kCommandMask) != kCommandUploadResponse)
    return FailWrongKind(m, reply);
  if (reply.index != r.index || reply.subindex != r.subindex) return NotTheReply(m, d, CoeUploadCheck);

  if (reply.command & 0x02) { // expedited
    const uint32_t size = (reply.command & 0x01) ? 4 - ((reply.command >> 2) & 0x03) : 4;
    if (reply.length < size + 6)
      return FailWith(m, TransferFault::WrongReply, kIoError, "an expedited upload response of %u bytes for %u data bytes",
                      unsigned(reply.length), unsigned(size));
    if (!GrowRequestBuffer(r, size)) return Fail(m, TransferFault::Local, "out of memory", kNoMemory);
    wire::CopyBytes({r.data, r.memSize}, 0, reply.payload, 6, size);
    r.dataSize = size;
    m.state = MailboxEnd;
    return;
  }
  if (reply.length < 10)
    return FailWith(m, TransferFault::WrongReply, kIoError, "an upload response of %u bytes", unsigned(reply.length));
  coe.completeSize = wire::GetU32(reply.payload, 6);
  if (coe.completeSize == 0) return Fail(m, TransferFault::WrongReply, "an upload response announcing 0 bytes");
  if (coe.completeSize > kMaxUploadSize)
    return FailWith(m, TransferFault::WrongReply, kTooBig, "an upload response announcing %u bytes",
                    unsigned(coe.completeSize));
  const uint32_t carried = reply.length - 10u;
  // More data than the slave itself announced would not fit the buffer sized for it.
  if (carried > coe.completeSize)
    return FailWith(m, TransferFault::WrongReply, kTooBig, "an upload response carrying %u of %u announced bytes",
                    unsigned(carried), unsigned(coe.completeSize));
  if (!GrowRequestBuffer(r, coe.completeSize)) return Fail(m, TransferFault::Local, "out of memory", kNoMemory);
  wire::CopyBytes({r.data, r.memSize}, 0, reply.payload, 10, carried);
  r.dataSize = carried;
  coe.toggle = 0;
  if (carried >= coe.completeSize) {
    m.state = MailboxEnd;
    return;
  }
  if (PrepareUploadSegment(coe, d)) {
    m.retries = kDatagramRetries;
    NewMessage(m);
    m.state = CoeUploadSegmentRequest;
  }
}

void CoeUploadSegmentRequest(MailboxMachine &m, Datagram &d) { RequestStep(m, d, CoeUploadSegmentCheck); }

void CoeUploadSegmentCheck(MailboxMachine &m, Datagram &d) { CheckStep(m, d, CoeUploadSegmentResponse); }

void CoeUploadSegmentResponse(MailboxMachine &m, Datagram &d) {
  if (RecoveringLostFetch(m, d) || RetriedLostDatagram(m, d)) return;
  const Reply reply = ReadReply(m, 10);
  if (!reply.ok) return;
  if (reply.emergency) return NotTheReply(m, d, CoeUploadSegmentCheck);
  CoeMachine &coe = Coe(m);
  SdoRequest &r = *coe.request;
  if (reply.service != kServiceSdoResponse || (reply.command & kCommandMask) != kCommandUploadSegmentResponse)
    return NotTheReply(m, d, CoeUploadSegmentCheck);
  if (((reply.command >> 4) & 1) != coe.toggle)
    return Fail(m, TransferFault::WrongReply, "an upload segment response with the wrong toggle bit");
  uint32_t size = reply.length - 3u;
  if (reply.length == 10) size -= (reply.command >> 1) & 0x07;
  if (r.dataSize + size > coe.completeSize)
    return FailWith(m, TransferFault::WrongReply, kTooBig, "upload segments carrying more than the %u announced bytes",
                    unsigned(coe.completeSize));
  if (!GrowRequestBuffer(r, coe.completeSize)) return Fail(m, TransferFault::Local, "out of memory", kNoMemory);
  wire::CopyBytes({r.data, r.memSize}, r.dataSize, reply.payload, 3, size);
  r.dataSize += size;
  if (reply.command & 0x01) {
    m.state = MailboxEnd;
    return;
  }
  coe.toggle ^= 1;
  if (PrepareUploadSegment(coe, d)) {
    m.retries = kDatagramRetries;
    NewMessage(m);
    m.state = CoeUploadSegmentRequest;
  }
}
