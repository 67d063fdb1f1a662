// The simulated Quarn card as the tool meets it: the master's worker thread scans a
// segment of cards in the process and every object is read and written with the
// blocking SDO calls, at the index, subindex and sizes the tool's object table gives.
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "master/RequestInterface.h"
#include "master/WireBytes.h"
#include "panels/CardObjects.h"
#include "sim/QuarnCard.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

// SDO abort codes the card answers with: read of a write-only object, write of a read-only object,
// wrong data length, value out of range.
constexpr uint32_t kAbortWriteOnly = 0x06010001;
constexpr uint32_t kAbortReadOnly = 0x06010002;
constexpr uint32_t kAbortLength = 0x06070010;
constexpr uint32_t kAbortValueRange = 0x06090030;

class QuarnCardTest : public RunningMasterFixture {
protected:
  // Plugs the cards (as after power-on) and waits until the scan has brought every one
  // to PREOP with its mailboxes working.
  void Start(std::vector<sim::QuarnCardConfig> cards = {sim::QuarnCardConfig{}}) {
    std::vector<std::unique_ptr<sim::SimSlave>> slaves;
    for (sim::QuarnCardConfig &card : cards) {
      // Forced on every config, including those a test passes in.
      card.coe.startInInit = true;
      slaves.push_back(sim::MakeQuarnCard(card));
    }
    StartWith(std::move(slaves));
  }

  // Fails the test when the segment has no slave at that position; the dynamic_cast to a reference
  // throws if the slave there is not a QuarnCard.
  void With(const std::function<void(sim::QuarnCard &)> &use, size_t position = 0) {
    ASSERT_TRUE(segment.WithSlave(position, [&](sim::SimSlave &s) { use(dynamic_cast<sim::QuarnCard &>(s)); }));
  }

  struct Read {
    uint32_t abort = 0;
    std::vector<uint8_t> bytes;
  };
  // The buffer is sized to capacity and the result cut to the count the upload reports, so a
  // capacity larger than the object shows its true size. An rc of 0 together with an abort code,
  // or a failure without one, is reported as a test failure.
  Read Upload(uint16_t index, uint8_t subindex, size_t capacity, uint16_t position = 0) {
    Read r;
    std::vector<uint8_t> buffer(capacity);
    uint32_t count = 0;
    const int rc = SdoUpload(*master, position, index, subindex, buffer.data(), uint32_t(capacity), count, r.abort);
    EXPECT_EQ(rc == 0, r.abort == 0) << "rc " << rc;
    r.bytes.assign(buffer.begin(), buffer.begin() + count);
    return r;
  }
  uint32_t Download(uint16_t index, uint8_t subindex, const std::vector<uint8_t> &bytes) {
    uint32_t abort = 0;
    // Always addresses the card at position 0; only Upload takes another position.
    const int rc = SdoDownload(*master, 0, index, subindex, bytes.data(), uint32_t(bytes.size()), abort);
    EXPECT_EQ(rc == 0, abort == 0) << "rc " << rc;
    return abort;
  }

  // An object read with the tool's size: its little-endian value (0 after an abort).
  uint32_t Value(const CardObject &o, uint16_t position = 0) {
    const Read r = Upload(o.index, o.subindex, o.readSize, position);
    EXPECT_EQ(r.abort, 0u) << std::hex << o.index << ":" << int(o.subindex);
    EXPECT_EQ(r.bytes.size(), o.readSize) << std::hex << o.index << ":" << int(o.subindex);
    // Only 2- and 4-byte results are decoded; any other size gives 0 on top of the failed size
    // check.
    return r.bytes.size() == 2 ? wire::GetU16(r.bytes, 0) : r.bytes.size() == 4 ? wire::GetU32(r.bytes, 0) : 0;
  }
  // Reinterprets the 32-bit value, so a counter that counted down from 0 reads negative.
  int32_t Signed(const CardObject &o) { return int32_t(Value(o)); }
  // An object written with the tool's size: the abort code, 0 when taken.
  uint32_t Write(const CardObject &o, uint32_t value) { return Download(o.index, o.subindex, Le(value, o.writeSize)); }

  // Little-endian, lowest byte first: Le(0x1234, 2) is {0x34, 0x12}; a size below 4 drops the high
  // bytes.
  static std::vector<uint8_t> Le(uint32_t value, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(value >> 8 * i);
    return bytes;
  }
};

