// The mailbox sync managers of a slave controller without a program behind them: the
// full and empty states, the working counters the master sees, and plain memory where
// no mailbox is enabled.
#include <gtest/gtest.h>

#include "sim/Segment.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

// Station address that the fixture writes into the single slave; every datagram here addresses the
// slave by it through FPRD or FPWR.
constexpr uint16_t kStation = 0x1001;
// The write mailbox at 0x1000 and the read mailbox at 0x1080 are each kSize (16) bytes long, so
// the two areas do not overlap.
constexpr uint16_t kWriteArea = 0x1000;
constexpr uint16_t kReadArea = 0x1080;
constexpr uint16_t kSize = 16;
// Each sync manager takes 8 register bytes from kSyncManager, with its status at offset 5, so
// SM1's status sits 8 bytes after SM0's; bit 0x08 of a status is the full flag checked below.
constexpr uint16_t kSm0Status = sim::reg::kSyncManager + 5;
constexpr uint16_t kSm1Status = sim::reg::kSyncManager + 8 + 5;

std::vector<uint8_t> Bytes(size_t count, uint8_t value) { return std::vector<uint8_t>(count, value); }

// One step of a scenario: a datagram from the master, or a reply the slave posts.
struct Step {
  const char *what;
  std::optional<Dgram> datagram;
  uint16_t wkc = 0;
  // An empty vector skips the data check, as in the refused reads of the direction scenario.
  std::vector<uint8_t> dataBack; // checked when not empty
  bool post = false;              // the slave posts a reply (kSize bytes of 0x5A)
  bool writeFull = false;         // SM0 status bit 3 afterwards
  bool readFull = false;          // SM1 status bit 3 afterwards
};

struct Scenario {
  const char *name;
  bool enabled;
  std::vector<Step> steps;
};
void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

// kWriteWhole covers the whole write mailbox in one access and so ends on its last byte; kCheck
// reads all 8 register bytes of SM1.
const Dgram kWriteWhole{DatagramType::FPWR, kStation, kWriteArea, Bytes(kSize, 0x11)};
const Dgram kReadWhole{DatagramType::FPRD, kStation, kReadArea, Bytes(kSize, 0)};
const Dgram kCheck{DatagramType::FPRD, kStation, sim::reg::kSyncManager + 8, Bytes(8, 0)};

// Expected in kCheck's step: start 0x1080 little-endian, length 16, control 0x22, status 0x08
// (full), and 0x01 in byte 6, the byte that the disabled scenario clears. Full is set only by the
// access that reaches the last byte (4 + 12 = 16) and is cleared the same way when reading, while
// a full or empty mailbox answers with working counter 0.
const Scenario kScenarios[] = {
    {"write_fills_and_full_refuses",
     true,
     {{"first part", Dgram{DatagramType::FPWR, kStation, kWriteArea, Bytes(4, 0x22)}, 1, {}, false, false, false},
      {"up to the last byte", Dgram{DatagramType::FPWR, kStation, kWriteArea + 4, Bytes(kSize - 4, 0x22)}, 1, {},
       false, true, false},
      {"while full", kWriteWhole, 0, {}, false, true, false}}},
    {"read_empty_refused_full_emptied_by_last_byte",
     true,
     {{"empty", kReadWhole, 0, Bytes(kSize, 0), false, false, false},
      {"slave posts", std::nullopt, 0, {}, true, false, true},
      {"check sees it", kCheck, 1, {0x80, 0x10, kSize, 0, 0x22, 0x08, 0x01, 0}, false, false, true},
      {"part of it", Dgram{DatagramType::FPRD, kStation, kReadArea, Bytes(4, 0)}, 1, Bytes(4, 0x5A), false, false,
       true},
      {"the rest", Dgram{DatagramType::FPRD, kStation, kReadArea + 4, Bytes(kSize - 4, 0)}, 1,
       Bytes(kSize - 4, 0x5A), false, false, false},
      {"empty again", kReadWhole, 0, {}, false, false, false}}},
    {"against_the_direction",
     true,
     {{"write into the read mailbox", Dgram{DatagramType::FPWR, kStation, kReadArea, Bytes(kSize, 1)}, 0, {}, false,
       false, false},
      {"read of the write mailbox", Dgram{DatagramType::FPRD, kStation, kWriteArea, Bytes(kSize, 0)}, 0, {}, false,
       false, false}}},
    {"status_is_read_only",
     true,
     {{"write SM0 status", Dgram{DatagramType::FPWR, kStation, kSm0Status, {0x08}}, 1, {}, false, false, false},
      {"write SM1 status", Dgram{DatagramType::FPWR, kStation, kSm1Status, {0x08}}, 1, {}, false, false, false}}},
    {"disabled_is_memory",
     false,
     {{"write", kWriteWhole, 1, {}, false, false, false},
      {"write again", kWriteWhole, 1, {}, false, false, false},
      {"read", kReadWhole, 1, Bytes(kSize, 0), false, false, false}}},
};

