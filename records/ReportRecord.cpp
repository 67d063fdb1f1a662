/*
 * Builds a TestRecord from one card's test report: the id, the time and the station, operator and
 * work order come from the caller, and every other field is read from the report. A missing or
 * mistyped field becomes an empty text, 0 or 0.0, never an error.
 */
#include "records/ReportRecord.h"

#include "platform/PrintableText.h"

namespace records {

namespace {

using Json = nlohmann::ordered_json;

// Texts in a report come from a card: kept printable, whatever the card sent.
std::string TextOf(const Json &object, const char *key) {
  const auto it = object.find(key);
  // Only a string value counts; a missing key, a number, null or an object gives an empty text.
  return it != object.end() && it->is_string() ? platform::PrintableText(it->get<std::string>()) : std::string();
}

} // namespace

TestRecord RecordOfReport(const Json &report, const std::string &id, const std::string &utcTime,
                          const StoreSettings &who) {
  TestRecord r;
  r.id = id;
  r.utcTime = utcTime;
  r.station = who.station;
  r.operatorName = who.operatorName;
  r.workOrder = who.workOrder;
  r.adapter = TextOf(report, "adapter");
  const auto position = report.find("position");
  // Only an unsigned JSON integer is taken, so -1 or 2.5 leave position 0.
  r.position = position != report.end() && position->is_number_unsigned() ? position->get<unsigned>() : 0u;
  // A missing or non-object identity is read as this empty object, so the four card fields become
  // empty texts; it is static, so the reference stays valid.
  static const Json kNone = Json::object();
  const auto identity = report.find("identity");
  const Json &card = identity != report.end() && identity->is_object() ? *identity : kNone;
  r.serialNumber = TextOf(card, "serialNumber");
  r.productionDate = TextOf(card, "productionDate");
  r.hardwareVersion = TextOf(card, "hardwareVersion");
  r.softwareVersion = TextOf(card, "softwareVersion");
  r.verdict = TextOf(report, "verdict");
  if (const auto failed = report.find("failedChecks"); failed != report.end() && failed->is_array())
    for (const Json &check : *failed)
      if (check.is_string()) r.failedChecks.push_back(check.get<std::string>());
  const auto elapsed = report.find("elapsedMs");
  r.durationMs = elapsed != report.end() && elapsed->is_number() ? elapsed->get<double>() : 0.0;
  // An indent of -1 gives one line, and invalid UTF-8 is replaced instead of throwing.
  r.report = report.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

} // namespace records