// Each word is read back from the outputs and, through the default loopback, from the inputs; the
// last word 0x0000 leaves the outputs low before the second half.
TEST_F(QuarnCardTest, OutputsReadBackAndTheLoopbackPlugShowsThemOnTheInputs) {
  Start();
  for (const uint16_t word : {0x0001, 0x8000, 0xA5A5, 0xFFFF, 0x0000}) {
    SCOPED_TRACE(word);
    ASSERT_EQ(Write(OBJ_DIGITAL_OUTPUTS, word), 0u);
    EXPECT_EQ(Value(OBJ_DIGITAL_OUTPUTS), word);
    EXPECT_EQ(Value(OBJ_DIGITAL_INPUTS), word);
  }
  ASSERT_EQ(Write(OBJ_DIGITAL_OUTPUTS, 0x00F0), 0u);
  // Inputs driven from outside hide the outputs: the write of 0x0F00 after it does not reach the
  // inputs.
  With([](sim::QuarnCard &card) { card.SetInputs(0x1234); });
  EXPECT_EQ(Value(OBJ_DIGITAL_INPUTS), 0x1234u) << "driven inputs replace the loopback";
  ASSERT_EQ(Write(OBJ_DIGITAL_OUTPUTS, 0x0F00), 0u);
  EXPECT_EQ(Value(OBJ_DIGITAL_INPUTS), 0x1234u);
  // Turning the loopback back on makes the inputs show the outputs written last, 0x0F00.
  With([](sim::QuarnCard &card) { card.SetDigitalLoopback(true); });
  EXPECT_EQ(Value(OBJ_DIGITAL_INPUTS), 0x0F00u);
}

struct WriteCase {
  const char *name;
  uint16_t index;
  uint8_t subindex;
  std::vector<uint8_t> bytes;
  uint32_t abort;
  uint8_t readSize;       // 0: the object is not read back
  uint32_t readBack;      // what it reads afterwards
};

// The rows run in turn on one card: a row reads back what the rows before it left.
const WriteCase kWriteCases[] = {
    {"DA1 top code", 0x2310, 0, {0xFF, 0x0F}, 0, 2, 4095},
    {"DA1 above 12 bits refused, value kept", 0x2310, 0, {0x00, 0x10}, kAbortValueRange, 2, 4095},
    {"DA2 0xFFFF refused", 0x2311, 0, {0xFF, 0xFF}, kAbortValueRange, 2, 0},
    {"DA2 as 4 bytes refused", 0x2311, 0, {1, 0, 0, 0}, kAbortLength, 2, 0},
    {"duty 1 written as 4 bytes, read as 2", 0x2330, 0, {0xFF, 0xFF, 0, 0}, 0, 2, 0xFFFF},
    {"duty 1 above 0xFFFF refused", 0x2330, 0, {0, 0, 1, 0}, kAbortValueRange, 2, 0xFFFF},
    {"duty 2 half", 0x2331, 0, {0x00, 0x80, 0, 0}, 0, 2, 0x8000},
    {"duty 2 as 2 bytes refused", 0x2331, 0, {0x00, 0x40}, kAbortLength, 2, 0x8000},
    {"PWM 1 frequency 1000.5 Hz", 0x2320, 0, {0x00, 0x80, 0xE8, 0x03}, 0, 4, 0x03E88000},
    {"PWM 2 frequency with the top bit", 0x2321, 0, {0, 0, 0, 0x80}, 0, 4, 0x80000000},
    {"PWM frequency as 2 bytes refused", 0x2321, 0, {1, 0}, kAbortLength, 4, 0x80000000},
    {"IO settings keep all 16 bits", 0x2401, 0, {0xFF, 0xFF}, 0, 2, 0xFFFF},
    {"IO settings back to 0", 0x2401, 0, {0, 0}, 0, 2, 0},
    {"inputs are read-only", 0x2000, 0, {1, 0}, kAbortReadOnly, 2, 0},
    {"AD1 is read-only", 0x2010, 0, {1, 0}, kAbortReadOnly, 0, 0},
    {"encoder is read-only", 0x2020, 0, {1, 0, 0, 0}, kAbortReadOnly, 4, 0},
    {"counter 2 is read-only", 0x2031, 0, {1, 0, 0, 0}, kAbortReadOnly, 4, 0},
    {"serial number is read-only", 0x4001, 2, {1, 0, 0, 0}, kAbortReadOnly, 0, 0},
    {"counter clear takes 2 bytes only", 0x2400, 0, {0, 0, 0, 0}, kAbortLength, 0, 0},
};

