// The write operations the pages share, through the blocking request calls against a
// CoE slave whose objects are plain values, so that what lands on the card shows.
#include <gtest/gtest.h>

#include "master/WireBytes.h"
#include "panels/CardObjects.h"
#include "panels/CardWrites.h"
#include "sim/CoeSlave.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

// Bits 0, 5, 10 and 15 are set, so a write that touches the wrong bit of the settings word, or
// drops bits it should keep, shows against this start value.
constexpr uint16_t kSettingsAtStart = 0x8421;
// Outputs 0 and 15 start on, so the cases below can turn them off and see every other bit kept.
constexpr uint16_t kOutputsAtStart = 0x8001;
// The CoE SDO abort code for a download to a read-only object; the next constant is the one for an
// upload from a write-only object.
constexpr uint32_t kAbortReadOnly = 0x06010002;
constexpr uint32_t kAbortWriteOnly = 0x06010001;

// Each test plugs one CoeSlave at position 0 through Start, drives it with the blocking write
// calls, and checks what was stored through Value and Number.
class CardWrites : public RunningMasterFixture {
protected:
  // Card objects as plain values; `tweak` changes them before the card is plugged in.
  void Start(const std::function<void(sim::ObjectDictionary &)> &tweak = {}) {
    sim::ObjectDictionary od;
    od.SetU32(0x1000, 0, 0x00001389, sim::ObjectAccess::ReadOnly);
    od.SetU16(OBJ_DA1.index, 0, 0);
    od.SetU16(OBJ_DA2.index, 0, 0);
    od.SetU32(OBJ_PWM1_DUTY.index, 0, 0);
    od.SetU32(OBJ_PWM2_DUTY.index, 0, 0);
    // Write-only, with a start value of 0x1234, so a test can tell whether a download replaced it.
    od.SetU16(OBJ_COUNTER_CLEAR.index, 0, 0x1234, sim::ObjectAccess::WriteOnly);
    od.SetU16(OBJ_IO_SETTINGS.index, 0, kSettingsAtStart);
    od.SetU16(OBJ_DIGITAL_OUTPUTS.index, 0, kOutputsAtStart);
    od.SetU32(OBJ_PWM1_FREQUENCY.index, 0, 0);
    od.SetU32(OBJ_PWM2_FREQUENCY.index, 0, 0);
    // The tweak runs after the defaults, so it replaces an entry outright, for instance to make
    // the outputs write-only or the settings a single byte.
    if (tweak) tweak(od);
    sim::CoeSlaveConfig config;
    config.dictionary = std::move(od);
    StartWith(sim::MakeCoeSlave(config));
  }

  // Reads the entry straight from the slave's dictionary rather than over SDO, so even a
  // write-only object's bytes show; an absent entry gives an empty vector.
  std::vector<uint8_t> Value(uint16_t index) {
    std::vector<uint8_t> value;
    segment.WithSlave(0, [&](sim::SimSlave &slave) {
      if (const sim::ObjectEntry *e = dynamic_cast<sim::CoeSlave &>(slave).Dictionary().Find(index, 0))
        value = e->value;
    });
    return value;
  }
  // Two stored bytes decode as a 16-bit value and anything else as 32-bit, so a two-byte 0x8001
  // compares equal to 0x8001u.
  uint32_t Number(uint16_t index) {
    const std::vector<uint8_t> v = Value(index);
    return v.size() == 2 ? wire::GetU16(v, 0) : wire::GetU32(v, 0);
  }
};

