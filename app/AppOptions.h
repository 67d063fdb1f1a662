// The test tool's command line:
//   --host-root DIR        the emulated host whose registry holds the driver's service key
//   --adapter NAME|MAC     the adapter chosen at start instead of the first one
//   --simulate             adds a simulated adapter with a simulated Quarn card inside the
//                          process, and chooses it
//   --demo-screenshot FILE searches, toggles an output, saves the IO page to FILE, ends
// Arguments not taken here are left for the window toolkit.
#pragma once
#include <string>
#include <vector>

struct AppOptions {
  std::string hostRoot;
  std::string adapter;
  bool simulate = false;
  std::string demoScreenshot;
  bool help = false;
  std::string error;             // set when the arguments make no sense
  std::vector<std::string> rest; // program name first
};

AppOptions ParseAppOptions(int argc, char **argv);
extern const char kAppUsage[];
