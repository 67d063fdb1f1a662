/*
 * Parses one fault given as text, such as "stuck-input=3:1", into a QuarnCardFaults record. The
 * name is split from its value at the first '=', and the value is split again at ':' or ',' where
 * the fault needs two parts. Each part is checked by Whole (digits only, within bounds) or Volts
 * (a finite number of at most 10 V either way). A field of `faults` is written only after every
 * part of that fault has passed, so a refused text leaves the record as it was and returns its
 * reason instead.
 */
#include "sim/QuarnCardFaults.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace sim {
namespace {

// A whole decimal number from `low` to `high`, nothing around it.
std::optional<int> Whole(const std::string &text, int low, int high) {
  // The six-digit cap keeps atoi within int range, so the bounds check below sees the true value.
  // Signs and spaces are refused by the digit loop, and "07" gives 7.
  if (text.empty() || text.size() > 6) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const int value = std::atoi(text.c_str());
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> Volts(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  // strtod sets errno only on a range error, so errno is cleared first. Requiring *end to be the
  // terminator refuses trailing text such as "1.5V". "nan" fails isfinite; "-0.25" passes, while
  // "11" fails the 10 V bound.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || std::fabs(value) > 10.0) return std::nullopt;
  return value;
}

// "A<sep>B" split at the first `sep`; nothing when there is none.
std::optional<std::pair<std::string, std::string>> Split(const std::string &text, char sep) {
  const size_t at = text.find(sep);
  if (at == std::string::npos) return std::nullopt;
  return std::make_pair(text.substr(0, at), text.substr(at + 1));
}

} // namespace

std::string AddQuarnCardFault(const std::string &text, QuarnCardFaults &faults) {
  const auto kind = Split(text, '=');
  // Without '=', the whole text is the name and the value is empty, so a bare "stuck-input"
  // reaches Whole with an empty string and is refused.
  const std::string name = kind ? kind->first : text;
  const std::string value = kind ? kind->second : std::string();
  if (name == "stuck-input") {
    const auto level = Split(value, ':');
    const auto input = Whole(level ? level->first : value, 0, 15);
    // Without ':' the level defaults to 0: "stuck-input=3" gives input 3 stuck low, and
    // "stuck-input=3:1" gives it stuck high.
    const auto high = level ? Whole(level->second, 0, 1) : std::optional<int>(0);
    if (!input || !high) return "stuck-input needs an input from 0 to 15, optionally :0 (low) or :1 (high)";
    faults.stuckInput = *input;
    faults.stuckHigh = *high == 1;
    return {};
  }
  if (name == "shorted-inputs") {
    const auto pair = Split(value, ',');
    const auto a = pair ? Whole(pair->first, 0, 15) : std::nullopt;
    const auto b = pair ? Whole(pair->second, 0, 15) : std::nullopt;
    // The same input twice, as in "shorted-inputs=4,4", is refused.
    if (!a || !b || *a == *b) return "shorted-inputs needs two different inputs from 0 to 15, as N,M";
    faults.shortedInputs = {*a, *b};
    return {};
  }
  if (name == "dead-counter") {
    const auto counter = Whole(value, 1, 2);
    if (!counter) return "dead-counter needs counter 1 or 2";
    faults.deadCounter = *counter;
    return {};
  }
  if (name == "ad-offset") {
    const auto pair = Split(value, ':');
    const auto channel = pair ? Whole(pair->first, 1, 2) : std::nullopt;
    const auto volts = pair ? Volts(pair->second) : std::nullopt;
    if (!channel || !volts) return "ad-offset needs CH:VOLTS with channel 1 or 2 and at most 10 V either way";
    // Channels are 1-based here: "ad-offset=2:-0.1" sets adOffsetVolts[1] to -0.1. A later fault
    // of the same kind overwrites an earlier one, except that offsets for the two channels are
    // kept side by side.
    faults.adOffsetVolts[size_t(*channel - 1)] = *volts;
    return {};
  }
  return "unknown fault '" + name + "' (stuck-input, shorted-inputs, dead-counter, ad-offset)";
}

} // namespace sim
