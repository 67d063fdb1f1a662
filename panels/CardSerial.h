// The serial page's logic: the card's block protocol over its serial objects (blocks of
// at most 32 bytes out, received blocks fetched by counter), the PC side's display of
// bytes once the line has gone quiet, the hex text, and the port list's COM numbers.
// Bytes stay bytes here; the page converts them to and from text.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CardLink;

inline constexpr size_t kCardBlockMax = 32;

// The counter written after each block sent (wraps), and the last receive counter read
// from the card: one of each for the whole program, never reset. The first is used by
// the window thread's sends only, the second by the poll worker only.
extern uint16_t cardTxCounter;
extern uint16_t cardRxLastCounter;
inline constexpr uint16_t kCardRxCounterAtStart = 0xFFFF;

// Writes `bytes` in blocks of at most 32: each block's words to 0x2602:1.., its length
// to 0x2600:04, then the counter to 0x2600:03 (the counter moves on whatever that write
// gives). The first failing write ends the transfer with its error; 0 when all is sent
// (also for no bytes).
int SendToCardSerial(CardLink &card, std::span<const uint8_t> bytes, uint16_t &counter = cardTxCounter);
// The page's "发送" of the card side: 0x2600:01 = 0, the blocks, 0x2600:01 = 0x00FF. The
// results are not looked at.
void SendThroughCard(CardLink &card, std::span<const uint8_t> bytes, uint16_t &counter = cardTxCounter);

// One pass of the poll worker on the serial page: the bytes of a block the card holds
// under a receive counter not seen before (at most 32), or nothing.
std::optional<std::vector<uint8_t>> CardReceivePoll(CardLink &card, uint16_t &lastCounter = cardRxLastCounter);

// The card's serial settings as the pages write them (1 byte, 4 bytes).
int SetCardSerialMode(CardLink &card, uint8_t mode);
int SetCardBaudRate(CardLink &card, uint32_t baud);
inline constexpr uint8_t kSerialModeBlocks = 1;
inline constexpr uint8_t kSerialModeModbus = 0;

// The baud-rate lists of both sides; 115200 is chosen at start.
inline constexpr uint32_t kBaudRates[] = {4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000};
inline constexpr int kDefaultBaudIndex = 7;

// "%02X " for each byte.
std::string HexText(std::span<const uint8_t> bytes);

// The PC side's receive display: bytes gather until a tick of the 20 ms timer finds that
// none came since the tick before; the block is then shown at once. A block is at most
// 4096 bytes: a line that never falls quiet is shown in full blocks, one per tick, while
// the next one gathers. Only when kMaxFullBlocks full blocks wait (the display does not
// keep up) are bytes dropped, and counted for the page to say so.
class QuietLineAssembler {
public:
  static constexpr size_t kCapacity = 4096;
  static constexpr size_t kMaxFullBlocks = 16;
  // False when the byte was dropped (and counted).
  bool Append(uint8_t byte);
  // The timer's tick: a full block, else the gathered block when the line was quiet for
  // a whole period.
  std::optional<std::vector<uint8_t>> Tick();
  // Bytes dropped since the last call.
  size_t TakeDropped();
  // Opening the port starts empty.
  void Reset();
  size_t Pending() const;

private:
  std::vector<std::vector<uint8_t>> full_;
  std::vector<uint8_t> bytes_;
  size_t countAtLastTick_ = 0;
  size_t dropped_ = 0;
};
inline constexpr uint32_t kQuietLineTickMs = 20;

// The port number of a port name "COM%d" from the system's list (e.g. "COM12" gives 12);
// 0 for a name that has no number or a number that no port can have (below 1 or too
// large).
int ComPortNumber(std::string_view name);
