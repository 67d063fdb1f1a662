// A simulated bus inside the process: one simulated Quarn card on a segment (or a rack
// of them, with other slaves among them), reached through the in-process link. It stands in for an adapter, so that the tool runs
// without hardware and without capture rights. The card keeps its state while the
// master on it is torn down and built again, as a real card would.
#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "platform/NetAdapter.h"
#include "sim/InProcessLink.h"
#include "sim/QuarnCard.h"
#include "sim/Segment.h"

struct PacketDevice;

class SimulatedBus {
public:
  // The MAC the master uses on the simulated adapter (documentation range).
  static constexpr platform::MacAddress kMac{0x00, 0x00, 0x5E, 0x00, 0x53, 0x10};

  // `card` at position 0; then a Quarn card for each configuration of `more`, another
  // (generic CoE) slave for each empty one.
  explicit SimulatedBus(const sim::QuarnCardConfig &card = {},
                        const std::vector<std::optional<sim::QuarnCardConfig>> &more = {});
  SimulatedBus(const SimulatedBus &) = delete;
  SimulatedBus &operator=(const SimulatedBus &) = delete;

  // Makes the link the device's operations.
  void Fill(PacketDevice &device);

  sim::Segment &Segment() { return segment_; }
  sim::InProcessLink &Link() { return link_; }
  // Runs `use` on the card at `position` under the segment's lock; false when that
  // position holds no Quarn card.
  bool WithCard(size_t position, const std::function<void(sim::QuarnCard &)> &use);

private:
  sim::Segment segment_;
  sim::InProcessLink link_;
};
