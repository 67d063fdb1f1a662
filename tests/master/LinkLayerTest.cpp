// The device side of the link layer: binding a device to the master and polling it.
#include <net/if_arp.h>
#include <pcap/pcap.h>

#include "master/AdapterTable.h"
#include "master/Allocation.h"
#include "master/CaptureRead.h"
#include "master/IoCycle.h"
#include "platform/NetAdapter.h"
#include "tests/master/LinkFixture.h"

namespace {

using LinkLayer = LinkFixture;

// Builds a minimum-size 60-byte Ethernet frame that carries no datagram: broadcast destination,
// the given source at bytes 6 to 11, the type at bytes 12 and 13, zeros after. The default type
// 0x88 0xA4 makes a frame the poll treats as EtherCAT; 0x08 0x00 makes one it must skip.
Bytes FrameFrom(const platform::MacAddress &source, uint8_t typeHigh = 0x88, uint8_t typeLow = 0xA4) {
  Bytes frame(60, 0);
  std::fill(frame.begin(), frame.begin() + 6, 0xFF);
  std::copy(source.begin(), source.end(), frame.begin() + 6);
  frame[12] = typeHigh;
  frame[13] = typeLow;
  return frame;
}

// Once the fixture has offered its device, the slot holds that device and uses PollDevice as its
// poll routine. Every transmit buffer already has the master MAC in the source field at bytes 6 to
// 11, so a send does not have to write it.
TEST_F(LinkLayer, OfferedDeviceIsNamedAndStampsItsMacIntoBothBuffers) {
  EXPECT_STREQ(device.name, "ecm0");
  EXPECT_EQ(master.device.packetDevice, &device);
  EXPECT_EQ(master.device.poll, &PollDevice);
  for (FrameBuffer *buffer : master.device.tx)
    EXPECT_EQ(Bytes(buffer->block + 6, buffer->block + 12), Bytes(kMasterMac.begin(), kMasterMac.end()));
}

// An offer is accepted when the offered MAC equals the configured one, or when the configured MAC
// is all 0xFF, which accepts any adapter.
TEST_F(LinkLayer, OfferAcceptsTheConfiguredMacOrAnyWithBroadcastMac) {
  struct Case {
    platform::MacAddress configured;
    platform::MacAddress offered;
    bool accepted;
  };
  const platform::MacAddress other{0x02, 0, 0, 0, 0, 9};
  const Case cases[] = {
      {kMasterMac, kMasterMac, true},
      {kMasterMac, other, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, other, true},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, true}, // a MAC that could not be read can still be chosen
  };
  for (const Case &c : cases) {
    // Each case starts from an empty slot because a filled slot refuses every offer.
    master.device.packetDevice = nullptr;
    Module().mainMac = c.configured;
    PacketDevice offered;
    offered.mac = c.offered;
    EXPECT_EQ(OfferDevice(offered) != nullptr, c.accepted);
  }
  // The last case was accepted and left the slot filled, so this device is turned away even though
  // its MAC matches.
  PacketDevice second;
  second.mac = kMasterMac;
  Module().mainMac = kMasterMac;
  EXPECT_EQ(OfferDevice(second), nullptr) << "a slot that holds a device takes no other";
}

// The inbox holds our own echo, an IPv4-typed frame, then two answers. The poll reads three
// frames: the echo and the foreign frame are skipped without ending it, and the first answer
// completes d and ends it. That gives three receive calls and leaves one frame queued.
TEST_F(LinkLayer, PollSkipsOwnAndForeignFramesAndParsesTheFirstAnswer) {
  Datagram d;
  MakeRead(d, 2);
  Send({&d});
  inbox.push_back(sent[0]);                                  // our own transmission, seen by the capture
  inbox.push_back(FrameFrom({0x02, 1, 2, 3, 4, 5}, 0x08, 0x00)); // not EtherCAT
  inbox.push_back(Answer(0, 1, 0x77));
  inbox.push_back(Answer(0, 1, 0x77)); // a second answer is left for the next poll
  PollDevice(device);
  EXPECT_EQ(d.state, DatagramState::Received);
  EXPECT_EQ(receiveCalls, 3);
  EXPECT_EQ(inbox.size(), 1u);
}

