// The master on a line that loses frames: a frame lost on its way to the slaves or on
// its way back costs a repeat, never a failed call, a second execution, a rescan or a
// wrong value. Each case loses chosen frames through the in-process link's loss rule.
#include <algorithm>
#include <functional>

#include "bus/AlState.h"
#include "bus/MasterMachine.h"
#include "master/Allocation.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/WireBytes.h"
#include "sim/SiiImage.h"
#include "tests/bus/CoeBusFixture.h"

namespace {

using sim::LinkDirection;

constexpr const char *DirectionName(LinkDirection d) {
  return d == LinkDirection::ToSlaves ? "lost on the way to the slaves" : "lost on the way back";
}

struct DatagramHead {
  DatagramType type;
  uint16_t adp;
  uint16_t ado;
};

// The datagrams of an EtherCAT frame, as far as they fit.
std::vector<DatagramHead> DatagramsOf(std::span<const uint8_t> frame) {
  std::vector<DatagramHead> heads;
  size_t at = kEthernetHeaderSize + kEtherCatHeaderSize;
  while (wire::Fits(frame.size(), at, 10)) {
    const uint16_t length = wire::GetU16(frame, at + 6);
    heads.push_back({DatagramType(frame[at]), wire::GetU16(frame, at + 2), wire::GetU16(frame, at + 4)});
    if (!(length & 0x8000)) break;
    at += 12 + (length & 0x07FF);
  }
  return heads;
}

bool Carries(std::span<const uint8_t> frame, const std::function<bool(const DatagramHead &)> &match) {
  for (const DatagramHead &d : DatagramsOf(frame))
    if (match(d)) return true;
  return false;
}

bool IsBusRead(const DatagramHead &d) { return d.type == DatagramType::BRD && d.ado == 0x0130; }
bool IsRescanStart(const DatagramHead &d) { return d.type == DatagramType::BWR && d.ado == 0x0010; }

// Loses frames that carry a matching datagram, in one direction: the ones whose number
// (from 1, counting the matching frames in that direction) `lose` picks.
struct Loser {
  LinkDirection direction = LinkDirection::ToSlaves;
  std::function<bool(const DatagramHead &)> match;
  std::function<bool(unsigned)> lose;
  unsigned seen = 0;
  unsigned rescans = 0; // rescans begun, seen on the way to the slaves (not their repeats)
  bool lastWasRescanStart = false;

  bool operator()(LinkDirection d, std::span<const uint8_t> frame) {
    if (d == LinkDirection::ToSlaves) {
      const bool start = Carries(frame, IsRescanStart);
      if (start && !lastWasRescanStart) ++rescans;
      lastWasRescanStart = start;
    }
    if (d != direction || !Carries(frame, match)) return false;
    return lose(++seen);
  }
};

// --- Transfers -------------------------------------------------------------------------

class LossyTransfers : public CoeBus {
protected:
  void SetUp() override {
    CoeBus::SetUp();
    master->idleWaitMs = 0;
  }

  static bool IsMailboxDatagram(const DatagramHead &d) {
    return d.adp == 0x1001 && (d.ado == 0x1000 || d.ado == 0x1080 || d.ado == 0x0808 || d.ado == 0x080E);
  }

  // The transfers every case runs: a download read back, and a segmented upload.
  void RunTransfers(uint16_t value) {
    const std::vector<uint8_t> bytes{uint8_t(value), uint8_t(value >> 8)};
    SdoRequest write, read, block;
    Queue(write, SdoDirection::Download, 0x2000, 0, bytes);
    Queue(read, SdoDirection::Upload, 0x2000, 0);
    Queue(block, SdoDirection::Upload, 0x2001, 0);
    RunUntilDone(block, 5000);
    EXPECT_EQ(write.state, RequestState::Success) << "error " << write.errorNumber;
    ASSERT_EQ(read.state, RequestState::Success) << "error " << read.errorNumber;
    ASSERT_EQ(block.state, RequestState::Success) << "error " << block.errorNumber;
    EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + read.dataSize), bytes);
    ASSERT_EQ(block.dataSize, 200u);
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(block.data[i], uint8_t(i)) << i;
    for (SdoRequest *r : {&write, &read, &block}) FreeBytes(r->data);
  }
};

