#include "sim/InProcessLink.h"

#include "master/Datagram.h"
#include "master/FrameBuffer.h"
#include "master/PacketDevice.h"

namespace sim {

void InProcessLink::Fill(PacketDevice &device, const platform::MacAddress &mac) {
  device.mac = mac;
  device.entry = nullptr;
  device.open = [this](PacketDevice &d) {
    {
      std::lock_guard guard(lock_);
      d.incomingOnly = incomingOnly_;
    }
    return Open();
  };
  device.stop = [this](PacketDevice &) { return Stop(); };
  device.send = [this](FrameBuffer &buffer, PacketDevice &) { return Send(buffer.Frame()); };
  device.receive = [this](PacketDevice &, const uint8_t **frame, uint32_t *length) { return Receive(frame, length); };
}

int InProcessLink::Open() {
  std::lock_guard guard(lock_);
  open_ = true;
  return 0;
}

int InProcessLink::Stop() {
  std::lock_guard guard(lock_);
  open_ = false;
  queue_.clear();
  return 0;
}

int InProcessLink::Send(std::span<const uint8_t> frame) {
  {
    std::lock_guard guard(lock_);
    // A closed capture sends nothing and reports no error, as the real one does.
    if (!open_ || frame.empty()) return 0;
    if (echo_ && !incomingOnly_) queue_.push_back({{frame.begin(), frame.end()}, receiveCalls_, {}});
    if (Lose(LinkDirection::ToSlaves, frame)) return 0;
  }
  // The segment has its own lock; answering outside ours keeps a slow corrupter from
  // blocking the receive side.
  std::optional<std::vector<uint8_t>> answer = segment_.Answer(frame);
  if (!answer) return 0;
  std::lock_guard guard(lock_);
  if (!open_) return 0;
  if (Lose(LinkDirection::ToMaster, *answer)) return 0;
  if (plan_) {
    QueueWithFault(std::move(*answer));
    return 0;
  }
  queue_.push_back({std::move(*answer), receiveCalls_ + holdCalls_, std::chrono::steady_clock::now() + delay_});
  return 0;
}

void InProcessLink::QueueWithFault(std::vector<uint8_t> answer) {
  constexpr size_t kIndexOffset = kEthernetHeaderSize + kEtherCatHeaderSize + 1; // of the first datagram
  constexpr size_t kHistory = 300; // more than the 256 indexes, so an old answer with this index is there
  const auto now = std::chrono::steady_clock::now();
  const FaultPlan::LinkFault fault = plan_->NextLinkFault();
  if (answer.size() > kIndexOffset) {
    if (fault == FaultPlan::LinkFault::Stale) {
      // An old answer that carries the index of this one arrives first.
      for (auto it = history_.rbegin(); it != history_.rend(); ++it)
        if (it->size() > kIndexOffset && (*it)[kIndexOffset] == answer[kIndexOffset] && *it != answer) {
          queue_.push_back({*it, receiveCalls_, now});
          break;
        }
    }
    history_.push_back(answer);
    if (history_.size() > kHistory) history_.pop_front();
  }
  switch (fault) {
  case FaultPlan::LinkFault::Drop: return;
  case FaultPlan::LinkFault::Corrupt: plan_->Corrupt(answer); break;
  case FaultPlan::LinkFault::Late:
    // Due only after the master's poll has given up on it.
    queue_.push_back({std::move(answer), receiveCalls_ + kPollAttempts + 2, now});
    return;
  case FaultPlan::LinkFault::Duplicate: queue_.push_back({answer, receiveCalls_, now}); break;
  default: break;
  }
  queue_.push_back({std::move(answer), receiveCalls_, now});
}

bool InProcessLink::Lose(LinkDirection direction, std::span<const uint8_t> frame) {
  // Both are asked, so that the drawn loss keeps its sequence whatever the rule says.
  const bool drawn = loss_ && loss_->Lose(direction);
  const bool ruled = lossRule_ && lossRule_(direction, frame);
  if (drawn || ruled) ++lost_[size_t(direction)];
  return drawn || ruled;
}

void InProcessLink::SetLoss(double percent, uint64_t seed) {
  std::lock_guard guard(lock_);
  loss_ = percent > 0 ? std::make_unique<LinkLoss>(percent, seed) : nullptr;
}

void InProcessLink::SetLossRule(LossRule lose) {
  std::lock_guard guard(lock_);
  lossRule_ = std::move(lose);
}

uint64_t InProcessLink::Lost(LinkDirection direction) const {
  std::lock_guard guard(lock_);
  return lost_[size_t(direction)];
}

void InProcessLink::SetFaultPlan(FaultPlan *plan) {
  std::lock_guard guard(lock_);
  plan_ = plan;
  history_.clear();
}

int InProcessLink::Receive(const uint8_t **frame, uint32_t *length) {
  std::lock_guard guard(lock_);
  const uint64_t call = ++receiveCalls_;
  // Frames leave in the order they came: a held answer also holds what follows it.
  if (queue_.empty() || queue_.front().dueCall >= call || queue_.front().dueTime > std::chrono::steady_clock::now())
    return 0;
  current_ = std::move(queue_.front().bytes);
  queue_.pop_front();
  *frame = current_.data();
  *length = uint32_t(current_.size());
  return 1;
}

void InProcessLink::SetEchoOwnFrames(bool echo) {
  std::lock_guard guard(lock_);
  echo_ = echo;
}

void InProcessLink::SetIncomingOnly(bool incomingOnly) {
  std::lock_guard guard(lock_);
  incomingOnly_ = incomingOnly;
}

void InProcessLink::HoldAnswers(unsigned receiveCalls) {
  std::lock_guard guard(lock_);
  holdCalls_ = receiveCalls;
}

void InProcessLink::DelayAnswers(std::chrono::steady_clock::duration delay) {
  std::lock_guard guard(lock_);
  delay_ = delay;
}

size_t InProcessLink::QueuedFrames() const {
  std::lock_guard guard(lock_);
  return queue_.size();
}

} // namespace sim
