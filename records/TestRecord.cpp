/*
 * Makes record ids and turns a TestRecord into JSON and back, and its failed checks into one
 * ';'-separated text and back. RecordDocument lays the fields out under fixed keys and RecordJson
 * writes them with the report embedded. RecordFromJson reads the same keys back, so the key names
 * in the two must match.
 */
#include "records/TestRecord.h"

#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

namespace records {

using Json = nlohmann::ordered_json;

std::string NewRecordId() {
  std::random_device source; // the kernel's random source on Linux
  unsigned char bytes[16];
  // Each draw is cut to its low byte, giving 128 random bits before the version and variant bits
  // are set.
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(source());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
  // The top two bits of byte 8 become 10, the variant bits of a random UUID.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[40];
  char *p = text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    // A size of 3 holds two hex digits and the NUL; 32 digits plus 4 dashes take 36 characters
    // plus the NUL, within text[40].
    p += std::snprintf(p, 3, "%02x", bytes[i]);
  }
  return text;
}

std::string JoinChecks(const std::vector<std::string> &checks) {
  std::string text;
  for (const std::string &c : checks) text += (text.empty() ? "" : ";") + c;
  return text;
}

std::vector<std::string> SplitChecks(const std::string &text) {
  std::vector<std::string> checks;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    // Empty pieces are skipped, so "a;;b" and "a;b;" both give {"a", "b"}, and an empty text gives
    // no checks.
    if (end > start) checks.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return checks;
}

Json RecordDocument(const TestRecord &r, bool withReport) {
  Json doc{{"id", r.id},
           {"time", r.utcTime},
           {"station", r.station},
           {"operator", r.operatorName},
           {"workOrder", r.workOrder},
           {"adapter", r.adapter},
           {"position", r.position},
           {"serialNumber", r.serialNumber},
           {"productionDate", r.productionDate},
           {"hardwareVersion", r.hardwareVersion},
           {"softwareVersion", r.softwareVersion},
           {"verdict", r.verdict},
           {"failedChecks", r.failedChecks},
           {"durationMs", r.durationMs}};
  if (withReport) {
    Json report = Json::parse(r.report, nullptr, false);
    // Parsed without exceptions: a report that is not JSON is embedded as a JSON string.
    doc["report"] = report.is_discarded() ? Json(r.report) : report;
  }
  return doc;
}

std::string RecordJson(const TestRecord &r) {
  // Texts from the card need not be UTF-8: such bytes are replaced, not fatal.
  return RecordDocument(r, true).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool RecordFromJson(const std::string &text, TestRecord *record) {
  const Json doc = Json::parse(text, nullptr, false);
  // A text that fails to parse yields a discarded value, which is not an object.
  if (!doc.is_object()) return false;
  try {
    // Every key is required: a missing one or a wrong type throws, which is caught below as false,
    // and *record is written only after all fields have been read.
    TestRecord r;
    r.id = doc.at("id").get<std::string>();
    r.utcTime = doc.at("time").get<std::string>();
    r.station = doc.at("station").get<std::string>();
    r.operatorName = doc.at("operator").get<std::string>();
    r.workOrder = doc.at("workOrder").get<std::string>();
    r.adapter = doc.at("adapter").get<std::string>();
    r.position = doc.at("position").get<unsigned>();
    r.serialNumber = doc.at("serialNumber").get<std::string>();
    r.productionDate = doc.at("productionDate").get<std::string>();
    r.hardwareVersion = doc.at("hardwareVersion").get<std::string>();
    r.softwareVersion = doc.at("softwareVersion").get<std::string>();
    r.verdict = doc.at("verdict").get<std::string>();
    r.failedChecks = doc.at("failedChecks").get<std::vector<std::string>>();
    r.durationMs = doc.at("durationMs").get<double>();
    const Json &report = doc.at("report");
    // An embedded object or array comes back as its compact dump, which need not be the same text
    // the record was made with.
    r.report = report.is_string() ? report.get<std::string>()
                                  : report.dump(-1, ' ', false, Json::error_handler_t::replace);
    *record = std::move(r);
    return true;
  } catch (const Json::exception &) {
    return false;
  }
}

} // namespace records
