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
  // `slaveCount` digital I/O slaves (DigitalIoSii, no mailbox), in INIT; slave p gets no
  // station address until the master sets one.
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

  // Time a frame takes on the cable from one slave to the next (ns), in either direction.
  void SetCableDelay(uint64_t ns);

  // The time model of the port receive times. The frame reaches slave 0's port 0 at the
  // clock's time T. Every pass through slave k takes its processing delay p(k): on the
  // way out (port 0 to its downstream port), on the way back (downstream port to port 0)
  // and the turn at the end of the line. Every cable takes the cable delay c. So port 0 of
  // slave k+1 sees the frame at t0(k) + p(k) + c; the last slave sends it back p(last)
  // after its port 0 saw it; and the downstream port of slave k sees it come back c after
  // slave k+1 sent it out of its port 0. With the same p everywhere, the master's
  // (back(k) - t0(k) - (back(k+1) - t0(k+1))) / 2 is p + c, the time from one port 0 to
  // the next; with different p it is (p(k) + p(k+1)) / 2 + c. Ports without link read 0.
  static constexpr uint64_t kHopDelayNs = 100; // the default cable delay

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
  uint64_t cableDelayNs_ = kHopDelayNs;
};

} // namespace sim
