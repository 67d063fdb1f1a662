// A serial line as one end of it sees it: bytes written go to the far end, bytes from
// the far end are read with a time limit. The simulated card's Modbus master runs over
// one; it may be a pseudo-terminal or a simulated device in memory.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

class ByteLine {
public:
  virtual ~ByteLine() = default;
  // Sends every byte; false when the line failed.
  virtual bool Write(std::span<const uint8_t> bytes) = 0;
  // Waits up to `timeout` for bytes and takes what has come (at most out.size()); 0 when
  // nothing came in time or the line failed. A read that finds nothing tells the reader
  // that the line was silent that long, which is how Modbus RTU ends a frame.
  virtual size_t Read(std::span<uint8_t> out, std::chrono::microseconds timeout) = 0;
  // Drops what came and was not read yet (a late answer to an earlier request).
  virtual void Discard() = 0;
};

} // namespace sim
