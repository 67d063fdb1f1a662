/*
 * Maps a port-type code and a mailbox-protocol bit mask to the texts that the quarnctl commands
 * print.
 */
#include "cli/quarnctl/SlaveText.h"

#include "bus/BusSlave.h"

const char *PortTypeText(uint32_t portType) {
  switch (portType) {
  case 0: return "not implemented";
  case 1: return "not configured";
  case 2: return "E-bus";
  case 3: return "MII";
  case kPortTypeNotRead: return "not read";
  default: return "unknown";
  }
}

std::vector<std::string> MailboxProtocolNames(uint16_t protocols) {
  static const struct {
    uint16_t bit;
    const char *name;
  } kProtocols[] = {{kMailboxAoe, "AoE"}, {kMailboxEoe, "EoE"}, {kMailboxCoe, "CoE"},
                    {kMailboxFoe, "FoE"}, {kMailboxSoe, "SoE"}, {kMailboxVoe, "VoE"}};
  std::vector<std::string> names;
  // Names come out in table order, whatever order the bits have; a mask with none of the six bits
  // gives an empty vector.
  for (const auto &p : kProtocols)
    if (protocols & p.bit) names.emplace_back(p.name);
  return names;
}
