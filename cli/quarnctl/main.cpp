// quarnctl: the command line of the master. Lists adapters, scans the bus on the adapter
// named with --adapter, shows slaves, their SII and PDOs, reads and writes objects by
// SDO and registers directly, writes SII images, shows error counters, and shows, watches
// and sets the Quarn card's device information and IO. It never opens or sends on an
// adapter that the user did not name, and refuses to take over a running line.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/RecordsCommand.h"
#include "master/Datagram.h"
#include "platform/host/ModulePath.h"
#include "QuarnVersion.h"

namespace {

// Footer of the main help and, after the line of global options, of each command in the footer
// loop in main; test gets its own footer instead.
const char *const kExitCodes =
    "Every command but 'adapters' starts the master, whose scan takes every slave to PREOP: on a running line\n"
    "that stops the machine. So quarnctl first reads the slaves' states once and refuses when any slave is in\n"
    "SAFEOP or OP (another master runs the line), unless --force is given.\n"
    "Exit codes: 0 success; 1 failure (adapter, capture, bus, slave or transfer); 2 usage error (nothing sent).\n"
    "Numbers (POS, INDEX, SUB, VALUE, ADDR, LEN) are decimal or 0x-hexadecimal.";

// Turns a decimal or 0x-hexadecimal argument into a number no greater than max; text that does not
// parse, or parses past max, becomes a UsageFailure naming the argument and its range, caught at
// the end of main. For example Bounded("0x10000", 0xFFFF, "POS") throws "POS '0x10000' is not a
// number from 0 to 65535".
uint32_t Bounded(const std::string &text, uint32_t max, const char *what) {
  const std::optional<uint32_t> value = ParseUnsigned(text, max);
  if (!value) throw UsageFailure(std::string(what) + " '" + text + "' is not a number from 0 to " + std::to_string(max));
  return *value;
}

// Each part is checked against its own width before the cast, so no bits are dropped: SUB "0x100"
// is refused instead of becoming subindex 0.
ObjectAddress Address(const std::string &position, const std::string &index, const std::string &subindex) {
  return {Bounded(position, 0xFFFF, "POS"), uint16_t(Bounded(index, 0xFFFF, "INDEX")),
          uint8_t(Bounded(subindex, 0xFF, "SUB"))};
}

// What the command line asked for, run once CLI11 has parsed it.
struct Request {
  // One set of fields serves every command: CLI11 writes each option into its field while parsing,
  // and since exactly one command runs, sharing position among sii, pdos, card, reg, test, upload
  // and download never mixes two commands' values. Numbers stay text so that Bounded can check
  // them and word the error.
  std::string position, index, subindex, value, type, dumpFile;
  std::string writeFile;
  bool fixChecksum = false;
  bool watch = false;
  uint32_t intervalMs = 500;
  // Zero stands for "no --count": the option's range check only lets 1 or more through, so main
  // can tell whether it was given.
  uint32_t count = 0;
  std::string what;
  std::vector<std::string> values;
  // An empty length or writeBytes is how main tells that LEN or --write was not given.
  std::string address, length, writeBytes;
  uint32_t seconds = 2;
  bool clear = false;
};

// Whether --json was on the command line, for an error document when parsing failed.
bool JsonAsked(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--json")) return true;
  return false;
}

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
  // The real path, so that the permission hint names the file that needs the capability.
  options.programPath = host::ModulePath();
  // An empty ModulePath result falls back to argv[0], and to a fixed name when argc is 0.
  if (options.programPath.empty()) options.programPath = argc > 0 ? argv[0] : "quarnctl";
  Request r;

  CLI::App app{"quarnctl: the EtherCAT master on the command line, for the Quarn card and other slaves."};
  app.footer(kExitCodes);
  // Exactly one top-level command is required, so none or two make the parse fail with exit code
  // 2.
  app.require_subcommand(1);
  app.fallthrough(); // global options may also follow the command
  app.add_option("--adapter", options.adapter,
                 "the adapter to work on, by interface name or MAC (aa:bb:cc:dd:ee:ff); required by every command "
                 "but 'adapters'");
  app.add_flag("--json", options.json, "print one JSON document on stdout (card --watch: one per line)");
  app.add_flag("--force", options.force,
               "start the master even when slaves are in SAFEOP or OP; use a slave that is not a Quarn card as one; "
               "write an SII image made for another vendor or product");
  app.set_version_flag("--version", std::string("quarnctl ") + kQuarnVersion);
  app.add_option("--timeout", options.timeoutMs, "how long to wait for the bus scan and configuration, in ms")
      ->capture_default_str()
      ->check(CLI::Range(1u, 3600000u));

  app.add_option("--records", options.records,
                 "the record store: a file, or the line's server as a connection string (postgresql://USER@HOST/DB; "
                 "the password goes in ~/.pgpass); default: the settings file, else the station's own file");

