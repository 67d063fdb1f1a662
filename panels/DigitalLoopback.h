// The digital loopback test's patterns and what their read-backs say about the card:
// which inputs are stuck, which are shorted together, which outputs do not hold what
// was written. With the loopback plug in, input n reads output n.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A walking one and a walking zero over the sixteen outputs, then 0xAAAA and 0x5555.
std::vector<uint16_t> DigitalLoopbackPatterns();

// One pattern written to the outputs object and what was read back.
struct PatternReading {
  uint16_t pattern = 0;
  uint16_t outputs = 0; // the outputs object
  uint16_t inputs = 0;  // the inputs object
};

// The faults the readings show, each in a line worker's words ("IN 3 stuck low",
// "IN 4 and IN 9 shorted", "OUT 2 does not hold what was written"); empty when every
// reading matches its pattern. Every wrong bit is named by one fault at least.
std::vector<std::string> DiagnoseDigitalLoopback(const std::vector<PatternReading> &readings);
