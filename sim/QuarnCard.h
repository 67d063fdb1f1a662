// The simulated Quarn card: a CoE slave whose objects behave as the card's firmware
// makes them behave, behind the same mailbox and SDO server as any simulated CoE slave.
//
//   0x1000:00  device type        u32 ro   0x000F0191 (generic I/O: digital and analog in and out)
//   0x1008:00  device name        text ro  "Quarn card"
//   0x1009:00  hardware version   text ro  from the configuration, at most 16 bytes
//   0x100A:00  software version   text ro  likewise
//   0x1018:01..04 identity        u32 ro   vendor, product, revision, serial as in the SII
//   0x2000:00  digital inputs     u16 ro   bit n = IN n, as the harness drives them
//   0x2010/2011 AD1/AD2 codes     u16 ro   round(volts x 409.6) clamped to 0..4095, a new
//                                          noisy sample at every read
//   0x2020:00  encoder            i32 ro
//   0x2030/2031 counter 1/2       i32 ro   edges of the counter inputs
//   0x2120:01..06 AD clock        u32 rw   source, PLL M (1..63), N (4..512), P (1..128),
//                                          sample time code, prescaler: pending values
//   0x2121:00  AD clock apply     u16 wo   the apply key takes the pending values over
//   0x2300:00  digital outputs    u16 rw
//   0x2310/2311 DA1/DA2 codes     u16 rw   0..4095
//   0x2320/2321 PWM frequency     u32 rw   unsigned 16.16 Hz
//   0x2330/2331 PWM duty          reads 2 bytes, takes 4 bytes: 0..0xFFFF
//   0x2400:00  counter clear      u16 wo   0x0000 then 0xFFFF clears counters and encoder
//   0x2401:00  IO settings        u16 rw   all bits kept; bits 8/9 counter 1/2 counts
//                                          rising (1) or falling (0) edges, bits 12/13
//                                          counts down (1) or up (0), bits 0/1 PWM polarity
//   0x2402, 0x2600..0x2603                 the serial port (QuarnCardSerial.h), on a
//                                          pseudo-terminal (SerialLine())
//   0x4000:00  production date    u32 ro   day, month, year (2 bytes) as BCD digits
//   0x4001:01/02 serial number    u32 ro   high half, low half (= the SII serial)
//   0x1C12/0x1C13, 0x1600, 0x1A00          the PDOs of QuarnCardSii
//   0x2402, 0x2602/0x2603, 0x3000-0x3027    the Modbus side, see QuarnCardModbus.h
//
// Values out of range are refused with the value range abort, downloads of another
// length with the length abort; nothing of a refused download is taken. Tests change
// the card only inside Segment::WithSlave, like any slave of a segment. The dictionary's
// behaviours belong to this card: a copy of it taken elsewhere still acts on this card.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "sim/CardSerialLine.h"
#include "sim/CoeSlave.h"
#include "sim/QuarnCardConfig.h"

namespace sim {

class QuarnCardModbus;

// The AD converter's clock as the subindexes of 0x2120 give it.
struct AdcClock {
  uint32_t source = 0; // 0: the 25 MHz peripheral clock, else the PLL
  uint32_t pllM = 5;
  uint32_t pllN = 64;
  uint32_t pllP = 5; // 64 MHz: within the 80 MHz the converter takes
  uint32_t sampleTime = 64;
  uint32_t prescaler = 4;
  bool operator==(const AdcClock &) const = default;
};

class QuarnCard : public CoeSlave {
public:
  explicit QuarnCard(const QuarnCardConfig &config = {});

  // What a bench does to the card's connectors. Channels are numbered 1 and 2 as on the
  // card; other numbers throw std::out_of_range.

  // Drives the input pins; this unplugs the digital loopback.
  void SetInputs(uint16_t levels);
  void SetDigitalLoopback(bool plugged);
  // `pulses` whole pulses at counter `channel`'s input: each has one edge of the kind the
  // counter counts.
  void PulseCounter(unsigned channel, uint32_t pulses);
  // Turns the encoder by `steps` counts (negative: backwards).
  void TurnEncoder(int32_t steps);
  void SetAdVolts(unsigned channel, double volts);
  void SetAdNoise(double sigmaVolts);

  // What the card holds, for checking a test's effect.
  uint16_t Outputs() const { return outputs_; }
  uint16_t Inputs() const;
  int32_t Counter(unsigned channel) const;
  int32_t Encoder() const { return int32_t(encoder_); }
  uint16_t DaCode(unsigned channel) const { return daCodes_.at(channel - 1); }
  uint32_t PwmFrequency(unsigned channel) const { return pwmFrequency_.at(channel - 1); }
  uint16_t PwmDuty(unsigned channel) const { return pwmDuty_.at(channel - 1); }
  uint16_t IoSettings() const { return settings_; }
  // The AD clock the converter runs on, and the one written but not yet applied.
  const AdcClock &ActiveAdcClock() const { return activeClock_; }
  const AdcClock &PendingAdcClock() const { return pendingClock_; }
  // The Modbus master of the serial port, its rows and the device behind the port.
  QuarnCardModbus &Modbus() { return *modbus_; }

  // The card's serial port: what the card sends and receives on it, and the end a PC
  // opens (CardSerialLine::PeerPath).
  CardSerialLine &SerialLine() { return *serialLine_; }

private:
  using Reader = std::function<uint32_t()>;
  using Writer = std::function<uint32_t(uint32_t)>; // 0 or an abort code

  static SlaveConfig SlaveConfigOf(const QuarnCardConfig &config);
  void BuildDictionary();
  // An entry the card reads as `readSize` bytes and takes as `writeSize` bytes (0: not
  // in that direction), little-endian unsigned either way.
  void Live(uint16_t index, uint8_t subindex, size_t readSize, Reader read, size_t writeSize, Writer write);

  void SetOutputs(uint16_t outputs);
  // An edge at counter `c`'s input (0-based), counted when it is of the kind the
  // settings ask for.
  void CounterEdge(size_t c, bool rising);
  void Count(size_t c, uint32_t edges);
  uint16_t SampleAd(size_t c);
  uint32_t Clear(uint16_t word);

  QuarnCardConfig config_;
  uint16_t outputs_ = 0;
  uint16_t drivenInputs_ = 0;
  bool digitalLoopback_ = true;
  std::array<uint32_t, 2> counters_{};
  uint32_t encoder_ = 0;
  uint16_t settings_ = 0;
  bool clearArmed_ = false;
  std::array<uint16_t, 2> daCodes_{};
  std::array<uint32_t, 2> pwmFrequency_{};
  std::array<uint16_t, 2> pwmDuty_{};
  std::array<double, 2> adVolts_{};
  double adNoise_ = 0;
  std::mt19937 random_;
  std::normal_distribution<double> gauss_{0.0, 1.0};
  AdcClock pendingClock_, activeClock_;
  std::shared_ptr<CardSerialLine> serialLine_ = std::make_shared<CardSerialLine>();
  std::shared_ptr<QuarnCardModbus> modbus_;
};

// A card as the scan would leave it (or, with coe.startInInit, as after power-on); see
// MakeCoeSlave.
std::unique_ptr<QuarnCard> MakeQuarnCard(const QuarnCardConfig &config = {});

} // namespace sim
