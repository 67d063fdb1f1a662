#include <gtest/gtest.h>

#include "sim/Segment.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

constexpr uint16_t kRam = 0x1000;
constexpr std::array<uint16_t, 3> kStations{0x1001, 0x1002, 0x1003};
// Distinct contents at kRam per slave, so that a read shows which slave answered.
const std::array<std::vector<uint8_t>, 3> kInitial{{{0x01, 0x00}, {0x10, 0x00}, {0x00, 0x01}}};

// A line of three slaves with station addresses and known memory.
class SimSegmentTest : public ::testing::Test {
protected:
  SimSegmentTest() : segment(3) {
    for (size_t p = 0; p < 3; ++p)
      segment.WithSlave(p, [&](sim::SimSlave &s) {
        wire::PutU16(s.Memory(), sim::reg::kStationAddress, kStations[p]);
        wire::CopyBytes(s.Memory(), kRam, kInitial[p], 0, 2);
      });
  }

  std::vector<Dgram> Exchange(const std::vector<Dgram> &sent) {
    const auto answer = segment.Answer(BuildFrame(sent));
    EXPECT_TRUE(answer.has_value());
    return answer ? ReadFrame(*answer, sent) : std::vector<Dgram>{};
  }

  std::vector<uint8_t> MemoryOf(size_t position, uint16_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    segment.WithSlave(position, [&](sim::SimSlave &s) { wire::CopyBytes(bytes, 0, s.Memory(), offset, size); });
    return bytes;
  }

  sim::Segment segment;
};

struct CommandCase {
  const char *name;
  Dgram sent;
  uint16_t adpBack;
  std::vector<uint8_t> dataBack;
  uint16_t wkc;
  std::vector<std::vector<uint8_t>> memoryAfter; // per slave, at kRam
};
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

const std::vector<uint8_t> kNew{0xAA, 0xBB};
const std::vector<std::vector<uint8_t>> kUnchanged(kInitial.begin(), kInitial.end());

