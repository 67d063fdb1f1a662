/*
 * Draws the segment's random link and mailbox faults from one seeded generator under a mutex,
 * counts every fault it picks or is told of, and puts a slave back into its post-restart
 * registers. NextLinkFault, NextMailboxFault, Corrupt and Draw all take from the same generator,
 * so each call shifts the sequence the others see. The counts feed Injected, InjectedTotal and
 * Summary.
 */
#include "sim/FaultPlan.h"

#include "master/Datagram.h"
#include "master/WireBytes.h"
#include "sim/CoeSlave.h"
#include "sim/SimSlave.h"

namespace sim {

// Names used by Summary, in enum order; Count is no fault and falls through to "?".
const char *FaultName(Fault fault) {
  switch (fault) {
  case Fault::DroppedFrame: return "dropped";
  case Fault::LateAnswer: return "late";
  case Fault::DuplicatedAnswer: return "duplicated";
  case Fault::StaleAnswer: return "stale";
  case Fault::CorruptedFrame: return "corrupted";
  case Fault::StuckReadMailbox: return "mailbox-full";
  case Fault::SdoAbort: return "abort";
  case Fault::Emergency: return "emergency";
  case Fault::MailboxErrorReply: return "mailbox-error";
  case Fault::Unplugged: return "unplugged";
  case Fault::Rebooted: return "rebooted";
  case Fault::LinkDown: return "link-down";
  case Fault::Count: break;
  }
  return "?";
}

// The generator starts from the seed alone, so the same seed and the same order of calls give the
// same faults.
FaultPlan::FaultPlan(uint64_t seed, const FaultRates &rates) : seed_(seed), rates_(rates), random_(seed) {}

void FaultPlan::SetActive(bool active) {
  std::lock_guard guard(lock_);
  active_ = active;
}

bool FaultPlan::Active() const {
  std::lock_guard guard(lock_);
  return active_;
}

bool FaultPlan::Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p; }

FaultPlan::LinkFault FaultPlan::NextLinkFault() {
  std::lock_guard guard(lock_);
  // A paused plan returns before drawing, so pausing does not advance the generator.
  if (!active_) return LinkFault::None;
  const std::pair<double, LinkFault> choices[] = {
      {rates_.droppedFrame, LinkFault::Drop},         {rates_.lateAnswer, LinkFault::Late},
      {rates_.duplicatedAnswer, LinkFault::Duplicate}, {rates_.staleAnswer, LinkFault::Stale},
      {rates_.corruptedFrame, LinkFault::Corrupt},
  };
  // Parallel to choices: the Fault counted for the LinkFault at the same position.
  const Fault counted[] = {Fault::DroppedFrame, Fault::LateAnswer, Fault::DuplicatedAnswer, Fault::StaleAnswer,
                           Fault::CorruptedFrame};
  // One draw walks the rates as consecutive bands: with every rate at 0.002, a roll of 0.003
  // misses Drop, becomes 0.001 and lands in Late, while a roll at or above the sum of the rates
  // (0.01 here) gives no fault.
  double roll = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  for (size_t i = 0; i < std::size(choices); ++i) {
    if (roll < choices[i].first) {
      ++counts_[size_t(counted[i])];
      return choices[i].second;
    }
    roll -= choices[i].first;
  }
  return LinkFault::None;
}