// Every row downloads its bytes and, when readSize is set, uploads with room for 4 bytes so that a
// 2-byte object shows as 2. A refused write must leave the value the earlier rows set, as in the
// DA1 row reading 4095 after its refusal.
TEST_F(QuarnCardTest, WritesAreTakenOrRefusedWithTheCardsAbortCodes) {
  Start();
  for (const WriteCase &c : kWriteCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Download(c.index, c.subindex, c.bytes), c.abort);
    if (c.readSize == 0) continue;
    const Read r = Upload(c.index, c.subindex, 4);
    EXPECT_EQ(r.abort, 0u);
    ASSERT_EQ(r.bytes.size(), c.readSize);
    EXPECT_EQ(c.readSize == 2 ? wire::GetU16(r.bytes, 0) : wire::GetU32(r.bytes, 0), c.readBack);
  }
  // The card's own view agrees: DA1 kept 4095, duty 2 is 0x8000, and PWM 1 holds 0x03E88000, 1000
  // in its high half and 0x8000 (one half) in its low half.
  With([](sim::QuarnCard &card) {
    EXPECT_EQ(card.DaCode(1), 4095);
    EXPECT_EQ(card.PwmDuty(2), 0x8000);
    EXPECT_EQ(card.PwmFrequency(1), 0x03E88000u);
  });
  // Both are write-only: an upload aborts instead of returning a value.
  for (const CardObject &o : {OBJ_COUNTER_CLEAR, OBJ_ADC_CLOCK_APPLY})
    EXPECT_EQ(Upload(o.index, o.subindex, 4).abort, kAbortWriteOnly) << std::hex << o.index;
}

struct CountCase {
  const char *name;
  uint16_t settings;
  int toggles14, toggles15; // output changes from low, so an odd count ends high
  int32_t counter1, counter2;
};

// Traced from low: 5 toggles of Out14 give 3 rising and 2 falling edges, 4 toggles of Out15 give 2
// of each. So 0x0100 picks rising edges for counter 1, 0x0200 for counter 2, 0x1000 and 0x2000
// make them count down (3 becomes -3), and the low bits 0x0003 leave counting unchanged.
const CountCase kCountCases[] = {
    {"rising edges, up", 0x0300, 5, 4, 3, 2},
    {"falling edges, up", 0x0000, 5, 4, 2, 2},
    {"counter 1 rising, counter 2 falling", 0x0100, 5, 5, 3, 2},
    {"counter 1 counts down", 0x1300, 5, 3, -3, 2},
    {"both falling, down", 0x3000, 4, 6, -2, -3},
    {"PWM polarity bits change nothing", 0x0303, 3, 1, 2, 1},
};

// The outputs go low before the counters are cleared, so the edge of that reset is not counted in
// the case.
TEST_F(QuarnCardTest, CountersCountTheEdgesOfOut14AndOut15AsTheSettingsSay) {
  Start();
  for (const CountCase &c : kCountCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Write(OBJ_DIGITAL_OUTPUTS, 0), 0u);
    ASSERT_EQ(Write(OBJ_COUNTER_CLEAR, kCounterClearFirst), 0u);
    ASSERT_EQ(Write(OBJ_COUNTER_CLEAR, kCounterClearSecond), 0u);
    ASSERT_EQ(Write(OBJ_IO_SETTINGS, c.settings), 0u);
    uint16_t outputs = 0;
    for (int k = 0; k < std::max(c.toggles14, c.toggles15); ++k) {
      // Other outputs change at every write too: they are not wired to a counter.
      outputs ^= 0x3FFF;
      // Once one output has its toggles, it holds its level while the other goes on.
      if (k < c.toggles14) outputs ^= 1u << 14;
      if (k < c.toggles15) outputs ^= 1u << 15;
      ASSERT_EQ(Write(OBJ_DIGITAL_OUTPUTS, outputs), 0u);
      ASSERT_EQ(Write(OBJ_DIGITAL_OUTPUTS, outputs), 0u) << "the same level again is no edge";
    }
    // The counts are read through Signed so that counting down shows as negative.
    EXPECT_EQ(Signed(OBJ_COUNTER1), c.counter1);
    EXPECT_EQ(Signed(OBJ_COUNTER2), c.counter2);
  }
}