const CommandCase kCommandCases[] = {
    // Auto-increment: position p is ADP -p; every slave counts ADP up on the way.
    {"APRD_pos0", {DatagramType::APRD, 0, kRam, {0, 0}}, 3, {0x01, 0x00}, 1, kUnchanged},
    {"APRD_pos2", {DatagramType::APRD, 0xFFFE, kRam, {0, 0}}, 1, {0x00, 0x01}, 1, kUnchanged},
    {"APRD_beyond_line", {DatagramType::APRD, 0xFFFD, kRam, {0x5A, 0x5A}}, 0, {0x5A, 0x5A}, 0, kUnchanged},
    {"APWR_pos0", {DatagramType::APWR, 0, kRam, kNew}, 3, kNew, 1, {kNew, kInitial[1], kInitial[2]}},
    {"APWR_pos2", {DatagramType::APWR, 0xFFFE, kRam, kNew}, 1, kNew, 1, {kInitial[0], kInitial[1], kNew}},
    {"APRW_pos0", {DatagramType::APRW, 0, kRam, kNew}, 3, kInitial[0], 3, {kNew, kInitial[1], kInitial[2]}},
    {"APRW_pos2", {DatagramType::APRW, 0xFFFE, kRam, kNew}, 1, kInitial[2], 3, {kInitial[0], kInitial[1], kNew}},
    // Configured address: ADP is the station address and is not changed.
    {"FPRD", {DatagramType::FPRD, 0x1002, kRam, {0, 0}}, 0x1002, kInitial[1], 1, kUnchanged},
    {"FPRD_unknown_station", {DatagramType::FPRD, 0x2000, kRam, {0, 0}}, 0x2000, {0, 0}, 0, kUnchanged},
    {"FPWR", {DatagramType::FPWR, 0x1003, kRam, kNew}, 0x1003, kNew, 1, {kInitial[0], kInitial[1], kNew}},
    {"FPRW", {DatagramType::FPRW, 0x1001, kRam, kNew}, 0x1001, kInitial[0], 3, {kNew, kInitial[1], kInitial[2]}},
    // Broadcast: every slave counts ADP up; a read returns the OR of all slaves.
    {"BRD_ors", {DatagramType::BRD, 0, kRam, {0, 0}}, 3, {0x11, 0x01}, 3, kUnchanged},
    {"BWR_all", {DatagramType::BWR, 0x0010, kRam, kNew}, 0x0013, kNew, 3, {kNew, kNew, kNew}},
    // Read, multiple write: the addressed slave reads, every other slave stores the
    // datagram's contents as it passes them.
    {"ARMW_pos0", {DatagramType::ARMW, 0, kRam, {0, 0}}, 3, kInitial[0], 3, {kInitial[0], kInitial[0], kInitial[0]}},
    {"ARMW_pos1", {DatagramType::ARMW, 0xFFFF, kRam, {0x77, 0}}, 2, kInitial[1], 3,
     {{0x77, 0}, kInitial[1], kInitial[1]}},
    {"FRMW", {DatagramType::FRMW, 0x1001, kRam, {0, 0}}, 0x1001, kInitial[0], 3,
     {kInitial[0], kInitial[0], kInitial[0]}},
    {"FRMW_unknown_station", {DatagramType::FRMW, 0x2000, kRam, {0x42, 0}}, 0x2000, {0x42, 0}, 3,
     {{0x42, 0}, {0x42, 0}, {0x42, 0}}},
    // Not taken: logical commands without a mapping, and accesses past 0xFFFF.
    {"LRD_unmapped", {DatagramType::LRD, 0, 0, {0x5A, 0}}, 0, {0x5A, 0}, 0, kUnchanged},
    {"LWR_unmapped", {DatagramType::LWR, 0, kRam, kNew}, 0, kNew, 0, kUnchanged},
    {"FPRD_past_end", {DatagramType::FPRD, 0x1001, 0xFFFF, {0x5A, 0x5A}}, 0x1001, {0x5A, 0x5A}, 0, kUnchanged},
    {"BWR_past_end", {DatagramType::BWR, 0, 0xFFFF, kNew}, 3, kNew, 0, kUnchanged},
};

class SimSegmentCommandTest : public SimSegmentTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SimSegmentCommandTest, AddressesCountsAndStores) {
  const CommandCase &c = GetParam();
  const std::vector<Dgram> back = Exchange({c.sent});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].type, c.sent.type);
  EXPECT_EQ(back[0].adp, c.adpBack);
  EXPECT_EQ(back[0].ado, c.sent.ado);
  EXPECT_EQ(back[0].data, c.dataBack);
  EXPECT_EQ(back[0].wkc, c.wkc);
  for (size_t p = 0; p < 3; ++p) EXPECT_EQ(MemoryOf(p, kRam, 2), c.memoryAfter[p]) << "slave " << p;
}

INSTANTIATE_TEST_SUITE_P(Commands, SimSegmentCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimSegmentTest, WorkingCounterAddsToWhatTheFrameBrings) {
  Dgram d{DatagramType::BRD, 0, kRam, {0, 0}, 0xFFFE};
  EXPECT_EQ(Exchange({d})[0].wkc, 0x0001); // 16-bit, wraps
}

TEST_F(SimSegmentTest, DatagramsOfOneFrameActInOrder) {
  // Set a station address by position, then use it in the same frame.
  const std::vector<Dgram> sent{{DatagramType::APWR, 0xFFFF, sim::reg::kStationAddress, {0x34, 0x12}},
                                {DatagramType::FPRD, 0x1234, kRam, {0, 0}},
                                {DatagramType::FPRD, 0x1002, kRam, {0, 0}}};
  const std::vector<Dgram> back = Exchange(sent);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].wkc, 1);
  EXPECT_EQ(back[1].wkc, 1);
  EXPECT_EQ(back[1].data, kInitial[1]);
  EXPECT_EQ(back[2].wkc, 0); // slave 1 no longer answers to its old address
}

