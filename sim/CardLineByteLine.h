// The card's serial port (CardSerialLine) as the byte line its Modbus master runs over:
// requests go out on the card's end of the pseudo-terminal, answers are read from it.
#pragma once
#include <memory>

#include "sim/ByteLine.h"
#include "sim/CardSerialLine.h"

namespace sim {

class CardLineByteLine : public ByteLine {
public:
  explicit CardLineByteLine(std::shared_ptr<CardSerialLine> line) : line_(std::move(line)) {}
  bool Write(std::span<const uint8_t> bytes) override;
  size_t Read(std::span<uint8_t> out, std::chrono::microseconds timeout) override;
  void Discard() override { line_->DiscardReceived(); }

private:
  std::shared_ptr<CardSerialLine> line_;
};

} // namespace sim
