// The Quarn card's serial port as its firmware drives it: the card's end of a
// pseudo-terminal whose other end a PC program opens as if it were a serial port (the
// simulator registers that end as a COM port). The port's settings (object 0x2402) and
// the sixteen data words of objects 0x2602 and 0x2603 (subindex 1..8, four bytes each)
// are kept here as well, because both uses of the port share them:
//   - mode 1, the card's block protocol: 0x2602 holds the block to send, 0x2603 the
//     block received (QuarnCardSerial.cpp);
//   - mode 0, Modbus: the card is a Modbus RTU master on this line; 0x2602:n holds the
//     data of Tx row n-1 and 0x2603:n the data of Rx row n-1.
// Whoever serves the mode in force reads and writes the line; the other leaves it alone.
// Every member is safe to call from any thread.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint8_t kCardSerialModbusMode = 0;
inline constexpr uint8_t kCardSerialBlockMode = 1;

// Object 0x2402 as the tool last wrote it (power-on values otherwise).
struct CardSerialSettings {
  uint16_t modbusTimeout = 1000;   // :01, Modbus response time-out in 0.1 ms
  uint32_t baudRate = 115200;      // :02, bit/s
  uint16_t modbusInterval = 100;   // :03, Modbus polling interval in ms
  uint8_t mode = kCardSerialBlockMode; // :04
  bool operator==(const CardSerialSettings &) const = default;
};

class CardSerialLine {
public:
  static constexpr size_t kDataWords = 8;

  // Opens the pseudo-terminal, raw (8 data bits, no echo, no line editing), the card's
  // end and the other at 115200 bit/s. A line that could not be opened says why in
  // Error(); it then takes every byte sent and receives none, so the card's objects
  // still answer.
  CardSerialLine();
  ~CardSerialLine();
  CardSerialLine(const CardSerialLine &) = delete;
  CardSerialLine &operator=(const CardSerialLine &) = delete;

  const std::string &Error() const { return error_; }
  // The other end, for example /dev/pts/3: what the PC opens. Empty if the line is down.
  const std::string &PeerPath() const { return peerPath_; }
  // The card's end (non-blocking), to wait for arriving bytes with poll(); -1 if down.
  int Fd() const { return fd_; }
  // The card's own descriptor of the other end (non-blocking), where a device plugged
  // into the card's port sits; -1 if down.
  int PeerFd() const { return peerFd_; }

  // Puts bytes on the line; returns how many it took (fewer only when the peer has
  // stopped reading and the line's buffer is full).
  size_t Send(std::span<const uint8_t> bytes);
  // Takes up to out.size() bytes that have arrived; 0 when none have.
  size_t Receive(std::span<uint8_t> out);
  // Drops the bytes that have arrived and not been received.
  void DiscardReceived();

  // Each end of a serial line has a speed of its own. The card's is set here (0x2402:02);
  // the other end's is what the program there set on the pseudo-terminal, as a PC sets
  // its port. When the two differ, each end reads what a receiver at its speed makes of
  // the other's bits (UartSampling.h): other bytes, or none.
  void SetBaudRate(uint32_t baud);
  uint32_t BaudRate() const;
  // The other end's speed; 0 while the line is down.
  uint32_t PeerBaudRate() const;

  CardSerialSettings Settings() const;
  void SetSettings(const CardSerialSettings &settings);

  // Data word n (0..7) of 0x2602 (Tx) and 0x2603 (Rx), little-endian in the objects.
  uint32_t TxWord(size_t n) const;
  void SetTxWord(size_t n, uint32_t value);
  uint32_t RxWord(size_t n) const;
  void SetRxWord(size_t n, uint32_t value);

private:
  // What the card reads: the other end's bytes as heard at the card's speed.
  std::vector<uint8_t> Heard(std::span<const uint8_t> raw) const;

  int fd_ = -1;
  // The card keeps the other end open too, so that the line stays up while no PC
  // program has it open (a pseudo-terminal hangs up when its last peer closes).
  int peerFd_ = -1;
  std::string peerPath_;
  std::string error_;

  std::atomic<uint32_t> baud_{115200};
  // Bytes heard at the card's speed and not received yet.
  std::mutex receiveLock_;
  std::deque<uint8_t> heard_;

  mutable std::mutex lock_;
  CardSerialSettings settings_;
  std::array<uint32_t, kDataWords> txWords_{};
  std::array<uint32_t, kDataWords> rxWords_{};
};

} // namespace sim
