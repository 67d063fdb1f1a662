// quarnctl: the command line of the master. Lists adapters, scans the bus on the adapter
// named with --adapter, shows slaves, their SII and PDOs, reads and writes objects by
// SDO, and shows the Quarn card's device information and IO. It never opens or sends on
// an adapter that the user did not name.
#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"

namespace {

const char *const kExitCodes =
    "Exit codes: 0 success; 1 failure (adapter, capture, bus, slave or transfer); 2 usage error (nothing sent).\n"
    "Numbers (POS, INDEX, SUB, VALUE) are decimal or 0x-hexadecimal.";

uint32_t Bounded(const std::string &text, uint32_t max, const char *what) {
  const std::optional<uint32_t> value = ParseUnsigned(text, max);
  if (!value) throw UsageFailure(std::string(what) + " '" + text + "' is not a number from 0 to " + std::to_string(max));
  return *value;
}

ObjectAddress Address(const std::string &position, const std::string &index, const std::string &subindex) {
  return {Bounded(position, 0xFFFF, "POS"), uint16_t(Bounded(index, 0xFFFF, "INDEX")),
          uint8_t(Bounded(subindex, 0xFF, "SUB"))};
}

// What the command line asked for, run once CLI11 has parsed it.
struct Request {
  std::string position, index, subindex, value, type, dumpFile;
};

CLI::App *AddPositionOption(CLI::App *command, Request &r) {
  command->add_option("POS", r.position, "ring position of the slave (0 is the first)")->required();
  return command;
}

void AddObjectOptions(CLI::App *command, Request &r) {
  AddPositionOption(command, r);
  command->add_option("INDEX", r.index, "object index, e.g. 0x2300")->required();
  command->add_option("SUB", r.subindex, "subindex, e.g. 0")->required();
}

} // namespace

int main(int argc, char **argv) {
  GlobalOptions options;
  options.programPath = argc > 0 ? argv[0] : "quarnctl";
  Request r;

  CLI::App app{"quarnctl: the EtherCAT master on the command line, for the Quarn card and other slaves."};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  app.fallthrough(); // global options may also follow the command
  app.add_option("--adapter", options.adapter,
                 "the adapter to work on, by interface name or MAC (aa:bb:cc:dd:ee:ff); required by every command "
                 "but 'adapters'");
  app.add_flag("--json", options.json, "print one JSON document on stdout");
  app.add_option("--timeout", options.timeoutMs, "how long to wait for the bus scan and configuration, in ms")
      ->capture_default_str()
      ->check(CLI::Range(1u, 3600000u));

  CLI::App *adapters = app.add_subcommand("adapters", "list the adapters with MAC, link state and description");
  CLI::App *slaves = app.add_subcommand("slaves", "scan the bus and list the slaves");
  CLI::App *sii = AddPositionOption(app.add_subcommand("sii", "show the slave's parsed SII"), r);
  sii->add_option("--dump", r.dumpFile, "also write the raw SII image (words little-endian) to FILE");
  CLI::App *pdos = AddPositionOption(app.add_subcommand("pdos", "show the slave's sync managers, PDOs and entries"), r);
  CLI::App *upload = app.add_subcommand("upload", "read an object by SDO upload");
  AddObjectOptions(upload, r);
  upload->add_option("--type", r.type, "show the value as this type (without: hex bytes)")
      ->check(CLI::IsMember(ValueTypeNames()));
  CLI::App *download = app.add_subcommand("download", "write an object by SDO download");
  AddObjectOptions(download, r);
  download->add_option("VALUE", r.value, "the value; a number, a text for string, bytes like '01 ff' for hex")
      ->required();
  download->add_option("--type", r.type, "the value's type")->required()->check(CLI::IsMember(ValueTypeNames()));
  CLI::App *card = AddPositionOption(app.add_subcommand("card", "show the Quarn card's device information and IO"), r);
  std::string testLog, testOnly;
  double testTolerance = 0.05;
  CLI::App *test = AddPositionOption(
      app.add_subcommand("test", "the production self-test of a Quarn card with the loopback plug in: identity, "
                                 "digital loopback, counters, analog loopback, PWM; the card's outputs, analog "
                                 "outputs, PWM and settings are put back afterwards (a counter cannot be set: they are left cleared)"),
      r);
  test->add_option("--log", testLog, "append one CSV line per card to FILE (earlier lines are never rewritten)");
  test->add_option("--only", testOnly,
                   "only these checks, comma-separated: digital, counters, analog, pwm (identity always runs)");
  test->add_option("--tolerance", testTolerance, "largest analog loopback error, in volts")->capture_default_str();
  test->footer("Global options (before or after the command): --adapter NAME|MAC, --json, --timeout MS.\n"
               "Exit codes: 0 every check passed; 1 a check failed or the card could not be put back; 2 usage error "
               "(nothing sent); 130 stopped with Ctrl-C (the card is put back first).");
  for (CLI::App *command : {adapters, slaves, sii, pdos, upload, download, card})
    command->footer(std::string("Global options (before or after the command): --adapter NAME|MAC, --json, --timeout MS.\n") +
                    kExitCodes);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "quarnctl: %s (see --help)\n", e.what());
    return kExitUsage;
  }

  try {
    // Every argument is checked here, before any adapter is opened.
    if (*adapters) return RunAdapters(options);
    if (*slaves) return RunSlaves(options);
    if (*sii) return RunSii(options, Bounded(r.position, 0xFFFF, "POS"), r.dumpFile);
    if (*pdos) return RunPdos(options, Bounded(r.position, 0xFFFF, "POS"));
    if (*card) return RunCard(options, Bounded(r.position, 0xFFFF, "POS"));
    if (*test)
      return RunTest(options, Bounded(r.position, 0xFFFF, "POS"), SelfTestOptionsFrom(testOnly, testTolerance), testLog);
    if (*upload) {
      const ObjectAddress object = Address(r.position, r.index, r.subindex);
      std::optional<ValueType> type;
      if (!r.type.empty()) type = ValueTypeFromName(r.type);
      return RunUpload(options, object, type);
    }
    if (*download) {
      const ObjectAddress object = Address(r.position, r.index, r.subindex);
      const ValueType type = *ValueTypeFromName(r.type);
      const EncodedValue value = EncodeValue(type, r.value);
      if (!value.error.empty()) throw UsageFailure(value.error);
      return RunDownload(options, object, type, r.value, value.bytes);
    }
    throw UsageFailure("no command given");
  } catch (const Failure &failure) {
    ReportFailure(options, failure);
    return failure.ExitCode();
  } catch (const std::exception &e) {
    ReportFailure(options, Failure(e.what()));
    return kExitFailure;
  }
}
