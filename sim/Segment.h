// A simulated EtherCAT segment: a line of slave controllers that an Ethernet frame
// passes in order and returns from, processed the way real controllers do it (addressing,
// working counters, the answer's source MAC). It also carries the faults tests inject:
// dropped frames, corrupted answers, unplugged or added slaves and a dead link.
// Every member is safe to call from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/SimSlave.h"

namespace sim {

class Segment {
public:
  // `slaveCount` default slaves; slave p gets no station address until the master sets one.
  explicit Segment(size_t slaveCount = 0);

  // What comes back to the master for one frame it sent, or nothing: not an EtherCAT
  // frame, link down, or dropped by a hook. The answer has the frame's length.
  std::optional<std::vector<uint8_t>> Answer(std::span<const uint8_t> frame);

  // Hooks for tests.
  void DropFrames(unsigned count);                                      // the next `count` frames get no answer
  void SetCorrupter(std::function<void(std::vector<uint8_t> &)> corrupt); // applied to every answer; empty to stop
  void SetLinkUp(bool up);                                               // down: nothing is answered
  // Takes the slave at `position` off the line; null when there is none.
  std::unique_ptr<SimSlave> Unplug(size_t position);
  // Puts a slave at `position` (clamped to the end of the line).
  void Plug(size_t position, std::unique_ptr<SimSlave> slave);

  size_t SlaveCount() const;
  // Runs `use` on the slave at `position` under the segment's lock; false when there is none.
  bool WithSlave(size_t position, const std::function<void(SimSlave &)> &use);

  // The local time base of the slaves (ns); the steady clock by default.
  void SetClock(std::function<uint64_t()> clockNs);

  // Time a frame takes from one slave's port 0 to the next one's.
  static constexpr uint64_t kHopDelayNs = 100;

private:
  void Process(std::span<uint8_t> frame);
  void UpdateLinks();
  void SetPassTimes(uint64_t frameTimeNs);

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<SimSlave>> slaves_;
  unsigned dropCount_ = 0;
  bool linkUp_ = true;
  std::function<void(std::vector<uint8_t> &)> corrupt_;
  std::function<uint64_t()> clock_;
};

} // namespace sim
