// The options every command shares.
#pragma once
#include <cstdint>
#include <string>

struct GlobalOptions {
  std::string adapter; // interface name or MAC text; empty when not given
  bool json = false;
  uint32_t timeoutMs = 10000; // for the first scan and the slaves' configuration
  std::string programPath;    // for the capture permission hint
};
