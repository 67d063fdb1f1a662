// The SII EEPROM of a slave controller as the master sees it through registers
// 0x0502-0x050B: a read command with a word address makes the interface busy for a while
// (as a real I2C EEPROM is), after which the data registers hold two words from that
// address. A write command, given together with the write-enable bit, stores the word in
// the data register at that address and keeps the interface busy longer; the enable bit
// clears itself with every command. A write without the enable bit sets the command-error
// and write-enable-error bits and writes nothing. An address beyond the image, an
// unsupported command or a command while busy sets the command-error bit. Error bits stay
// until the next accepted command. Written words stay for the life of the object.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// Bits of the SII control/status register 0x0502.
namespace sii_control {
inline constexpr uint16_t kWriteEnable = 0x0001;
inline constexpr uint16_t kTwoAddressBytes = 0x0080;
inline constexpr uint16_t kRead = 0x0100;
inline constexpr uint16_t kWrite = 0x0200;
inline constexpr uint16_t kReload = 0x0400;
inline constexpr uint16_t kCommands = kRead | kWrite | kReload;
inline constexpr uint16_t kCommandError = 0x2000;
inline constexpr uint16_t kWriteEnableError = 0x4000;
inline constexpr uint16_t kBusy = 0x8000;
} // namespace sii_control

class SiiEeprom {
public:
  // `busyReads`: how many reads of the status register still see a read command busy;
  // a write stays busy for kWriteBusyReads more.
  static constexpr unsigned kWriteBusyReads = 3;
  SiiEeprom(std::span<uint8_t> memory, std::vector<uint16_t> image, unsigned busyReads);

  std::span<const uint16_t> Words() const { return image_; }

  // The master wrote the control register (the whole write is already stored).
  void OnControlWritten();
  // The master is about to read the control/status register: time passes for the EEPROM.
  void BeforeStatusRead();

private:
  void Complete();
  void Publish();

  std::span<uint8_t> memory_;
  std::vector<uint16_t> image_;
  unsigned busyReads_;
  unsigned readsLeft_ = 0;
  bool busy_ = false;
  bool error_ = false;
  bool writeEnableError_ = false;
  uint16_t busyCommand_ = 0; // the command the interface is busy with
  uint16_t address_ = 0;
};

} // namespace sim
