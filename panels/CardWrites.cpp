/*
 * Turns values chosen on the card's pages into object writes. Each public function first checks
 * its arguments and converts the value to the card's code, then hands the bytes to Write, which
 * downloads them and passes the abort code out. SetDigitalOutput and SetIoSettingsBit read the
 * current word, change one bit and write the whole word back. The object of channel 1 is found
 * from channel 0's object by ChannelObject.
 */
#include "panels/CardWrites.h"

#include <span>

#include "master/RequestInterface.h"
#include "master/WireBytes.h"
#include "panels/CardConversions.h"
#include "panels/CardObjects.h"

namespace {

// Returned before any transfer when an argument or its converted code is rejected.
constexpr int kOutOfRange = -1;
// Returned when a read gives a byte count other than the two asked for; nothing is written then.
constexpr int kBadReply = -5;

bool ValidChannel(int channel) { return channel == 0 || channel == 1; }

int Write(BusMaster &master, uint16_t position, const CardObject &object, std::span<const uint8_t> bytes,
          uint32_t *abortCode) {
  // Starts at 0 so that *abortCode gets 0 unless SdoDownload sets it.
  uint32_t abort = 0;
  const int rc = SdoDownload(master, position, object.index, object.subindex, bytes.data(), uint32_t(bytes.size()), abort);
  // Copied whether the download failed or not, so a caller's earlier value is always overwritten.
  if (abortCode) *abortCode = abort;
  return rc;
}

int WriteWord(BusMaster &master, uint16_t position, const CardObject &object, uint16_t value, uint32_t *abortCode) {
  uint8_t bytes[2];
  wire::PutU16(bytes, 0, value);
  return Write(master, position, object, bytes, abortCode);
}

CardObject ChannelObject(const CardObject &first, int channel) {
  CardObject object = first;
  object.index = uint16_t(first.index + channel);
  return object;
}

} // namespace

int WriteDigitalOutputs(BusMaster &master, uint16_t position, uint16_t word, uint32_t *abortCode) {
  return WriteWord(master, position, OBJ_DIGITAL_OUTPUTS, word, abortCode);
}

int SetDigitalOutput(BusMaster &master, uint16_t position, int output, bool on, uint32_t *abortCode,
                     uint16_t *written) {
  // Only 0..15 name a bit of the 16-bit output word.
  if (output < 0 || output > 15) return kOutOfRange;
  uint8_t bytes[2] = {};
  uint32_t count = 0, abort = 0;
  const int rc = SdoUpload(master, position, OBJ_DIGITAL_OUTPUTS.index, OBJ_DIGITAL_OUTPUTS.subindex, bytes,
                           sizeof bytes, count, abort);
  // The read's abort code is reported even on success; the write below overwrites it.
  if (abortCode) *abortCode = abort;
  if (rc != 0) return rc;
  if (count != sizeof bytes) return kBadReply;
  // Output 3 gives the mask 0x0008: on ORs it into the word read, off ANDs the word with 0xFFF7.
  const uint16_t bit = uint16_t(1u << unsigned(output));
  const uint16_t word = on ? uint16_t(wire::GetU16(bytes, 0) | bit) : uint16_t(wire::GetU16(bytes, 0) & ~bit);
  // *written gets the word before the write is tried, so it is set even when the write then fails.
  if (written) *written = word;
  return WriteDigitalOutputs(master, position, word, abortCode);
}

int WritePwmFrequency(BusMaster &master, uint16_t position, double hertz, int channel, uint32_t *abortCode) {
  const std::optional<int32_t> code = PwmFrequencyToCode(hertz);
  // The code and the channel are both checked before anything is sent, so a bad frequency or
  // channel writes nothing.
  if (!code || !ValidChannel(channel)) return kOutOfRange;
  uint8_t bytes[4];
  // The signed code is sent as its 32-bit pattern.
  wire::PutU32(bytes, 0, uint32_t(*code));
  return Write(master, position, ChannelObject(OBJ_PWM1_FREQUENCY, channel), bytes, abortCode);
}

int WriteAnalogOutput(BusMaster &master, uint16_t position, double volts, int channel, uint32_t *abortCode) {
  const std::optional<uint16_t> code = DaVoltsToCode(volts);
  if (!code || !ValidChannel(channel)) return kOutOfRange;
  return WriteWord(master, position, ChannelObject(OBJ_DA1, channel), *code, abortCode);
}

int WritePwmDuty(BusMaster &master, uint16_t position, double fraction, int channel, uint32_t *abortCode) {
  const std::optional<uint16_t> code = PwmDutyToCode(fraction);
  if (!code || !ValidChannel(channel)) return kOutOfRange;
  // The card reads the duty back as two bytes but takes it as four.
  uint8_t bytes[4];
  wire::PutU32(bytes, 0, *code);
  return Write(master, position, ChannelObject(OBJ_PWM1_DUTY, channel), bytes, abortCode);
}

int ClearCounters(BusMaster &master, uint16_t position, uint32_t *abortCode) {
  // The second word goes out only after the first succeeded. Its abort code replaces the first
  // one's.
  const int rc = WriteWord(master, position, OBJ_COUNTER_CLEAR, kCounterClearFirst, abortCode);
  if (rc != 0) return rc;
  return WriteWord(master, position, OBJ_COUNTER_CLEAR, kCounterClearSecond, abortCode);
}

int SetIoSettingsBit(BusMaster &master, uint16_t position, IoSettingsFamily family, int channel, int selection,
                     uint32_t *abortCode) {
  if (!ValidChannel(channel)) return kOutOfRange;
  uint8_t bytes[2] = {};
  uint32_t count = 0, abort = 0;
  const int rc = SdoUpload(master, position, OBJ_IO_SETTINGS.index, OBJ_IO_SETTINGS.subindex, bytes, sizeof bytes,
                           count, abort);
  if (abortCode) *abortCode = abort;
  if (rc != 0) return rc;
  // A shorter word would write back bits nobody read.
  if (count != sizeof bytes) return kBadReply;
  // The family picks the lowest bit of its pair, and the channel adds 0 or 1; PwmPolarity is the
  // default when neither other family matches.
  unsigned base = kPwmPolarityBit;
  if (family == IoSettingsFamily::CounterPolarity) base = kCounterPolarityBit;
  if (family == IoSettingsFamily::CounterDirection) base = kCounterDirectionBit;
  const uint16_t bit = uint16_t(1u << (base + unsigned(channel)));
  uint16_t word = wire::GetU16(bytes, 0);
  // Only selection 0 clears the bit; every other value, negative ones too, sets it.
  word = selection == 0 ? uint16_t(word & ~bit) : uint16_t(word | bit);
  return WriteWord(master, position, OBJ_IO_SETTINGS, word, abortCode);
}
