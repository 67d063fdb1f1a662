#include "app/SimulatedBus.h"

#include "master/PacketDevice.h"

SimulatedBus::SimulatedBus(const sim::QuarnCardConfig &card,
                           const std::vector<std::optional<sim::QuarnCardConfig>> &more)
    : segment_(0), link_(segment_) {
  // As after power-on: the master's scan finds the slaves and brings them to PREOP.
  sim::QuarnCardConfig config = card;
  config.coe.startInInit = true;
  segment_.Plug(0, sim::MakeQuarnCard(config));
  for (size_t i = 0; i < more.size(); ++i) {
    if (more[i]) {
      sim::QuarnCardConfig next = *more[i];
      next.coe.startInInit = true;
      segment_.Plug(i + 1, sim::MakeQuarnCard(next));
    } else {
      sim::CoeSlaveConfig other;
      other.startInInit = true;
      segment_.Plug(i + 1, sim::MakeCoeSlave(other));
    }
  }
}

void SimulatedBus::Fill(PacketDevice &device) { link_.Fill(device, kMac); }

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
