// What the line asks of its records: one written, a list by filters (newest first), one
// record whole, a card's history, and the statistics (tested, passed, failed, first-pass
// yield) by day, station or work order. Written once for both databases.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/SqlConnection.h"
#include "records/TestRecord.h"

namespace records {

struct RecordFilter {
  std::string serialNumber = {};
  // Times in UTC as records hold them, or the start of one: "2026-12-15" is that day,
  // "2026-12-15T11" that hour. `from` includes records from its start, `to` includes all
  // of the time it names.
  std::string from = {}, to = {};
  std::string verdict = {}; // PASS, FAIL or INTERRUPTED
  std::string station = {}, workOrder = {};
  size_t limit = 0; // 0: all
};

// Empty when `text` is a time as RecordFilter takes it, else what is wrong.
std::string CheckTimeBound(const std::string &text);
// "PASS", "FAIL" or "INTERRUPTED" for any case of them; "" for anything else.
std::string VerdictName(const std::string &text);

// Adds the record; one that the store already holds (the same id) is left as it is.
// Returns whether it was new.
bool InsertRecord(SqlConnection &db, const TestRecord &record);
// Newest first, without their reports.
std::vector<TestRecord> ListRecords(SqlConnection &db, const RecordFilter &filter);
// Oldest first, reports included, one at a time (an export of many records).
void EachRecord(SqlConnection &db, const RecordFilter &filter, const std::function<void(const TestRecord &)> &each);
// The record whose id is `id` or begins with it (at least 8 characters); nullopt when
// none is; throws when the prefix names more than one.
std::optional<TestRecord> FindRecord(SqlConnection &db, const std::string &id);
size_t CountRecords(SqlConnection &db);

enum class StatsGroup { Day, Station, WorkOrder };
struct StatsRow {
  std::string key = {}; // the day (YYYY-MM-DD), the station or the work order
  size_t tested = 0, passed = 0, failed = 0;
  // Cards tested for their first time ever in this group, and those of them that passed
  // that first test: the first-pass yield is their ratio.
  size_t firstTested = 0, firstPassed = 0;
  double FirstPassYield() const { return firstTested ? double(firstPassed) / double(firstTested) : 0.0; }
};
std::vector<StatsRow> Statistics(SqlConnection &db, const RecordFilter &filter, StatsGroup group);

} // namespace records
