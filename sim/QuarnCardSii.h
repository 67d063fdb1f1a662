// The SII EEPROM contents of the simulated Quarn card: its identity from the
// configuration, the mailboxes of CoeCardSii, and the fixed process data the card
// offers (digital outputs and DA codes in, digital inputs, AD codes, encoder and
// counters out), matching the PDO objects of its dictionary.
#pragma once
#include "sim/QuarnCardConfig.h"
#include "sim/SiiImage.h"

namespace sim {

inline constexpr const char *kQuarnCardName = "Quarn card";

SiiDescription QuarnCardSii(const QuarnCardConfig &config);

} // namespace sim
