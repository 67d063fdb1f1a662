#include "app/SimulatedBus.h"

#include "master/PacketDevice.h"

SimulatedBus::SimulatedBus(const sim::QuarnCardConfig &card) : segment_(0), link_(segment_) {
  // As after power-on: the master's scan finds the card and brings it to PREOP.
  sim::QuarnCardConfig config = card;
  config.coe.startInInit = true;
  segment_.Plug(0, sim::MakeQuarnCard(config));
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
