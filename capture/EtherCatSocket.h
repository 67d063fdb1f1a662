// The raw packet socket the master captures and sends on: EtherCAT frames (EtherType
// 0x88A4) of one interface alone, bound to it, with a kernel filter, locked against
// removal, that lets only that EtherType in and only frames that came in.
#pragma once
#include <string>

namespace capture {

inline constexpr unsigned short kEtherTypeEtherCat = 0x88A4;

// The socket (close-on-exec), or -1 with *error saying why (the errno in *errnoOut
// when given). Needs cap_net_raw in the caller's network namespace.
int OpenEtherCatSocket(int interfaceIndex, std::string *error, int *errnoOut = nullptr);

} // namespace capture
