// Faults the simulated segment injects at random, for soak runs: what happens to an
// answer on the link (dropped, late, duplicated, an old answer with a reused index
// delivered again, a corrupted frame) and what a CoE slave does instead of answering a
// mailbox request (an SDO abort, a mailbox error reply, an emergency ahead of the
// reply, a read mailbox that stays full for a while). The draws come from one generator
// seeded with a fixed number, so a run can be repeated with the same sequence of
// decisions. A link or slave without a plan behaves exactly as before; the plan can be
// paused. Every member is safe to call from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace sim {

class SimSlave;

enum class Fault : uint8_t {
  DroppedFrame,
  LateAnswer,
  DuplicatedAnswer,
  StaleAnswer,
  CorruptedFrame,
  StuckReadMailbox,
  SdoAbort,
  Emergency,
  MailboxErrorReply,
  Unplugged,
  Rebooted,
  LinkDown,
  Count
};

const char *FaultName(Fault fault);

// Chances, each per answer (link faults) or per mailbox request (slave faults).
struct FaultRates {
  double droppedFrame = 0.002;
  double lateAnswer = 0.002;
  double duplicatedAnswer = 0.002;
  double staleAnswer = 0.002;
  double corruptedFrame = 0.002;
  double stuckReadMailbox = 0.01;
  double sdoAbort = 0.02;
  double emergency = 0.02;
  double mailboxErrorReply = 0.01;
};

class FaultPlan {
public:
  FaultPlan(uint64_t seed, const FaultRates &rates);

  uint64_t Seed() const { return seed_; }
  void SetActive(bool active);
  bool Active() const;

  // What happens to the next answer on the link: none, or one of the first five faults.
  // The link acts on it and the plan counts it.
  enum class LinkFault : uint8_t { None, Drop, Late, Duplicate, Stale, Corrupt };
  LinkFault NextLinkFault();
  // Corrupts the frame's EtherCAT structure the way a damaged frame that still passed
  // the Ethernet check would look: cut short, or a wrong frame or datagram length, or a
  // wrong command. (Payload bytes are left alone: nothing above Ethernet could tell.)
  void Corrupt(std::vector<uint8_t> &frame);

  // What a CoE slave does with the next mailbox request instead of (or before) its reply.
  enum class MailboxFault : uint8_t { None, Abort, MailboxError, Emergency, StuckReadMailbox };
  MailboxFault NextMailboxFault();

  // Counts a fault the soak itself applies (unplugging, a reboot, the link going down).
  void Count(Fault fault);
  uint64_t Injected(Fault fault) const;
  uint64_t InjectedTotal() const;
  // "name=count" for every fault, separated by spaces.
  std::string Summary() const;

  // A uniform draw in [0, n) from the plan's generator (n > 0).
  uint32_t Draw(uint32_t n);

private:
  bool Chance(double p); // under lock_

  const uint64_t seed_;
  const FaultRates rates_;
  mutable std::mutex lock_;
  std::mt19937_64 random_;
  bool active_ = true;
  std::array<uint64_t, size_t(Fault::Count)> counts_{};
};

// What a slave controller looks like right after it restarted: INIT, no station
// address, its sync managers and mailboxes reset; a CoE slave forgets what it was
// about to reply.
void Reboot(SimSlave &slave);

} // namespace sim
