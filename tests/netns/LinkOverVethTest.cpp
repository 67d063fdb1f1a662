// The link layer over a real capture: a veth adapter whose other end is served by the
// simulated segment (run by scripts/with_sim_netns.sh, which names the adapter in QUARN_TEST_ADAPTER).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"

namespace {

class LinkOverVeth : public ::testing::Test {
protected:
  void SetUp() override {
    const char *name = std::getenv("QUARN_TEST_ADAPTER");
    if (!name) GTEST_SKIP() << "runs inside scripts/with_sim_netns.sh, which provides the veth adapter";
    adapterName = name;
    // QUARN_TEST_SLAVES falls back to "1" when unset; std::atoi turns non-numeric text into 0,
    // which then becomes the expected working counter.
    slaves = std::atoi(std::getenv("QUARN_TEST_SLAVES") ? std::getenv("QUARN_TEST_SLAVES") : "1");
    ASSERT_EQ(EnumerateAdapters(), 0);
    position = FindAdapter(adapterName);
    ASSERT_GE(position, 0) << adapterName << " is not listed";
    AdapterEntry &entry = Adapters().entries[size_t(position)];

    // SetUpMaster receives the module's MAC fields before mainMac is filled in; the adapter's MAC
    // is copied in afterwards and master.mainMac is pointed at it, so the master carries the veth
    // adapter's address.
    ASSERT_EQ(SetUpMaster(master, 0, &Module().mainMac, &Module().backupMac), 0);
    Module().mainMac = entry.mac;
    master.mainMac = &Module().mainMac;
    // Module().master is set before the device is bound, and TearDown clears it again.
    Module().master = &master;
    MarkAdapterChosen();
    ASSERT_EQ(BindDeviceToMaster(FillCaptureDevice(entry, uint32_t(position))), 0);
    ASSERT_TRUE(master.device.open);
  }

  void TearDown() override {
    while (!master.datagramQueue.Empty()) master.datagramQueue.next->Unlink();
    ClearDeviceSlot(master.device);
    Module().master = nullptr;
    CloseAllAdapters();
  }

  // One pass of sending and receiving, as the worker thread does it.
  void Exchange(std::initializer_list<Datagram *> datagrams) {
    for (Datagram *d : datagrams) QueueDatagram(master, *d);
    // Sends every queued datagram in frames; the poll that follows reads the answers back into
    // those same datagrams.
    BuildAndSendFrames(master, 0);
    master.device.lastPollTime = platform::TickCount();
    PollDevice(ThePacketDevice());
  }

