// The record store's figures: records written per second (one transaction each, as a
// test writes them), a card's history and a day's statistics over a store of one million
// records, and an export of 100 000 records, on the embedded file or on a server.
//
//   bench_records FILE|CONNECTION WRITES
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records/PostgresConnection.h"
#include "records/RecordCsv.h"
#include "records/RecordQueries.h"
#include "records/RecordSchema.h"
#include "records/SqliteConnection.h"

using namespace records;
using Clock = std::chrono::steady_clock;

namespace {

// The number of rows Fill generates: its series runs from 0 to kRecords - 1.
constexpr long kRecords = 1000000;
constexpr long kCards = 900000; // so that 100 000 cards were tested twice
// Row i is stamped i * 31 s after the series' base time, so 86 400 / 31 gives about 2 787 records
// on each day.
constexpr long kSecondsApart = 31; // a year of a line's tests, some 2 800 a day
// The row limit handed to EachRecord in each of the two export passes.
constexpr long kExport = 100000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double median, p99;
};
// Summary takes the vector by value, so sorting leaves the caller's samples alone. It is only
// called with 200 or 20 samples, never with an empty vector. For 200 samples the median is v[100],
// and the p99 is v[198], since 200 * 99 / 100 = 198. For 20 samples they are v[10] and v[19].
Spread Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// A report as a test writes it, shortened to its first check (some 400 bytes).
const char *const kReport =
    R"({"format":2,"adapter":"qa","position":0,"verdict":"PASS","serialNumber":"","failedChecks":[],)"
    R"("checks":[{"name":"analog","outcome":"pass","summary":"AD1..AD4 within 0.05 V","faults":[],)"
    R"("measurements":[{"name":"DA1->AD1 2.5 V","unit":"V","expected":2.5,"measured":2.4987,"error":-0.0013,"ok":true},)"
    R"({"name":"DA2->AD2 2.5 V","unit":"V","expected":2.5,"measured":2.5011,"error":0.0011,"ok":true}]}],"elapsedMs":4300.5})";

// Fill builds one INSERT ... SELECT that generates every record inside the database. Each dialect
// branch must write the same text for each column, so the history and statistics queries behave
// alike on both stores.
std::string Fill(SqlDialect dialect) {
  const std::string columns =
      "INSERT INTO test_records (id, utc_time, station, operator, work_order, adapter, position, serial_number, "
      "production_date, hardware_version, software_version, verdict, failed_checks, duration_ms, report) ";
  // The recursive CTE's bound (i < n, then i + 1) and generate_series(0, n) both stop at n itself,
  // so n = 999 999 yields 1 000 000 rows.
  const std::string n = std::to_string(kRecords - 1), cards = std::to_string(kCards), apart = std::to_string(kSecondsApart);
  // For example, i = 12345 gives st-1, op-4, WO-2 and position 1.
  const std::string common = "'st-' || (i % 4), 'op-' || (i % 7), 'WO-' || (i / 5000), 'qa', i % 4, ";
  // Every 20th row (i % 20 = 0) fails with the analog check, so 5 % of the store are failures.
  const std::string verdicts = "CASE WHEN i % 20 = 0 THEN 'FAIL' ELSE 'PASS' END, CASE WHEN i % 20 = 0 THEN 'analog' ELSE '' END, 4300.5, '" +
                               std::string(kReport) + "'";
  if (dialect == SqlDialect::Sqlite)
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") " + columns +
           "SELECT printf('%08x-0000-4000-8000-%012x', i, i), strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + i * " + apart +
           ", 'unixepoch'), " + common + "printf('%016X', 163208757248 + i % " + cards + "), '2026.06.18', 'HW V1.2', 'SW V2.05', " +
           verdicts + " FROM n";
  // upper() makes the serial match SerialOf's %016lX, which prints capitals, and the SQLite
  // branch's printf('%016X').
  return columns + "SELECT lpad(to_hex(i), 8, '0') || '-0000-4000-8000-' || lpad(to_hex(i), 12, '0'), "
                   "to_char(to_timestamp(1767225600 + i * " + apart + ") AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), " +
         common + "upper(lpad(to_hex(163208757248 + i % " + cards + "), 16, '0')), '2026.06.18', 'HW V1.2', 'SW V2.05', " +
         verdicts + " FROM generate_series(0, " + n + ") AS i";
}

