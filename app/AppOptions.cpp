#include "app/AppOptions.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "sim/QuarnCardFaults.h"

const char kAppUsage[] =
    "Quarn_Test [--host-root DIR] [--adapter NAME|MAC] [--simulate] [--demo-screenshot FILE]\n"
    "  --host-root DIR         the emulated host with the driver's service key (else QUARN_HOST_ROOT,\n"
    "                          else the default host of KDXdrv_Ins)\n"
    "  --adapter NAME|MAC      choose this adapter at start instead of the first one\n"
    "  --simulate              add a simulated adapter with a simulated Quarn card, and choose it\n"
    "  --demo-screenshot FILE  search, toggle an output, save the IO page to FILE and end\n"
    "  --simulate-cards N      simulate a fixture of N Quarn cards (1 to 16; implies --simulate)\n"
    "  --simulate-fault POS:FAULT  the simulated card at POS has FAULT: stuck-input=N[:1],\n"
    "                          shorted-inputs=N,M, dead-counter=K or ad-offset=CH:VOLTS\n"
    "  --simulate-other POS    the simulated slave at POS is not a Quarn card\n"
    "  --production-screenshot FILE  test every card on the production page, save the window\n"
    "                          to FILE and end\n";

namespace {

constexpr int kMaxSimulatedCards = 16;

bool ParseNumber(std::string_view text, int &value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A card of the simulated fixture: the loopback plug in, and a serial number of its own.
sim::QuarnCardConfig FixtureCard(int position) {
  sim::QuarnCardConfig card;
  card.harness.analogLoopback = true;
  card.serial = 0x00000101u + uint32_t(position);
  card.seed = uint32_t(position) + 1;
  return card;
}

} // namespace

AppOptions ParseAppOptions(int argc, char **argv) {
  AppOptions options;
  int cards = 1;
  std::vector<std::pair<int, std::string>> faults;
  std::vector<int> others;
  if (argc > 0) options.rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
    else if (arg == "--simulate-cards" || arg == "--simulate-fault" || arg == "--simulate-other") {
      std::string text;
      value(text);
      if (!options.error.empty()) break;
      options.simulate = true;
      int position = 0;
      if (arg == "--simulate-cards") {
        if (!ParseNumber(text, cards) || cards < 1 || cards > kMaxSimulatedCards) {
          options.error = "--simulate-cards needs a number from 1 to 16";
          break;
        }
        continue;
      }
      const size_t colon = text.find(':');
      const std::string_view where = std::string_view(text).substr(0, arg == "--simulate-other" ? text.size() : colon);
      if ((arg == "--simulate-fault" && colon == std::string::npos) || !ParseNumber(where, position) ||
          position < 0 || position >= kMaxSimulatedCards) {
        options.error = std::string(arg) + ": the position must be a number from 0 to 15" +
                        (arg == "--simulate-fault" ? ", followed by :FAULT" : "");
        break;
      }
      if (arg == "--simulate-other") {
        if (position == 0) {
          options.error = "--simulate-other: position 0 is always a Quarn card";
          break;
        }
        others.push_back(position);
      } else {
        faults.emplace_back(position, text.substr(colon + 1));
      }
    }
    else if (arg == "--help" || arg == "-h") options.help = true;
    else options.rest.emplace_back(arg);
  }
  if (!options.error.empty()) return options;
  // The fixture: position 0 and the cards after it, as long as the highest position named.
  int slaves = cards;
  for (int position : others) slaves = std::max(slaves, position + 1);
  for (const auto &[position, fault] : faults) slaves = std::max(slaves, position + 1);
  std::vector<std::optional<sim::QuarnCardConfig>> all;
  for (int position = 0; position < slaves; ++position) all.emplace_back(FixtureCard(position));
  for (int position : others) all[size_t(position)].reset();
  for (const auto &[position, fault] : faults) {
    if (!all[size_t(position)]) {
      options.error = "--simulate-fault: the slave at " + std::to_string(position) + " is not a Quarn card";
      return options;
    }
    if (const std::string why = sim::AddQuarnCardFault(fault, all[size_t(position)]->faults); !why.empty()) {
      options.error = "--simulate-fault " + std::to_string(position) + ": " + why;
      return options;
    }
  }
  // A single card keeps the window's usual simulated card.
  if (slaves > 1 || !faults.empty()) {
    options.simulatedCard = *all[0];
    all.erase(all.begin());
    options.simulatedRack = std::move(all);
  }
  return options;
}