// Every frame of the transfers lost in turn, each direction: each transfer still ends in
// success with the right value, and the card executes every message exactly once (the
// repeat of a write it had taken is dropped by its counter; a reply whose read was lost
// is put back by the repeat request).
TEST_F(LossyTransfers, EveryMailboxFrameMayBeLostInEitherDirection) {
  Loser loser{LinkDirection::ToSlaves, IsMailboxDatagram, [](unsigned) { return false; }};
  link.SetLossRule(std::ref(loser));
  RunTransfers(0x0101); // a clean run: how many frames and messages the transfers take
  const unsigned frames = loser.seen;
  const uint64_t messages = Card().MessagesExecuted();
  ASSERT_GT(frames, 10u);

  uint16_t value = 0x0202;
  for (const LinkDirection direction : {LinkDirection::ToSlaves, LinkDirection::ToMaster}) {
    for (unsigned nth = 1; nth <= frames; ++nth, ++value) {
      SCOPED_TRACE(std::string(DirectionName(direction)) + ", frame " + std::to_string(nth));
      loser = Loser{direction, IsMailboxDatagram, [nth](unsigned n) { return n == nth; }};
      const uint64_t lostBefore = link.Lost(direction);
      const uint64_t executedBefore = Card().MessagesExecuted();
      const MasterCountersSnapshot before = Snapshot(master->counters);
      ASSERT_NO_FATAL_FAILURE(RunTransfers(value));
      EXPECT_EQ(link.Lost(direction) - lostBefore, 1u);
      EXPECT_EQ(Card().MessagesExecuted() - executedBefore, messages) << "every message executed once";
      const MasterCountersSnapshot after = Snapshot(master->counters);
      EXPECT_GE(after.datagramsTimedOut - before.datagramsTimedOut, 1u); // (the frame may carry a status read too)
    }
  }
  const MasterCountersSnapshot total = Snapshot(master->counters);
  EXPECT_GT(total.mailboxRepeatsByCounter, 0u);
  EXPECT_GT(Card().RepeatsDropped(), 0u);
  EXPECT_GT(total.repeatRequestsSent, 0u);
  EXPECT_EQ(total.repeatRequestsAcknowledged, total.repeatRequestsSent);
  EXPECT_EQ(total.repeatRequestsSent, Card().RepeatsAcknowledged());
}

// The fallbacks, each against a card with one habit missing. A card that ignores
// counters executes a repeated download twice, but every call still gets its own answer.
// A card that never acknowledges the repeat request loses a reply whose read was lost:
// that transfer fails when its response time runs out, and the next one is served.
TEST_F(LossyTransfers, ACardWithoutCountersOrRepeatAcknowledgeStillGetsRightAnswers) {
  struct Case {
    const char *name;
    sim::MailboxHabits habits;
    std::function<bool(const DatagramHead &)> match; // the first such frame is lost on its way back
    uint64_t executed;                               // by the download
    bool downloadSucceeds;
  } cases[] = {
      {"counting card, download's answer lost",
       {true, true},
       [](const DatagramHead &d) { return d.type == DatagramType::FPWR && d.ado == 0x1000; },
       1,
       true},
      {"card that ignores counters, download's answer lost",
       {false, true},
       [](const DatagramHead &d) { return d.type == DatagramType::FPWR && d.ado == 0x1000; },
       2,
       true},
      {"card that acknowledges, reply's read lost",
       {true, true},
       [](const DatagramHead &d) { return d.type == DatagramType::FPRD && d.ado == 0x1080; },
       1,
       true},
      {"card that never acknowledges, reply's read lost",
       {true, false},
       [](const DatagramHead &d) { return d.type == DatagramType::FPRD && d.ado == 0x1080; },
       1,
       false},
  };
  SdoRequest first; // the first message since the scan goes uncounted: not these
  Queue(first, SdoDirection::Upload, 0x1000, 0);
  RunUntilDone(first);
  ASSERT_EQ(first.state, RequestState::Success);
  FreeBytes(first.data);
  uint16_t value = 0x1111;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Card().SetMailboxHabits(c.habits);
    Loser loser{LinkDirection::ToMaster, c.match, [](unsigned n) { return n == 1; }};
    link.SetLossRule(std::ref(loser));
    const uint64_t executedBefore = Card().MessagesExecuted();
    const MasterCountersSnapshot before = Snapshot(master->counters);
    value = uint16_t(value + 0x1111);
    SdoRequest write;
    write.responseTimeout = 50;
    Queue(write, SdoDirection::Download, 0x2000, 0, {uint8_t(value), uint8_t(value >> 8)});
    RunUntilDone(write, 1000000);
    EXPECT_EQ(write.state, c.downloadSucceeds ? RequestState::Success : RequestState::Failure);
    EXPECT_EQ(Card().MessagesExecuted() - executedBefore, c.executed);
    const MasterCountersSnapshot after = Snapshot(master->counters);
    if (!c.habits.acknowledgesRepeats) {
      EXPECT_EQ(after.repeatRequestsSent - before.repeatRequestsSent, 1u);
      EXPECT_EQ(after.repeatRequestsAcknowledged - before.repeatRequestsAcknowledged, 0u);
    }

    link.SetLossRule(nullptr);
    SdoRequest read;
    Queue(read, SdoDirection::Upload, 0x2000, 0);
    RunUntilDone(read);
    ASSERT_EQ(read.state, RequestState::Success) << "error " << read.errorNumber;
    EXPECT_EQ(wire::GetU16(std::span<const uint8_t>(read.data, read.dataSize), 0), value)
        << "the download was written, and the read gets its own answer";
    FreeBytes(write.data);
    FreeBytes(read.data);
  }
}

