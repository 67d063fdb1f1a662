// records: the station's record store (where records go, how many wait for the server),
// and the line's records by filter, one whole, a card's history, the statistics and an
// export for a spreadsheet or a script.
#include "cli/quarnctl/RecordsCommand.h"

#include <cstdio>
#include <iostream>

#include "cli/quarnctl/Failure.h"
#include "records/RecordCsv.h"
#include "records/ReportRecord.h"

namespace {

using records::RecordError;
using records::TestRecord;

// Every warning goes to stderr with the program's prefix, so it stays out of the JSON or table
// written to stdout.
void Warn(const std::string &text) { std::fprintf(stderr, "quarnctl: warning: %s\n", text.c_str()); }

// The short form of a record, used for each entry of list and history. The show command asks
// RecordDocument for the form with true, which carries the report.
Json RecordSummary(const TestRecord &r) { return records::RecordDocument(r, false); }

// Rebuilds records from the emitted document's "records" array so that the text output prints what
// the document holds. Only the fields the table shows are read; all other fields of each
// TestRecord keep their defaults.
std::vector<TestRecord> FromDocument(const Json &doc) {
  std::vector<TestRecord> out;
  for (const Json &r : doc["records"]) {
    TestRecord record;
    record.id = TextOf(r, "id");
    record.utcTime = TextOf(r, "time");
    record.station = TextOf(r, "station");
    record.operatorName = TextOf(r, "operator");
    record.workOrder = TextOf(r, "workOrder");
    record.serialNumber = TextOf(r, "serialNumber");
    record.verdict = TextOf(r, "verdict");
    record.failedChecks = r["failedChecks"].get<std::vector<std::string>>();
    out.push_back(record);
  }
  return out;
}

// Empty fields print as "-" so that the whitespace-separated columns stay aligned and countable.
std::string Shown(const std::string &text) { return text.empty() ? "-" : text; }

void PrintTable(const std::vector<TestRecord> &rows) {
  std::printf("%-20s  %-8s  %-16s  %-11s  %-12s  %-10s  %-10s  %s\n", "TIME", "ID", "SERIAL", "VERDICT", "STATION",
              "OPERATOR", "WORK ORDER", "FAILED");
  // The ID is cut to its first 8 characters to fit its column. A shorter ID is printed whole.
  for (const TestRecord &r : rows)
    std::printf("%-20s  %-8s  %-16s  %-11s  %-12s  %-10s  %-10s  %s\n", r.utcTime.c_str(), r.id.substr(0, 8).c_str(),
                Shown(r.serialNumber).c_str(), r.verdict.c_str(), Shown(r.station).c_str(),
                Shown(r.operatorName).c_str(), Shown(r.workOrder).c_str(),
                records::JoinChecks(r.failedChecks).c_str());
}

Json RecordList(const std::vector<TestRecord> &rows) {
  Json list = Json::array();
  for (const TestRecord &r : rows) list.push_back(RecordSummary(r));
  return list;
}

// The report part is printed in detail only when it is an object with a "checks" array. Anything
// else falls back to a single "report" line.
void PrintShow(const Json &doc) {
  const Json &r = doc["record"];
  const auto line = [&](const char *label, const std::string &value) { std::printf("%-17s %s\n", label, value.c_str()); };
  line("id", TextOf(r, "id"));
  line("time", TextOf(r, "time"));
  line("station", Shown(TextOf(r, "station")));
  line("operator", Shown(TextOf(r, "operator")));
  line("work order", Shown(TextOf(r, "workOrder")));
  line("adapter", TextOf(r, "adapter") + " position " + std::to_string(r["position"].get<unsigned>()));
  line("serial number", Shown(TextOf(r, "serialNumber")));
  line("production date", Shown(TextOf(r, "productionDate")));
  line("hardware version", Shown(TextOf(r, "hardwareVersion")));
  line("software version", Shown(TextOf(r, "softwareVersion")));
  std::string failed = records::JoinChecks(r["failedChecks"].get<std::vector<std::string>>());
  line("verdict", TextOf(r, "verdict") + (failed.empty() ? "" : " (failed: " + failed + ")"));
  char seconds[32];
  // The duration is stored in milliseconds and shown in seconds with two decimals, for example
  // 1234 ms gives "1.23 s".
  std::snprintf(seconds, sizeof seconds, "%.2f s", r["durationMs"].get<double>() / 1000.0);
  line("duration", seconds);
  const Json &report = doc["report"];
  if (!report.is_object() || !report.contains("checks") || !report["checks"].is_array()) {
    // A string report is shown as its text, not quoted. Any other JSON value, such as null, is
    // dumped as JSON.
    line("report", report.is_string() ? report.get<std::string>() : report.dump());
    return;
  }
  for (const Json &c : report["checks"]) {
    if (!c.is_object()) continue;
    std::printf("  %-11s %-9s %s\n", TextOf(c, "outcome").c_str(), TextOf(c, "name").c_str(), TextOf(c, "summary").c_str());
    if (!c.contains("measurements") || !c["measurements"].is_array()) continue;
    for (const Json &m : c["measurements"]) {
      if (!m.is_object()) continue;
      // A missing key gives an empty field, and a string is used as it is. Any other value is
      // dumped, so a boolean true becomes "true".
      const auto text = [&](const char *key) {
        const auto it = m.find(key);
        return it == m.end() ? std::string() : it->is_string() ? it->get<std::string>() : it->dump();
      };
      // Only an "ok" text of exactly "true" prints ok. A false value, a missing key or any other
      // value prints FAULT.
      std::printf("      %-22s expected %-12s measured %-12s %-5s %s\n", text("name").c_str(), text("expected").c_str(),
                  text("measured").c_str(), text("unit").c_str(), text("ok") == "true" ? "ok" : "FAULT");
    }
  }
}

// Only "station" and "work-order" are matched. Any other text, "day" included, groups by day.
records::StatsGroup GroupOf(const std::string &by) {
  if (by == "station") return records::StatsGroup::Station;
  if (by == "work-order") return records::StatsGroup::WorkOrder;
  return records::StatsGroup::Day;
}

void PrintStats(const Json &doc) {
  const std::string by = TextOf(doc, "by");
  std::printf("%-16s  %6s  %6s  %6s  %s\n", by == "day" ? "DAY" : by == "station" ? "STATION" : "WORK ORDER", "TESTED",
              "PASSED", "FAILED", "FIRST-PASS YIELD");
  for (const Json &row : doc["rows"]) {
    const auto firstTested = row["firstTested"].get<size_t>();
    // This placeholder stays when no card in the row was tested for its first time. Otherwise it
    // becomes, for example with a yield of 0.875 and 7 of 8 cards, "87.5 % (7 of 8 cards)".
    char yield[64] = "-  (no card tested for its first time)";
    if (firstTested)
      std::snprintf(yield, sizeof yield, "%5.1f %% (%zu of %zu cards)", row["firstPassYield"].get<double>() * 100.0,
                    row["firstPassed"].get<size_t>(), firstTested);
    std::printf("%-16s  %6zu  %6zu  %6zu  %s\n", Shown(TextOf(row, "key")).c_str(), row["tested"].get<size_t>(),
                row["passed"].get<size_t>(), row["failed"].get<size_t>(), yield);
  }
}

int Export(records::RecordStore &store, const RecordsRequest &r) {
  // Both options set, or neither, are refused, because the output has exactly one format.
  if (r.csv == r.json) throw UsageFailure("export takes --csv or --json");
  records::SqlConnection &db = store.Records();
  bool first = true;
  // The header or opening is written before any record is read, so an empty result still gives a
  // valid CSV header or an empty JSON array.
  if (r.csv) std::cout << records::kRecordCsvHeader;
  else std::cout << "{\"format\": " << kJsonFormat << ", \"records\": [";
  // Records are streamed one by one as EachRecord passes them, not collected first. Each JSON
  // record after the first is preceded by ",\n", so no trailing comma appears.
  records::EachRecord(db, r.filter, [&](const TestRecord &record) {
    if (r.csv) std::cout << records::RecordCsvLine(record);
    else std::cout << (first ? "\n" : ",\n") << records::RecordJson(record);
    first = false;
  });
  if (r.json) std::cout << "\n]}\n";
  std::cout.flush();
  // The stream state is checked after the flush, so a write failure anywhere in the export, for
  // example a closed pipe, gives kExitFailure.
  return std::cout ? 0 : kExitFailure;
}

} // namespace

