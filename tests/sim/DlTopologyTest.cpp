#include <gtest/gtest.h>

#include "sim/Segment.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

constexpr uint64_t kFrameTime = 0x1'2345'6789ULL; // beyond 32 bits, for the system time

// A line of slaves built from configs, each with station address 0x1001 + position.
class SimLineTest : public ::testing::Test {
protected:
  void Build(const std::vector<sim::SlaveConfig> &configs) {
    for (size_t p = 0; p < configs.size(); ++p) {
      segment.Plug(p, std::make_unique<sim::SimSlave>(configs[p]));
      segment.WithSlave(p, [&](sim::SimSlave &s) { wire::PutU16(s.Memory(), sim::reg::kStationAddress, Station(p)); });
    }
    segment.SetClock([] { return kFrameTime; });
  }
  static uint16_t Station(size_t position) { return uint16_t(0x1001 + position); }

  Dgram Exchange(const Dgram &sent) { return ExchangeOne(segment, sent); }
  uint16_t DlStatus(size_t position) {
    return wire::GetU16(Exchange({DatagramType::FPRD, Station(position), sim::reg::kDlStatus, {0, 0}}).data, 0);
  }
  std::array<uint32_t, 4> ReceiveTimes(size_t position) {
    const Dgram back = Exchange({DatagramType::FPRD, Station(position), sim::reg::kReceiveTimes,
                                 std::vector<uint8_t>(16, 0)});
    EXPECT_EQ(back.wkc, 1);
    return {wire::GetU32(back.data, 0), wire::GetU32(back.data, 4), wire::GetU32(back.data, 8),
            wire::GetU32(back.data, 12)};
  }
  uint16_t BroadcastWkc() { return Exchange({DatagramType::BRD, 0, sim::reg::kAlStatus, {0, 0}}).wkc; }

  sim::Segment segment;
};

// Ports 0 and 1 MII, 2 and 3 absent: a port without link shows its loop closed.
constexpr uint16_t kPdi = 0x0001;
constexpr uint16_t kClosed23 = 0x5000;
constexpr uint16_t kMiddle = kPdi | 0x0030 | 0x0200 | 0x0800 | kClosed23; // links on ports 0 and 1
constexpr uint16_t kEnd = kPdi | 0x0010 | 0x0200 | 0x0400 | kClosed23;    // link on port 0 only

TEST_F(SimLineTest, DlStatusFollowsHotPlug) {
  Build({{}, {}, {}});
  EXPECT_EQ(DlStatus(0), kMiddle);
  EXPECT_EQ(DlStatus(1), kMiddle);
  EXPECT_EQ(DlStatus(2), kEnd);
  EXPECT_EQ(BroadcastWkc(), 3);

  std::unique_ptr<sim::SimSlave> last = segment.Unplug(2);
  EXPECT_EQ(BroadcastWkc(), 2);
  EXPECT_EQ(DlStatus(1), kEnd);
  EXPECT_EQ(DlStatus(0), kMiddle);

  segment.Unplug(0);
  EXPECT_EQ(BroadcastWkc(), 1);
  EXPECT_EQ(DlStatus(1), kEnd); // now alone on the line

  segment.Plug(0, std::move(last));
  EXPECT_EQ(BroadcastWkc(), 2);
  EXPECT_EQ(DlStatus(1), kEnd);
  EXPECT_EQ(wire::GetU16(Exchange({DatagramType::APRD, 0, sim::reg::kDlStatus, {0, 0}}).data, 0), kMiddle);
}

TEST_F(SimLineTest, DownstreamPortAndExtraLinksFollowTheConfig) {
  sim::SlaveConfig branch;
  branch.info.portDescriptor = 0xFF; // four MII ports
  branch.downstreamPort = 3;
  sim::SlaveConfig dangling;
  dangling.extraLinks = 0x0E; // ports 1-3 report links; only port 1 exists
  Build({branch, dangling});
  EXPECT_EQ(DlStatus(0), kPdi | 0x0010 | 0x0080 | 0x0200 | 0x8000 | 0x0400 | 0x1000);
  EXPECT_EQ(DlStatus(1), kPdi | 0x0030 | 0x0200 | 0x0800 | kClosed23);
}

