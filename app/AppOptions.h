// The test tool's command line:
//   --host-root DIR        the emulated host whose registry holds the driver's service key
//   --adapter NAME|MAC     the adapter chosen at start instead of the first one
//   --simulate             adds a simulated adapter with a simulated Quarn card inside the
//                          process, and chooses it
//   --simulate-cards N     simulates a line of N cards instead (implies --simulate)
//   --simulate-fault [POS:]FAULT
//                          a fault of every simulated card, or of the one at POS (implies
//                          --simulate; repeatable)
//   --simulate-other POS   the simulated slave at POS is another slave, not a card
//   --demo-screenshot FILE searches, toggles an output, saves the IO page to FILE, ends
//   --production-screenshot FILE  tests every card on the production page, saves the
//                          window to FILE, ends
// Arguments not taken here are left for the window toolkit.
#pragma once
#include <string>
#include <vector>

#include "sim/RackFaults.h"

struct AppOptions {
  std::string hostRoot;
  std::string adapter;
  bool simulate = false;
  size_t simulatedCards = 1;
  sim::RackFaults simulatedFaults;
  std::vector<size_t> simulatedOthers;
  std::string demoScreenshot;
  std::string productionScreenshot;
  bool help = false;
  std::string error;             // set when the arguments make no sense
  std::vector<std::string> rest; // program name first
};

// The most cards --simulate-cards simulates: a fixture's line, not a stress test.
inline constexpr size_t kMaxSimulatedCards = 64;

AppOptions ParseAppOptions(int argc, char **argv);
extern const char kAppUsage[];
