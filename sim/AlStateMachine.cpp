/*
 * Simulates a slave's answer to AL control writes. OnControl works out a request's outcome with
 * Decide and writes it into the AL status and status code registers through Show. It does so at
 * once, or, with delayReads, only after that many status reads have passed through
 * BeforeStatusRead. The state is kept only in slave memory and in the pending outcome, so a test
 * that writes AL status directly sets where the next request starts.
 */
#include "sim/AlStateMachine.h"

#include "master/WireBytes.h"
#include "sim/Mailbox.h"
#include "sim/SiiImage.h"
#include "sim/SimSlave.h"

namespace sim {
namespace {

// The low four bits of AL status and of AL control hold the state; bit 4 is the error indication,
// or the acknowledge in AL control.
constexpr uint8_t kStateMask = 0x0F;
constexpr size_t kSyncManagerSize = 8;
constexpr uint8_t kEnable = 0x01;

constexpr uint8_t S(AlState state) { return uint8_t(state); }

bool Known(uint8_t state) {
  return state == S(AlState::Init) || state == S(AlState::PreOp) || state == S(AlState::Boot) ||
         state == S(AlState::SafeOp) || state == S(AlState::Op);
}

} // namespace

AlStateMachine::AlStateMachine(std::span<uint8_t> memory, std::span<const uint16_t> sii, AlBehaviour behaviour)
    : memory_(memory), sii_(sii), behaviour_(std::move(behaviour)) {}

void AlStateMachine::OnControl(uint16_t control) {
  const uint8_t status = wire::GetU8(memory_, reg::kAlStatus);
  const uint8_t current = status & kStateMask;
  const uint8_t requested = uint8_t(control & kStateMask);
  if (status & kAlErrorIndication) {
    // While the error indication is raised, a write without acknowledge changes nothing; an
    // acknowledged write clears the indication and the code, and the requested state is then
    // handled in the same write.
    if (!(control & kAlAcknowledge) || behaviour_.errorPersists) return;
    Show({current, false, 0});
  }
  // Requesting the current state drops any pending change and clears the error and the code.
  if (requested == current) {
    pending_.reset();
    Show({current, false, 0});
    return;
  }
  const Outcome outcome = Decide(current, requested);
  if (behaviour_.delayReads == 0) {
    pending_.reset();
    Show(outcome);
  } else {
    // A later control write replaces a pending outcome and restarts the count.
    pending_ = outcome;
    readsLeft_ = behaviour_.delayReads;
  }
}

void AlStateMachine::BeforeStatusRead() {
  if (!pending_) return;
  // With delayReads 2, the first two reads count down and still see the old status, and the third
  // shows the outcome.
  if (readsLeft_ > 0) {
    --readsLeft_;
    return;
  }
  Show(*pending_);
  pending_.reset();
}

AlStateMachine::Outcome AlStateMachine::Decide(uint8_t current, uint8_t requested) const {
  const Outcome accept{requested, false, 0};
  auto refuse = [current](uint16_t code) { return Outcome{current, true, code}; };
  if (!Known(requested)) return refuse(al_code::kUnknownState);
  // Configured refusals are checked before the rules, so they can refuse even a transition the
  // rules allow.
  for (const AlRefusal &refusal : behaviour_.refusals)
    if (S(refusal.from) == current && S(refusal.to) == requested) return refuse(refusal.code);

  switch (AlState(requested)) {
  case AlState::Init: return accept;
  case AlState::PreOp:
    if (current == S(AlState::Init))
      return MailboxesMatch(sii::kStandardReceiveMailbox) ? accept : refuse(al_code::kInvalidMailbox);
    return current == S(AlState::SafeOp) || current == S(AlState::Op) ? accept
                                                                       : refuse(al_code::kInvalidStateChange);
  case AlState::Boot: {
    if (current != S(AlState::Init)) return refuse(al_code::kInvalidStateChange);
    // The SII must be long enough to hold both boot mailbox size words, and at least one of them
    // must be nonzero.
    const bool hasBootMailbox = sii_.size() > sii::kBootSendMailbox + 1u &&
                                (sii_[sii::kBootReceiveMailbox + 1] != 0 || sii_[sii::kBootSendMailbox + 1] != 0);
    if (!hasBootMailbox) return refuse(al_code::kBootstrapNotSupported);
    return MailboxesMatch(sii::kBootReceiveMailbox) ? accept : refuse(al_code::kInvalidBootMailbox);
  }
  case AlState::SafeOp:
    return current == S(AlState::PreOp) || current == S(AlState::Op) ? accept
                                                                      : refuse(al_code::kInvalidStateChange);
  case AlState::Op: return current == S(AlState::SafeOp) ? accept : refuse(al_code::kInvalidStateChange);
  }
  // Known accepts exactly the five states the switch names, so this return only closes the
  // function.
  return refuse(al_code::kUnknownState);
}

// Sync managers 0 and 1 against the receive and send mailbox words at `siiWord` (offset,
// size, offset, size). A slave whose SII describes no mailbox has nothing to check.
bool AlStateMachine::MailboxesMatch(uint16_t siiWord) const {
  if (sii_.size() < siiWord + 4u) return true;
  const uint16_t receiveSize = sii_[siiWord + 1];
  const uint16_t sendSize = sii_[siiWord + 3];
  if (receiveSize == 0 && sendSize == 0) return true;
  struct Expected {
    uint16_t start, length;
    uint8_t control;
  };
  const Expected expected[2] = {{sii_[siiWord], receiveSize, kWriteMailboxControl},
                                {sii_[siiWord + 2], sendSize, kReadMailboxControl}};
  for (size_t sm = 0; sm < 2; ++sm) {
    // Each sync manager takes 8 bytes: the start at +0, the length at +2, the control at +4, and
    // the enable bit as bit 0 of the byte at +6.
    const size_t base = reg::kSyncManager + kSyncManagerSize * sm;
    if (wire::GetU16(memory_, base) != expected[sm].start || wire::GetU16(memory_, base + 2) != expected[sm].length ||
        wire::GetU8(memory_, base + 4) != expected[sm].control || !(wire::GetU8(memory_, base + 6) & kEnable))
      return false;
  }
  return true;
}

void AlStateMachine::Show(const Outcome &outcome) {
  // The status is written as 16 bits, so its high byte is cleared; the code is written even when
  // it is 0, which clears an earlier one.
  wire::PutU16(memory_, reg::kAlStatus, uint16_t(outcome.state | (outcome.error ? kAlErrorIndication : 0)));
  wire::PutU16(memory_, reg::kAlStatusCode, outcome.code);
}

} // namespace sim
