/*
 * Reads the /proc/self/exe link to get the running program's path, empty on any error.
 */
#include "platform/host/ModulePath.h"

#include <filesystem>
#include <system_error>

namespace host {

std::string ModulePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

} // namespace host
