#include "sim/RackFaults.h"

namespace sim {

std::string RackFaults::Add(const std::string &text) {
  // A fault's name begins with a letter, so leading digits and a colon can only be a
  // position (faults such as ad-offset=1:0.3 carry colons of their own further on).
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  Entry entry{std::nullopt, text};
  if (digits < text.size() && text[digits] == ':') {
    if (digits == 0 || digits > 5) return "the position before ':' needs a number from 0 to 65535";
    const unsigned long position = std::stoul(text.substr(0, digits));
    if (position > 0xFFFF) return "the position before ':' needs a number from 0 to 65535";
    entry = {size_t(position), text.substr(digits + 1)};
  } else if (digits > 0) {
    return "unknown fault '" + text + "' (POS:FAULT gives a fault to the card at POS alone)";
  }
  QuarnCardFaults scratch;
  if (std::string error = AddQuarnCardFault(entry.fault, scratch); !error.empty()) return error;
  entries_.push_back(std::move(entry));
  return {};
}

std::string RackFaults::Check(size_t cards) const {
  for (const Entry &e : entries_)
    if (e.position && *e.position >= cards)
      return "a fault for position " + std::to_string(*e.position) + ", but " +
             (cards ? "the Quarn cards are at positions 0 to " + std::to_string(cards - 1)
                    : std::string("there is no Quarn card"));
  return {};
}

void RackFaults::ApplyTo(size_t position, QuarnCardFaults &faults) const {
  for (const Entry &e : entries_)
    if (!e.position || *e.position == position) AddQuarnCardFault(e.fault, faults);
}

} // namespace sim