class SimMailboxTest : public ::testing::TestWithParam<Scenario> {
protected:
  // One slave, with SM0 set up as the write mailbox and SM1 as the read mailbox before any frame
  // is sent.
  SimMailboxTest() : segment(1) {
    segment.WithSlave(0, [](sim::SimSlave &s) {
      wire::PutU16(s.Memory(), sim::reg::kStationAddress, kStation);
      s.Mailboxes().Configure(0, kWriteArea, kSize, sim::kWriteMailboxControl);
      s.Mailboxes().Configure(1, kReadArea, kSize, sim::kReadMailboxControl);
    });
  }

  // Reads the slave's memory directly rather than through a datagram, so checking a status adds no
  // access to the scenario.
  uint8_t StatusOf(uint16_t address) {
    uint8_t status = 0;
    segment.WithSlave(0, [&](sim::SimSlave &s) { status = s.Memory()[address]; });
    return status;
  }

  sim::Segment segment;
};

TEST_P(SimMailboxTest, FullAndEmptyFollowTheAccesses) {
  const Scenario &scenario = GetParam();
  // Clearing byte 6 of both sync managers turns the mailbox areas back into plain memory, which
  // answers every access with working counter 1.
  if (!scenario.enabled)
    segment.WithSlave(0, [](sim::SimSlave &s) {
      s.Memory()[sim::reg::kSyncManager + 6] = 0;
      s.Memory()[sim::reg::kSyncManager + 8 + 6] = 0;
    });
  for (const Step &step : scenario.steps) {
    SCOPED_TRACE(step.what);
    // A post happens before the step's datagram, so one step could both post and access.
    if (step.post)
      segment.WithSlave(0, [](sim::SimSlave &s) { EXPECT_TRUE(s.Mailboxes().Post(Bytes(kSize, 0x5A))); });
    if (step.datagram) {
      const auto answer = segment.Answer(BuildFrame({*step.datagram}));
      ASSERT_TRUE(answer);
      // The answer frame is decoded by the layout of the datagram that was sent.
      const Dgram back = ReadFrame(*answer, {*step.datagram})[0];
      EXPECT_EQ(back.wkc, step.wkc);
      if (!step.dataBack.empty()) {
        EXPECT_EQ(back.data, step.dataBack);
      }
    }
    EXPECT_EQ((StatusOf(kSm0Status) & 0x08) != 0, step.writeFull);
    EXPECT_EQ((StatusOf(kSm1Status) & 0x08) != 0, step.readFull);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SimMailboxTest, ::testing::ValuesIn(kScenarios),
                         [](const auto &info) { return std::string(info.param.name); });

// The first write fills the mailbox; the second is refused and must not overwrite the stored 0x11
// bytes, and only the slave's release lets it in.
TEST_F(SimMailboxTest, RefusedWriteStoresNothingAndSlaveReleaseLetsTheNextIn) {
  segment.Answer(BuildFrame({kWriteWhole}));
  const Dgram second{DatagramType::FPWR, kStation, kWriteArea, Bytes(kSize, 0x33)};
  EXPECT_EQ(ReadFrame(*segment.Answer(BuildFrame({second})), {second})[0].wkc, 0);
  segment.WithSlave(0, [](sim::SimSlave &s) {
    EXPECT_EQ(std::vector<uint8_t>(s.Mailboxes().Request().begin(), s.Mailboxes().Request().end()),
              Bytes(kSize, 0x11));
    s.Mailboxes().ReleaseRequest();
  });
  EXPECT_EQ(ReadFrame(*segment.Answer(BuildFrame({second})), {second})[0].wkc, 1);
}

// 17 bytes exceed the 16-byte area and are refused; the 3-byte post fills the mailbox, so the next
// post is refused while it is full.
TEST_F(SimMailboxTest, SlaveCannotPostOverAFullReadMailboxOrPastItsSize) {
  segment.WithSlave(0, [](sim::SimSlave &s) {
    EXPECT_FALSE(s.Mailboxes().Post(Bytes(kSize + 1, 1)));
    EXPECT_TRUE(s.Mailboxes().Post(Bytes(3, 1)));
    EXPECT_FALSE(s.Mailboxes().Post(Bytes(3, 2)));
    // The rest of the area is cleared, so no earlier message shows through.
    EXPECT_EQ(s.Memory()[kReadArea + 3], 0);
  });
}

// Writing 0 to byte 6 through a datagram disables SM0, and the full flag goes with it.
TEST_F(SimMailboxTest, DisablingASyncManagerDropsItsFullState) {
  segment.Answer(BuildFrame({kWriteWhole}));
  ASSERT_TRUE(StatusOf(kSm0Status) & 0x08);
  segment.Answer(BuildFrame({{DatagramType::FPWR, kStation, sim::reg::kSyncManager + 6, {0x00}}}));
  EXPECT_FALSE(StatusOf(kSm0Status) & 0x08);
}

} // namespace