TEST_F(CardWrites, ValuesLandEncodedOnTheRightChannel) {
  Start();
  EXPECT_EQ(WriteAnalogOutput(*master, 0, 5.0, 1), 0);
  // 0 to 10 V spans 0 to 4095: 5 V gives 2047.5, which lands as 2048 in DA2 for channel 1, while
  // DA1 stays 0.
  EXPECT_EQ(Number(OBJ_DA2.index), 2048u);
  EXPECT_EQ(Number(OBJ_DA1.index), 0u);
  EXPECT_EQ(WriteAnalogOutput(*master, 0, 10.0, 0), 0);
  EXPECT_EQ(Number(OBJ_DA1.index), 4095u);
  // The duty goes out as four bytes although the card reads it back as two.
  EXPECT_EQ(WritePwmDuty(*master, 0, 0.5, 0), 0);
  // 0.5 of 65536 is 0x8000, sent low byte first with two zero bytes above it.
  EXPECT_EQ(Value(OBJ_PWM1_DUTY.index), (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(WritePwmDuty(*master, 0, 1.0, 1), 0);
  // Full duty lands as 0xFFFF, the largest 16-bit value, not 65536.
  EXPECT_EQ(Number(OBJ_PWM2_DUTY.index), 0xFFFFu);
}

TEST_F(CardWrites, OutOfRangeArgumentsWriteNothing) {
  Start();
  struct Case {
    const char *what;
    std::function<int()> call;
  };
  // Each argument lies just past a limit the other tests accept: 10.0 V and channel 1 work but
  // 10.001 V and channel 2 do not, and 1000.5 Hz works but 32768 Hz does not.
  const Case cases[] = {
      {"10.001 V", [&] { return WriteAnalogOutput(*master, 0, 10.001, 0); }},
      {"-0.1 V", [&] { return WriteAnalogOutput(*master, 0, -0.1, 0); }},
      {"DA channel 2", [&] { return WriteAnalogOutput(*master, 0, 1.0, 2); }},
      {"duty 1.01", [&] { return WritePwmDuty(*master, 0, 1.01, 0); }},
      {"duty channel -1", [&] { return WritePwmDuty(*master, 0, 0.5, -1); }},
      {"settings channel 2",
       [&] { return SetIoSettingsBit(*master, 0, IoSettingsFamily::CounterDirection, 2, 1); }},
      {"output 16", [&] { return SetDigitalOutput(*master, 0, 16, true); }},
      {"32768 Hz", [&] { return WritePwmFrequency(*master, 0, 32768.0, 0); }},
      {"frequency channel 2", [&] { return WritePwmFrequency(*master, 0, 100.0, 2); }},
  };
  // Every call must refuse with -1; on a mismatch the case name is printed.
  for (const Case &c : cases) EXPECT_EQ(c.call(), -1) << c.what;
  // The checked objects still hold their start values, so none of the refused calls wrote before
  // refusing.
  EXPECT_EQ(Number(OBJ_DIGITAL_OUTPUTS.index), kOutputsAtStart);
  EXPECT_EQ(Number(OBJ_PWM1_FREQUENCY.index), 0u);
  EXPECT_EQ(Number(OBJ_DA1.index), 0u);
  EXPECT_EQ(Number(OBJ_PWM1_DUTY.index), 0u);
  EXPECT_EQ(Number(OBJ_IO_SETTINGS.index), kSettingsAtStart);
}

TEST_F(CardWrites, OneOutputChangesOnlyItsOwnBit) {
  Start();
  struct Case {
    int output;
    bool on;
    uint16_t word; // kOutputsAtStart = 0x8001 changed
  };
  // The cases run in turn on the same card, each from the word the last one left: 0x8001 with
  // output 3 on is 0x8009, turning output 15 off leaves 0x0009, turning output 0 off leaves
  // 0x0008, and turning output 3 on again keeps 0x0008.
  const Case cases[] = {{3, true, 0x8009}, {15, false, 0x0009}, {0, false, 0x0008}, {3, true, 0x0008}};
  for (const Case &c : cases) {
    uint16_t written = 0;
    // The last pointer receives the word that was written; the abort pointer stays null here.
    ASSERT_EQ(SetDigitalOutput(*master, 0, c.output, c.on, nullptr, &written), 0);
    EXPECT_EQ(written, c.word);
    EXPECT_EQ(Number(OBJ_DIGITAL_OUTPUTS.index), c.word) << std::hex << c.word;
  }
  // All sixteen outputs are set in one word.
  EXPECT_EQ(WriteDigitalOutputs(*master, 0, 0xFFFF), 0);
  EXPECT_EQ(Number(OBJ_DIGITAL_OUTPUTS.index), 0xFFFFu);
  // 16.16 fixed point, on the channel's own object.
  EXPECT_EQ(WritePwmFrequency(*master, 0, 1000.5, 1), 0);
  // 1000 is 0x03E8 in the upper half and 0.5 is 0x8000 in the lower half, on the channel 1 object
  // only.
  EXPECT_EQ(Number(OBJ_PWM2_FREQUENCY.index), 0x03E88000u);
  EXPECT_EQ(Number(OBJ_PWM1_FREQUENCY.index), 0u);
}

TEST_F(CardWrites, AFailedReadOfTheOutputsWritesNothing) {
  // A write-only outputs object refuses the read that SetDigitalOutput makes before it writes.
  Start([](sim::ObjectDictionary &od) {
    od.SetU16(OBJ_DIGITAL_OUTPUTS.index, 0, kOutputsAtStart, sim::ObjectAccess::WriteOnly);
  });
  uint32_t abort = 0;
  // The call returns -5 with the card's abort code, and the word is left as it was.
  EXPECT_EQ(SetDigitalOutput(*master, 0, 4, true, &abort), -5);
  EXPECT_EQ(abort, kAbortWriteOnly);
  EXPECT_EQ(Number(OBJ_DIGITAL_OUTPUTS.index), kOutputsAtStart);
}

TEST_F(CardWrites, SettingsBitChangesOnlyItsOwnBit) {
  Start();
  struct Case {
    IoSettingsFamily family;
    int channel, selection;
    uint16_t word; // kSettingsAtStart = 0x8421 changed
  };
  // In these cases any selection other than 0 sets the bit: 1, 3 and -1 set it, and 0 clears it.
  const Case cases[] = {
      {IoSettingsFamily::CounterDirection, 1, 1, 0xA421},  // bit 13 set
      {IoSettingsFamily::CounterDirection, 1, 0, 0x8421},  // and cleared again
      {IoSettingsFamily::CounterPolarity, 0, -1, 0x8521},  // no selection sets bit 8
      {IoSettingsFamily::CounterPolarity, 1, 3, 0x8721},   // bit 9
      {IoSettingsFamily::PwmPolarity, 0, 0, 0x8720},       // bit 0 cleared
      {IoSettingsFamily::PwmPolarity, 1, 1, 0x8722},       // bit 1
  };
  // As with the outputs, each case starts from the word the previous one left.
  for (const Case &c : cases) {
    ASSERT_EQ(SetIoSettingsBit(*master, 0, c.family, c.channel, c.selection), 0);
    EXPECT_EQ(Number(OBJ_IO_SETTINGS.index), c.word) << std::hex << c.word;
  }
}

TEST_F(CardWrites, AFailedReadOfTheSettingsWritesNothing) {
  // A write-only settings word refuses the read that comes before the write.
  Start([](sim::ObjectDictionary &od) {
    od.SetU16(OBJ_IO_SETTINGS.index, 0, kSettingsAtStart, sim::ObjectAccess::WriteOnly);
  });
  uint32_t abort = 0;
  EXPECT_EQ(SetIoSettingsBit(*master, 0, IoSettingsFamily::CounterDirection, 0, 1, &abort), -5);
  EXPECT_EQ(abort, kAbortWriteOnly);
  EXPECT_EQ(Number(OBJ_IO_SETTINGS.index), kSettingsAtStart);
}

TEST_F(CardWrites, AOneByteSettingsWordIsNotWrittenBack) {
  Start([](sim::ObjectDictionary &od) { od.SetU8(OBJ_IO_SETTINGS.index, 0, 0x21); });
  // Starts non-zero so that the expected 0 shows the call wrote it.
  uint32_t abort = 1;
  EXPECT_EQ(SetIoSettingsBit(*master, 0, IoSettingsFamily::PwmPolarity, 1, 1, &abort), -5);
  // No write was tried: the card would have refused two bytes with a length abort.
  EXPECT_EQ(abort, 0u);
  // The single stored byte is untouched.
  EXPECT_EQ(Value(OBJ_IO_SETTINGS.index), std::vector<uint8_t>{0x21});
}

TEST_F(CardWrites, ClearCountersStopsAtARefusedFirstWord) {
  // A read-only object makes the first download of the clear abort.
  Start([](sim::ObjectDictionary &od) {
    od.SetU16(OBJ_COUNTER_CLEAR.index, 0, 0x1234, sim::ObjectAccess::ReadOnly);
  });
  uint32_t abort = 0;
  // The call returns -5 with the read-only abort code, and the object keeps 0x1234.
  EXPECT_EQ(ClearCounters(*master, 0, &abort), -5);
  EXPECT_EQ(abort, kAbortReadOnly);
  EXPECT_EQ(Number(OBJ_COUNTER_CLEAR.index), 0x1234u);
}

TEST_F(CardWrites, ClearCountersEndsWithTheSecondWord) {
  Start();
  EXPECT_EQ(ClearCounters(*master, 0), 0);
  // The dictionary keeps only the last download, so only the second word of the clear can be seen.
  EXPECT_EQ(Number(OBJ_COUNTER_CLEAR.index), kCounterClearSecond);
}

} // namespace