// A card that remembers the counter of the last message an earlier master (or this one
// before a rescan) wrote: the first message of a master that starts counting afresh must
// not be taken for a repeat, whatever the card remembers.
TEST_F(LossyTransfers, TheFirstMessageAfterARescanIsNeverTakenForARepeat) {
  for (uint8_t remembered = 1; remembered <= 7; ++remembered) {
    SCOPED_TRACE(int(remembered));
    // The earlier master's last two messages: its first (0), then one with `remembered`.
    Slave().mailboxCounter = kNoMailboxCounter;
    for (const uint8_t last : {kNoMailboxCounter, uint8_t(remembered - 1)}) {
      Slave().mailboxCounter = last;
      SdoRequest earlier;
      Queue(earlier, SdoDirection::Upload, 0x1000, 0);
      RunUntilDone(earlier);
      ASSERT_EQ(earlier.state, RequestState::Success);
      FreeBytes(earlier.data);
    }
    ASSERT_EQ(Slave().mailboxCounter, remembered);

    Slave().mailboxCounter = kNoMailboxCounter; // as a rescan or a new master leaves it
    const uint64_t executed = Card().MessagesExecuted();
    for (int k = 0; k < 8; ++k) { // round the whole count
      SdoRequest r;
      r.responseTimeout = 50;
      Queue(r, SdoDirection::Upload, 0x1000, 0);
      RunUntilDone(r, 100000);
      ASSERT_EQ(r.state, RequestState::Success) << "message " << k;
      FreeBytes(r.data);
    }
    EXPECT_EQ(Card().MessagesExecuted() - executed, 8u);
    EXPECT_EQ(Card().RepeatsDropped(), 0u);
  }
}

// A link that loses every read of the read mailbox on its way back while the short
// frames pass: the recovery (status, repeat request, read again) is bounded, and the
// transfer ends as lost on the link instead of looping for ever.
TEST_F(LossyTransfers, ALostReadThatIsNeverRecoveredEndsAsLostOnTheLink) {
  Loser loser{LinkDirection::ToMaster, [](const DatagramHead &d) { return d.type == DatagramType::FPRD && d.ado == 0x1080; },
              [](unsigned) { return true; }};
  link.SetLossRule(std::ref(loser));
  SdoRequest read;
  Queue(read, SdoDirection::Upload, 0x2000, 0);
  RunUntilDone(read, 200000);
  link.SetLossRule(nullptr);
  ASSERT_EQ(read.state, RequestState::Failure) << "the recovery did not end";
  EXPECT_EQ(read.errorNumber, kLostOnLinkError);
  EXPECT_EQ(read.fault, TransferFault::LostOnLink) << read.reason;
  EXPECT_EQ(Snapshot(master->counters).repeatRequestsSent, uint64_t(kMaxFetchRecoveries));
  FreeBytes(read.data);
}

