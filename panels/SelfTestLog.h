// The production line's record of tested cards: one CSV line per card (time, adapter,
// position, serial number, production date, versions, verdict, failed checks) appended
// to a file whose earlier lines are never rewritten.
#pragma once
#include <cstdint>
#include <string>

#include "panels/SelfTestReport.h"
#include "platform/AppendFile.h"

// The first line of a new log.
inline constexpr const char *kSelfTestLogHeader =
    "time,adapter,position,serial number,production date,hardware version,software version,verdict,failed checks\n";

// The record of one card, ending in a newline. `utcTime` as ISO 8601, e.g.
// "2026-12-15T11:50:02Z". Texts from the card or the adapter are always quoted, their
// line breaks become spaces (a record is always one line) and their other control
// characters '?'; one that begins like a spreadsheet formula gets a leading apostrophe.
// Our own fields are quoted when they hold ',', ';', a tab or '"'.
std::string SelfTestLogLine(const std::string &utcTime, const std::string &adapter, uint32_t position,
                            const SelfTestReport &report);

// One field as the log writes it: quoted as CSV needs; `fromOutside` (a text from the
// card, the adapter or a user) also made inert as SelfTestLogLine says. Other CSV files
// of the line's records use it, so that they follow the same rules.
std::string SelfTestLogField(const std::string &text, bool fromOutside);

class SelfTestLog {
public:
  // Empty when the log can be appended to, else the reason. Opened before the test, so
  // that no card is tested whose result could not be recorded.
  std::string Open(const std::string &path);
  // Appends the record in one write under the log's lock (the header first into an empty
  // log, decided under the lock, so two testers sharing a log write it once). A log whose
  // last record was cut off (no newline at its end) gets a newline first, so that the
  // new record is a line of its own.
  std::string Append(const std::string &line);

private:
  platform::AppendFile file_;
};

// The current time as SelfTestLogLine takes it.
std::string UtcTimeNow();
