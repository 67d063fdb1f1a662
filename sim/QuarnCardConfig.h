// How a simulated Quarn card is built: its identity and device information as the
// factory wrote them, the voltages at its analog inputs, and the harness plugged into
// its connectors. The defaults are a card on the test bench with the loopback plug in.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "panels/CardIdentity.h"
#include "sim/CoeSlave.h"
#include "sim/QuarnCardFaults.h"

namespace sim {

// What is plugged into the card's connectors.
struct QuarnCardHarness {
  // The loopback plug: IN n follows OUT n, so that an output the tool toggles shows on
  // its input. Unplugged, the inputs read what SetInputs drives (0 at first).
  bool digitalLoopback = true;
  // The output (0..15) whose line also runs to counter n's input, so that toggling that
  // output counts; -1 leaves the counter input unwired (only QuarnCard::PulseCounter
  // feeds it then). OUT14 and OUT15 by default.
  std::array<int, 2> counterInputFromOutput{14, 15};
  // DA n wired to AD n, as the loopback plug does: the AD inputs then measure the DA
  // outputs' voltages instead of the configured ones (noise still added). Off by default
  // here, so that the configured voltages show; quarn-sim plugs it in.
  bool analogLoopback = false;
  // A simulated Modbus device plugged into the card's serial port, answering the card's
  // Modbus rows (see QuarnCardModbus.h). Unplugged, a program of the user's on the
  // port's other end answers instead.
  bool modbusDevice = true;
};

// A date as the card stores it, in decimal (e.g. 2026, 12, 15).
struct CardDate {
  uint16_t year = 2026;
  uint8_t month = 6;
  uint8_t day = 18;
};

struct QuarnCardConfig {
  // Mailboxes, station address and start state as for any CoE slave; `coe.dictionary`
  // is not used (the card has its own). Without an SII image in `coe.slave.sii` the card
  // carries QuarnCardSii of this configuration.
  CoeSlaveConfig coe;

  // Identity, in the SII and in object 0x1018 alike. The serial number is also the low
  // half of the 64-bit serial number on the card's label (0x4001:02); `serialHigh` is
  // its high half (0x4001:01).
  uint32_t vendorId = kQuarnVendorId;
  uint32_t productCode = kQuarnProductCode;
  uint32_t revision = 0x00010002;
  uint32_t serial = 0x00000101;
  uint32_t serialHigh = 0x00000026;

  // Device information texts (at most 16 bytes are kept) and the production date.
  std::string hardwareVersion = "HW V1.2";
  std::string softwareVersion = "SW V2.05";
  CardDate productionDate;

  // The voltage at each AD input, and the Gaussian noise on every sample (standard
  // deviation in volts), drawn from a generator seeded with `seed` so that a run can be
  // repeated sample for sample.
  std::array<double, 2> adVolts{2.5, 7.5};
  double adNoiseVolts = 0.002;
  uint32_t seed = 1;

  QuarnCardHarness harness;
  QuarnCardFaults faults;
};

} // namespace sim
