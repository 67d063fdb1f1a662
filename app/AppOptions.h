// The test tool's command line:
//   --host-root DIR        the emulated host whose registry holds the driver's service key
//   --adapter NAME|MAC     the adapter chosen at start instead of the first one
//   --simulate             adds a simulated adapter with a simulated Quarn card inside the
//                          process, and chooses it
//   --demo-screenshot FILE searches, toggles an output, saves the IO page to FILE, ends
//   --simulate-cards N     the simulated bus holds N Quarn cards (a rack in a fixture)
//   --simulate-fault POS:FAULT  the simulated card at POS has FAULT (as quarn-sim's --fault)
//   --simulate-other POS   the simulated slave at POS is not a Quarn card
//   --production-screenshot FILE  tests every card on the production page, saves the
//                          window to FILE, ends
// Arguments not taken here are left for the window toolkit.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/QuarnCardConfig.h"

struct AppOptions {
  std::string hostRoot;
  std::string adapter;
  bool simulate = false;
  std::string demoScreenshot;
  std::string productionScreenshot;
  // The simulated slaves from position 1 on (position 0 is always a Quarn card): a card
  // for each configuration, another slave for each empty one.
  std::vector<std::optional<sim::QuarnCardConfig>> simulatedRack;
  sim::QuarnCardConfig simulatedCard; // position 0
  bool help = false;
  std::string error;             // set when the arguments make no sense
  std::vector<std::string> rest; // program name first
};

AppOptions ParseAppOptions(int argc, char **argv);
extern const char kAppUsage[];
