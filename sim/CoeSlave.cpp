/*
 * Serves CoE on a simulated slave's mailboxes: each received write-mailbox message is copied out
 * and released, optionally dropped as a repeat by its counter, given to a planned fault, then
 * handed to the CoeServer, and its reply queued in pending_ behind any emergencies waiting for it.
 * ShowNext posts the front of the queue to the read mailbox once its delay checks have run out and
 * the mailbox is empty; it runs whenever something is queued, when the read mailbox is emptied and
 * on each mailbox check. Tests can lose mailbox datagrams, stall reads, inject emergencies or raw
 * replies; a repeat request reposts lastShown_, and a change to INIT drops everything queued.
 */
#include "sim/CoeSlave.h"

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "bus/SlaveRequestMachine.h"
#include "mailbox/MailboxMachine.h"

#include "master/WireBytes.h"
#include "sim/TestCoeDictionary.h"

namespace sim {
namespace {

// Sync manager registers come in 8-byte blocks, so the second block (the read mailbox) has its
// status byte at +5, activate at +6 and PDI control at +7; bit 1 of activate and PDI control is
// the repeat request and its acknowledgement.
constexpr uint32_t kReadMailboxStatus = reg::kSyncManager + 8 + 5;
constexpr uint16_t kReadMailboxActivate = reg::kSyncManager + 8 + 6;
constexpr uint16_t kReadMailboxPdiControl = reg::kSyncManager + 8 + 7;
constexpr uint8_t kRepeatBit = 0x02;
constexpr size_t kEmergencyPayload = 10; // CoE header and the 8-byte record

// Half-open ranges: an area at 0x1000 of 128 bytes overlaps a 2-byte access at 0x107F but not one
// at 0x1080. A missing area or zero count never overlaps.
bool Overlaps(uint32_t offset, size_t count, const std::optional<Mailbox::Area> &area) {
  return area && count > 0 && offset < uint32_t(area->start) + area->length && area->start < offset + count;
}

} // namespace

CoeSlave::CoeSlave(const SlaveConfig &config) : SimSlave(config) {}

// The emergency goes behind any replies already queued, with no delay of its own.
void CoeSlave::SendEmergency(const Emergency &emergency) {
  pending_.push_back({EmergencyMessage(emergency), 0});
  ShowNext();
}

void CoeSlave::SendEmergencyBeforeNextReply(const Emergency &emergency) { beforeNextReply_.push_back(emergency); }

// Refused when no read mailbox is configured or the message is longer than it; otherwise queued
// like a reply with no delay.
bool CoeSlave::PutRawReply(std::vector<uint8_t> message) {
  const auto area = Mailboxes().ReadArea();
  if (!area || message.size() > area->length) return false;
  pending_.push_back({std::move(message), 0});
  ShowNext();
  return true;
}

// The nth mailbox datagram from now is lost (1 means the next); 0 turns loss off.
void CoeSlave::LoseMailboxDatagram(unsigned nth, DatagramLoss how) {
  loseCountdown_ = nth;
  loseHow_ = how;
}

std::vector<uint8_t> CoeSlave::EmergencyMessage(const Emergency &emergency) {
  // Made through the server, so emergencies and replies share one counter sequence.
  std::vector<uint8_t> message = server_.NewMessage(mailbox::kTypeCoe, kEmergencyPayload);
  const std::span<uint8_t> payload = std::span(message).subspan(mailbox::kHeaderSize);
  wire::PutU16(payload, 0, uint16_t(coe::kServiceEmergency << 12));
  wire::PutU16(payload, 2, emergency.errorCode);
  wire::PutU8(payload, 4, emergency.errorRegister);
  wire::CopyBytes(payload, 5, emergency.manufacturer, 0, emergency.manufacturer.size());
  return message;
}

// Only datagrams that touch a mailbox count down: writes over the write mailbox, reads over the
// read mailbox or over its status byte. The one that brings the count to zero fails, and with
// Frame its whole frame is lost too; after that the count stays at zero and nothing more is lost.
bool CoeSlave::LoseIfChosen(uint16_t offset, size_t count, bool write) {
  if (loseCountdown_ == 0) return false;
  const Mailbox &mailbox = Mailboxes();
  const bool mailboxDatagram =
      write ? Overlaps(offset, count, mailbox.WriteArea())
            : Overlaps(offset, count, mailbox.ReadArea()) ||
                  (offset <= kReadMailboxStatus && kReadMailboxStatus - offset < count);
  if (!mailboxDatagram || --loseCountdown_ != 0) return false;
  if (loseHow_ == DatagramLoss::Frame) LoseFrame();
  return true;
}

bool CoeSlave::Read(uint16_t offset, std::span<uint8_t> out) {
  if (LoseIfChosen(offset, out.size(), false)) return false;
  // Each read touching the read mailbox fails while stuckReads_ lasts, using up one per read; a
  // lost datagram does not use one.
  if (stuckReads_ > 0 && Overlaps(offset, out.size(), Mailboxes().ReadArea())) {
    --stuckReads_;
    return false;
  }
  return SimSlave::Read(offset, out);
}

bool CoeSlave::Write(uint16_t offset, std::span<const uint8_t> in) {
  if (LoseIfChosen(offset, in.size(), true)) return false;
  // Activate is sampled before the write so that a flip of the repeat bit by this write can be
  // seen.
  const uint8_t activate = Memory()[kReadMailboxActivate];
  if (!SimSlave::Write(offset, in)) return false;
  if (((activate ^ Memory()[kReadMailboxActivate]) & kRepeatBit) && Mailboxes().ReadArea()) OnRepeatRequest();
  return true;
}

void CoeSlave::OnRepeatRequest() {
  // A slave without this habit never acknowledges, so the master's repeat request stays
  // unanswered.
  if (!habits_.acknowledgesRepeats) return;
  // The reply is still there when the lost read never reached the mailbox.
  if (!lastShown_.empty() && !Mailboxes().ReadFull()) Mailboxes().Post(lastShown_);
  const std::span<uint8_t> memory = Memory();
  memory[kReadMailboxPdiControl] =
      uint8_t((memory[kReadMailboxPdiControl] & ~kRepeatBit) | (memory[kReadMailboxActivate] & kRepeatBit));
  ++repeatsAcknowledged_;
}

void CoeSlave::OnMailboxReceived() {
  Mailbox &mailbox = Mailboxes();
  const std::span<const uint8_t> area = mailbox.Request();
  const std::vector<uint8_t> request(area.begin(), area.end());
  // The program copies the request out at once, so the master may write the next one.
  mailbox.ReleaseRequest();
  // Counter 0 never marks a repeat. A repeated counter is dropped with no reply; the counter is
  // recorded either way.
  if (habits_.countsMessages && request.size() > 5) {
    const uint8_t counter = (request[5] >> 4) & 0x07;
    const bool repeat = counter != 0 && counter == lastCounter_;
    lastCounter_ = counter;
    if (repeat) {
      ++repeatsDropped_;
      return;
    }
  }
  ++executed_;
  // A planned fault that returns true answers in place of the server, so the request never reaches
  // the dictionary; it still counts as executed.
  if (plan_ && ApplyPlannedFault(request)) return;
  const auto readArea = mailbox.ReadArea();
  // Without a read mailbox the server is told size 0, so normal uploads put every byte in
  // segments.
  std::optional<CoeReply> reply = server_.Handle(request, readArea ? readArea->length : 0);
  if (!reply) return;
  // A rewrite hook that returns false swallows the reply.
  if (rewrite_ && !rewrite_(request, reply->message)) return;
  // Emergencies waiting for this reply go ahead of it with no delay, so they show before it.
  for (const Emergency &emergency : beforeNextReply_) pending_.push_back({EmergencyMessage(emergency), 0});
  beforeNextReply_.clear();
  pending_.push_back({std::move(reply->message), reply->delayChecks});
  ShowNext();
}

// A request of header only leaves the payload empty. The Emergency and StuckReadMailbox faults
// return false, so the request is still served.
bool CoeSlave::ApplyPlannedFault(std::span<const uint8_t> request) {
  const std::span<const uint8_t> payload = request.size() > mailbox::kHeaderSize
                                               ? request.subspan(mailbox::kHeaderSize)
                                               : std::span<const uint8_t>{};
  switch (plan_->NextMailboxFault()) {
  case FaultPlan::MailboxFault::Abort: {
    // Refused without being acted on.
    std::vector<uint8_t> message = server_.NewMessage(mailbox::kTypeCoe, 10);
    const std::span<uint8_t> out = std::span(message).subspan(mailbox::kHeaderSize);
    wire::PutU16(out, 0, uint16_t(coe::kServiceSdoRequest << 12));
    wire::PutU8(out, 2, 0x80);
    wire::PutU16(out, 3, wire::GetU16(payload, 3));
    wire::PutU8(out, 5, wire::GetU8(payload, 5));
    wire::PutU32(out, 6, 0x08000000); // general error
    pending_.push_back({std::move(message), 0});
    ShowNext();
    return true;
  }
  case FaultPlan::MailboxFault::MailboxError: {
    std::vector<uint8_t> message = server_.NewMessage(mailbox::kTypeError, 4);
    const std::span<uint8_t> out = std::span(message).subspan(mailbox::kHeaderSize);
    wire::PutU16(out, 0, 0x0001);
    wire::PutU16(out, 2, mailbox::kErrorServiceNotSupported);
    pending_.push_back({std::move(message), 0});
    ShowNext();
    return true;
  }
  case FaultPlan::MailboxFault::Emergency: beforeNextReply_.push_back({0x8110, 0x11, {}}); return false;
  // The stall lasts 20 reads plus a count drawn from the plan.
  case FaultPlan::MailboxFault::StuckReadMailbox: stuckReads_ = 20 + plan_->Draw(200); return false;
  case FaultPlan::MailboxFault::None: break;
  }
  return false;
}

void CoeSlave::ForgetReplies() {
  pending_.clear();
  lastShown_.clear();
  lastCounter_ = 0;
  beforeNextReply_.clear();
  stuckReads_ = 0;
}

// The low nibble of AL control is the requested state.
void CoeSlave::OnAlControl(uint16_t control) {
  SimSlave::OnAlControl(control);
  // Sent to INIT, the slave's program stops its mailbox handler and drops the messages it
  // had queued: nothing it says afterwards answers an earlier request. It also forgets
  // the counter of the last message and its last reply: no repeat can refer to them.
  if ((control & 0x0F) == uint16_t(AlState::Init)) ForgetReplies();
}

void CoeSlave::OnReadMailboxEmptied() { ShowNext(); }

void CoeSlave::OnMailboxCheck() {
  // Every waiting message counts the check, so that a reply queued behind an emergency
  // is not delayed by it.
  for (Pending &pending : pending_)
    if (pending.delayChecks > 0) --pending.delayChecks;
  ShowNext();
}

void CoeSlave::ShowNext() {
  // One message is shown per call; the next waits until the master empties the read mailbox or a
  // mailbox check comes.
  if (pending_.empty() || pending_.front().delayChecks > 0 || Mailboxes().ReadFull()) return;
  // A message that no longer fits (the master shrank the mailbox) is dropped.
  const std::vector<uint8_t> &message = pending_.front().message;
  // An emergency is a CoE message whose service, the high nibble of payload byte 1, is the
  // emergency service.
  const bool emergency = message.size() > mailbox::kHeaderSize + 1 && (message[5] & 0x0F) == mailbox::kTypeCoe &&
                         (message[mailbox::kHeaderSize + 1] >> 4) == coe::kServiceEmergency;
  // A repeat request asks for the reply the lost read took: an emergency posted after
  // it does not take its place.
  if (Mailboxes().Post(message) && !emergency) lastShown_ = message;
  pending_.pop_front();
}

// Starts from the default card description and moves both mailboxes, standard and boot alike, and
// sync managers 0 (write) and 1 (read) to the configured offsets and sizes.
SiiDescription CoeCardSii(const CoeSlaveConfig &config) {
  SiiDescription description = CoeCardSii();
  description.standardReceive = {config.writeMailboxOffset, config.writeMailboxSize};
  description.standardSend = {config.readMailboxOffset, config.readMailboxSize};
  description.bootReceive = description.standardReceive;
  description.bootSend = description.standardSend;
  description.syncManagers[0].start = config.writeMailboxOffset;
  description.syncManagers[0].length = config.writeMailboxSize;
  description.syncManagers[1].start = config.readMailboxOffset;
  description.syncManagers[1].length = config.readMailboxSize;
  return description;
}

std::unique_ptr<CoeSlave> MakeCoeSlave(const CoeSlaveConfig &config) {
  SlaveConfig slaveConfig = config.slave;
  // An SII image given in the config is used as it is; only an empty one is built from the mailbox
  // settings.
  if (slaveConfig.sii.empty()) slaveConfig.sii = BuildSiiImage(CoeCardSii(config));
  auto slave = std::make_unique<CoeSlave>(slaveConfig);
  slave->Dictionary() = config.dictionary ? *config.dictionary : TestCoeDictionary();
  ApplyStartState(*slave, config);
  return slave;
}

void ApplyStartState(SimSlave &slave, const CoeSlaveConfig &config) {
  if (auto *coe = dynamic_cast<CoeSlave *>(&slave)) coe->SetMailboxHabits(config.habits);
  // Habits are set even for a slave that starts in INIT; such a slave keeps its memory untouched.
  if (config.startInInit) return;
  const std::span<uint8_t> memory = slave.Memory();
  // The slave starts as if already brought to PREOP: station address set, AL control and status
  // PREOP, both mailboxes configured.
  wire::PutU16(memory, reg::kStationAddress, config.stationAddress);
  wire::PutU16(memory, reg::kAlControl, uint16_t(AlState::PreOp));
  wire::PutU16(memory, reg::kAlStatus, uint16_t(AlState::PreOp));
  slave.Mailboxes().Configure(0, config.writeMailboxOffset, config.writeMailboxSize, kWriteMailboxControl);
  slave.Mailboxes().Configure(1, config.readMailboxOffset, config.readMailboxSize, kReadMailboxControl);
}

// Fills the master's record of the slave to match ApplyStartState: same address and mailboxes, CoE
// supported, PREOP, request machine ready.
void DescribeCoeSlave(BusSlave &record, const CoeSlaveConfig &config) {
  record.stationAddress = config.stationAddress;
  record.writeMailboxOffset = config.writeMailboxOffset;
  record.writeMailboxSize = config.writeMailboxSize;
  record.readMailboxOffset = config.readMailboxOffset;
  record.readMailboxSize = config.readMailboxSize;
  record.sii.mailboxProtocols = kMailboxProtocolCoe;
  record.currentState = ::AlState::PreOp;
  record.requestMachine.state = RequestReady;
}

} // namespace sim
