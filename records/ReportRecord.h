// The record of one tested card, made from the test's JSON document (what `quarnctl test
// --json` prints for a card), so that the command line and the window keep the same
// fields the same way.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "records/StoreSettings.h"
#include "records/TestRecord.h"

namespace records {

// Station, operator and work order come from `who`; the rest from the report, which is
// kept whole.
TestRecord RecordOfReport(const nlohmann::ordered_json &report, const std::string &id, const std::string &utcTime,
                          const StoreSettings &who);

} // namespace records