// SerialOf repeats the SQL's serial expression, the same base and the same i % kCards. A lookup
// for card i therefore hits the generated rows exactly. The 24-byte buffer holds the 16 digits and
// the terminating NUL.
std::string SerialOf(long i) {
  char text[24];
  std::snprintf(text, sizeof text, "%016lX", 163208757248L + i % kCards);
  return text;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_records FILE|CONNECTION WRITES\n");
    return 2;
  }
  const std::string where = argv[1];
  const long writes = std::atol(argv[2]);
  const bool server = IsServerConnection(where);
  const auto connect = [&]() -> std::unique_ptr<SqlConnection> {
    if (server) return std::make_unique<PostgresConnection>(where);
    return std::make_unique<SqliteConnection>(where);
  };
  try {
    auto db = connect();
    if (server) db->Script("DROP TABLE IF EXISTS test_records, quarn_schema, outbox, tests_under_way");
    MigrateSchema(*db);
    const std::string name = server ? "the local PostgreSQL server (Unix socket)" : "the embedded SQLite file";
    std::printf("== records on %s\n", name.c_str());

    const auto start = Clock::now();
    // Each InsertRecord call stands alone, so the rate below includes one commit per record.
    for (long i = 0; i < writes; ++i) {
      TestRecord r;
      r.id = NewRecordId();
      r.utcTime = "2025-06-01T08:00:00Z";
      r.station = "st-0";
      r.serialNumber = SerialOf(i);
      r.verdict = "PASS";
      r.report = kReport;
      InsertRecord(*db, r);
    }
    const double writeMs = Ms(Clock::now() - start);
    // The rate is writes * 1000 / ms. For example, 5 000 records written in 2 500 ms gives 2 000
    // records/s.
    std::printf("%-52s %8.0f records/s (%ld records in %.2f s)\n", "written, one transaction each (as a test)",
                double(writes) * 1000.0 / writeMs, writes, writeMs / 1000.0);

    // Removes the write phase's rows before the fill. SQLite has no TRUNCATE, so it uses DELETE.
    db->Script(server ? "TRUNCATE test_records" : "DELETE FROM test_records");
    const auto fillStart = Clock::now();
    InTransaction(*db, [&] { db->Script(Fill(db->Dialect())); });
    // Refreshes the planner's statistics after the store has grown from nearly empty to a million
    // rows, so the timed queries below are planned for its real size.
    db->Script(server ? "ANALYZE test_records" : "ANALYZE");
    std::printf("%-52s %8.1f s (one INSERT ... SELECT over a generated series, one transaction)\n",
                "a store of 1 000 000 records built", Ms(Clock::now() - fillStart) / 1000.0);

    std::vector<double> history;
    for (long i = 0; i < 200; ++i) {
      const auto t = Clock::now();
      // Card i * 4507 + 11 peaks at 896 904 when i = 199, which is below kCards, so every card
      // looked up exists. For i up to 22 the card number is below 100 000, so those 23 cards have
      // two records each.
      const size_t found = ListRecords(*db, {.serialNumber = SerialOf(i * 4507 + 11)}).size();
      history.push_back(Ms(Clock::now() - t));
      if (found == 0) throw RecordError("history found no test of a card that was tested");
    }
    const Spread h = Summary(history);
    std::printf("%-52s median %6.2f ms, p99 %6.2f ms (target under 10 ms)\n", "history SERIAL over 1 000 000 (200 cards)",
                h.median, h.p99);

    std::vector<double> stats;
    for (int day = 1; day <= 20; ++day) {
      char date[16];
      // The day of the month runs from 2 to 21, so the date is valid in every month. For example,
      // day 12 gives 2026-01-13.
      std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + day % 12, 1 + day);
      const auto t = Clock::now();
      // With from and to set to the same date, the query covers a single day's records, grouped by
      // station.
      const auto rows = Statistics(*db, {.from = date, .to = date}, StatsGroup::Station);
      stats.push_back(Ms(Clock::now() - t));
      if (rows.empty()) throw RecordError(std::string("no records on ") + date);
    }
    const Spread s = Summary(stats);
    std::printf("%-52s median %6.2f ms, p99 %6.2f ms (target under 200 ms)\n",
                "a day's stats by station (20 days, ~2 800 each)", s.median, s.p99);

    // Two passes run over the same records, CSV first and then JSON. Each line is written to
    // /dev/null, so the timing covers reading, formatting and the write call but no disk.
    for (const bool csv : {true, false}) {
      size_t bytes = 0, count = 0;
      const auto t = Clock::now();
      FILE *sink = std::fopen("/dev/null", "w");
      EachRecord(*db, {.limit = kExport}, [&](const TestRecord &r) {
        const std::string text = csv ? RecordCsvLine(r) : RecordJson(r) + ",\n";
        // Counts the formatted text, including JSON's ",\n" separator, and reports it in decimal
        // megabytes.
        bytes += text.size();
        ++count;
        std::fwrite(text.data(), 1, text.size(), sink);
      });
      std::fclose(sink);
      std::printf("%-52s %8.2f s (%zu records, %.1f MB)\n", csv ? "export --csv of 100 000 records" : "export --json of 100 000 records",
                  Ms(Clock::now() - t) / 1000.0, count, double(bytes) / 1e6);
    }
    if (server) db->Script("DROP TABLE IF EXISTS test_records, quarn_schema, outbox, tests_under_way");
  } catch (const RecordError &e) {
    std::fprintf(stderr, "bench_records: %s\n", e.what());
    return 1;
  }
  return 0;
}
