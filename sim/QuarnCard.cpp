/*
 * Simulates a two-channel IO card as a CoE slave. It builds the SII when none is given and fills
 * the object dictionary with fixed identity objects and with live entries. Live entries read and
 * change the card's state (outputs, counters, encoder, AD and DA codes, PWM, clock settings)
 * through callbacks at each upload or download. Output changes can drive the counters through the
 * harness wiring. Configured faults alter what the inputs, counters and AD samples report. Serial,
 * Modbus and PDO objects are added last, with the PDO layout derived from the same SII
 * description.
 */
#include "sim/QuarnCard.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "master/WireBytes.h"
#include "sim/PdoObjects.h"
#include "sim/QuarnCardSerial.h"
#include "sim/QuarnCardModbus.h"
#include "sim/QuarnCardSii.h"

namespace sim {
namespace {

constexpr uint32_t kDeviceType = 0x000F0191;
constexpr size_t kTextMax = 16;

constexpr double kCodesPerVolt = 409.6;
constexpr uint16_t kCodeMax = 4095;

// Bits of the IO settings word; channel 2 is the next bit up.
constexpr unsigned kCounterRisingBit = 8;
constexpr unsigned kCounterDownBit = 12;

constexpr uint16_t kClearFirst = 0x0000;
constexpr uint16_t kClearSecond = 0xFFFF;
constexpr uint16_t kAdcClockApplyKey = 0xA5C3;

// A sample time or prescaler download is accepted only when it equals one of these values.
constexpr uint32_t kSampleTimeCodes[] = {1, 2, 8, 16, 32, 64, 387, 810};
constexpr uint32_t kPrescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

bool Bit(uint32_t word, unsigned bit) { return (word >> bit & 1) != 0; }

// Channels are numbered 1 and 2 as on the card.
size_t Channel(unsigned channel) {
  // Numbers 0 and 3 and up throw, so a test that names a channel wrongly fails loudly.
  if (channel < 1 || channel > 2) throw std::out_of_range("the card has channels 1 and 2");
  return channel - 1;
}

uint32_t InRange(uint32_t value, uint32_t low, uint32_t high) {
  return value >= low && value <= high ? 0 : coe::kAbortValueRange;
}

template <size_t N> uint32_t OneOf(uint32_t value, const uint32_t (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed) ? 0 : coe::kAbortValueRange;
}

// Two decimal digits per byte, as the card's date reads in hexadecimal.
uint32_t Bcd(uint32_t decimal) {
  uint32_t bcd = 0;
  // For example, 12 becomes 0x12. The loop stops at eight digits, the most that 32 bits hold.
  for (unsigned shift = 0; decimal > 0 && shift < 32; shift += 4, decimal /= 10) bcd |= (decimal % 10) << shift;
  return bcd;
}

std::vector<uint8_t> DateBytes(const CardDate &date) {
  std::vector<uint8_t> bytes(4);
  // The layout is day in byte 0, month in byte 1 and year as a 16-bit field at byte 2.
  wire::PutU8(bytes, 0, uint8_t(Bcd(date.day)));
  wire::PutU8(bytes, 1, uint8_t(Bcd(date.month)));
  wire::PutU16(bytes, 2, uint16_t(Bcd(date.year)));
  return bytes;
}

// Longer texts are cut to their first 16 characters.
std::string_view Text(const std::string &text) { return std::string_view(text).substr(0, kTextMax); }

// The dictionary's PDO objects from the PDOs the SII describes, so that both agree.
std::vector<SyncManagerPdos> PdoLayout(const SiiDescription &sii) {
  // Grouping by sync manager in a std::map orders the layout by sync manager number. Within one
  // sync manager, receive PDOs come before transmit PDOs, each in SII order.
  std::map<uint8_t, std::vector<PdoDescription>> bySyncManager;
  for (const std::vector<SiiPdo> *list : {&sii.rxPdos, &sii.txPdos})
    for (const SiiPdo &pdo : *list) {
      PdoDescription description{pdo.index, {}};
      for (const SiiPdoEntry &e : pdo.entries)
        description.entries.push_back(PdoEntry(e.index, e.subindex, e.bitLength));
      bySyncManager[pdo.syncManager].push_back(std::move(description));
    }
  std::vector<SyncManagerPdos> layout;
  for (auto &[syncManager, pdos] : bySyncManager) layout.push_back({syncManager, std::move(pdos)});
  return layout;
}

} // namespace

QuarnCard::QuarnCard(const QuarnCardConfig &config)
    : CoeSlave(SlaveConfigOf(config)), config_(config), digitalLoopback_(config.harness.digitalLoopback),
      adVolts_(config.adVolts), adNoise_(config.adNoiseVolts), random_(config.seed) {
  // The dictionary is built in the body, after every member its callbacks capture has been
  // initialized.
  BuildDictionary();
}

SlaveConfig QuarnCard::SlaveConfigOf(const QuarnCardConfig &config) {
  SlaveConfig slave = config.coe.slave;
  // A SII image already given in the config is used as it is.
  if (slave.sii.empty()) slave.sii = BuildSiiImage(QuarnCardSii(config));
  return slave;
}

void QuarnCard::Live(uint16_t index, uint8_t subindex, size_t readSize, Reader read, size_t writeSize,
                     Writer write) {
  // The access follows from which callbacks exist: a reader only makes the entry read-only, a
  // writer only makes it write-only, and both make it read-write.
  const ObjectAccess access = !write  ? ObjectAccess::ReadOnly
                              : !read ? ObjectAccess::WriteOnly
                                      : ObjectAccess::ReadWrite;
  // The stored value only sets the entry's size, since uploads come from `read` when there is one.
  ObjectEntry &entry = Dictionary().Set(index, subindex, std::vector<uint8_t>(read ? readSize : writeSize), access);
  if (read)
    entry.read = [read = std::move(read), readSize] {
      std::vector<uint8_t> bytes(readSize);
      // Any size other than 2 is encoded as a 32-bit word.
      if (readSize == 2)
        wire::PutU16(bytes, 0, uint16_t(read()));
      else
        wire::PutU32(bytes, 0, read());
      return bytes;
    };
  if (write)
    entry.write = [write = std::move(write), writeSize](std::span<const uint8_t> data) {
      // A download of the wrong size is refused with a length abort before the writer sees it.
      if (data.size() != writeSize) return coe::kAbortLength;
      return write(writeSize == 2 ? wire::GetU16(data, 0) : wire::GetU32(data, 0));
    };
}

void QuarnCard::BuildDictionary() {
  ObjectDictionary &od = Dictionary();
  const QuarnCardConfig &c = config_;

  od.SetU32(0x1000, 0, kDeviceType, ObjectAccess::ReadOnly);
  od.SetString(0x1008, 0, kQuarnCardName);
  od.SetString(0x1009, 0, Text(c.hardwareVersion));
  od.SetString(0x100A, 0, Text(c.softwareVersion));
  od.SetU8(0x1018, 0, 4, ObjectAccess::ReadOnly);
  od.SetU32(0x1018, 1, c.vendorId, ObjectAccess::ReadOnly);
  od.SetU32(0x1018, 2, c.productCode, ObjectAccess::ReadOnly);
  od.SetU32(0x1018, 3, c.revision, ObjectAccess::ReadOnly);
  od.SetU32(0x1018, 4, c.serial, ObjectAccess::ReadOnly);
  od.Set(0x4000, 0, DateBytes(c.productionDate), ObjectAccess::ReadOnly);
  od.SetU8(0x4001, 0, 2, ObjectAccess::ReadOnly);
  od.SetU32(0x4001, 1, c.serialHigh, ObjectAccess::ReadOnly);
  od.SetU32(0x4001, 2, c.serial, ObjectAccess::ReadOnly);

  Live(0x2000, 0, 2, [this] { return Inputs(); }, 0, nullptr);
  Live(0x2300, 0, 2, [this] { return outputs_; }, 2, [this](uint32_t v) {
    SetOutputs(uint16_t(v));
    return 0u;
  });
  Live(0x2020, 0, 4, [this] { return encoder_; }, 0, nullptr);
  // This entry has no reader, so the clear word can only be written.
  Live(0x2400, 0, 0, nullptr, 2, [this](uint32_t v) { return Clear(uint16_t(v)); });
  Live(0x2401, 0, 2, [this] { return settings_; }, 2, [this](uint32_t v) {
    settings_ = uint16_t(v);
    return 0u;
  });
  for (size_t ch = 0; ch < 2; ++ch) {
    Live(uint16_t(0x2010 + ch), 0, 2, [this, ch] { return SampleAd(ch); }, 0, nullptr);
    Live(uint16_t(0x2030 + ch), 0, 4, [this, ch] { return counters_[ch]; }, 0, nullptr);
    Live(uint16_t(0x2310 + ch), 0, 2, [this, ch] { return daCodes_[ch]; }, 2, [this, ch](uint32_t v) {
      if (v > kCodeMax) return coe::kAbortValueRange;
      daCodes_[ch] = uint16_t(v);
      return 0u;
    });
    Live(uint16_t(0x2320 + ch), 0, 4, [this, ch] { return pwmFrequency_[ch]; }, 4, [this, ch](uint32_t v) {
      pwmFrequency_[ch] = v;
      return 0u;
    });
    // The duty is a 16-bit fraction that the card takes as a 32-bit word.
    Live(uint16_t(0x2330 + ch), 0, 2, [this, ch] { return pwmDuty_[ch]; }, 4, [this, ch](uint32_t v) {
      if (v > 0xFFFF) return coe::kAbortValueRange;
      pwmDuty_[ch] = uint16_t(v);
      return 0u;
    });
  }

  // The AD clock: each field checked on its own, all taken over together.
  struct ClockField {
    uint32_t AdcClock::*field;
    std::function<uint32_t(uint32_t)> check;
  };
  // `fields` is local, so each lambda below captures its field by value.
  const ClockField fields[] = {
      {&AdcClock::source, [](uint32_t) { return 0u; }},
      {&AdcClock::pllM, [](uint32_t v) { return InRange(v, 1, 63); }},
      {&AdcClock::pllN, [](uint32_t v) { return InRange(v, 4, 512); }},
      {&AdcClock::pllP, [](uint32_t v) { return InRange(v, 1, 128); }},
      {&AdcClock::sampleTime, [](uint32_t v) { return OneOf(v, kSampleTimeCodes); }},
      {&AdcClock::prescaler, [](uint32_t v) { return OneOf(v, kPrescalers); }},
  };
  od.SetU8(0x2120, 0, uint8_t(std::size(fields)), ObjectAccess::ReadOnly);
  for (size_t i = 0; i < std::size(fields); ++i) {
    const ClockField f = fields[i];
    // Reads report the pending value, not the active one, so a readback shows what was written
    // even before it is applied.
    Live(0x2120, uint8_t(i + 1), 4, [this, f] { return pendingClock_.*f.field; }, 4, [this, f](uint32_t v) {
      const uint32_t abort = f.check(v);
      // A refused value leaves the pending field unchanged.
      if (abort == 0) pendingClock_.*f.field = v;
      return abort;
    });
  }
  Live(0x2121, 0, 0, nullptr, 2, [this](uint32_t v) {
    // Only the exact key copies all pending fields into the active clock at once; any other word
    // aborts and changes nothing.
    if (v != kAdcClockApplyKey) return coe::kAbortValueRange;
    activeClock_ = pendingClock_;
    return 0u;
  });

  AddSerialObjects(od, serialLine_);
  // The PDO objects come from the same SII description built from the config, so the dictionary
  // lists the PDOs that description holds.
  AddPdoObjects(od, PdoLayout(QuarnCardSii(config_)));
  modbus_ = std::make_shared<QuarnCardModbus>(od, serialLine_, ModbusDeviceConfig{}, config_.harness.modbusDevice);
}

uint16_t QuarnCard::Inputs() const {
  // With the loopback plugged, inputs show the outputs; otherwise they show the last SetInputs
  // levels.
  uint16_t levels = digitalLoopback_ ? outputs_ : drivenInputs_;
  const QuarnCardFaults &f = config_.faults;
  const auto valid = [](int input) { return input >= 0 && input <= 15; };
  if (valid(f.shortedInputs[0]) && valid(f.shortedInputs[1])) {
    const uint16_t pair = uint16_t(1u << f.shortedInputs[0] | 1u << f.shortedInputs[1]);
    // A short acts like a wired OR: with inputs 3 and 5 shorted, levels 0x0008 become 0x0028.
    if (levels & pair) levels |= pair;
  }
  // A stuck input is applied after the short, so it overrides whatever the short produced on that
  // bit.
  if (valid(f.stuckInput)) {
    const uint16_t bit = uint16_t(1u << f.stuckInput);
    levels = f.stuckHigh ? uint16_t(levels | bit) : uint16_t(levels & ~bit);
  }
  return levels;
}

void QuarnCard::SetInputs(uint16_t levels) {
  drivenInputs_ = levels;
  // Driving the inputs unplugs the loopback.
  digitalLoopback_ = false;
}

void QuarnCard::SetDigitalLoopback(bool plugged) { digitalLoopback_ = plugged; }

void QuarnCard::SetOutputs(uint16_t outputs) {
  const uint16_t before = outputs_;
  outputs_ = outputs;
  for (size_t c = 0; c < 2; ++c) {
    // A value outside 0..15 means this counter's input is wired to no output.
    const int line = config_.harness.counterInputFromOutput[c];
    if (line < 0 || line > 15) continue;
    const bool was = Bit(before, unsigned(line)), is = Bit(outputs, unsigned(line));
    if (was != is) CounterEdge(c, is);
  }
}

void QuarnCard::CounterEdge(size_t c, bool rising) {
  // With the channel's rising bit set, only rising edges count; with it clear, only falling edges
  // count.
  if (rising == Bit(settings_, kCounterRisingBit + unsigned(c))) Count(c, 1);
}

void QuarnCard::Count(size_t c, uint32_t edges) {
  // `deadCounter` numbers channels 1 and 2, and a dead channel ignores every count.
  if (config_.faults.deadCounter == int(c) + 1) return;
  // The counter wraps around like the card's 32-bit register.
  if (Bit(settings_, kCounterDownBit + unsigned(c)))
    counters_[c] -= edges;
  else
    counters_[c] += edges;
}

void QuarnCard::PulseCounter(unsigned channel, uint32_t pulses) {
  Count(Channel(channel), pulses);
}

// A negative step count wraps through uint32_t, so -1 subtracts one from the encoder.
void QuarnCard::TurnEncoder(int32_t steps) { encoder_ += uint32_t(steps); }

// The 32-bit register is reported as signed, so a counter counted down from 0 by one reads -1.
int32_t QuarnCard::Counter(unsigned channel) const { return int32_t(counters_[Channel(channel)]); }

void QuarnCard::SetAdVolts(unsigned channel, double volts) { adVolts_[Channel(channel)] = volts; }

void QuarnCard::SetAdNoise(double sigmaVolts) { adNoise_ = sigmaVolts; }

uint16_t QuarnCard::SampleAd(size_t c) {
  // In analog loopback the DA code is converted to volts and back, so DA code 2048 gives 5.0 V and
  // samples as 2048 before offset and noise.
  double volts = config_.harness.analogLoopback ? daCodes_[c] / kCodesPerVolt : adVolts_[c];
  volts += config_.faults.adOffsetVolts[c];
  if (adNoise_ > 0) volts += adNoise_ * gauss_(random_);
  // For example, 3 V gives 1228.8, which rounds to 1229. Results are clamped to 0..4095.
  const double code = std::round(volts * kCodesPerVolt);
  if (!(code > 0)) return 0; // also a voltage that is not a number
  return uint16_t(std::min(code, double(kCodeMax)));
}

uint32_t QuarnCard::Clear(uint16_t word) {
  const bool armed = clearArmed_;
  // Only the first word arms the clear, and any other word, including a bad one, disarms it.
  clearArmed_ = word == kClearFirst;
  if (word == kClearFirst) return 0;
  if (word != kClearSecond) return coe::kAbortValueRange;
  // A second word without the first before it is accepted but clears nothing.
  if (armed) {
    counters_ = {};
    encoder_ = 0;
  }
  return 0;
}

std::unique_ptr<QuarnCard> MakeQuarnCard(const QuarnCardConfig &config) {
  auto card = std::make_unique<QuarnCard>(config);
  // The start state is applied only after the constructor has built the whole dictionary.
  ApplyStartState(*card, config.coe);
  return card;
}

} // namespace sim
