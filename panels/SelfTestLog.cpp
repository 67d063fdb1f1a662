#include "panels/SelfTestLog.h"

#include <ctime>
#include <utility>

#include "platform/PrintableText.h"

namespace {

// Texts from the card or the system: one that begins like a spreadsheet formula (=, +,
// -, @, a tab or a carriage return) gets a leading apostrophe, so that a spreadsheet
// shows it as text and runs nothing. A "-5" from the card becomes text too: no field
// from the card is a number we rely on.
std::string CardText(const std::string &text) {
  if (text.empty()) return text;
  const char c = text[0];
  if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') return '\'' + text;
  return text;
}

// A field of the record. A text from outside is always quoted, so that whatever list
// separator the spreadsheet reading it uses (',', ';' or a tab), no part of it starts a
// cell of its own where a formula could begin; its line breaks become spaces and its
// other control characters '?'. Our own texts are quoted when they hold a separator.
std::string Field(const std::string &text, bool fromOutside) {
  std::string inert = text;
  if (fromOutside) {
    inert = CardText(text);
    for (char &c : inert)
      if (c == '\r' || c == '\n') c = ' ';
    inert = platform::PrintableText(inert);
  }
  std::string value;
  bool quote = fromOutside;
  for (const char c : inert) {
    if (c == '"') value += '"';
    quote = quote || c == ',' || c == ';' || c == '\t' || c == '"' || c == '\r' || c == '\n';
    value += c;
  }
  return quote ? '"' + value + '"' : value;
}

} // namespace

std::string SelfTestLogField(const std::string &text, bool fromOutside) { return Field(text, fromOutside); }

std::string SelfTestLogLine(const std::string &utcTime, const std::string &adapter, uint32_t position,
                            const SelfTestReport &report) {
  const CardIdentity &id = report.identity;
  std::string failed;
  for (const std::string &name : report.FailedChecks()) failed += (failed.empty() ? "" : ";") + name;
  // Ours (time, position, verdict, check names) as written; the rest made inert.
  const std::pair<std::string, bool> fields[] = {{utcTime, false},
                                                 {adapter, true},
                                                 {std::to_string(position), false},
                                                 {id.serialNumber, true},
                                                 {id.productionDate, true},
                                                 {id.hardwareVersion, true},
                                                 {id.softwareVersion, true},
                                                 {SelfTestVerdictText(report.Verdict()), false},
                                                 {failed, false}};
  std::string line;
  for (const auto &[text, fromOutside] : fields) line += (line.empty() ? "" : ",") + Field(text, fromOutside);
  return line + '\n';
}

std::string SelfTestLog::Open(const std::string &path) { return file_.Open(path); }

std::string SelfTestLog::Append(const std::string &line) { return file_.AppendRecord(kSelfTestLogHeader, line); }

std::string UtcTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}
