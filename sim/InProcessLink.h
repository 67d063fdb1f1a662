// The simulated segment as the link layer under a PacketDevice, inside the process: a
// sent frame is answered at once and the answer waits in a queue for the receive calls.
// Deterministic and without privileges, for unit tests of the master.
//
// Like a real capture whose direction is not set, the link shows the master its own
// transmissions: a copy of every sent frame comes ahead of the answer. Set to incoming
// frames only, it does not, and says so to the device when it is opened. Answers can be held back for a
// number of receive calls or for a time. Safe to use from the master's worker thread
// while a test changes the settings.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/NetAdapter.h"
#include "sim/FaultPlan.h"
#include "sim/LinkLoss.h"
#include "sim/Segment.h"

struct PacketDevice;

namespace sim {

class InProcessLink {
public:
  explicit InProcessLink(Segment &segment) : segment_(segment) {}
  InProcessLink(const InProcessLink &) = delete;
  InProcessLink &operator=(const InProcessLink &) = delete;

  // Makes this link the device's open, stop, send and receive operations and gives the
  // device `mac`. The link must outlive the device's use of it.
  void Fill(PacketDevice &device, const platform::MacAddress &mac);

  // The device operations. Frames are only carried while the link is open.
  int Open();
  int Stop();
  int Send(std::span<const uint8_t> frame);
  // 1 with the next queued frame (valid until the next call), 0 when none is due.
  int Receive(const uint8_t **frame, uint32_t *length);

  void SetEchoOwnFrames(bool echo);
  // Delivers incoming frames only (no echo), as a capture whose direction is set.
  void SetIncomingOnly(bool incomingOnly);
  // Every later answer is handed out no earlier than `receiveCalls` receive calls after
  // it was queued (0: at once).
  void HoldAnswers(unsigned receiveCalls);
  // Every later answer is handed out no earlier than `delay` after it was queued.
  void DelayAnswers(std::chrono::steady_clock::duration delay);

  size_t QueuedFrames() const;

  // Loses `percent` of the frames to the slaves and of the answers to the master, each
  // direction on its own seeded draw (0: none). A lost frame to the slaves is still seen
  // by the master's capture as its own transmission.
  void SetLoss(double percent, uint64_t seed = 1);
  // Loses every frame for which `lose` says so, in addition to the drawn loss (empty: no
  // rule). Called under the link's lock with each frame as it would travel: the master's
  // frame on its way to the slaves, the answer on its way back. It must not call the link.
  using LossRule = std::function<bool(LinkDirection, std::span<const uint8_t>)>;
  void SetLossRule(LossRule lose);
  // Frames lost in `direction` so far, by the drawn loss and the rule together.
  uint64_t Lost(LinkDirection direction) const;

  // Faults drawn from `plan` for every answer from now on (null: none). The plan must
  // outlive its use here.
  void SetFaultPlan(FaultPlan *plan);

private:
  struct Queued {
    std::vector<uint8_t> bytes;
    uint64_t dueCall = 0;
    std::chrono::steady_clock::time_point dueTime{};
  };

  // Queues an answer with the fault the plan draws for it (under lock_).
  void QueueWithFault(std::vector<uint8_t> answer);
  bool Lose(LinkDirection direction, std::span<const uint8_t> frame); // under lock_

  Segment &segment_;
  mutable std::mutex lock_;
  bool open_ = false;
  bool echo_ = true;
  bool incomingOnly_ = false;
  unsigned holdCalls_ = 0;
  std::chrono::steady_clock::duration delay_{};
  uint64_t receiveCalls_ = 0;
  std::deque<Queued> queue_;
  std::vector<uint8_t> current_; // the frame handed out last
  FaultPlan *plan_ = nullptr;
  std::unique_ptr<LinkLoss> loss_;
  LossRule lossRule_;
  uint64_t lost_[2]{};
  std::deque<std::vector<uint8_t>> history_; // recent answers, kept while a plan is set
};

} // namespace sim
