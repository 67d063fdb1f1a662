// The simulated cards' serial ports as COM ports of the host: the PC's end of every
// Quarn card's serial line is registered in the host's serial device map, so that a
// program on this machine lists it and opens it as "COMn" and talks to the card's
// serial port through it. quarn-sim does this for its cards; the test tool does it for
// the cards it simulates in the process.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/host/SerialPorts.h"
#include "sim/Segment.h"

namespace sim {

class CardComPorts {
public:
  struct Port {
    size_t position;  // of the card on the segment
    std::string path; // the PC's end of its serial line
    unsigned number;  // COM number, 0 when it could not be registered
    uint32_t error;   // why not
  };

  // Registers the lines of the cards on the segment; they stay registered while this
  // object lives (and lapse by themselves if the process ends without it).
  CardComPorts(host::Host &host, Segment &segment);

  const std::vector<Port> &Ports() const { return ports_; }

private:
  std::vector<Port> ports_;
  std::vector<std::unique_ptr<host::ComPortRegistration>> registrations_;
};

} // namespace sim