struct DelayCase {
  const char *name;
  uint64_t processingNs;
  uint64_t cableNs;
};
void PrintTo(const DelayCase &c, std::ostream *os) { *os << c.name; }

class SimReceiveTimeTest : public SimLineTest, public ::testing::WithParamInterface<DelayCase> {};

// What the master computes from the latched times: the delay between neighbours is half
// the round trip of the frame through the downstream one, less what lies behind it.
TEST_P(SimReceiveTimeTest, DifferencesGiveTheDelayBetweenNeighbours) {
  const DelayCase &c = GetParam();
  sim::SlaveConfig config;
  config.processingDelayNs = c.processingNs;
  Build({config, config, config});
  segment.SetCableDelay(c.cableNs);
  EXPECT_EQ(Exchange({DatagramType::BWR, 0, sim::reg::kReceiveTimes, {0}}).wkc, 3);
  std::array<std::array<uint32_t, 4>, 3> t;
  for (size_t p = 0; p < 3; ++p) t[p] = ReceiveTimes(p);
  const uint64_t hop = c.processingNs + c.cableNs;
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(t[p][0], uint32_t(kFrameTime + p * hop)) << p;
    EXPECT_EQ(t[p][2], 0u);
    EXPECT_EQ(t[p][3], 0u);
  }
  EXPECT_EQ(t[2][1], 0u); // no link behind the last slave
  const uint32_t behind2 = 0;
  const uint32_t behind1 = t[1][1] - t[1][0];
  EXPECT_EQ((behind1 - behind2) / 2, hop);
  EXPECT_EQ((t[0][1] - t[0][0] - behind1) / 2, hop);
}

const DelayCase kDelayCases[] = {
    {"cable_only", 0, 100},
    {"processing_and_cable", 40, 60},
    {"slow_slaves_short_cables", 700, 5},
};

INSTANTIATE_TEST_SUITE_P(Delays, SimReceiveTimeTest, ::testing::ValuesIn(kDelayCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimLineTest, TimesAreLatchedOnlyByAWrite) {
  Build({{}});
  Exchange({DatagramType::FPWR, Station(0), sim::reg::kReceiveTimes, {0}});
  segment.SetClock([] { return kFrameTime + 5000; });
  EXPECT_EQ(ReceiveTimes(0)[0], uint32_t(kFrameTime));
  Exchange({DatagramType::BWR, 0, sim::reg::kReceiveTimes, {0}});
  EXPECT_EQ(ReceiveTimes(0)[0], uint32_t(kFrameTime + 5000));
}

// 64-bit, 32-bit and no distributed clocks, side by side on one line.
TEST_F(SimLineTest, SystemTimeWidthAndSlavesWithoutClocks) {
  sim::SlaveConfig dc64, dc32, none;
  dc64.info.features = 0x000C;
  dc32.info.features = 0x0004;
  none.info.features = 0x0000;
  Build({dc64, dc32, none});
  // Only the clocks take the latch and the system time.
  EXPECT_EQ(Exchange({DatagramType::BWR, 0, sim::reg::kReceiveTimes, {0}}).wkc, 2);
  const std::vector<uint8_t> zero8(8, 0);
  const Dgram t64 = Exchange({DatagramType::FPRD, Station(0), sim::reg::kSystemTime, zero8});
  const Dgram t32 = Exchange({DatagramType::FPRD, Station(1), sim::reg::kSystemTime, zero8});
  const Dgram tNone = Exchange({DatagramType::FPRD, Station(2), sim::reg::kSystemTime, zero8});
  EXPECT_EQ(t64.wkc, 1);
  EXPECT_EQ(wire::GetU64(t64.data, 0), kFrameTime);
  EXPECT_EQ(t32.wkc, 1);
  EXPECT_EQ(wire::GetU64(t32.data, 0), uint32_t(kFrameTime + sim::Segment::kHopDelayNs));
  EXPECT_EQ(tNone.wkc, 0);
  EXPECT_EQ(tNone.data, zero8);
  EXPECT_EQ(Exchange({DatagramType::FPWR, Station(2), sim::reg::kCyclicUnitControl, {0, 0}}).wkc, 0);
  EXPECT_EQ(Exchange({DatagramType::FPRD, Station(2), sim::reg::kReceiveTimes, std::vector<uint8_t>(16, 0)}).wkc, 0);
}

} // namespace
