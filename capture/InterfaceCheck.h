// Whether an interface name given to the capture may be captured on: a plain name of an
// Ethernet interface of this network namespace that is not a loopback. The capture
// helper checks it before opening anything; the message says what is wrong.
#pragma once
#include <string>
#include <string_view>

namespace capture {

enum class InterfaceProblem { None, BadName, Missing, Loopback, NotEthernet, QueryFailed };

struct CheckedInterface {
  InterfaceProblem problem = InterfaceProblem::None;
  int index = 0;       // the kernel's interface index, when the name names one
  std::string message; // why it is refused; empty when it is not
};

// Letters, digits, '.', '_' and '-', not beginning with '-', not "." or "..", shorter
// than the kernel's limit of 16 bytes with the terminating zero.
bool PlainInterfaceName(std::string_view name);

CheckedInterface CheckInterface(std::string_view name);

} // namespace capture
