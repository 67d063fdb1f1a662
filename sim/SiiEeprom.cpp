/*
 * Runs the SII interface inside the slave's register memory. A control write checks and starts a
 * command, each status read counts down its busy time, Complete fills the data registers for a
 * read, and Publish rewrites the control register after every step, which also drops the
 * write-enable bit the master wrote.
 */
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
  const uint16_t control = wire::GetU16(memory_, reg::kSiiControl);
  const uint16_t command = control & sii_control::kCommands;
  if (command == 0) {
    // Nothing asked for (e.g. the master clearing the register): the status stands.
  } else if (busy_ || (command != sii_control::kRead && command != sii_control::kWrite)) {
    error_ = true;
  } else if (command == sii_control::kWrite && !(control & sii_control::kWriteEnable)) {
    error_ = true;
    writeEnableError_ = true;
  } else {
    const uint16_t address = uint16_t(wire::GetU32(memory_, reg::kSiiAddress));
    // Both the truncated word and the full 32-bit value are checked, so 0x10040 is rejected rather
    // than wrapping to 0x40.
    error_ = address >= image_.size() || wire::GetU32(memory_, reg::kSiiAddress) > 0xFFFF;
    writeEnableError_ = false;
    if (!error_) {
      address_ = address;
      busy_ = true;
      busyCommand_ = command;
      readsLeft_ = busyReads_;
      if (command == sii_control::kWrite) {
        image_[address] = wire::GetU16(memory_, reg::kSiiData);
        // With busyReads 2, a write shows busy on 5 status reads and a read on 2.
        readsLeft_ += kWriteBusyReads;
      }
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
  if (busyCommand_ != sii_control::kRead) return;
  for (size_t i = 0; i < 2; ++i) {
    // A second word beyond the image reads blank: at the last address the data registers get that
    // word, then 0xFFFF.
    const size_t word = size_t(address_) + i;
    wire::PutU16(memory_, reg::kSiiData + 2 * i, word < image_.size() ? image_[word] : kBlankWord);
  }
}

void SiiEeprom::Publish() {
  uint16_t status = sii_control::kTwoAddressBytes;
  if (busy_) status |= uint16_t(sii_control::kBusy | busyCommand_);
  if (error_) status |= sii_control::kCommandError;
  if (writeEnableError_) status |= sii_control::kWriteEnableError;
  wire::PutU16(memory_, reg::kSiiControl, status);
}

} // namespace sim