TEST_F(QuarnCardTest, CountersAndEncoderClearOnlyAfterTheTwoWordsInTurn) {
  Start();
  struct ClearCase {
    const char *name;
    std::vector<uint16_t> words;
    std::vector<uint32_t> aborts;
    bool cleared;
  };
  const ClearCase cases[] = {
      {"0x0000 then 0xFFFF", {0x0000, 0xFFFF}, {0, 0}, true},
      {"0xFFFF alone", {0xFFFF}, {0}, false},
      {"0x0000 alone", {0x0000}, {0}, false},
      {"another word in between", {0x0000, 0x1234, 0xFFFF}, {0, kAbortValueRange, 0}, false},
      {"0x0000 twice, then 0xFFFF", {0x0000, 0x0000, 0xFFFF}, {0, 0, 0}, true},
      {"0xFFFF once more after a clear", {0x0000, 0xFFFF, 0xFFFF}, {0, 0, 0}, true},
  };
  // Counter 1 counts down, so its value before each clear is negative and a clear is seen as a
  // jump to 0.
  ASSERT_EQ(Write(OBJ_IO_SETTINGS, 0x1000), 0u); // counter 1 counts down
  for (const ClearCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Pulses are added on top of whatever the previous case left, cleared or not; the values
    // before are read afresh each time.
    With([](sim::QuarnCard &card) {
      card.PulseCounter(1, 7);
      card.PulseCounter(2, 3);
      card.TurnEncoder(-5);
    });
    const int32_t before1 = Signed(OBJ_COUNTER1), before2 = Signed(OBJ_COUNTER2), beforeEncoder = Signed(OBJ_ENCODER);
    EXPECT_LT(before1, 0) << "counter 1 counts down, also the pulses fed to it";
    EXPECT_GT(before2, 0);
    // A refused word (0x1234) still breaks the sequence: the 0xFFFF after it clears nothing. A
    // second 0x0000 keeps it armed, and an extra 0xFFFF after a clear is taken without an abort.
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(Write(OBJ_COUNTER_CLEAR, c.words[i]), c.aborts[i]) << i;
    EXPECT_EQ(Signed(OBJ_COUNTER1), c.cleared ? 0 : before1);
    EXPECT_EQ(Signed(OBJ_COUNTER2), c.cleared ? 0 : before2);
    EXPECT_EQ(Signed(OBJ_ENCODER), c.cleared ? 0 : beforeEncoder);
  }
}

// A code is volts × 409.6 rounded to nearest and clamped to 0..4095: 0.0012 V gives 0.49, so 0;
// 0.0013 V gives 0.53, so 1; 3.0 V gives 1228.8, so 1229; 10 V gives 4096, clamped to 4095. Noise
// is off so each code is exact, and AD2 at 5 V stays 2048.
TEST_F(QuarnCardTest, AdCodesFollowTheVoltageRoundedAndClamped) {
  Start();
  const std::pair<double, uint32_t> cases[] = {{0.0, 0},       {0.0012, 0},    {0.0013, 1},   {2.5, 1024},
                                               {3.0, 1229},     {9.998, 4095},  {10.0, 4095},  {12.0, 4095},
                                               {-0.5, 0}};
  With([](sim::QuarnCard &card) {
    card.SetAdNoise(0);
    card.SetAdVolts(2, 5.0);
  });
  for (const auto &[volts, code] : cases) {
    With([&, volts = volts](sim::QuarnCard &card) { card.SetAdVolts(1, volts); });
    EXPECT_EQ(Value(OBJ_AD1), code) << volts << " V";
    EXPECT_EQ(Value(OBJ_AD2), 2048u) << "AD2 stays at 5 V";
  }
}

