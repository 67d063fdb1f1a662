// What the installer keeps for the whole process: whether Windows is 64-bit and the
// two redirection switches of the system library, empty until found.
#pragma once
#include <cstdint>
#include <functional>

namespace installer {

struct ProcessGlobals {
  bool is64BitWindows = false;
  std::function<uint32_t(void **old)> disableRedirection; // Wow64DisableWow64FsRedirection
  std::function<uint32_t(void *old)> revertRedirection;   // Wow64RevertWow64FsRedirection
};

} // namespace installer