  BusMaster master;
  std::string adapterName;
  int slaves = 1;
  int position = -1;
};

TEST_F(LinkOverVeth, AdapterIsListedWithItsMacAndADescription) {
  const AdapterEntry &entry = Adapters().entries[size_t(position)];
  platform::MacAddress mac{};
  ASSERT_TRUE(platform::ReadInterfaceMac(adapterName, mac));
  EXPECT_EQ(entry.mac, mac);
  EXPECT_NE(entry.mac, platform::MacAddress{});
  EXPECT_NE(entry.description.find(adapterName), std::string::npos);
  EXPECT_STREQ(ThePacketDevice().name, "ecm0");
}

TEST_F(LinkOverVeth, DatagramsAreAnsweredWithTheExpectedWorkingCounters) {
  // Broadcast read of the ESC type: every slave answers.
  Datagram brd;
  ASSERT_EQ(PrepareBrd(brd, 0x0000, 2), 0);
  Exchange({&brd});
  ASSERT_EQ(brd.state, DatagramState::Received);
  // A broadcast read is answered by every slave, so the counter equals the slave count: with three
  // slaves it is 3.
  EXPECT_EQ(brd.workingCounter, slaves);

  // Give every slave a station address by position, then read each back by address,
  // all in one frame.
  std::vector<std::unique_ptr<Datagram>> writes, reads;
  for (int p = 0; p < slaves; ++p) {
    writes.push_back(std::make_unique<Datagram>());
    ASSERT_EQ(PrepareApwr(*writes.back(), uint16_t(p), 0x0010, 2), 0);
    // The two payload bytes carry the station address to write: slave 0 gets 0x1001, slave 2 gets
    // 0x1003.
    wire::PutU16(writes.back()->Bytes(), 0, uint16_t(0x1001 + p));
  }
  for (auto &w : writes) QueueDatagram(master, *w);
  // An empty list sends only what was queued above, so all the position writes travel in one
  // exchange.
  Exchange({});
  for (auto &w : writes) {
    ASSERT_EQ(w->state, DatagramState::Received);
    EXPECT_EQ(w->workingCounter, 1);
  }
  for (int p = 0; p < slaves; ++p) {
    reads.push_back(std::make_unique<Datagram>());
    ASSERT_EQ(PrepareFprd(*reads.back(), uint16_t(0x1001 + p), 0x0010, 2), 0);
    QueueDatagram(master, *reads.back());
  }
  Exchange({});
  for (int p = 0; p < slaves; ++p) {
    ASSERT_EQ(reads[size_t(p)]->state, DatagramState::Received);
    EXPECT_EQ(reads[size_t(p)]->workingCounter, 1);
    // Each configured address reads back the value its own position write stored.
    EXPECT_EQ(wire::GetU16(reads[size_t(p)]->Bytes(), 0), 0x1001 + p);
  }

  // Nobody has this station address: the answer comes back untaken.
  Datagram nobody;
  ASSERT_EQ(PrepareFprd(nobody, 0x7777, 0x0130, 2), 0);
  Exchange({&nobody});
  ASSERT_EQ(nobody.state, DatagramState::Received);
  // The frame still returns, so the state is Received, but with a counter of 0 because no slave
  // matched 0x7777.
  EXPECT_EQ(nobody.workingCounter, 0);
}

TEST_F(LinkOverVeth, ManyRoundTripsInARow) {
  Datagram d;
  // The same datagram is prepared again on every round, so each of the 500 passes starts from a
  // fresh request.
  for (int k = 0; k < 500; ++k) {
    ASSERT_EQ(PrepareBrd(d, 0x0130, 2), 0);
    Exchange({&d});
    ASSERT_EQ(d.state, DatagramState::Received) << "round trip " << k;
  }
}

TEST_F(LinkOverVeth, APollOnASilentLineGivesUpAfterEightEmptyReads) {
  PacketDevice &device = ThePacketDevice();
  auto receive = device.receive;
  int calls = 0;
  // Counts receive calls and still delegates to the original, so the poll behaves exactly as it
  // normally would.
  device.receive = [&](PacketDevice &d, const uint8_t **frame, uint32_t *length) {
    ++calls;
    return receive(d, frame, length);
  };
  PollDevice(device); // nothing was sent, so nothing answers: this must not block
  EXPECT_EQ(calls, kPollAttempts);
  // The original receive is restored, because the wrapper captures locals that end with this test.
  device.receive = receive;
}

TEST_F(LinkOverVeth, OpeningTwiceOpensTheCaptureOnce) {
  AdapterEntry &entry = Adapters().entries[size_t(position)];
  PacketDevice &device = ThePacketDevice();
  const int socket = entry.captureFd;
  ASSERT_EQ(OpenAdapter(device), 0);
  // A second open reuses the existing capture socket and only raises openCount.
  EXPECT_EQ(entry.captureFd, socket);
  EXPECT_EQ(entry.openCount, 2u);
  EXPECT_EQ(CloseAdapter(device), 0);
  // After the first close one opener remains, so the socket stays open; the second close releases
  // it and sets the fd to -1.
  EXPECT_GE(entry.captureFd, 0);
  EXPECT_EQ(CloseAdapter(device), 0);
  EXPECT_EQ(entry.captureFd, -1);
  EXPECT_EQ(CloseAdapter(device), 6) << "closing an adapter that is not open";
  // The capture was closed by hand here, so the device is marked closed before TearDown runs.
  master.device.open = 0;
}

} // namespace

namespace {

// The master as the application uses it: chosen adapter, worker thread, reservation.
TEST(MasterOverVeth, SetUpReserveReleaseClearAndSetUpAgain) {
  const char *name = std::getenv("QUARN_TEST_ADAPTER");
  if (!name) GTEST_SKIP() << "runs inside scripts/with_sim_netns.sh, which provides the veth adapter";
  const uint32_t slaves = uint32_t(std::atoi(std::getenv("QUARN_TEST_SLAVES") ? std::getenv("QUARN_TEST_SLAVES") : "1"));
  ASSERT_EQ(EnumerateAdapters(), 0);
  const int position = FindAdapter(name);
  ASSERT_GE(position, 0);
  AdapterEntry &entry = Adapters().entries[size_t(position)];
  // Two rounds check that a cleared master can be set up, reserved and released again on the same
  // adapter.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    MarkAdapterChosen();
    ASSERT_EQ(InitMasterModule(entry.mac), 0);
    ASSERT_EQ(OpenAdapterForMaster(entry, uint32_t(position)), 0);
    BusMaster *master = nullptr;
    ASSERT_EQ(RequestMaster(master), 0);
    ASSERT_NE(master, nullptr);
    uint32_t responding = 0;
    // Up to 2000 checks, each after a 1 ms sleep, wait for the worker thread's respondingCount;
    // the count is read under masterLock, which guards it.
    for (int i = 0; i < 2000 && responding != slaves; ++i) {
      platform::SleepMs(1);
      platform::MutexGuard guard(*master->masterLock);
      responding = master->masterMachine.respondingCount;
    }
    EXPECT_EQ(responding, slaves) << "the worker thread watches the bus";
    ReleaseMaster(*master);
    master->reserved = 0;
    ClearMaster(*master);
    // ClearMaster ends the worker thread and closes the capture together with the master.
    EXPECT_FALSE(master->thread);
    EXPECT_EQ(entry.captureFd, -1) << "the capture is closed with the master";
  }
  // Runs once after both rounds, closing any adapter still open.
  CloseAllAdapters();
}

} // namespace
