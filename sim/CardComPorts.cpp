/*
 * For each QuarnCard on the segment that has a serial peer path, registers that path as a host COM
 * port and notes its position, path, number and error; other slaves are skipped.
 */
#include "sim/CardComPorts.h"

#include "sim/QuarnCard.h"

namespace sim {

CardComPorts::CardComPorts(host::Host &host, Segment &segment) {
  for (size_t p = 0; p < segment.SlaveCount(); ++p) {
    std::string path;
    segment.WithSlave(p, [&](SimSlave &slave) {
      if (auto *card = dynamic_cast<QuarnCard *>(&slave)) path = card->SerialLine().PeerPath();
    });
    if (path.empty()) continue;
    auto registration = std::make_unique<host::ComPortRegistration>(host, path);
    ports_.push_back({p, path, registration->Number(), registration->Error()});
    registrations_.push_back(std::move(registration));
  }
}

} // namespace sim