// Cards 0 and 1 share seed 7 and card 2 has seed 8; each card is sampled 100 times in a row. Noise
// of 0.01 V is 4.1 codes, so the mean should be near 1228.8 with a standard error of about 0.41.
TEST_F(QuarnCardTest, AdNoiseIsReproducibleWithTheSeedAndCentredOnTheVoltage) {
  sim::QuarnCardConfig config;
  config.adVolts = {3.0, 6.0};
  config.adNoiseVolts = 0.01; // 4.1 codes
  config.seed = 7;
  sim::QuarnCardConfig otherSeed = config;
  otherSeed.seed = 8;
  Start({config, config, otherSeed});

  constexpr int kSamples = 100;
  std::vector<uint32_t> samples[3];
  for (uint16_t p = 0; p < 3; ++p)
    for (int k = 0; k < kSamples; ++k) samples[p].push_back(Value(OBJ_AD1, p));
  EXPECT_EQ(samples[0], samples[1]) << "the same seed gives the same samples";
  EXPECT_NE(samples[0], samples[2]);

  const double mean = std::accumulate(samples[0].begin(), samples[0].end(), 0.0) / kSamples;
  double squares = 0;
  for (uint32_t s : samples[0]) squares += (s - mean) * (s - mean);
  // Sample standard deviation with n − 1; the bounds 2.5 to 6 bracket the configured 4.1 codes.
  const double sigma = std::sqrt(squares / (kSamples - 1));
  EXPECT_NEAR(mean, 3.0 * 409.6, 2.0); // 5 standard errors
  EXPECT_GT(sigma, 2.5);
  EXPECT_LT(sigma, 6.0);
}

// Field writes only change the pending clock; the active one changes only when the apply object is
// written with kAdcClockApplyKey as 2 bytes.
TEST_F(QuarnCardTest, AdClockIsTakenOverOnlyWithTheApplyKey) {
  Start();
  sim::AdcClock initial;
  With([&](sim::QuarnCard &card) { initial = card.ActiveAdcClock(); });

  struct FieldCase {
    CardObject object;
    std::vector<uint32_t> refused;
    uint32_t taken;
  };
  const FieldCase fields[] = {
      {OBJ_ADC_CLOCK_SOURCE, {}, 0xFFFFFFFF},
      {OBJ_ADC_PLLM, {0, 64}, 63},
      {OBJ_ADC_PLLN, {3, 513}, 512},
      {OBJ_ADC_PLLP, {0, 129}, 1},
      {OBJ_ADC_SAMPLE_TIME, {0, 3, 386, 811}, 810},
      {OBJ_ADC_PRESCALER, {0, 3, 5, 512}, 6},
  };
  // Each field refuses its out-of-range values, takes one in range, refuses a 2-byte write by
  // length, and then reads back the pending value.
  for (const FieldCase &f : fields) {
    SCOPED_TRACE(int(f.object.subindex));
    for (uint32_t v : f.refused) EXPECT_EQ(Write(f.object, v), kAbortValueRange) << v;
    EXPECT_EQ(Write(f.object, f.taken), 0u);
    EXPECT_EQ(Download(f.object.index, f.object.subindex, {1, 0}), kAbortLength);
    EXPECT_EQ(Value(f.object), f.taken) << "reads give the pending value";
  }
  // The taken values of the fields above, in their order.
  const sim::AdcClock written{0xFFFFFFFF, 63, 512, 1, 810, 6};

  for (const uint16_t wrongKey : {0x0000, 0xA5C2, 0xC3A5, 0xFFFF})
    EXPECT_EQ(Write(OBJ_ADC_CLOCK_APPLY, wrongKey), kAbortValueRange) << wrongKey;
  // Even the right key is refused when written as 4 bytes.
  EXPECT_EQ(Download(OBJ_ADC_CLOCK_APPLY.index, 0, Le(kAdcClockApplyKey, 4)), kAbortLength);
  With([&](sim::QuarnCard &card) {
    EXPECT_EQ(card.ActiveAdcClock(), initial) << "nothing taken over";
    EXPECT_EQ(card.PendingAdcClock(), written);
  });
  EXPECT_EQ(Write(OBJ_ADC_CLOCK_APPLY, kAdcClockApplyKey), 0u);
  With([&](sim::QuarnCard &card) { EXPECT_EQ(card.ActiveAdcClock(), written); });
}

