// Reads two words of a slave's SII EEPROM through its SII interface registers
// (0x0502..0x050B): a read command, then polls until the EEPROM is no longer busy.
#pragma once
#include <cstdint>

struct BusSlave;
struct Datagram;
struct SiiMachine;

using SiiState = void (*)(SiiMachine &);

struct SiiMachine {
  BusSlave *slave = nullptr;
  Datagram *datagram = nullptr;
  int32_t retries = 0;
  SiiState state = nullptr;
  uint16_t wordAddress = 0;
  uint32_t value = 0; // low half: the word at wordAddress, high half: the next word
  uint32_t startTime = 0;
  uint8_t checkAgain = 0; // one extra poll allowed after the time limit
  // The command's answer was lost: whether the slave took it is read from the status
  // before the command is written again (a command while busy is an error).
  uint8_t commandUnsure = 0;
  int32_t commandRetries = 0;
};

inline constexpr uint32_t kSiiBusyLimitMs = 20;

// Starts a read of two words at `wordAddress` and takes its first step.
void StartSiiRead(SiiMachine &machine, BusSlave &slave, uint16_t wordAddress);

// Waits, reading the SII status only, while a caller writes this slave's EEPROM: a read
// command between its data and its command would spoil the write.
void SiiHeld(SiiMachine &m);
void SiiCommand(SiiMachine &m);
void SiiCommandReply(SiiMachine &m);
void SiiPollReply(SiiMachine &m);
void SiiEnd(SiiMachine &m);
void SiiError(SiiMachine &m);

inline bool SiiEnded(const SiiMachine &m) { return m.state == SiiEnd || m.state == SiiError; }