  CLI::App *adapters = app.add_subcommand("adapters", "list the adapters with MAC, link state and description");
  CLI::App *slaves = app.add_subcommand("slaves", "scan the bus and list the slaves");
  CLI::App *sii = AddPositionOption(app.add_subcommand("sii", "show the slave's parsed SII, save its image, or write one"), r);
  CLI::Option *dump = sii->add_option("--dump", r.dumpFile, "also write the raw SII image (words little-endian) to FILE");
  sii->add_option("--write", r.writeFile,
                  "write the image in FILE (as --dump saves it) to the slave's EEPROM word by word, then read it "
                  "back and compare");
  sii->add_flag("--fix-checksum", r.fixChecksum, "with --write: set the checksum in word 7 from words 0-6");
  // Given together, --dump and --write make CLI11 fail the parse, so the pair ends with exit code
  // 2 and nothing sent.
  dump->excludes("--write");
  CLI::App *pdos = AddPositionOption(app.add_subcommand("pdos", "show the slave's sync managers, PDOs and entries"), r);
  CLI::App *upload = app.add_subcommand("upload", "read an object by SDO upload");
  AddObjectOptions(upload, r);
  // The names come from ValueTypeNames(), so an unknown type fails the parse instead of reaching
  // ValueTypeFromName in main.
  upload->add_option("--type", r.type, "show the value as this type (without: hex bytes)")
      ->check(CLI::IsMember(ValueTypeNames()));
  CLI::App *download = app.add_subcommand("download", "write an object by SDO download");
  AddObjectOptions(download, r);
  download->add_option("VALUE", r.value, "the value; a number, a text for string, bytes like '01 ff' for hex")
      ->required();
  download->add_option("--type", r.type, "the value's type")->required()->check(CLI::IsMember(ValueTypeNames()));
  CLI::App *card = AddPositionOption(app.add_subcommand("card", "show, watch or set the Quarn card's device information and IO"), r);
  card->add_flag("--watch", r.watch, "show the IO snapshot again and again, in place, until Ctrl-C");
  card->add_option("--interval", r.intervalMs, "with --watch: ms between snapshots")
      ->capture_default_str()
      ->check(CLI::Range(1u, 3600000u));
  card->add_option("--count", r.count, "with --watch: stop after N snapshots")->check(CLI::Range(1u, 1000000000u));
  // set is a subcommand of card, so the POS belongs to card and *card is true whenever set ran.
  CLI::App *cardSet = card->add_subcommand("set", "write to the card as the IO and settings pages do");
  cardSet->add_option("WHAT", r.what, "out, da1, da2, pwm1, pwm2, clear-counters or setting")->required();
  cardSet->add_option("VALUE", r.values, "the value(s) WHAT takes");
  CLI::App *reg = AddPositionOption(app.add_subcommand("reg", "read or write the slave controller's registers"), r);
  reg->add_option("ADDR", r.address, "register address, e.g. 0x0130")->required();
  reg->add_option("LEN", r.length, "bytes to read");
  reg->add_option("--write", r.writeBytes, "write these bytes instead, e.g. '01 ff' or 01ff");
  CLI::App *errors = app.add_subcommand("errors", "every slave's error counters and the master's, over some seconds of traffic");
  errors->add_option("--seconds", r.seconds, "seconds of bus traffic between the two readings")
      ->capture_default_str()
      ->check(CLI::Range(0u, 3600u));
  errors->add_flag("--clear", r.clear, "clear the slaves' counters first");
  // These belong to test alone, so they live here rather than in Request; capture_default_str
  // shows the 0.05 V tolerance in the help.
  std::string testLog, testOnly;
  double testTolerance = 0.05;
  CLI::App *test =
      app.add_subcommand("test", "the production self-test of a Quarn card with the loopback plug in: identity, "
                                 "digital loopback, counters, analog loopback, PWM; the card's outputs, analog "
                                 "outputs, PWM and settings are put back afterwards (a counter cannot be set: they are left cleared)");
  // test takes its POS itself, not through AddPositionOption, because the text may be 'all' or a
  // list; main decides which form it is.
  test->add_option("POS", r.position,
                   "ring position of the card; or 'all', or a list of positions and ranges such as 0,2,5-9: every "
                   "Quarn card named is tested at the same time, other slaves are skipped")
      ->required();
  test->add_option("--log", testLog, "append one CSV line per card to FILE (earlier lines are never rewritten)");
  test->add_option("--only", testOnly,
                   "only these checks, comma-separated: digital, counters, analog, pwm (identity always runs)");
  test->add_option("--tolerance", testTolerance, "largest analog loopback error, in volts")->capture_default_str();
  test->add_option("--station", options.station, "the station's name in the record (default: settings, else the host name)");
  test->add_option("--operator", options.operatorName, "who tests, in the record (default: settings, else the login name)");
  test->add_option("--work-order", options.workOrder, "the work order, in the record (default: settings)");
  RecordsRequest records;
  CLI::App *recordsCommand = app.add_subcommand(
      "records", "the card tests on record: where they go and how many wait for the server; list, show, history, "
                 "stats, export");
  // records runs with no subcommand or one, never two; records.what stays empty when none is
  // named.
  recordsCommand->require_subcommand(0, 1);
  // Binds the same six filter options of list, stats and export to the one records.filter; only
  // the subcommand given fills it.
  const auto addFilters = [&](CLI::App *command) {
    command->add_option("--serial", records.filter.serialNumber, "only this card");
    command->add_option("--from", records.filter.from, "from this UTC time on, e.g. 2026-12-15 or 2026-12-15T08:00");
    command->add_option("--to", records.filter.to, "up to this UTC time, all of it: 2026-12-15 is the whole day");
    command->add_option("--verdict", records.filter.verdict, "PASS, FAIL or INTERRUPTED");
    command->add_option("--station", records.filter.station, "only this station");
    command->add_option("--work-order", records.filter.workOrder, "only this work order");
  };
  CLI::App *recordsList = recordsCommand->add_subcommand("list", "the records, newest first");
  addFilters(recordsList);
  // Set before --limit is added so that capture_default_str shows 50 in list's help; main sets it
  // back to 0 for every other records command.
  records.filter.limit = 50;
  recordsList->add_option("--limit", records.filter.limit, "at most N records (0: all)")->capture_default_str();
  CLI::App *recordsShow = recordsCommand->add_subcommand("show", "one record with the whole report");
  recordsShow->add_option("ID", records.argument, "the record's id, or its first 8 characters or more")->required();
  CLI::App *recordsHistory = recordsCommand->add_subcommand("history", "every test of one card, newest first");
  recordsHistory->add_option("SERIAL", records.argument, "the card's serial number")->required();
  CLI::App *recordsStats =
      recordsCommand->add_subcommand("stats", "tested, passed, failed and the first-pass yield by day, station or work order");
  addFilters(recordsStats);
  recordsStats->add_option("--by", records.by, "day, station or work-order")
      ->capture_default_str()
      ->check(CLI::IsMember({"day", "station", "work-order"}));
  CLI::App *recordsExport = recordsCommand->add_subcommand("export", "the records, oldest first, as CSV or JSON on stdout");
  addFilters(recordsExport);
  recordsExport->add_flag("--csv", records.csv, "CSV, quoted as the --log of test");
  recordsExport->add_flag("--json", records.json, "one JSON document with every record and its report");
  test->footer("Global options (before or after the command): --adapter NAME|MAC, --json, --force, --timeout MS, --records STORE.\n"
               "Exit codes: 0 every check passed (on every card named); 1 a check failed or a card could not be put "
               "back; 2 usage error (nothing sent); 130 stopped with Ctrl-C (every card is put back first).");
  // Each command listed gets the line of global options and kExitCodes, card set with kCardSetHelp
  // first; test keeps its own footer and the records commands get none.
  for (CLI::App *command : {adapters, slaves, sii, pdos, upload, download, card, cardSet, reg, errors})
    command->footer((command == cardSet ? std::string(kCardSetHelp) + "\n" : std::string()) +std::string("Global options (before or after the command): --adapter NAME|MAC, --json, --force, --timeout MS.\n") +
                    kExitCodes);

