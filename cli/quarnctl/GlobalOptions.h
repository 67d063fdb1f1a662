// The options every command shares.
#pragma once
#include <cstdint>
#include <string>

struct GlobalOptions {
  std::string adapter; // interface name or MAC text; empty when not given
  bool json = false;
  bool force = false;         // start the master even on a running line; write to a slave that does not match
  uint32_t timeoutMs = 10000; // for the first scan and the slaves' configuration
  std::string programPath;    // the program's real path, for the capture permission hint
  // The record store (a file, or a server's connection string) and, for `test`, who tests
  // where; empty: from the settings file.
  std::string records, station, operatorName, workOrder;
};