TEST_F(LinkLayer, AnAnswerThatMatchesNothingDoesNotEndThePoll) {
  // A late or repeated answer comes ahead of the one this poll waits for: read past it,
  // or every later answer is read one poll late.
  Datagram old, d;
  MakeRead(old, 2);
  Send({&old});
  // This answer completes old in the first poll. Queued again in the second poll, it matches
  // nothing that waits.
  const Bytes late = Answer(0, 1, 0x11);
  inbox.push_back(late);
  PollDevice(device);
  ASSERT_EQ(old.state, DatagramState::Received);
  MakeRead(d, 2);
  Send({&d});
  inbox.push_back(late); // the same answer again
  // The answer the second poll waits for; its data byte 0x22 must end up in d.
  inbox.push_back(Answer(1, 1, 0x22));
  PollDevice(device);
  EXPECT_EQ(d.state, DatagramState::Received);
  EXPECT_EQ(d.data[0], 0x22);
  EXPECT_TRUE(inbox.empty());

  Datagram waiting;
  MakeRead(waiting, 2);
  Send({&waiting});
  // Twenty copies of an answer that matches nothing. Each copy uses up one attempt, so the poll
  // reads exactly kPollAttempts of them and stops.
  for (int k = 0; k < 20; ++k) inbox.push_back(late);
  PollDevice(device);
  EXPECT_EQ(inbox.size(), 20u - kPollAttempts) << "stale frames use up the attempts: the poll stays bounded";
  // waiting never received an answer. Unlinking it keeps the master's queue from pointing at a
  // local that goes out of scope.
  waiting.queueLink.Unlink();
}

TEST_F(LinkLayer, ALateAnswerOfAnEarlierPassDoesNotEndThePoll) {
  Datagram old, current;
  MakeRead(old, 2);
  Send({&old});
  // Does by hand what a pass does on timeout: takes the datagram off the queue and marks it
  // TimedOut.
  old.queueLink.Unlink(); // its pass timed it out
  old.state = DatagramState::TimedOut;
  MakeRead(current, 2);
  Send({&current});
  // Answers old's frame. Because old is no longer queued, this answer must not revive it, and the
  // poll reads on.
  inbox.push_back(Answer(0, 1, 0x11)); // the late answer
  inbox.push_back(Answer(1, 1, 0x22));
  PollDevice(device);
  EXPECT_EQ(current.state, DatagramState::Received) << "the poll read on to this pass's answer";
  EXPECT_EQ(current.data[0], 0x22);
  EXPECT_EQ(old.state, DatagramState::TimedOut);
  EXPECT_TRUE(inbox.empty());

  // With nothing waiting for an answer, the first EtherCAT frame still ends the poll.
  inbox.push_back(Answer(0, 1, 0x11));
  // Nothing is queued now, so the first answer ends the poll even though it matches nothing, and
  // the second stays in the inbox.
  inbox.push_back(Answer(1, 1, 0x22));
  PollDevice(device);
  EXPECT_EQ(inbox.size(), 1u);
}

