// Names of the codes in a slave's record and SII: port types and mailbox protocols.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Port type, 2 bits as the ESC and the SII general category give it: "not implemented",
// "not configured", "E-bus", "MII"; "not read" for the SII's mark of a port not read.
const char *PortTypeText(uint32_t portType);
// "AoE", "EoE", "CoE", "FoE", "SoE", "VoE" for the bits set.
std::vector<std::string> MailboxProtocolNames(uint16_t protocols);