TEST_F(SimSegmentTest, AnswerKeepsLengthAndSetsTheLocalBitOfTheSource) {
  const std::vector<uint8_t> frame = BuildFrame({{DatagramType::BRD, 0, 0, {0, 0}}});
  const auto answer = segment.Answer(frame);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), frame.size());
  EXPECT_EQ((*answer)[6], kMasterMac[0] | 0x02);
  EXPECT_TRUE(std::equal(frame.begin() + 7, frame.begin() + 16, answer->begin() + 7));
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 6, answer->begin()));
}

TEST_F(SimSegmentTest, OnlyEtherCatCommandFramesAreAnswered) {
  const std::vector<uint8_t> good = BuildFrame({{DatagramType::BRD, 0, 0, {0, 0}}});
  struct Bad {
    const char *what;
    std::vector<uint8_t> frame;
  };
  std::vector<Bad> bad{{"other EtherType", good}, {"EtherCAT type 4", good}, {"too short", {}}};
  bad[0].frame[13] = 0x00;
  bad[1].frame[15] = uint8_t((bad[1].frame[15] & 0x0F) | 0x40);
  bad[2].frame.assign(good.begin(), good.begin() + 15);
  for (const Bad &b : bad) EXPECT_FALSE(segment.Answer(b.frame)) << b.what;
  EXPECT_TRUE(segment.Answer(good));
}

TEST_F(SimSegmentTest, AlStatusAndEscInformationAreNotWritableByTheMaster) {
  const std::vector<uint8_t> before = MemoryOf(0, 0, 12);
  const std::vector<Dgram> back = Exchange({{DatagramType::APWR, 0, sim::reg::kAlStatus, {0x08, 0, 0, 0, 0x16, 0}},
                                            {DatagramType::APWR, 0, 0x0000, std::vector<uint8_t>(12, 0xEE)}});
  EXPECT_EQ(MemoryOf(0, sim::reg::kAlStatus, 6), (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(MemoryOf(0, 0, 12), before);
  EXPECT_EQ(back[0].wkc, 1); // the write is taken, the slave just does not store it
}

TEST_F(SimSegmentTest, AlControlMovesAlStatus) {
  Exchange({{DatagramType::FPWR, 0x1002, sim::reg::kAlControl, {0x02, 0}}});
  const std::vector<Dgram> back = Exchange({{DatagramType::APRD, 0xFFFF, sim::reg::kAlStatus, {0, 0}},
                                            {DatagramType::APRD, 0, sim::reg::kAlStatus, {0, 0}}});
  EXPECT_EQ(back[0].data, (std::vector<uint8_t>{0x02, 0}));
  EXPECT_EQ(back[1].data, (std::vector<uint8_t>{0x01, 0}));
}

TEST_F(SimSegmentTest, LinkStatusAndReceiveTimesFollowTheLine) {
  segment.SetClock([] { return uint64_t(1000000); });
  // The broadcast write to 0x0900 latches every slave's port receive times.
  Exchange({{DatagramType::BWR, 0, sim::reg::kReceiveTimes, {0, 0, 0, 0}}});
  std::array<uint32_t, 3> port0{}, port1{};
  std::array<uint16_t, 3> dl{};
  for (size_t p = 0; p < 3; ++p) {
    const std::vector<uint8_t> times = MemoryOf(p, sim::reg::kReceiveTimes, 8);
    port0[p] = wire::GetU32(times, 0);
    port1[p] = wire::GetU32(times, 4);
    dl[p] = wire::GetU16(MemoryOf(p, sim::reg::kDlStatus, 2), 0);
  }
  EXPECT_LT(port0[0], port0[1]);
  EXPECT_LT(port0[1], port0[2]);
  EXPECT_GT(port1[0], port1[1]); // the frame comes back to slave 0 last
  EXPECT_GT(port1[1], port0[2]);
  EXPECT_EQ(port1[2], 0u); // the last slave's port 1 has no link
  EXPECT_EQ(dl[0] & 0x0030, 0x0030); // links on ports 0 and 1
  EXPECT_EQ(dl[2] & 0x0030, 0x0010); // the end of the line: port 1 open, loop closed
  EXPECT_EQ(dl[2] & 0x0400, 0x0400);
}

// Every length in the frame is untrusted. The answer is built in a buffer of exactly the
// frame's size, so the sanitizer build catches any access past it.
TEST_F(SimSegmentTest, TruncatedFramesAreNeverTouchedOutOfBounds) {
  const std::vector<Dgram> sent{{DatagramType::BWR, 0, kRam, kNew}, {DatagramType::BRD, 0, kRam, {0, 0, 0, 0}}};
  const std::vector<uint8_t> frame = BuildFrame(sent);
  for (size_t size = 0; size <= frame.size(); ++size) {
    const std::vector<uint8_t> cut(frame.begin(), frame.begin() + std::ptrdiff_t(size));
    const auto answer = segment.Answer(cut);
    if (answer) {
      EXPECT_EQ(answer->size(), size);
    }
  }
}

struct CorruptCase {
  const char *name;
  size_t datagram;     // whose length field is overwritten
  uint16_t lengthField;
  uint16_t firstWkc;   // what the first datagram then gets
};
void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }

class SimSegmentCorruptTest : public SimSegmentTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(SimSegmentCorruptTest, ProcessingStopsAtTheBadDatagram) {
  const CorruptCase &c = GetParam();
  const std::vector<Dgram> sent{{DatagramType::BRD, 0, kRam, {0, 0}}, {DatagramType::BWR, 0, kRam, kNew}};
  std::vector<uint8_t> frame = BuildFrame(sent);
  wire::PutU16(frame, DatagramOffset(c.datagram, sent) + 6, c.lengthField);
  const auto answer = segment.Answer(frame);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), frame.size());
  EXPECT_EQ(wire::GetU16(*answer, DatagramOffset(0, sent) + 12), c.firstWkc);
  // Nothing from the bad datagram on is touched, and no slave was written.
  const size_t bad = DatagramOffset(c.datagram, sent);
  EXPECT_TRUE(std::equal(frame.begin() + std::ptrdiff_t(bad), frame.end(), answer->begin() + std::ptrdiff_t(bad)));
  for (size_t p = 0; p < 3; ++p) EXPECT_EQ(MemoryOf(p, kRam, 2), kInitial[p]);
}

