#include <gtest/gtest.h>

#include <chrono>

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

  void SendBroadcastRead() {
    std::vector<uint8_t> frame = BuildFrame({{DatagramType::BRD, 0, 0, {0, 0}}});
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