TEST_F(LinkLayer, APassOfSeveralFramesReceivesEveryAnswerBeforeAnyIsLost) {
  // Twelve mailbox-sized reads need three frames; the first frame's answer must not end
  // the poll while the other two are on their way.
  Datagram reads[12];
  // Each read takes 400 bytes and a frame holds three such reads, so the twelve reads go out in
  // four frames.
  for (Datagram &d : reads) MakeRead(d, 400);
  for (Datagram &d : reads) QueueDatagram(master, d);
  BuildAndSendFrames(master, 0);
  ASSERT_EQ(sent.size(), 4u) << "three reads of 400 bytes fill a frame";
  // Each frame's echo comes before its answer. Frame i answers with data 0x30 + i.
  for (size_t i = 0; i < sent.size(); ++i) {
    inbox.push_back(sent[i]); // our own transmission, seen by the capture
    inbox.push_back(Answer(i, 1, uint8_t(0x30 + i)));
  }
  inbox.push_back(Answer(0, 1, 0x99)); // a repeat after the last: left for the next poll
  ReceiveStep(master);
  for (size_t k = 0; k < std::size(reads); ++k) {
    EXPECT_EQ(reads[k].state, DatagramState::Received) << k;
    // Read k travels in frame k / 3: reads 0 to 2 get 0x30 and reads 9 to 11 get 0x33.
    EXPECT_EQ(reads[k].data[0], 0x30 + k / 3) << k;
  }
  EXPECT_EQ(master.counters.datagramsTimedOut.Load(), 0u);
  EXPECT_EQ(inbox.size(), 1u) << "the poll ends once nothing waits";

  // The second of two frames lost: only its datagrams time out.
  Datagram pair[6];
  for (Datagram &d : pair) MakeRead(d, 400);
  for (Datagram &d : pair) QueueDatagram(master, d);
  // Drops the leftover repeat so it cannot answer the next frames.
  inbox.clear();
  const size_t first = sent.size();
  BuildAndSendFrames(master, 0);
  // Six reads make two frames, numbered first and first + 1. Only the first of them is answered.
  inbox.push_back(Answer(first, 1, 0x41));
  ReceiveStep(master);
  for (size_t k = 0; k < std::size(pair); ++k)
    EXPECT_EQ(pair[k].state, k < 3 ? DatagramState::Received : DatagramState::TimedOut) << k;
  EXPECT_EQ(master.counters.datagramsTimedOut.Load(), 3u);
}

TEST_F(LinkLayer, PollGivesUpAfterEightEmptyAttemptsAndOwnFramesDoNotCount) {
  Datagram d;
  MakeRead(d, 2);
  Send({&d});
  // Twenty echoes of our own frame. They use no attempts, so after them the poll still makes
  // kPollAttempts empty reads, and d stays Sent.
  for (int k = 0; k < 20; ++k) inbox.push_back(sent[0]);
  PollDevice(device);
  EXPECT_EQ(receiveCalls, 20 + kPollAttempts);
  EXPECT_EQ(d.state, DatagramState::Sent);
  // Takes the unanswered datagram off the master's queue before it goes out of scope.
  d.queueLink.Unlink();
}

TEST_F(LinkLayer, RuntFramesAreIgnored) {
  // Five bytes are shorter than an Ethernet header. Fourteen bytes are a header with type 0 and no
  // payload.
  inbox.push_back(Bytes(5, 0x11));
  inbox.push_back(Bytes(14, 0x00));
  PollDevice(device); // must not read past either frame
  // The two runts cost reads but no attempts: two calls for them plus kPollAttempts empty ones.
  EXPECT_EQ(receiveCalls, 2 + kPollAttempts);
}

TEST(AdapterList, OnlyInterfacesThatCarryEthernetFrames) {
  struct Case {
    const char *name;
    unsigned captureFlags;
    int hardwareType; // -1: no network interface of the machine
    bool listed;
  };
  // Listed exactly when the hardware type is ARPHRD_ETHER and the loopback flag is clear. Link
  // state and the wireless flag do not matter, and -1 (no kernel interface) is never listed.
  const Case cases[] = {
      {"eth0", PCAP_IF_UP | PCAP_IF_RUNNING, ARPHRD_ETHER, true},
      {"veth end, link down", 0, ARPHRD_ETHER, true},
      {"wlan0", PCAP_IF_WIRELESS, ARPHRD_ETHER, true},
      {"any", PCAP_IF_UP | PCAP_IF_RUNNING, -1, false},
      {"lo", PCAP_IF_LOOPBACK | PCAP_IF_UP, ARPHRD_LOOPBACK, false},
      {"a loopback that claims Ethernet", PCAP_IF_LOOPBACK, ARPHRD_ETHER, false},
      {"nflog", 0, -1, false},
      {"nfqueue", 0, -1, false},
      {"dbus-system", 0, -1, false},
      {"usbmon1", 0, -1, false},
      {"bluetooth0", 0, -1, false},
      {"tun0", PCAP_IF_UP, ARPHRD_NONE, false},
      {"ppp0", PCAP_IF_UP, ARPHRD_PPP, false},
      {"can0", PCAP_IF_UP, ARPHRD_CAN, false},
      {"ib0", PCAP_IF_UP, ARPHRD_INFINIBAND, false},
  };
  for (const Case &c : cases) EXPECT_EQ(CarriesEthernetFrames(c.captureFlags, c.hardwareType), c.listed) << c.name;

  // The machine's own pseudo-devices as the operating system reports them.
  EXPECT_EQ(platform::InterfaceHardwareType("lo"), ARPHRD_LOOPBACK);
  EXPECT_EQ(platform::InterfaceHardwareType("any"), -1);
  ASSERT_EQ(EnumerateAdapters(), 0);
  for (const AdapterEntry &e : Adapters().entries) {
    EXPECT_NE(e.name, "lo");
    EXPECT_NE(e.name, "any");
    EXPECT_EQ(platform::InterfaceHardwareType(e.name), ARPHRD_ETHER) << e.name;
  }
  // Releases what EnumerateAdapters opened, so later tests start with an empty table.
  CloseAllAdapters();
}

