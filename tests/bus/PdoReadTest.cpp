// Reading the PDO assignment and mapping of a CoE slave into its sync managers.
#include "bus/PdoList.h"
#include "bus/PdoReadMachine.h"
#include "sim/PdoObjects.h"
#include "sim/TestCoeDictionary.h"
#include "tests/bus/CoeBusFixture.h"

namespace {

// Fixture for the PDO reading tests: each test gets a fresh read machine set up over coe and four
// SII sync managers, which later calls can change.
class PdoReading : public CoeBus {
protected:
  void SetUp() override {
    CoeBus::SetUp();
    InitPdoReadMachine(machine, coe);
    SetSyncManagers(4);
  }
  void TearDown() override {
    // Cleared before the base teardown, the reverse of the order in SetUp.
    ClearPdoReadMachine(machine);
    CoeBus::TearDown();
  }

  // The SII's sync managers, each with one PDO the SII listed for it.
  void SetSyncManagers(uint32_t count) {
    auto &sms = Slave().sii.syncManagers;
    // assign replaces every list, so calling this again, as each malformed case does, starts again
    // from one SII PDO per sync manager.
    sms.assign(count, SyncManager{});
    Slave().sii.syncManagerCount = count;
    for (uint32_t i = 0; i < count; ++i) {
      Pdo fromSii;
      // Sync manager i gets PDO 0x1700 + i; for example, 3 gets 0x1703. A list that still holds
      // this index shows that the read kept the SII list.
      fromSii.index = uint16_t(0x1700 + i);
      fromSii.syncManagerIndex = int16_t(i);
      AddPdoCopy(sms[i].pdos, fromSii);
    }
  }

  void Read() {
    StartPdoReading(machine, Slave());
    DriveOnMasterDatagram([&](Datagram &d) { return ExecutePdoReadMachine(machine, d) == 1; });
    // An ASSERT failing inside this helper returns only from Read, so the calling test goes on
    // checking.
    ASSERT_TRUE(PdoReadingEnded(machine));
  }

  std::vector<uint16_t> PdoIndexes(uint32_t sm) {
    std::vector<uint16_t> out;
    for (const Pdo &p : Slave().sii.syncManagers[sm].pdos) out.push_back(p.index);
    return out;
  }

  void Dictionary(const std::function<void(sim::ObjectDictionary &)> &change) {
    // The reference dynamic_cast throws std::bad_cast if slave 0 is not a CoeSlave.
    segment.WithSlave(0, [&](sim::SimSlave &s) { change(dynamic_cast<sim::CoeSlave &>(s).Dictionary()); });
  }

  CoeMachine coe;
  PdoReadMachine machine;
};

TEST_F(PdoReading, AssignmentAndMappingReplaceTheSiiLists) {
  Read();
  // Sync manager 0 still holds its SII PDO 0x1700.
  EXPECT_EQ(PdoIndexes(0), std::vector<uint16_t>{0x1700}) << "mailbox sync managers are not read";
  EXPECT_EQ(PdoIndexes(2), std::vector<uint16_t>{0x1600});
  ASSERT_EQ(PdoIndexes(3), std::vector<uint16_t>{0x1A00});
  const Pdo &tx = Slave().sii.syncManagers[3].pdos.front();
  EXPECT_EQ(tx.syncManagerIndex, 3);
  ASSERT_EQ(tx.entries.size(), 4u);
  auto it = tx.entries.begin();
  EXPECT_EQ(it->index, 0x6000);
  EXPECT_EQ(it->subindex, 1);
  EXPECT_EQ(it->bitLength, 16);
  EXPECT_TRUE(it->name.empty());
  // The third entry, two past the first, has index 0 and 8 bits: padding, the only entry checked
  // to carry a name.
  std::advance(it, 2);
  EXPECT_EQ(it->index, 0);
  EXPECT_EQ(it->bitLength, 8);
  EXPECT_EQ(it->name, "Gap");
}

// An earlier master left the reply to its read of 0x1C13:00 (one PDO assigned) in the
// read mailbox: the scan's reading must not take it for its own answer to the same read.
TEST_F(PdoReading, AReplyLeftByAnEarlierMasterIsNotTakenForTheAnswer) {
  std::vector<uint8_t> stale = {10, 0, 0, 0, 0, 0x03,                     // header, CoE
                                0x00, 0x30, 0x4F, 0x13, 0x1C, 0x00, 5, 0, 0, 0}; // upload response, 5 PDOs
  // The stale reply is placed in the read mailbox before the read starts; had it been taken, sync
  // manager 3 would list five PDOs.
  segment.WithSlave(0, [&](sim::SimSlave &s) { ASSERT_TRUE(dynamic_cast<sim::CoeSlave &>(s).PutRawReply(stale)); });
  Read();
  ASSERT_EQ(PdoIndexes(3), std::vector<uint16_t>{0x1A00}) << "the card's own answer: one PDO";
}

TEST_F(PdoReading, TwoSyncManagersMeanNothingToRead) {
  SetSyncManagers(2);
  // The frame count taken before the read must not grow: with two sync managers, no request is
  // sent.
  const size_t framesBefore = SentCount();
  Read();
  EXPECT_EQ(SentCount(), framesBefore);
}

struct AssignmentCase {
  const char *name;
  std::function<void(sim::ObjectDictionary &)> change;
  std::vector<uint16_t> expectedSm2;
};

TEST_F(PdoReading, MalformedAssignmentsLeaveOrEmptyTheList) {
  const AssignmentCase cases[] = {
      {"2-byte count keeps the SII list", [](sim::ObjectDictionary &od) { od.SetU16(0x1C12, 0, 1); }, {0x1702}},
      {"count 0 empties the list", [](sim::ObjectDictionary &od) { od.SetU8(0x1C12, 0, 0); }, {}},
      {"duplicates: the first is kept",
       [](sim::ObjectDictionary &od) {
         sim::AddPdoObjects(od, {{2, {{0x1600, {sim::PdoEntry(0x7000, 1, 16)}},
                                      {0x1600, {sim::PdoEntry(0x7000, 1, 16)}},
                                      {0x1601, {sim::PdoEntry(0x7000, 2, 16)}}}}});
       },
       {0x1600}},
      {"a mapping that cannot be read abandons the sync manager",
       [](sim::ObjectDictionary &od) { od.Erase(0x1600); }, {0x1702}},
  };
  for (const AssignmentCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from fresh SII lists, so an earlier case's result cannot leak into the
    // next.
    SetSyncManagers(4);
    // Renaming the SII PDO to 0x1702 makes a kept SII list show apart from the dictionary's
    // 0x1600.
    Slave().sii.syncManagers[2].pdos.front().index = 0x1702;
    Dictionary([&](sim::ObjectDictionary &od) {
      // The dictionary is reset first, so each change applies to the default objects alone.
      od = sim::TestCoeDictionary();
      c.change(od);
    });
    Read();
    EXPECT_EQ(PdoIndexes(2), c.expectedSm2);
    EXPECT_EQ(PdoIndexes(3), std::vector<uint16_t>{0x1A00}) << "the other sync manager is read regardless";
  }
}

} // namespace
