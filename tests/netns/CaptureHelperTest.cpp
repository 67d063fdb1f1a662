// The capture helper as the tool runs it: it refuses what is no Ethernet interface of
// the namespace, and for the veth end hands over a socket that reaches the simulated
// slaves, sees only their answers and keeps its filter. Runs inside
// scripts/with_sim_netns.sh as root; the helper is the one just built.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "capture/CaptureOpen.h"
#include "master/WireBytes.h"

namespace {

const char *Adapter() { return std::getenv("QUARN_TEST_ADAPTER"); }

TEST(CaptureHelper, RefusesWhatIsNoEthernetInterfaceOfTheNamespace) {
  if (!Adapter()) GTEST_SKIP() << "runs inside scripts/with_sim_netns.sh";
  const struct {
    const char *name;
    const char *says;
  } cases[] = {
      {"", "not an interface name"},
      {"../qa", "not an interface name"},
      {"qa b", "not an interface name"},
      {"-qa", "not an interface name"},
      {"abcdefghijklmnop", "not an interface name"}, // 16 bytes: one too many
      {"lo", "loopback"},
      {"nosuch0", "no interface nosuch0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const capture::OpenedCapture opened = capture::RunHelper(QUARN_CAPTURE_HELPER, c.name);
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.failure, capture::CaptureFailure::Refused);
    EXPECT_NE(opened.message.find(c.says), std::string::npos) << opened.message;
  }
}

TEST(CaptureHelper, HandsOverAFilteredSocketOnTheVethEnd) {
  if (!Adapter()) GTEST_SKIP() << "runs inside scripts/with_sim_netns.sh";
  const capture::OpenedCapture opened = capture::RunHelper(QUARN_CAPTURE_HELPER, Adapter());
  ASSERT_GE(opened.fd, 0) << opened.message;
  const int fd = opened.fd;

  sockaddr_ll bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size), 0);
  EXPECT_EQ(bound.sll_family, AF_PACKET);
  EXPECT_EQ(bound.sll_ifindex, int(if_nametoindex(Adapter())));
  EXPECT_EQ(ntohs(bound.sll_protocol), 0x88A4);
  EXPECT_NE(setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0), 0) << "the filter is locked";

  // A broadcast read of the AL status: every simulated slave adds one to the counter.
  std::vector<uint8_t> frame(60, 0);
  for (int i = 0; i < 6; ++i) frame[size_t(i)] = 0xFF;
  frame[12] = 0x88;
  frame[13] = 0xA4;
  wire::PutU16(frame, 14, uint16_t(0x1000 | (10 + 2 + 2))); // datagram length, type 1
  frame[16] = 0x07;                                          // BRD
  frame[17] = 0x5A;                                          // index
  wire::PutU16(frame, 20, 0x0130);
  wire::PutU16(frame, 22, 2);
  ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), ssize_t(frame.size()));
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1) << "no answer";
  std::vector<uint8_t> answer(2048);
  const ssize_t got = recv(fd, answer.data(), answer.size(), 0);
  ASSERT_GE(got, 30);
  EXPECT_EQ(answer[12], 0x88);
  EXPECT_EQ(answer[13], 0xA4);
  EXPECT_EQ(answer[17], 0x5A);
  EXPECT_GE(wire::GetU16(answer, 28), 1) << "the first frame received is an answer, not our own request";
  close(fd);
}

} // namespace
