/*
 * Turns the command line into AppOptions. Each recognised option fills its field, and any other
 * argument is kept in rest, after the program name, for the window toolkit. The first problem
 * found is stored in error and ends the scan. After the loop, the faults are checked against the
 * final card count, and every --simulate-other position must lie on the simulated line.
 */
#include "app/AppOptions.h"

#include <string_view>

// Printed to standard output for --help and to standard error after a parse error.
const char kAppUsage[] =
    "Quarn_Test [--host-root DIR] [--adapter NAME|MAC] [--simulate] [--simulate-cards N]\n"
    "           [--simulate-fault [POS:]FAULT]... [--simulate-other POS]...\n"
    "           [--demo-screenshot FILE] [--production-screenshot FILE]\n"
    "  --host-root DIR         the emulated host with the driver's service key (else QUARN_HOST_ROOT,\n"
    "                          else the default host of KDXdrv_Ins)\n"
    "  --adapter NAME|MAC      choose this adapter at start instead of the first one\n"
    "  --simulate              add a simulated adapter with a simulated Quarn card, and choose it\n"
    "  --simulate-cards N      simulate a line of N Quarn cards (1 to 64) instead of one\n"
    "  --simulate-fault [POS:]FAULT\n"
    "                          a fault of every simulated card, or of the card at POS alone\n"
    "                          (repeatable): stuck-input=N[:0|1], shorted-inputs=N,M,\n"
    "                          dead-counter=K, ad-offset=CH:VOLTS\n"
    "  --simulate-other POS    the simulated slave at POS is not a Quarn card (repeatable)\n"
    "  --demo-screenshot FILE  search, toggle an output, save the IO page to FILE and end\n"
    "  --production-screenshot FILE\n"
    "                          test every card on the production page, save the window to\n"
    "                          FILE and end\n";

AppOptions ParseAppOptions(int argc, char **argv) {
  AppOptions options;
  if (argc > 0) options.rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the value and skips over it. When no argument is left, it sets
    // error and leaves the target unchanged, so callers check error before using the value.
    auto value = [&](std::string &into) {
      if (i + 1 >= argc) {
        options.error = std::string(arg) + " needs a value";
        return;
      }
      into = argv[++i];
    };
    if (arg == "--host-root") value(options.hostRoot);
    else if (arg == "--adapter") value(options.adapter);
    else if (arg == "--demo-screenshot") value(options.demoScreenshot);
    else if (arg == "--production-screenshot") value(options.productionScreenshot);
    else if (arg == "--simulate") options.simulate = true;
    else if (arg == "--simulate-cards" || arg == "--simulate-other") {
      std::string text;
      value(text);
      // An option with no value ends the scan at once; this break leaves the for loop, not just
      // the if chain.
      if (!options.error.empty()) break;
      options.simulate = true;
      // At most two digits: a line of at most kMaxSimulatedCards slaves.
      const bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
      // Text that is not one or two digits becomes kMaxSimulatedCards + 1, which is out of range
      // for both options. For example, "7" or "07" gives 7, while "100" or "x" gives 65, which is
      // reported as an error.
      const size_t n = digits ? size_t(std::stoul(text)) : kMaxSimulatedCards + 1;
      if (arg == "--simulate-other") {
        // Positions count from 0, so only 0 to 63 pass here. The actual card count is checked
        // after the loop, because --simulate-cards may come later.
        if (n >= kMaxSimulatedCards) options.error = "--simulate-other needs a ring position";
        else options.simulatedOthers.push_back(n);
      } else if (n < 1 || n > kMaxSimulatedCards) {
        options.error = "--simulate-cards needs a number from 1 to " + std::to_string(kMaxSimulatedCards);
      } else {
        options.simulatedCards = n;
      }
    } else if (arg == "--simulate-fault") {
      std::string fault;
      value(fault);
      if (!options.error.empty()) break;
      options.simulate = true;
      // A non-empty string from Add is the reason the fault was refused.
      if (const std::string error = options.simulatedFaults.Add(fault); !error.empty())
        options.error = "--simulate-fault " + fault + ": " + error;
    }
    else if (arg == "--help" || arg == "-h") options.help = true;
    else options.rest.emplace_back(arg);
    // Only the first error is kept, because the scan stops as soon as one is set.
    if (!options.error.empty()) break;
  }
  // Faults are checked only once the card count is final, since a fault naming a position may come
  // before --simulate-cards.
  if (options.error.empty())
    if (const std::string error = options.simulatedFaults.Check(options.simulatedCards); !error.empty())
      options.error = "--simulate-fault: " + error;
  // Only the first position off the line is reported. For example, with 3 cards, --simulate-other
  // 3 is refused with "positions 0 to 2".
  for (size_t position : options.simulatedOthers)
    if (options.error.empty() && position >= options.simulatedCards)
      options.error = "--simulate-other " + std::to_string(position) + ": the simulated line has " +
                      std::to_string(options.simulatedCards) + " slaves (positions 0 to " +
                      std::to_string(options.simulatedCards - 1) + ")";
  return options;
}
