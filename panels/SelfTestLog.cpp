#include "panels/SelfTestLog.h"

#include <ctime>

namespace {

std::string Field(const std::string &text) {
  std::string value;
  bool quote = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') c = ' ';
    if (c == '"') value += '"';
    quote = quote || c == ',' || c == '"';
    value += c;
  }
  return quote ? '"' + value + '"' : value;
}

} // namespace

std::string SelfTestLogLine(const std::string &utcTime, const std::string &adapter, uint32_t position,
                            const SelfTestReport &report) {
  const CardIdentity &id = report.identity;
  std::string failed;
  for (const std::string &name : report.FailedChecks()) failed += (failed.empty() ? "" : ";") + name;
  const std::string fields[] = {utcTime,
                                adapter,
                                std::to_string(position),
                                id.serialNumber,
                                id.productionDate,
                                id.hardwareVersion,
                                id.softwareVersion,
                                SelfTestVerdictText(report.Verdict()),
                                failed};
  std::string line;
  for (const std::string &f : fields) line += (line.empty() ? "" : ",") + Field(f);
  return line + '\n';
}

std::string SelfTestLog::Open(const std::string &path) { return file_.Open(path); }

std::string SelfTestLog::Append(const std::string &line) {
  std::string bytes;
  if (file_.Empty()) bytes = kSelfTestLogHeader;
  else if (!file_.EndsWithNewline()) bytes = "\n";
  return file_.Append(bytes + line);
}

std::string UtcTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}
