#include "records/RecordCsv.h"

#include <cstdio>
#include <utility>

#include "panels/SelfTestLog.h"

namespace records {

std::string RecordCsvLine(const TestRecord &r) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.0f", r.durationMs);
  // Every text came from a database another station may write: all made inert but the
  // two numbers formatted here.
  const std::pair<std::string, bool> fields[] = {
      {r.utcTime, true},         {r.id, true},
      {r.station, true},         {r.operatorName, true},
      {r.workOrder, true},       {r.adapter, true},
      {std::to_string(r.position), false}, {r.serialNumber, true},
      {r.productionDate, true},  {r.hardwareVersion, true},
      {r.softwareVersion, true}, {r.verdict, true},
      {JoinChecks(r.failedChecks), true}, {duration, false}};
  std::string line;
  for (const auto &[text, fromOutside] : fields) line += (line.empty() ? "" : ",") + SelfTestLogField(text, fromOutside);
  return line + '\n';
}

} // namespace records
