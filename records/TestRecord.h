// One card test as the line keeps it: where and when it ran, who ran it, the card, the
// verdict, and the whole report with every measured value (the test's JSON document).
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace records {

struct TestRecord {
  std::string id;      // unique, made where the test ran (NewRecordId)
  std::string utcTime; // ISO 8601 in UTC, e.g. "2026-12-15T11:50:02Z"
  std::string station, operatorName, workOrder;
  std::string adapter;
  unsigned position = 0;
  std::string serialNumber, productionDate, hardwareVersion, softwareVersion;
  std::string verdict; // "PASS", "FAIL" or "INTERRUPTED"
  std::vector<std::string> failedChecks;
  double durationMs = 0;
  std::string report; // the test's JSON document, as text

  bool operator==(const TestRecord &) const = default;
};

// 32 hex digits from the system's random source, in the layout of a random UUID: unique
// across stations without asking anyone.
std::string NewRecordId();

// The record's fields as one JSON object, with the report embedded (as JSON when it
// parses, else as text) when `withReport`.
nlohmann::ordered_json RecordDocument(const TestRecord &record, bool withReport);
// The whole record as JSON text, and back; the outbox keeps records so, and `records
// export --json` prints them.
std::string RecordJson(const TestRecord &record);
// False when `text` is not a record's JSON.
bool RecordFromJson(const std::string &text, TestRecord *record);

// "digital;analog" and back: how failed checks are stored in one column.
std::string JoinChecks(const std::vector<std::string> &checks);
std::vector<std::string> SplitChecks(const std::string &text);

} // namespace records
