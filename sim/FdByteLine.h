// A byte line over an open file descriptor, such as the master side of a
// pseudo-terminal. The descriptor is not owned.
#pragma once
#include "sim/ByteLine.h"

namespace sim {

class FdByteLine : public ByteLine {
public:
  explicit FdByteLine(int fd) : fd_(fd) {}
  bool Write(std::span<const uint8_t> bytes) override;
  size_t Read(std::span<uint8_t> out, std::chrono::microseconds timeout) override;
  void Discard() override;

private:
  int fd_;
};

} // namespace sim
