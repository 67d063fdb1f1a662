/*
 * Picks a host folder from the option, QUARN_HOST_ROOT or the user's data folders, with a per-user
 * folder in /tmp as the last resort.
 */
#include "platform/host/HostRoot.h"

#include <cstdlib>
#include <unistd.h>

namespace host {

std::string DefaultHostRoot() {
  // Only absolute values count; a relative XDG_DATA_HOME or HOME is skipped.
  if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::string(data) + "/quarn/host";
  if (const char *home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.local/share/quarn/host";
  return "/tmp/quarn-host-" + std::to_string(getuid());
}

std::string ResolveHostRoot(const std::string &option) {
  if (!option.empty()) return option;
  if (const char *env = std::getenv("QUARN_HOST_ROOT"); env && *env) return env;
  return DefaultHostRoot();
}

} // namespace host
