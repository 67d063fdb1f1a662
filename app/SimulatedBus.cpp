/*
 * Fills a segment with simulated cards, or generic CoE slaves at the given positions, all starting
 * in INIT. It exposes the segment through the in-process link that stands in for an adapter.
 */
#include "app/SimulatedBus.h"

#include <algorithm>

#include "master/PacketDevice.h"

SimulatedBus::SimulatedBus(const sim::QuarnCardConfig &card, size_t cards, const sim::RackFaults &faults,
                           const std::vector<size_t> &others)
    : segment_(0), link_(segment_) {
  for (size_t p = 0; p < cards; ++p) {
    // A position listed in others gets a generic slave and no card, but it still takes up its
    // place in the numbering.
    if (std::find(others.begin(), others.end(), p) != others.end()) {
      sim::CoeSlaveConfig other;
      other.startInInit = true;
      segment_.Plug(p, sim::MakeCoeSlave(other));
      continue;
    }
    // As after power-on: the master's scan finds the cards and brings them to PREOP.
    sim::QuarnCardConfig config = card;
    config.coe.startInInit = true;
    // The serial number and the seed count on by position: with serial 100, the card at position 2
    // gets 102.
    config.serial = uint32_t(card.serial + p);
    config.seed = uint32_t(card.seed + p);
    faults.ApplyTo(p, config.faults);
    segment_.Plug(p, sim::MakeQuarnCard(config));
  }
}

void SimulatedBus::Fill(PacketDevice &device) { link_.Fill(device, kMac); }

// found is set only when the slave at that position really is a QuarnCard.
bool SimulatedBus::WithCard(size_t position, const std::function<void(sim::QuarnCard &)> &use) {
  bool found = false;
  segment_.WithSlave(position, [&](sim::SimSlave &slave) {
    if (auto *card = dynamic_cast<sim::QuarnCard *>(&slave)) {
      use(*card);
      found = true;
    }
  });
  return found;
}
