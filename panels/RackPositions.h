// Which slaves a rack run tests, as a line worker names them: "all", or a list of
// positions and ranges such as "0,2,5-9".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RackPositions {
  bool all = false;
  std::vector<uint16_t> named; // ascending, each once
};

// Empty when `text` names positions (into `positions`), else the reason: an empty item,
// a number beyond 65535, a range whose end comes before its start, or anything else.
// A position named twice is tested once.
std::string ParseRackPositions(const std::string &text, RackPositions &positions);

// The positions of a bus of `slaveCount` slaves that `positions` names. Empty when
// every one is on the bus (into `resolved`), else the reason.
std::string ResolveRackPositions(const RackPositions &positions, uint32_t slaveCount, std::vector<uint16_t> &resolved);
