// The full path of the running program, as GetModuleFileName gives it for the program
// itself; empty when the system cannot tell.
#pragma once
#include <string>

namespace host {

std::string ModulePath();

} // namespace host
