#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "master/FrameBuffer.h"
#include "master/PacketDevice.h"
#include "sim/InProcessLink.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

// A hand-made device bound to a two-slave segment through the link, used only through
// the device's operations as the master uses them.
class SimLinkTest : public ::testing::Test {
protected:
  SimLinkTest() : segment(2), link(segment) {
    link.Fill(device, kMasterMac);
    device.open(device);
  }

  void SendBroadcastRead() { Send(BuildFrame({{DatagramType::BRD, 0, 0, {0, 0}}})); }
  void Send(std::vector<uint8_t> frame) {
    FrameBuffer buffer;
    buffer.block = frame.data();
    buffer.end = buffer.fillLength = uint32_t(frame.size());
    device.send(buffer, device);
  }

  // The next frame from the link, or empty when none is due.
  std::vector<uint8_t> Next() {
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    if (device.receive(device, &bytes, &length) != 1) return {};
    return {bytes, bytes + length};
  }

  static bool IsAnswer(const std::vector<uint8_t> &frame) { return frame.size() >= 60 && (frame[6] & 0x02); }
  static bool IsOwn(const std::vector<uint8_t> &frame) {
    return frame.size() >= 60 && std::equal(kMasterMac.begin(), kMasterMac.end(), frame.begin() + 6);
  }

  sim::Segment segment;
  sim::InProcessLink link;
  PacketDevice device;
};

TEST_F(SimLinkTest, OwnFrameComesAheadOfTheAnswer) {
  EXPECT_EQ(device.mac, kMasterMac);
  SendBroadcastRead();
  EXPECT_TRUE(IsOwn(Next()));
  const std::vector<uint8_t> answer = Next();
  ASSERT_TRUE(IsAnswer(answer));
  EXPECT_EQ(wire::GetU16(answer, 16 + 10 + 2), 2); // both slaves read
  EXPECT_TRUE(Next().empty());
}

TEST_F(SimLinkTest, EchoCanBeSwitchedOff) {
  link.SetEchoOwnFrames(false);
  SendBroadcastRead();
  EXPECT_TRUE(IsAnswer(Next()));
  EXPECT_TRUE(Next().empty());
}

TEST_F(SimLinkTest, HeldAnswerComesAfterTheGivenReceiveCalls) {
  link.SetEchoOwnFrames(false);
  link.HoldAnswers(3);
  SendBroadcastRead();
  for (int call = 0; call < 3; ++call) EXPECT_TRUE(Next().empty()) << call;
  EXPECT_TRUE(IsAnswer(Next()));
}

TEST_F(SimLinkTest, DelayedAnswerWaitsForItsTime) {
  link.DelayAnswers(std::chrono::hours(1));
  SendBroadcastRead();
  EXPECT_TRUE(IsOwn(Next())); // the echo is not delayed
  EXPECT_TRUE(Next().empty());
  EXPECT_EQ(link.QueuedFrames(), 1u);
}

TEST_F(SimLinkTest, FaultsOfTheSegmentReachTheDevice) {
  link.SetEchoOwnFrames(false);
  segment.DropFrames(1);
  SendBroadcastRead();
  EXPECT_TRUE(Next().empty());
  segment.SetLinkUp(false);
  SendBroadcastRead();
  EXPECT_TRUE(Next().empty());
  segment.SetLinkUp(true);
  SendBroadcastRead();
  EXPECT_TRUE(IsAnswer(Next()));
}

// What a lost frame leaves behind depends on where it was lost: on the way in the slaves
// never saw the write; on the way back they executed it, but the master hears nothing.
TEST_F(SimLinkTest, LostFrameLeavesTheSlavesAsItsDirectionSays) {
  constexpr uint16_t kRam = 0x1000;
  const auto ramOfSlave0 = [&] {
    uint8_t value = 0;
    segment.WithSlave(0, [&](sim::SimSlave &s) { value = s.Memory()[kRam]; });
    return value;
  };
  struct Case {
    sim::LinkDirection lost;
    bool executed;
  } cases[] = {{sim::LinkDirection::ToSlaves, false}, {sim::LinkDirection::ToMaster, true}};
  uint8_t value = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.lost));
    link.SetLossRule([&](sim::LinkDirection d, std::span<const uint8_t>) { return d == c.lost; });
    const uint8_t before = ramOfSlave0();
    Send(BuildFrame({{DatagramType::BWR, 0, kRam, {++value}}}));
    EXPECT_TRUE(IsOwn(Next())) << "the capture still shows the master its own frame";
    EXPECT_TRUE(Next().empty());
    EXPECT_EQ(ramOfSlave0(), c.executed ? value : before);
    EXPECT_EQ(link.Lost(c.lost), 1u);
  }
  link.SetLossRule(nullptr);
  SendBroadcastRead();
  Next();
  EXPECT_TRUE(IsAnswer(Next()));
}

// The drawn loss takes its share of each direction on its own draw, the same for the
// same seed.
TEST_F(SimLinkTest, DrawnLossTakesItsShareOfEachDirectionRepeatably) {
  link.SetEchoOwnFrames(false);
  const auto run = [&](double percent, uint64_t seed) {
    link.SetLoss(percent, seed);
    const uint64_t in0 = link.Lost(sim::LinkDirection::ToSlaves), out0 = link.Lost(sim::LinkDirection::ToMaster);
    std::vector<bool> answered;
    for (int i = 0; i < 4000; ++i) {
      SendBroadcastRead();
      answered.push_back(!Next().empty());
    }
    const uint64_t in = link.Lost(sim::LinkDirection::ToSlaves) - in0;
    const uint64_t out = link.Lost(sim::LinkDirection::ToMaster) - out0;
    EXPECT_EQ(size_t(std::count(answered.begin(), answered.end(), false)), in + out);
    return std::tuple(in, out, answered);
  };
  const auto [in0, out0, none] = run(0, 1);
  EXPECT_EQ(in0 + out0, 0u);
  const auto [in, out, first] = run(5, 7);
  for (uint64_t lost : {in, out}) {
    EXPECT_GT(lost, 120u); // 5 % of 4000 (of the answered ones, coming back) is about 200
    EXPECT_LT(lost, 280u);
  }
  const auto [inAgain, outAgain, again] = run(5, 7);
  EXPECT_EQ(again, first);
  EXPECT_EQ(std::tie(inAgain, outAgain), std::tie(in, out));
}

TEST_F(SimLinkTest, StoppedLinkCarriesNothing) {
  SendBroadcastRead();
  device.stop(device);
  EXPECT_EQ(link.QueuedFrames(), 0u);
  SendBroadcastRead();
  EXPECT_TRUE(Next().empty());
  device.open(device);
  SendBroadcastRead();
  EXPECT_TRUE(IsOwn(Next()));
}

} // namespace