// A capture read on a test clock: reads are counted, waits move the clock.
TEST(CaptureRead, EmptyAndFailingReadsWaitBetweenReads) {
  struct Case {
    const char *name;
    int result; // what every read gives
    CaptureWait expectedWait;
  };
  const Case cases[] = {
      {"silent bus", 0, CaptureWait::Readable},
      {"adapter taken down", PCAP_ERROR, CaptureWait::Pause},
      {"adapter pulled out", PCAP_ERROR_IFACE_NOT_UP, CaptureWait::Pause},
  };
  constexpr uint32_t kLimitMs = 10, kStepMs = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t now = 0;
    int reads = 0, wrongWaits = 0;
    const int rc = ReadWithin(
        kLimitMs, kStepMs,
        [&] {
          // A read that never waits never moves the clock. Jumping 1000 ms forward ends the loop,
          // and the read count then fails the bound below.
          if (++reads >= 1000) now += 1000; // a spinning read: end it, the count shows it
          return c.result;
        },
        [&](CaptureWait kind, uint32_t ms) {
          // A read that returned 0 must wait for readability; an error return must pause instead.
          if (kind != c.expectedWait) ++wrongWaits;
          now += ms;
        },
        [&] { return now; });
    EXPECT_EQ(rc, c.result);
    // With a 10 ms limit and 1 ms steps there are at most ten waits, plus the first read and one
    // read at the limit: twelve in all.
    EXPECT_LE(reads, int(kLimitMs / kStepMs) + 2) << "each read waits a step before the next";
    EXPECT_EQ(wrongWaits, 0);
  }
  uint64_t now = 0;
  int reads = 0;
  // The third read returns 1. ReadWithin hands that result back at once without waiting again.
  EXPECT_EQ(ReadWithin(kLimitMs, kStepMs, [&] { return ++reads == 3 ? 1 : 0; }, [&](CaptureWait, uint32_t ms) { now += ms; },
                       [&] { return now; }),
            1);
  EXPECT_EQ(reads, 3) << "a frame ends the read at once";
}

// One Prepare call, with the datagram type, ADP, ADO and data size it must leave behind.
struct PrepareCase {
  const char *name;
  int (*prepare)(Datagram &);
  DatagramType type;
  uint16_t adp;
  uint16_t ado;
  uint32_t size;
};

TEST(Prepare, FamilySetsTypeAddressAndSize) {
  // APWR to position 2 stores ADP 0xFFFE, the 16-bit form of -2. The broadcast calls store ADP 0.
  // The SII status read is an APRD of 10 bytes at 0x0502 on position 0.
  const PrepareCase cases[] = {
      {"APWR", [](Datagram &d) { return PrepareApwr(d, 2, 0x0010, 2); }, DatagramType::APWR, 0xFFFE, 0x0010, 2},
      {"FPRD", [](Datagram &d) { return PrepareFprd(d, 0x1001, 0x0130, 6); }, DatagramType::FPRD, 0x1001, 0x0130, 6},
      {"FPWR", [](Datagram &d) { return PrepareFpwr(d, 0x1002, 0x0800, 16); }, DatagramType::FPWR, 0x1002, 0x0800, 16},
      {"BRD", [](Datagram &d) { return PrepareBrd(d, 0x0130, 2); }, DatagramType::BRD, 0, 0x0130, 2},
      {"BWR", [](Datagram &d) { return PrepareBwr(d, 0x0900, 1); }, DatagramType::BWR, 0, 0x0900, 1},
      {"SII status", [](Datagram &d) { return PrepareSiiStatusRead(d, 0); }, DatagramType::APRD, 0, 0x0502, 10},
  };
  for (const PrepareCase &c : cases) {
    SCOPED_TRACE(c.name);
    Datagram d;
    // Leftovers from an earlier exchange; each Prepare must reset all three.
    d.state = DatagramState::Received;
    d.index = 9;
    d.workingCounter = 3;
    ASSERT_EQ(c.prepare(d), 0);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.Adp(), c.adp);
    EXPECT_EQ(d.Ado(), c.ado);
    EXPECT_EQ(d.dataSize, c.size);
    EXPECT_EQ(d.state, DatagramState::Init);
    EXPECT_EQ(d.index, 0);
    EXPECT_EQ(d.workingCounter, 0);
    // The buffer may be larger than the data but never smaller.
    EXPECT_GE(d.memSize, c.size);
  }
}

