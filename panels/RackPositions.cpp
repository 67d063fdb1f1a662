/*
 * Parses a line worker's list of positions and checks it against the bus. Each comma-separated
 * item is one position or a range; ranges are expanded and the list is sorted with each position
 * once. Resolving turns 'all' into every position on the bus or refuses the first named one the
 * bus lacks. Each function leaves its output as it was when it returns a reason.
 */
#include "panels/RackPositions.h"

#include <algorithm>
#include <optional>

namespace {

std::optional<uint16_t> Position(const std::string &text) {
  // At most five digits, so stoul cannot throw; 99999 gets through here and is refused below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value > 0xFFFF) return std::nullopt;
  return uint16_t(value);
}

} // namespace

std::string ParseRackPositions(const std::string &text, RackPositions &positions) {
  RackPositions out;
  if (text == "all") {
    out.all = true;
    positions = out;
    return {};
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const size_t dash = item.find('-');
    const auto first = Position(item.substr(0, dash));
    // '5-9' gives 5 and 9, '5' gives 5 twice; '5-', '-3' and '5-6-7' fail on a part that is not a
    // number.
    const auto last = dash == std::string::npos ? first : Position(item.substr(dash + 1));
    if (!first || !last)
      return "'" + item + "' is not a position (0 to 65535) or a range of them such as 5-9; give 'all' or e.g. 0,2,5-9";
    if (*last < *first) return "the range '" + item + "' ends before it begins";
    // The 32-bit counter lets a range ending at 65535 stop.
    for (uint32_t p = *first; p <= *last; ++p) out.named.push_back(uint16_t(p));
    if (comma == text.size()) break;
    start = comma + 1;
  }
  std::sort(out.named.begin(), out.named.end());
  out.named.erase(std::unique(out.named.begin(), out.named.end()), out.named.end());
  positions = out;
  return {};
}

std::string ResolveRackPositions(const RackPositions &positions, uint32_t slaveCount, std::vector<uint16_t> &resolved) {
  std::vector<uint16_t> out;
  if (positions.all) {
    for (uint32_t p = 0; p < slaveCount && p <= 0xFFFF; ++p) out.push_back(uint16_t(p));
  } else {
    for (uint16_t p : positions.named)
      if (p >= slaveCount)
        return "no slave at position " + std::to_string(p) + ": the bus has " + std::to_string(slaveCount) +
               " slave(s)" + (slaveCount ? ", at positions 0 to " + std::to_string(slaveCount - 1) : std::string());
    out = positions.named;
  }
  resolved = out;
  return {};
}