void FaultPlan::Corrupt(std::vector<uint8_t> &frame) {
  std::lock_guard guard(lock_);
  const size_t header = kEthernetHeaderSize;
  // A frame with no more than ten bytes past the EtherCAT header is cut down to the Ethernet
  // header alone.
  if (frame.size() <= header + kEtherCatHeaderSize + 10) {
    frame.resize(header);
    return;
  }
  // One of four damages, chosen from the same generator.
  switch (random_() % 4) {
  case 0: // cut short inside the datagrams
    // Keeps both headers and a random count of the bytes after them, always fewer than were there,
    // so the frame always gets shorter.
    frame.resize(header + kEtherCatHeaderSize + random_() % (frame.size() - header - kEtherCatHeaderSize));
    break;
  case 1: // the EtherCAT header claims another length
    // Keeps the top five bits of the 16-bit field and puts eleven random bits below them.
    wire::PutU16(frame, header, uint16_t((wire::GetU16(frame, header) & 0xF800) | (random_() & 0x07FF)));
    break;
  case 2: // the first datagram claims another length
    wire::PutU16(frame, header + 8, uint16_t((wire::GetU16(frame, header + 8) & 0xF800) | (random_() & 0x07FF)));
    break;
  default: // the first datagram's command is damaged
    // Flips one randomly chosen bit of the first byte after the EtherCAT header.
    frame[header + kEtherCatHeaderSize] = uint8_t(frame[header + kEtherCatHeaderSize] ^ (1u << (random_() % 8)));
    break;
  }
}

// The same banded draw as NextLinkFault, over the four mailbox rates in the order abort, mailbox
// error, emergency, stuck mailbox.
FaultPlan::MailboxFault FaultPlan::NextMailboxFault() {
  std::lock_guard guard(lock_);
  if (!active_) return MailboxFault::None;
  const std::pair<double, MailboxFault> choices[] = {
      {rates_.sdoAbort, MailboxFault::Abort},
      {rates_.mailboxErrorReply, MailboxFault::MailboxError},
      {rates_.emergency, MailboxFault::Emergency},
      {rates_.stuckReadMailbox, MailboxFault::StuckReadMailbox},
  };
  const Fault counted[] = {Fault::SdoAbort, Fault::MailboxErrorReply, Fault::Emergency, Fault::StuckReadMailbox};
  double roll = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  for (size_t i = 0; i < std::size(choices); ++i) {
    if (roll < choices[i].first) {
      ++counts_[size_t(counted[i])];
      return choices[i].second;
    }
    roll -= choices[i].first;
  }
  return MailboxFault::None;
}

// Faults the soak applies itself are only counted here and never drawn.
void FaultPlan::Count(Fault fault) {
  std::lock_guard guard(lock_);
  ++counts_[size_t(fault)];
}

uint64_t FaultPlan::Injected(Fault fault) const {
  std::lock_guard guard(lock_);
  return counts_[size_t(fault)];
}

uint64_t FaultPlan::InjectedTotal() const {
  std::lock_guard guard(lock_);
  uint64_t total = 0;
  for (uint64_t c : counts_) total += c;
  return total;
}

// Every fault from DroppedFrame to LinkDown appears, zero counts included, for example "dropped=0
// late=1 ...".
std::string FaultPlan::Summary() const {
  std::lock_guard guard(lock_);
  std::string out;
  for (size_t i = 0; i < counts_.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += FaultName(Fault(i));
    out += '=';
    out += std::to_string(counts_[i]);
  }
  return out;
}

// n must be non-zero, since the raw 64-bit draw is taken modulo n.
uint32_t FaultPlan::Draw(uint32_t n) {
  std::lock_guard guard(lock_);
  return uint32_t(random_() % n);
}

// A CoE slave first drops its queued replies and remembered counter. Every slave then gets station
// address 0, INIT both requested and reported, and a zero AL status code. It also has 128 bytes
// from the sync manager base and 256 bytes from the FMMU base zeroed.
void Reboot(SimSlave &slave) {
  if (auto *coe = dynamic_cast<CoeSlave *>(&slave)) coe->ForgetReplies();
  const std::span<uint8_t> memory = slave.Memory();
  wire::PutU16(memory, reg::kStationAddress, 0);
  wire::PutU16(memory, reg::kAlControl, uint16_t(AlState::Init));
  wire::PutU16(memory, reg::kAlStatus, uint16_t(AlState::Init));
  wire::PutU16(memory, reg::kAlStatusCode, 0);
  for (size_t i = 0; i < 16 * 8; ++i) wire::PutU8(memory, reg::kSyncManager + i, 0);
  for (size_t i = 0; i < 16 * 16; ++i) wire::PutU8(memory, reg::kFmmu + i, 0);
}

} // namespace sim