// The read of the reply is lost after it emptied the mailbox, and the card at once posts
// an emergency: the master reads the emergency, then asks for the reply again instead of
// waiting for it to the time-out.
TEST_F(LossyTransfers, AnEmergencyPostedAfterALostReadDoesNotTakeTheReplysPlace) {
  SdoRequest first; // the first message since the scan goes uncounted: not this one
  Queue(first, SdoDirection::Upload, 0x1000, 0);
  RunUntilDone(first);
  ASSERT_EQ(first.state, RequestState::Success);
  FreeBytes(first.data);
  bool posted = false;
  Loser loser{LinkDirection::ToMaster, [](const DatagramHead &d) { return d.type == DatagramType::FPRD && d.ado == 0x1080; },
              [&](unsigned n) {
                if (n != 1) return false;
                Card().SendEmergency({0x8110, 0x11, {}});
                posted = true;
                return true;
              }};
  link.SetLossRule(std::ref(loser));
  SdoRequest read;
  read.responseTimeout = 200;
  Queue(read, SdoDirection::Upload, 0x1000, 0);
  RunUntilDone(read, 100000);
  link.SetLossRule(nullptr);
  ASSERT_TRUE(posted);
  EXPECT_EQ(read.state, RequestState::Success) << read.reason;
  ASSERT_EQ(read.dataSize, 4u);
  EXPECT_EQ(read.data[0], 0x89);
  EXPECT_GE(Snapshot(master->counters).repeatRequestsSent, 1u);
  FreeBytes(read.data);
}

// Every write of a segment met once by a full write mailbox (the card has not read the
// last message yet: the write comes back untaken), in a segmented download and in a
// segmented upload: it is offered again, and the transfers succeed, each segment with
// its own response time.
TEST_F(LossyTransfers, ASegmentWriteMeetingAFullMailboxIsOfferedAgain) {
  const auto transfers = [&](uint8_t fill) {
    SdoRequest write, read;
    Queue(write, SdoDirection::Download, 0x2001, 0, std::vector<uint8_t>(200, fill));
    Queue(read, SdoDirection::Upload, 0x2001, 0);
    RunUntilDone(read, 20000);
    EXPECT_EQ(write.state, RequestState::Success) << write.reason;
    ASSERT_EQ(read.state, RequestState::Success) << read.reason;
    EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + read.dataSize), std::vector<uint8_t>(200, fill));
    FreeBytes(write.data);
    FreeBytes(read.data);
  };
  // The clean run: where the segment writes come among the mailbox datagrams (the
  // write after each transfer's initiate).
  std::vector<bool> isWrite;
  link.SetLossRule([&](LinkDirection d, std::span<const uint8_t> frame) {
    if (d == LinkDirection::ToSlaves)
      for (const DatagramHead &h : DatagramsOf(frame))
        if (IsMailboxDatagram(h) && h.ado != 0x080E) isWrite.push_back(h.type == DatagramType::FPWR);
    return false;
  });
  ASSERT_NO_FATAL_FAILURE(transfers(0x5A));
  link.SetLossRule(nullptr);
  std::vector<unsigned> segmentWrites;
  for (unsigned i = 0, writes = 0; i < isWrite.size(); ++i)
    if (isWrite[i] && ++writes % 2 == 0) segmentWrites.push_back(i + 1);
  ASSERT_EQ(segmentWrites.size(), 2u) << "one segment each way: 200 bytes through a 128-byte mailbox";
  for (const unsigned nth : segmentWrites) {
    SCOPED_TRACE("mailbox datagram " + std::to_string(nth));
    Card().LoseMailboxDatagram(nth, sim::DatagramLoss::NotTaken);
    ASSERT_NO_FATAL_FAILURE(transfers(uint8_t(nth)));
  }
}

// --- The scan and the bus watch --------------------------------------------------------

class LossyScan : public MasterFixture {
protected:
  LossyScan() : MasterFixture(0) {}

  // A fresh master and a line of a CoE card and a digital I/O slave, both just switched
  // on, with `loser` on the link.
  void Start(Loser &loser) {
    if (Module().master) ClearMaster(*Module().master);
    ASSERT_EQ(InitMasterModule(kMac), 0);
    master = Module().master;
    *device = PacketDevice{};
    link.Fill(*device, kMac);
    while (segment.SlaveCount() > 0) segment.Unplug(0);
    sim::CoeSlaveConfig card;
    card.startInInit = true;
    segment.Plug(0, sim::MakeCoeSlave(card));
    sim::SlaveConfig io;
    io.sii = sim::BuildSiiImage(sim::DigitalIoSii());
    segment.Plug(1, std::make_unique<sim::SimSlave>(io));
    link.SetLossRule(std::ref(loser));
    Bind();
    master->idleWaitMs = 0;
  }