// Each configured identity field must come back both through the objects and through the SII the
// scan read.
TEST_F(QuarnCardTest, DeviceInformationAndIdentityAgreeWithTheSii) {
  sim::QuarnCardConfig config;
  config.vendorId = 0x00005154;
  config.productCode = 0x00001612;
  config.revision = 0x00020001;
  config.serial = 0x00C0FFEE;
  config.serialHigh = 0x00000031;
  config.hardwareVersion = "HW V3.0 rev B long text";
  config.softwareVersion = "SW V4.10";
  config.productionDate = {2026, 12, 15};
  Start({config});

  const auto text = [&](const CardObject &o) {
    const Read r = Upload(o.index, o.subindex, o.readSize);
    EXPECT_EQ(r.abort, 0u);
    return std::string(r.bytes.begin(), r.bytes.end());
  };
  // The hardware version is cut to its first 16 bytes.
  EXPECT_EQ(text(OBJ_HARDWARE_VERSION), "HW V3.0 rev B lo") << "16 bytes at most";
  EXPECT_EQ(text(OBJ_SOFTWARE_VERSION), "SW V4.10");
  EXPECT_EQ(Upload(0x1008, 0, 32).bytes, (std::vector<uint8_t>{'Q', 'u', 'a', 'r', 'n', ' ', 'c', 'a', 'r', 'd'}));
  // The production date is in BCD, day first, then month, then the year's low and high two digits.
  EXPECT_EQ(Upload(OBJ_PRODUCTION_DATE.index, 0, 4).bytes, (std::vector<uint8_t>{0x15, 0x12, 0x26, 0x20}));
  EXPECT_EQ(Value(OBJ_SERIAL_NUMBER_HIGH), 0x00000031u);
  EXPECT_EQ(Value(OBJ_SERIAL_NUMBER_LOW), 0x00C0FFEEu);

  SlaveInfo info;
  ASSERT_EQ(GetSlaveInfo(*master, 0, info), 0);
  const std::pair<uint32_t, uint32_t> identity[] = {{info.vendorId, config.vendorId},
                                                    {info.productCode, config.productCode},
                                                    {info.revisionNumber, config.revision},
                                                    {info.serialNumber, config.serial}};
  // 0x1018 subindexes 1 to 4 hold vendor, product code, revision and serial, matched against the
  // SII in that order.
  for (uint8_t sub = 1; sub <= 4; ++sub) {
    const Read r = Upload(0x1018, sub, 4);
    ASSERT_EQ(r.bytes.size(), 4u) << int(sub);
    EXPECT_EQ(wire::GetU32(r.bytes, 0), identity[sub - 1].first) << "0x1018:" << int(sub) << " against the SII";
    EXPECT_EQ(identity[sub - 1].first, identity[sub - 1].second) << int(sub);
  }
  EXPECT_EQ(info.name, "Quarn card");
}

// Sync manager 2 carries the outputs PDO 0x1600 and sync manager 3 the inputs PDO 0x1A00, each
// with the object indexes it maps.
TEST_F(QuarnCardTest, ThePdoObjectsTheScanReadsMatchTheSii) {
  Start();
  const auto pdos = [&](uint32_t sm) {
    return Locked([&] {
      std::vector<std::pair<uint16_t, std::vector<uint16_t>>> out;
      for (const Pdo &pdo : master->slaves[0].sii.syncManagers[sm].pdos) {
        std::vector<uint16_t> indexes;
        for (const PdoEntry &e : pdo.entries) indexes.push_back(e.index);
        out.emplace_back(pdo.index, indexes);
      }
      return out;
    });
  };
  using List = std::vector<std::pair<uint16_t, std::vector<uint16_t>>>;
  EXPECT_EQ(pdos(2), (List{{0x1600, {0x2300, 0x2310, 0x2311}}}));
  EXPECT_EQ(pdos(3), (List{{0x1A00, {0x2000, 0x2010, 0x2011, 0x2020, 0x2030, 0x2031}}}));
  // 0x1C13:1 names 0x1A00 as the inputs PDO, little-endian.
  EXPECT_EQ(Upload(0x1C13, 1, 2).bytes, (std::vector<uint8_t>{0x00, 0x1A}));
  // A mapping entry is index << 16 | subindex << 8 | bit length: 0x20200020 stored little-endian.
  EXPECT_EQ(Upload(0x1A00, 4, 4).bytes, (std::vector<uint8_t>{0x20, 0x00, 0x20, 0x20})) << "0x2020:00, 32 bits";
}

} // namespace