records::StoreSettings StoreSettingsFor(const GlobalOptions &options) {
  records::StoreSettings settings;
  const std::string path = records::SettingsFilePath();
  // The file is loaded before the options are applied. A settings file that cannot be loaded stops
  // the command even when the options would replace all of its values.
  if (const std::string error = records::LoadStoreSettings(path, &settings); !error.empty())
    throw UsageFailure("the settings file is wrong: " + error);
  // Only non-empty options override the file, so an option left unset keeps the settings file's
  // value.
  if (!options.records.empty()) settings.records = options.records;
  if (!options.station.empty()) settings.station = options.station;
  if (!options.operatorName.empty()) settings.operatorName = options.operatorName;
  if (!options.workOrder.empty()) settings.workOrder = options.workOrder;
  return settings;
}

std::unique_ptr<records::RecordStore> OpenRecordStore(const records::StoreSettings &settings) {
  try {
    auto store = records::RecordStore::Open(settings);
    // Notices found while opening are shown as warnings and do not stop the command.
    for (const std::string &notice : store->Notices()) Warn(notice);
    return store;
  } catch (const RecordError &e) {
    // Store errors become a Failure carrying the same message, so callers handle one exception
    // type.
    throw Failure(e.what());
  }
}

records::TestRecord CardRecord(const Json &report, const std::string &id, const std::string &utcTime,
                               const records::StoreSettings &settings) {
  return records::RecordOfReport(report, id, utcTime, settings);
}

