// A simulated bus inside the process: a line of simulated Quarn cards (one unless asked
// for more, as a production fixture holds several) on a segment, reached through the
// in-process link. It stands in for an adapter, so that the tool runs
// without hardware and without capture rights. The card keeps its state while the
// master on it is torn down and built again, as a real card would.
#pragma once
#include <functional>
#include <vector>

#include "platform/NetAdapter.h"
#include "sim/InProcessLink.h"
#include "sim/QuarnCard.h"
#include "sim/RackFaults.h"
#include "sim/Segment.h"

struct PacketDevice;

class SimulatedBus {
public:
  // The MAC the master uses on the simulated adapter (documentation range).
  static constexpr platform::MacAddress kMac{0x00, 0x00, 0x5E, 0x00, 0x53, 0x10};

  // `cards` cards built from `card`, card k with serial number and noise seed counting on
  // by k and, besides `card`'s own faults, those `faults` give to its position.
  // A position of `others` holds another (generic CoE) slave instead of a card.
  explicit SimulatedBus(const sim::QuarnCardConfig &card = {}, size_t cards = 1, const sim::RackFaults &faults = {},
                        const std::vector<size_t> &others = {});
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
