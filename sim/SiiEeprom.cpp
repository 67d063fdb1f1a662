#include "sim/SiiEeprom.h"

#include "master/WireBytes.h"
#include "sim/SimSlave.h"

namespace sim {
namespace {

// What an EEPROM cell that was never programmed reads.
constexpr uint16_t kBlankWord = 0xFFFF;

} // namespace

SiiEeprom::SiiEeprom(std::span<uint8_t> memory, std::vector<uint16_t> image, unsigned busyReads)
    : memory_(memory), image_(std::move(image)), busyReads_(busyReads) {
  Publish();
}

void SiiEeprom::OnControlWritten() {
  const uint16_t command = wire::GetU16(memory_, reg::kSiiControl) & sii_control::kCommands;
  if (command == 0) {
    // Nothing asked for (e.g. the master clearing the register): the status stands.
  } else if (busy_ || command != sii_control::kRead) {
    // This EEPROM is read-only for the master; write and reload commands are refused.
    error_ = true;
  } else {
    const uint16_t address = uint16_t(wire::GetU32(memory_, reg::kSiiAddress));
    error_ = address >= image_.size() || wire::GetU32(memory_, reg::kSiiAddress) > 0xFFFF;
    if (!error_) {
      address_ = address;
      busy_ = true;
      readsLeft_ = busyReads_;
      if (readsLeft_ == 0) Complete();
    }
  }
  Publish();
}

void SiiEeprom::BeforeStatusRead() {
  if (!busy_) return;
  if (readsLeft_ == 0)
    Complete();
  else
    --readsLeft_;
  Publish();
}

void SiiEeprom::Complete() {
  busy_ = false;
  for (size_t i = 0; i < 2; ++i) {
    const size_t word = size_t(address_) + i;
    wire::PutU16(memory_, reg::kSiiData + 2 * i, word < image_.size() ? image_[word] : kBlankWord);
  }
}

void SiiEeprom::Publish() {
  uint16_t status = sii_control::kTwoAddressBytes;
  if (busy_) status |= sii_control::kBusy | sii_control::kRead;
  if (error_) status |= sii_control::kCommandError;
  wire::PutU16(memory_, reg::kSiiControl, status);
}

} // namespace sim