TEST(Prepare, BufferRule) {
  const long blocksBefore = LiveByteBlocks();
  {
    Datagram d;
    // An 8-byte buffer is kept for a 4-byte request. A 20-byte request exceeds it, so a buffer of
    // exactly 20 bytes replaces it.
    ASSERT_EQ(PrepareFprd(d, 1, 0, 8), 0);
    d.data[0] = 0x42;
    uint8_t *first = d.data;
    ASSERT_EQ(PrepareFprd(d, 1, 0, 4), 0);
    EXPECT_EQ(d.data, first) << "a large enough buffer is kept, data bytes untouched";
    EXPECT_EQ(d.data[0], 0x42);
    ASSERT_EQ(PrepareFprd(d, 1, 0, 20), 0);
    EXPECT_EQ(d.memSize, 20u) << "a small owned buffer is replaced by one of exactly the size";

    uint8_t foreign[4] = {};
    // The datagram now uses a caller's 4-byte array. Asking for 100 bytes must not free or replace
    // that array.
    UseForeignBuffer(d, foreign, sizeof foreign);
    ASSERT_EQ(PrepareFprd(d, 1, 0, 100), 0);
    EXPECT_EQ(d.data, foreign) << "a foreign buffer is never resized";

    Datagram starved;
    ASSERT_EQ(PrepareFprd(starved, 1, 0, 2), 0);
    // Makes the next allocation fail; -1 below turns the injection off again.
    InjectAllocationFailure(0);
    // Growing the 2-byte buffer to 64 bytes fails with -12. The old buffer is released rather than
    // kept, leaving no data and a size of 0.
    EXPECT_EQ(PrepareFprd(starved, 1, 0, 64), -12);
    EXPECT_EQ(starved.data, nullptr);
    EXPECT_EQ(starved.memSize, 0u);
    InjectAllocationFailure(-1);
  }
  // LiveByteBlocks counts the byte blocks still allocated. Equality means nothing leaked on any
  // path above.
  EXPECT_EQ(LiveByteBlocks(), blocksBefore) << "every replaced or dropped buffer freed";
}

TEST(DatagramNames, TypeNameTable) {
  // Both None and an out-of-range value such as 99 map to "?".
  EXPECT_STREQ(DatagramTypeName(DatagramType::None), "?");
  EXPECT_STREQ(DatagramTypeName(DatagramType::APRD), "APRD");
  EXPECT_STREQ(DatagramTypeName(DatagramType::FRMW), "FRMW");
  EXPECT_STREQ(DatagramTypeName(DatagramType(99)), "?");
}

TEST_F(LinkLayer, RequeueingKeepsTheDatagramsPlace) {
  Datagram a, b;
  MakeRead(a, 2);
  MakeRead(b, 2);
  QueueDatagram(master, a);
  QueueDatagram(master, b);
  a.state = DatagramState::Sent;
  // Queueing a Sent datagram that is still linked only sets it back to Queued. It stays at the
  // head with b at the tail and is not moved to the end.
  QueueDatagram(master, a);
  EXPECT_EQ(a.state, DatagramState::Queued);
  EXPECT_EQ(master.datagramQueue.next, &a.queueLink);
  EXPECT_EQ(master.datagramQueue.prev, &b.queueLink);
}

} // namespace
