/*
 * Keeps the production page's state in a file of key=value lines and gives the paths it uses: the
 * state file under the user's config folder and each day's CSV log. Loading passes station fields
 * through CleanStationField, reads the five counters with a strict decimal parse and gathers
 * serial lines. An overlong line, a bad number or counters that contradict each other reset the
 * counters alone, with a reason. Saving writes every field and counter to a file beside the target
 * and renames it over the old one.
 */
#include "panels/ProductionStation.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t kLineMax = 4096;

bool ParseCount(const std::string &text, uint32_t &value) {
  uint32_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Only a whole string of decimal digits that fits in 32 bits is taken: '12x', '-1', ' 5' and
  // 4294967296 all fail, and `value` is left as it was.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  value = v;
  return true;
}

// Counters that cannot all be true (more passed than tested, ...) are a damaged file.
bool Consistent(const ShiftCounters &c) {
  // The sum is taken in 64 bits so it cannot wrap: passed 4294967295 and failed 1 would give 0 in
  // 32 bits.
  return uint64_t(c.passed) + c.failed == c.tested && c.firstPassed <= c.firstTested && c.firstTested <= c.tested &&
         c.serialsSeen.size() <= c.firstTested;
}

} // namespace

std::string CleanStationField(const std::string &text, size_t max) {
  std::string clean;
  // The cast keeps bytes 0x80 and above, such as those of UTF-8, from reading as negative and
  // being blanked.
  for (char c : text) clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  if (clean.size() > max) {
    size_t cut = max;
    // Back to the first byte of a UTF-8 character, so that none is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    // Example: max 5 on six bytes whose last three are one character steps back from 5 to 3 and
    // keeps the first three bytes.
    clean.resize(cut);
  }
  return clean;
}

std::string ProductionStatePath() {
  // A value that is not an absolute path is passed over.
  if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::string(config) + "/quarn/production.conf";
  if (const char *home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.config/quarn/production.conf";
  return {};
}

std::string ProductionLogPath(const std::string &folder, const std::string &day) {
  return folder + (folder.empty() || folder.back() != '/' ? "/" : "") + "quarn-test-" + day + ".csv";
}

ProductionState LoadProductionState(const std::string &path, std::string *why) {
  ProductionState state;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (why) *why = errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    return state;
  }
  ShiftCounters &c = state.counters;
  std::string line;
  bool damaged = false;
  while (std::getline(in, line)) {
    // An overlong line damages only the counters; the station fields on other lines are still
    // taken.
    if (line.size() > kLineMax) {
      damaged = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "operator") state.station.operatorName = CleanStationField(value);
    else if (key == "workOrder") state.station.workOrder = CleanStationField(value);
    else if (key == "station") state.station.station = CleanStationField(value);
    else if (key == "logFolder") state.station.logFolder = CleanStationField(value, kLogFolderMax);
    else if (key == "serial" && !value.empty()) c.serialsSeen.insert(CleanStationField(value));
    else {
      uint32_t *count = key == "tested"        ? &c.tested
                        : key == "passed"      ? &c.passed
                        : key == "failed"      ? &c.failed
                        : key == "firstTested" ? &c.firstTested
                        : key == "firstPassed" ? &c.firstPassed
                                               : nullptr;
      // A key given twice keeps its last good value; a bad number marks the counters damaged.
      if (count && !ParseCount(value, *count)) damaged = true;
    }
  }
  if (damaged || !Consistent(c)) {
    c.Reset();
    if (why) *why = path + ": the shift's counters are damaged and start again from zero";
  }
  return state;
}

std::string SaveProductionState(const std::string &path, const ProductionState &state) {
  if (path.empty()) return "no folder for the settings is known (neither XDG_CONFIG_HOME nor HOME is set)";
  std::error_code error;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  if (error) return file.parent_path().string() + ": " + error.message();
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return temporary + ": " + std::strerror(errno);
    const ProductionStation &s = state.station;
    const ShiftCounters &c = state.counters;
    // Fields are cleaned again so that a line break set elsewhere cannot split a field into extra
    // key lines.
    out << "operator=" << CleanStationField(s.operatorName) << "\nworkOrder=" << CleanStationField(s.workOrder)
        << "\nstation=" << CleanStationField(s.station) << "\nlogFolder=" << CleanStationField(s.logFolder, kLogFolderMax)
        << "\ntested=" << c.tested << "\npassed=" << c.passed << "\nfailed=" << c.failed
        << "\nfirstTested=" << c.firstTested << "\nfirstPassed=" << c.firstPassed << '\n';
    for (const std::string &serial : c.serialsSeen) out << "serial=" << CleanStationField(serial) << '\n';
    out.flush();
    // A failed write, such as on a full disk, returns here before the rename, so the old file
    // stays.
    if (!out) return temporary + ": " + std::strerror(errno);
  }
  std::filesystem::rename(temporary, file, error);
  if (error) {
    ::unlink(temporary.c_str());
    return path + ": " + error.message();
  }
  return {};
}