const CorruptCase kCorruptCases[] = {
    {"first_runs_past_end", 0, 0x07FF, 0},
    {"first_wkc_past_end", 0, uint16_t(60 - 16 - 10 - 1), 0},
    {"second_runs_past_end", 1, 0x07FF, 3},
    {"second_wkc_past_end_with_more_bit", 1, uint16_t(0x8000 | (60 - 30 - 10 - 1)), 3},
};

INSTANTIATE_TEST_SUITE_P(Corrupt, SimSegmentCorruptTest, ::testing::ValuesIn(kCorruptCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Error counters: a damaged frame counts where it came in (port 0 of the first slave)
// and as forwarded on every slave behind; a link that goes counts on its port; a write
// to the counters clears them; each stops at 255.
TEST_F(SimSegmentTest, ErrorCounters) {
  std::vector<uint8_t> damaged = BuildFrame({{DatagramType::BRD, 0, kRam, {0, 0}}});
  wire::PutU16(damaged, DatagramOffset(0, {{DatagramType::BRD, 0, kRam, {0, 0}}}) + 6, 0x07FF);
  for (int i = 0; i < 3; ++i) segment.Answer(damaged);
  EXPECT_EQ(MemoryOf(0, 0x0300, 12), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (size_t p : {1, 2}) EXPECT_EQ(MemoryOf(p, 0x0300, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
  Exchange({{DatagramType::BRD, 0, kRam, {0, 0}}});
  EXPECT_EQ(MemoryOf(0, 0x0300, 1)[0], 3) << "a sound frame counts nothing";

  segment.Unplug(2); // slave 1 loses the link on its downstream port
  segment.SetLinkUp(false); // slave 0 on its port 0
  segment.SetLinkUp(true);
  EXPECT_EQ(MemoryOf(1, 0x0310, 4), (std::vector<uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(MemoryOf(0, 0x0310, 4), (std::vector<uint8_t>{1, 0, 0, 0}));

  // One byte written anywhere clears its group: receive errors, or lost links.
  EXPECT_EQ(Exchange({{DatagramType::BWR, 0, 0x0309, {0x55}}})[0].wkc, 2);
  EXPECT_EQ(MemoryOf(0, 0x0300, 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(MemoryOf(1, 0x0308, 1)[0], 0);
  EXPECT_EQ(MemoryOf(0, 0x0310, 1)[0], 1) << "lost links are a group of their own";
  EXPECT_EQ(Exchange({{DatagramType::BWR, 0, 0x0310, {0, 0, 0, 0}}})[0].wkc, 2);
  EXPECT_EQ(MemoryOf(0, 0x0310, 4), std::vector<uint8_t>(4, 0));

  for (int i = 0; i < 300; ++i) segment.Answer(damaged);
  EXPECT_EQ(MemoryOf(0, 0x0300, 1)[0], 255);
}

TEST_F(SimSegmentTest, DroppedFramesGetNoAnswer) {
  const std::vector<uint8_t> frame = BuildFrame({{DatagramType::BRD, 0, 0, {0, 0}}});
  segment.DropFrames(2);
  EXPECT_FALSE(segment.Answer(frame));
  EXPECT_FALSE(segment.Answer(frame));
  EXPECT_TRUE(segment.Answer(frame));
}

TEST_F(SimSegmentTest, LinkDownAnswersNothing) {
  const std::vector<uint8_t> frame = BuildFrame({{DatagramType::BRD, 0, 0, {0, 0}}});
  segment.SetLinkUp(false);
  EXPECT_FALSE(segment.Answer(frame));
  segment.SetLinkUp(true);
  EXPECT_TRUE(segment.Answer(frame));
}

TEST_F(SimSegmentTest, UnplugAndPlugChangeTheLine) {
  const Dgram brd{DatagramType::BRD, 0, kRam, {0, 0}};
  std::unique_ptr<sim::SimSlave> middle = segment.Unplug(1);
  ASSERT_TRUE(middle);
  EXPECT_EQ(segment.SlaveCount(), 2u);
  EXPECT_EQ(Exchange({brd})[0].wkc, 2);
  EXPECT_EQ(Exchange({brd})[0].data, (std::vector<uint8_t>{0x01, 0x01}));
  // The slave that followed the gap moves up one position.
  EXPECT_EQ(Exchange({{DatagramType::APRD, 0xFFFF, kRam, {0, 0}}})[0].data, kInitial[2]);
  EXPECT_FALSE(segment.Unplug(5));

  segment.Plug(0, std::move(middle));
  EXPECT_EQ(Exchange({brd})[0].wkc, 3);
  EXPECT_EQ(Exchange({{DatagramType::APRD, 0, kRam, {0, 0}}})[0].data, kInitial[1]);
  segment.Plug(99, std::make_unique<sim::SimSlave>());
  EXPECT_EQ(Exchange({brd})[0].wkc, 4);
}

TEST_F(SimSegmentTest, CorrupterChangesTheAnswer) {
  segment.SetCorrupter([](std::vector<uint8_t> &answer) { answer[16] = 0xEE; });
  EXPECT_EQ(Exchange({{DatagramType::BRD, 0, 0, {0, 0}}})[0].type, DatagramType(0xEE));
  segment.SetCorrupter(nullptr);
  EXPECT_EQ(Exchange({{DatagramType::BRD, 0, 0, {0, 0}}})[0].type, DatagramType::BRD);
}

} // namespace