  try {
    // CLI11 reports through exceptions: help and version requests print and end through app.exit,
    // and every other ParseError becomes a usage error here.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    // With --json the error goes out as a JSON document through ReportFailure, as failures after
    // parsing do; without it, as one line on stderr.
    if (JsonAsked(argc, argv)) {
      options.json = true;
      ReportFailure(options, UsageFailure(std::string(e.what()) + " (see --help)"));
    } else {
      std::fprintf(stderr, "quarnctl: %s (see --help)\n", e.what());
    }
    return kExitUsage;
  }

  try {
    // Every argument is checked here, before any adapter is opened.
    if (*adapters) return RunAdapters(options);
    if (*slaves) return RunSlaves(options);
    if (*sii) {
      const uint32_t position = Bounded(r.position, 0xFFFF, "POS");
      // --write is checked first, so sii with --write never dumps or shows; --fix-checksum alone
      // is refused because only a write uses it.
      if (!r.writeFile.empty()) return RunSiiWrite(options, position, {r.writeFile, r.fixChecksum});
      if (r.fixChecksum) throw UsageFailure("--fix-checksum goes with --write");
      return RunSii(options, position, r.dumpFile);
    }
    if (*reg) {
      const uint32_t position = Bounded(r.position, 0xFFFF, "POS");
      const auto address = uint16_t(Bounded(r.address, 0xFFFF, "ADDR"));
      // A non-empty --write makes this a write of those bytes with length 0; otherwise LEN bytes
      // are read, and both together are refused.
      if (!r.writeBytes.empty()) {
        if (!r.length.empty()) throw UsageFailure("reg takes LEN or --write, not both");
        const EncodedValue bytes = EncodeValue(ValueType::Hex, r.writeBytes);
        if (!bytes.error.empty()) throw UsageFailure(bytes.error);
        // The bytes must fit one datagram and end inside the 64 KiB register space: from 0xFFF0,
        // 16 bytes give 0xFFF0 + 16 = 0x10000 and pass, ending at 0xFFFF, while 17 bytes give
        // 0x10001 and are refused.
        if (bytes.bytes.size() > kMaxDatagramData || address + bytes.bytes.size() > 0x10000)
          throw UsageFailure("--write takes at most " + std::to_string(kMaxDatagramData) +
                             " bytes, ending at 0xFFFF at the latest");
        return RunRegisters(options, position, address, 0, bytes.bytes);
      }
      if (r.length.empty()) throw UsageFailure("reg needs LEN, or --write HEX");
      // LEN is first capped at kMaxDatagramData by Bounded, then 0 is refused and the end checked
      // as for --write: ADDR 0x0130 with LEN 4 reads 0x0130 to 0x0133.
      const uint32_t length = Bounded(r.length, kMaxDatagramData, "LEN");
      if (length == 0 || address + length > 0x10000)
        throw UsageFailure("LEN must be 1 or more and end at 0xFFFF at the latest");
      return RunRegisters(options, position, address, length, {});
    }
    if (*errors) return RunErrors(options, r.seconds, r.clear);
    if (*pdos) return RunPdos(options, Bounded(r.position, 0xFFFF, "POS"));
    if (*card) {
      const uint32_t position = Bounded(r.position, 0xFFFF, "POS");
      // card set is tested before card's own modes, since *card is true for it too.
      if (*cardSet) {
        if (r.watch) throw UsageFailure("card set and --watch do not go together");
        CardSetting setting;
        // ParseCardSetting fills setting from WHAT and its values and returns an error text, empty
        // when they fit.
        if (const std::string error = ParseCardSetting(r.what, r.values, setting); !error.empty())
          throw UsageFailure(error);
        return RunCardSet(options, position, r.what, setting);
      }
      if (r.watch) return RunCardWatch(options, position, r.intervalMs, r.count);
      // count is 0 when not given, so any other value here means --count came without --watch.
      if (r.count) throw UsageFailure("--count goes with --watch");
      return RunCard(options, position);
    }
    if (*recordsCommand) {
      // Keeps the name of the one records subcommand given, or leaves what empty for a bare
      // 'records'.
      for (CLI::App *command : {recordsList, recordsShow, recordsHistory, recordsStats, recordsExport})
        if (*command) records.what = command->get_name();
      // Only list uses the limit; the other commands would otherwise be cut to list's default of
      // 50 records.
      if (!(*recordsList)) records.filter.limit = 0;
      // Each time bound given is checked here, and a bad one is a usage error.
      for (const std::string *bound : {&records.filter.from, &records.filter.to})
        if (!bound->empty())
          if (const std::string error = records::CheckTimeBound(*bound); !error.empty()) throw UsageFailure(error);
      if (!records.filter.verdict.empty()) {
        // VerdictName gives the name to filter by, stored back into the filter, or empty for a
        // word it does not know.
        const std::string verdict = records::VerdictName(records.filter.verdict);
        if (verdict.empty()) throw UsageFailure("--verdict takes PASS, FAIL or INTERRUPTED");
        records.filter.verdict = verdict;
      }
      return RunRecords(options, records);
    }
    if (*test) {
      const SelfTestOptions testOptions = SelfTestOptionsFrom(testOnly, testTolerance);
      // One position: that card's test; "all" or a list such as 0,2,5-9: every card named at once.
      if (ParseUnsigned(r.position, 0xFFFF)) return RunTest(options, Bounded(r.position, 0xFFFF, "POS"), testOptions, testLog);
      RackPositions positions;
      if (const std::string error = ParseRackPositions(r.position, positions); !error.empty())
        throw UsageFailure("POS: " + error);
      return RunRackTest(options, positions, testOptions, testLog);
    }
    if (*upload) {
      const ObjectAddress object = Address(r.position, r.index, r.subindex);
      std::optional<ValueType> type;
      if (!r.type.empty()) type = ValueTypeFromName(r.type);
      return RunUpload(options, object, type);
    }
    if (*download) {
      const ObjectAddress object = Address(r.position, r.index, r.subindex);
      // --type is required and limited by CLI11 to ValueTypeNames(), which the dereference relies
      // on.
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
