// Records as CSV for a spreadsheet, quoted by the same rules as the line's log.
#pragma once
#include <string>

#include "records/TestRecord.h"

namespace records {

inline constexpr const char *kRecordCsvHeader =
    "time,id,station,operator,work order,adapter,position,serial number,production date,hardware version,"
    "software version,verdict,failed checks,duration ms\n";

// One record, ending in a newline (the report is not part of it: export --json has it).
std::string RecordCsvLine(const TestRecord &record);

} // namespace records