  // Runs passes until the scan has found both slaves and walked them to PREOP.
  bool Settles() {
    for (int i = 0; i < 200000; ++i) {
      Passes(1);
      if (master->scanBusy || master->slaveCount != 2 || !master->masterMachine.idle) continue;
      if (AlStateWithoutError(master->slaves[0].currentState) == AlState::PreOp &&
          AlStateWithoutError(master->slaves[1].currentState) == AlState::PreOp)
        return true;
    }
    return false;
  }

  // What a good scan leaves: both slaves read (identity, mailboxes, the card's PDOs).
  void ExpectScanned() {
    const BusSlave &card = master->slaves[0];
    EXPECT_EQ(card.errorFlag, 0u);
    EXPECT_NE(card.sii.vendorId, 0u);
    EXPECT_NE(card.sii.productCode, 0u);
    EXPECT_EQ(card.writeMailboxOffset, 0x1000);
    EXPECT_EQ(card.readMailboxOffset, 0x1080);
    ASSERT_GE(card.sii.syncManagers.size(), 4u);
    ASSERT_EQ(card.sii.syncManagers[3].pdos.size(), 1u);
    EXPECT_EQ(card.sii.syncManagers[3].pdos.front().entries.size(), 4u) << "the mapping read over CoE";
    EXPECT_NE(master->slaves[1].sii.productCode, 0u);
  }
};

// A frame of every kind a whole scan sends (addresses, registers, SII, configuration to
// PREOP, the card's PDOs over CoE), the first of each, lost in turn in each direction:
// the scan repeats the lost step and ends as a clean one does, without a second scan.
TEST_F(LossyScan, AFrameOfEveryStepOfAScanMayBeLostInEitherDirection) {
  // The clean scan: the number of the first frame of each kind (its datagrams' commands
  // and registers).
  std::vector<std::vector<std::pair<DatagramType, uint16_t>>> kinds;
  std::vector<unsigned> firsts;
  const auto any = [](const DatagramHead &) { return true; };
  Loser loser{LinkDirection::ToSlaves, any, [](unsigned) { return false; }};
  Loser recorder = loser;
  auto record = [&](LinkDirection d, std::span<const uint8_t> frame) {
    if (d == LinkDirection::ToSlaves) {
      std::vector<std::pair<DatagramType, uint16_t>> kind;
      for (const DatagramHead &h : DatagramsOf(frame)) kind.emplace_back(h.type, h.ado);
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
        kinds.push_back(kind);
        firsts.push_back(recorder.seen + 1);
      }
    }
    return recorder(d, frame);
  };
  Start(loser);
  link.SetLossRule(record);
  ASSERT_TRUE(Settles());
  ASSERT_NO_FATAL_FAILURE(ExpectScanned());
  ASSERT_EQ(recorder.rescans, 1u);
  ASSERT_GT(firsts.size(), 15u);

  for (const LinkDirection direction : {LinkDirection::ToSlaves, LinkDirection::ToMaster}) {
    for (const unsigned nth : firsts) {
      SCOPED_TRACE(std::string(DirectionName(direction)) + ", frame " + std::to_string(nth));
      loser = Loser{direction, any, [nth](unsigned n) { return n == nth; }};
      const uint64_t lostBefore = link.Lost(direction);
      ASSERT_NO_FATAL_FAILURE(Start(loser));
      ASSERT_TRUE(Settles());
      ASSERT_NO_FATAL_FAILURE(ExpectScanned());
      EXPECT_EQ(loser.rescans, 1u) << "one scan, not two";
      EXPECT_EQ(link.Lost(direction) - lostBefore, 1u);
      if (HasFailure()) return;
    }
  }
}

