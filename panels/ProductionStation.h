// What the production page keeps between runs and restarts of the tool: the station
// fields the records carry (operator, work order, station name, the folder of the CSV
// log) and the counters of the shift. Kept in one small text file of the user's, one
// "key=value" line each; the file is read as untrusted (a line that makes no sense is
// skipped, a number out of range is not taken) and replaced whole when saved, so that a
// crash leaves the old or the new file, never half of one.
#pragma once
#include <string>

#include "panels/ShiftCounters.h"

struct ProductionStation {
  std::string operatorName, workOrder, station;
  std::string logFolder; // empty: no CSV log
  bool operator==(const ProductionStation &) const = default;
};

struct ProductionState {
  ProductionStation station;
  ShiftCounters counters;
  bool operator==(const ProductionState &) const = default;
};

// Where the state is kept: $XDG_CONFIG_HOME/quarn/production.conf, else
// ~/.config/quarn/production.conf; empty when neither is known.
std::string ProductionStatePath();

// A missing file gives the empty state and no reason; a file that cannot be read gives
// the empty state and the reason.
ProductionState LoadProductionState(const std::string &path, std::string *why = nullptr);
// Empty when saved, else the reason. Makes the file's folder when it is missing.
std::string SaveProductionState(const std::string &path, const ProductionState &state);

// Station fields are single lines: line breaks and other control characters become
// spaces, and each is cut to `max` bytes (on a character boundary): kStationFieldMax for
// a name, kLogFolderMax for the log's folder.
inline constexpr size_t kStationFieldMax = 200;
inline constexpr size_t kLogFolderMax = 1024;
std::string CleanStationField(const std::string &text, size_t max = kStationFieldMax);

// The CSV log of `day` ("2026-12-15") in `folder`.
std::string ProductionLogPath(const std::string &folder, const std::string &day);