// A warning from Add is printed, but the record still counts as kept. False comes only from a
// RecordError.
bool KeepRecord(records::RecordStore &store, const TestRecord &record) {
  try {
    const records::RecordStore::AddResult result = store.Add(record);
    if (!result.warning.empty()) Warn(result.warning);
    return true;
  } catch (const RecordError &e) {
    std::fprintf(stderr, "quarnctl: the record of card %s could not be kept: %s\n",
                 record.serialNumber.empty() ? "(serial number unknown)" : record.serialNumber.c_str(), e.what());
    return false;
  }
}

int RunRecords(const GlobalOptions &options, const RecordsRequest &r) {
  const records::StoreSettings settings = StoreSettingsFor(options);
  auto store = OpenRecordStore(settings);
  try {
    // With no subcommand, the store's status is reported: its name, the server state and the
    // number of records waiting in the outbox.
    if (r.what.empty()) {
      const size_t waiting = store->Waiting();
      Json doc{{"store", store->Name()},
               {"server", store->HasServer()},
               {"serverAnswers", store->ServerAnswers()},
               {"serverProblem", store->ServerProblem()},
               {"localFile", store->LocalFile()},
               {"waiting", waiting}};
      // The record count is queried and included only when there is no server or the server
      // answers. The text printer checks for the key before printing it.
      if (!store->HasServer() || store->ServerAnswers()) doc["records"] = records::CountRecords(store->Records());
      Emit(options, doc, [](const Json &d) {
        std::printf("records: %s\n", TextOf(d, "store").c_str());
        if (d["server"].get<bool>() && !d["serverAnswers"].get<bool>())
          std::printf("  does not answer: %s\n", TextOf(d, "serverProblem").c_str());
        if (d.contains("records")) std::printf("  %zu records\n", d["records"].get<size_t>());
        std::printf("  %zu waiting in the outbox of %s\n", d["waiting"].get<size_t>(), TextOf(d, "localFile").c_str());
      });
      return 0;
    }
    // Export runs inside the try, so its store errors also become a Failure.
    if (r.what == "export") return Export(*store, r);
    if (r.what == "list" || r.what == "history") {
      records::RecordFilter filter = r.filter;
      // History replaces the whole filter with the serial number alone, so any other filter option
      // is dropped.
      if (r.what == "history") filter = {.serialNumber = r.argument};
      const std::vector<TestRecord> rows = records::ListRecords(store->Records(), filter);
      Json doc{{"store", store->Name()}};
      if (r.what == "history") doc["serialNumber"] = r.argument;
      doc["records"] = RecordList(rows);
      Emit(options, doc, [&](const Json &d) {
        if (r.what == "history") {
          if (rows.empty()) {
            std::printf("card %s: no test on record in %s\n", r.argument.c_str(), TextOf(d, "store").c_str());
            return;
          }
          size_t failed = 0;
          // Only a verdict of exactly "FAIL" counts as failed. rows.front() is reported as the
          // last test, so the summary relies on the order ListRecords returns.
          for (const TestRecord &t : rows) failed += t.verdict == "FAIL";
          std::printf("card %s: %zu test(s), %zu failed; last %s at %s on %s\n", r.argument.c_str(), rows.size(), failed,
                      rows.front().verdict.c_str(), rows.front().utcTime.c_str(), Shown(rows.front().station).c_str());
        }
        PrintTable(FromDocument(d));
      });
      return 0;
    }
    if (r.what == "show") {
      const std::optional<TestRecord> record = records::FindRecord(store->Records(), r.argument);
      if (!record) throw Failure("no record with the id " + r.argument + " in " + store->Name());
      Json whole = records::RecordDocument(*record, true);
      // The report is copied out before it is erased, so that the record and its report are
      // emitted as separate top-level parts, which PrintShow reads as "record" and "report".
      const Json report = whole["report"];
      whole.erase("report");
      Emit(options, Json{{"record", whole}, {"report", report}}, PrintShow);
      return 0;
    }
    if (r.what == "stats") {
      Json rows = Json::array();
      // Each statistics row is turned into JSON with its yield computed here, so the JSON output
      // and PrintStats work from the same numbers.
      for (const records::StatsRow &row : records::Statistics(store->Records(), r.filter, GroupOf(r.by)))
        rows.push_back({{"key", row.key},
                        {"tested", row.tested},
                        {"passed", row.passed},
                        {"failed", row.failed},
                        {"firstTested", row.firstTested},
                        {"firstPassed", row.firstPassed},
                        {"firstPassYield", row.FirstPassYield()}});
      Emit(options, Json{{"store", store->Name()}, {"by", r.by}, {"rows", rows}}, PrintStats);
      return 0;
    }
  } catch (const RecordError &e) {
    throw Failure(e.what());
  }
  // This is reached only when no subcommand matched.
  throw UsageFailure("unknown records command " + r.what);
}