// The bus watch: lost broadcast status reads change nothing until kLostBusReadsForChange
// of them in a row; another slave count rescans at once.
TEST_F(LossyScan, LostStatusReadsChangeNothingUntilTheBusIsGone) {
  struct Case {
    const char *name;
    LinkDirection direction;
    unsigned lostInARow;
    bool rescan;
  } cases[] = {
      {"two lost on the way in", LinkDirection::ToSlaves, 2, false},
      {"two lost on the way back", LinkDirection::ToMaster, 2, false},
      {"one fewer than the limit", LinkDirection::ToMaster, kLostBusReadsForChange - 1, false},
      {"the limit", LinkDirection::ToSlaves, kLostBusReadsForChange, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loser loser{c.direction, IsBusRead, [](unsigned) { return false; }};
    ASSERT_NO_FATAL_FAILURE(Start(loser));
    ASSERT_TRUE(Settles());
    const MasterCountersSnapshot before = Snapshot(master->counters);
    const unsigned first = loser.seen + 1;
    loser.lose = [first, c](unsigned n) { return n >= first && n < first + c.lostInARow; };
    while (loser.seen < first + c.lostInARow + 1) Passes(1);
    ASSERT_TRUE(Settles());
    EXPECT_EQ(loser.rescans, c.rescan ? 2u : 1u);
    const MasterCountersSnapshot after = Snapshot(master->counters);
    EXPECT_EQ(after.busReadsLost - before.busReadsLost, c.lostInARow);
    EXPECT_EQ(after.linkLosses - before.linkLosses, c.rescan ? 1u : 0u);
  }

  // Lost reads in two runs with one answer between them: the answer starts the count
  // afresh, so neither run is a lost bus.
  {
    SCOPED_TRACE("9 lost, one answered, 9 lost");
    Loser loser{LinkDirection::ToMaster, IsBusRead, [](unsigned) { return false; }};
    ASSERT_NO_FATAL_FAILURE(Start(loser));
    ASSERT_TRUE(Settles());
    const MasterCountersSnapshot before = Snapshot(master->counters);
    const unsigned first = loser.seen + 1, run = kLostBusReadsForChange - 1;
    loser.lose = [first, run](unsigned n) { return n >= first && n < first + 2 * run + 1 && n != first + run; };
    while (loser.seen < first + 2 * run + 2) Passes(1);
    ASSERT_TRUE(Settles());
    EXPECT_EQ(loser.rescans, 1u);
    const MasterCountersSnapshot after = Snapshot(master->counters);
    EXPECT_EQ(after.busReadsLost - before.busReadsLost, 2 * run);
    EXPECT_EQ(after.linkLosses - before.linkLosses, 0u);
  }

  // Another slave answering the read is a change at once.
  Loser loser{LinkDirection::ToSlaves, IsBusRead, [](unsigned) { return false; }};
  ASSERT_NO_FATAL_FAILURE(Start(loser));
  ASSERT_TRUE(Settles());
  segment.Unplug(1);
  const unsigned next = loser.seen + 1;
  while (loser.seen < next + 1) Passes(1);
  EXPECT_EQ(loser.rescans, 2u);
}

// A pulled cable: every frame is lost. The bus counts as gone after the broadcast read
// was lost kLostBusReadsForChange times in a row, with nothing else waited for between
// them (no status read of a slave sent ten times): each lost datagram costs the wait for
// its answer, so this is what a user waits before the bus is shown as lost.
TEST_F(LossyScan, APulledCableIsALostBusAfterTheBroadcastReadsAlone) {
  Loser loser{LinkDirection::ToSlaves, [](const DatagramHead &) { return true; }, [](unsigned) { return false; }};
  ASSERT_NO_FATAL_FAILURE(Start(loser));
  ASSERT_TRUE(Settles());
  const MasterCountersSnapshot before = Snapshot(master->counters);
  loser.lose = [](unsigned) { return true; };
  for (int i = 0; i < 1000 && Snapshot(master->counters).linkLosses == before.linkLosses; ++i) Passes(1);
  const MasterCountersSnapshot after = Snapshot(master->counters);
  ASSERT_EQ(after.linkLosses - before.linkLosses, 1u);
  EXPECT_EQ(after.busReadsLost - before.busReadsLost, kLostBusReadsForChange);
  // The ten broadcast reads, and at most the one status read that was under way.
  EXPECT_LE(after.datagramsTimedOut - before.datagramsTimedOut, kLostBusReadsForChange + 1);
  EXPECT_EQ(Locked([&] { return master->slaveCount; }), 0u) << "the slaves are shown gone";
}

} // namespace
