// The slave record: state texts, a new slave's starting values, clearing a slave with
// requests still pending, and the PDO list and name operations.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "bus/PdoList.h"
#include "bus/StateText.h"
#include "master/BusMaster.h"
#include "master/SdoRequest.h"

// Standard containers allocate through the global operator new; replacing it lets a test
// fail the n-th allocation of one call and check the -12 path without touching the code.
namespace {
// Negative: never fail. Zero: the next allocation throws. Positive: that many further allocations
// succeed, each one counting down by one.
std::atomic<long> allocationsBeforeFailure{-1}; // negative: never fail
}

// Replaces the global allocator for the whole test binary, so every container allocation passes
// through this counter.
void *operator new(std::size_t size) {
  long left = allocationsBeforeFailure.load();
  // The failure is thrown before malloc is called, so nothing is allocated on the failing call.
  if (left == 0) throw std::bad_alloc();
  if (left > 0) allocationsBeforeFailure.store(left - 1);
  // A request for 0 bytes asks malloc for 1, so new still returns a distinct non-null pointer.
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Not inlined: the compiler would otherwise see new paired with free() at call sites.
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
// The sized form is replaced too, so every delete pairs with malloc through free.
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Fails every allocation after the first `successes` while it lives.
struct FailAllocations {
  // Only calls made while this object lives see the limit; the destructor restores -1, so gtest's
  // own allocations after the block succeed.
  explicit FailAllocations(long successes) { allocationsBeforeFailure.store(successes); }
  ~FailAllocations() { allocationsBeforeFailure.store(-1); }
};

// Long enough that a copy of the text needs its own allocation.
const char *const kLongName = "Analog input channel 1 value";
// Different from kLongName and also too long to fit without an allocation, so switching between
// the two must allocate.
const char *const kOtherLongName = "Analog output channel 2 value";

// ---- state texts

TEST(StateText, FollowsTheSingleAndMultipleRules) {
  struct Case {
    uint8_t state;
    bool multiple;
    const char *text;
  } const cases[] = {
      {0x00, false, "(unknown)"},
      {0x00, true, "(unknown)"},
      {0x01, false, "INIT"},
      {0x02, false, "PREOP"},
      {0x03, false, "BOOT"},
      {0x04, false, "SAFEOP"},
      {0x08, false, "OP"},
      {0x12, false, "PREOP + ERROR"},
      {0x05, false, "(invalid)"},
      {0x10, false, "(invalid) + ERROR"}, // no state nibble, but not 0 either
      {0x03, true, "INIT, PREOP"},
      {0x0F, true, "INIT, PREOP, SAFEOP, OP"},
      {0x1C, true, "SAFEOP, OP + ERROR"},
      {0x10, true, "ERROR"},
      {0x20, true, ""}, // none of the state bits
  };
  // The buffer is prefilled with 'x' so that a missing terminator shows as a longer string. The
  // returned length must equal strlen of the expected text, and the std::string overload must give
  // the same text. From the table: 0x12 single is 0x02 plus the 0x10 error bit; 0x1C multiple is
  // 0x04, 0x08 and 0x10.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "state 0x" << std::hex << int(c.state) << (c.multiple ? " multiple" : " single"));
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(StateToText(c.state, buffer, sizeof buffer, c.multiple), std::strlen(c.text));
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(StateToText(c.state, c.multiple), c.text);
  }
}

// Uses state 0x12, whose full text is 13 characters. Size 6 leaves "PREOP" plus its terminator,
// size 9 leaves "PREOP + ", and size 1 leaves only the terminator. The return value counts the
// characters actually written, and buffer[size] must still be 'x'.
TEST(StateText, TruncatesToTheBufferAndAlwaysTerminates) {
  struct Case {
    size_t size;
    const char *text;
  } const cases[] = {{6, "PREOP"}, {9, "PREOP + "}, {1, ""}, {14, "PREOP + ERROR"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(StateToText(0x12, buffer, c.size, false), std::strlen(c.text));
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
  }
  char untouched = 'x';
  // A zero-size buffer gets no terminator at all and returns 0.
  EXPECT_EQ(StateToText(0x12, &untouched, 0, false), 0u);
  EXPECT_EQ(untouched, 'x');
}

// ---- a new slave

TEST(SlaveRecord, InitSlaveSetsIdentificationAndStartingValues) {
  BusMaster master;
  BusSlave slave;
  // Leftovers from an earlier use must not survive.
  slave.stationAlias = 7;
  slave.currentState = 0x14;
  slave.requestedState = AlState::Op;
  slave.errorFlag = slave.reconfigure = 1;
  slave.ports[2].portType = 3;
  slave.ports[2].linkedSlave = &slave;
  slave.ports[2].receiveTime = 99;
  slave.sii.physicalPorts[1] = 2;
  slave.sii.vendorId = 0x1234;
  slave.escType = 0x11;
  slave.dcSupported = 1;
  slave.requestMachine.state = RequestReady;

  // The arguments land as deviceIndex 0, ringPosition 3 and stationAddress 4, as the first checks
  // show.
  InitSlave(slave, 0, &master, 3, 4);

  EXPECT_EQ(slave.master, &master);
  EXPECT_EQ(slave.deviceIndex, 0u);
  EXPECT_EQ(slave.ringPosition, 3);
  EXPECT_EQ(slave.stationAddress, 4);
  EXPECT_EQ(slave.stationAlias, 0);
  EXPECT_EQ(slave.currentState, 0u);
  EXPECT_EQ(slave.requestedState, AlState::PreOp);
  EXPECT_EQ(slave.errorFlag, 0u);
  EXPECT_EQ(slave.reconfigure, 0u);
  EXPECT_EQ(slave.escType, 0);
  EXPECT_EQ(slave.dcSupported, 0);
  EXPECT_EQ(slave.sii.vendorId, 0u);
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(slave.ports[p].portType, 0u);
    EXPECT_EQ(slave.ports[p].linkedSlave, nullptr);
    EXPECT_EQ(slave.ports[p].receiveTime, 0u);
    // A new slave has no physical port types known yet, so each of the four reads 0xFF.
    EXPECT_EQ(slave.sii.physicalPorts[p], 0xFF);
  }
  EXPECT_TRUE(slave.eepromImage.empty());
  EXPECT_EQ(slave.eepromWords, 0u);
  EXPECT_TRUE(slave.requestQueue.Empty());
  EXPECT_EQ(slave.requestMachine.slave, &slave);
  EXPECT_EQ(slave.requestMachine.state, &RequestEnd);
  EXPECT_EQ(slave.requestMachine.currentRequest, nullptr);
  // The request machine starts idle, bound to this slave, with no request and state RequestEnd.
  EXPECT_TRUE(RequestMachineAtRest(slave.requestMachine));
}

// Every value a scan learns of a slave starts afresh, whatever an earlier use left: the
// mailbox, the controller's features, the clock, the EEPROM size, the status code and the
// mailbox counter (not yet used since the scan).
TEST(SlaveRecord, InitSlaveLeavesNoValueOfAnEarlierUse) {
  // Each row changes one field and reads it back widened to uint64_t, so a single table covers
  // fields of different types.
  const struct {
    const char *name;
    std::function<void(BusSlave &)> dirty;
    std::function<uint64_t(const BusSlave &)> value;
  } fields[] = {
      {"errorNotedAt", [](BusSlave &s) { s.errorNotedAt = 1234; }, [](const BusSlave &s) { return uint64_t(s.errorNotedAt); }},
      {"errorNoted", [](BusSlave &s) { s.errorNoted = 1; }, [](const BusSlave &s) { return uint64_t(s.errorNoted); }},
      {"scanFailed", [](BusSlave &s) { s.scanFailed = 1; }, [](const BusSlave &s) { return uint64_t(s.scanFailed); }},
      {"scanErrorKept", [](BusSlave &s) { s.scanErrorKept = 1; }, [](const BusSlave &s) { return uint64_t(s.scanErrorKept); }},
      {"writeMailboxOffset", [](BusSlave &s) { s.writeMailboxOffset = 0x1000; }, [](const BusSlave &s) { return uint64_t(s.writeMailboxOffset); }},
      {"writeMailboxSize", [](BusSlave &s) { s.writeMailboxSize = 128; }, [](const BusSlave &s) { return uint64_t(s.writeMailboxSize); }},
      {"readMailboxOffset", [](BusSlave &s) { s.readMailboxOffset = 0x1080; }, [](const BusSlave &s) { return uint64_t(s.readMailboxOffset); }},
      {"readMailboxSize", [](BusSlave &s) { s.readMailboxSize = 128; }, [](const BusSlave &s) { return uint64_t(s.readMailboxSize); }},
      {"escRevision", [](BusSlave &s) { s.escRevision = 2; }, [](const BusSlave &s) { return uint64_t(s.escRevision); }},
      {"escBuild", [](BusSlave &s) { s.escBuild = 3; }, [](const BusSlave &s) { return uint64_t(s.escBuild); }},
      {"fmmusSupported", [](BusSlave &s) { s.fmmusSupported = 8; }, [](const BusSlave &s) { return uint64_t(s.fmmusSupported); }},
      {"syncManagersSupported", [](BusSlave &s) { s.syncManagersSupported = 8; }, [](const BusSlave &s) { return uint64_t(s.syncManagersSupported); }},
      {"fmmuByteOriented", [](BusSlave &s) { s.fmmuByteOriented = 1; }, [](const BusSlave &s) { return uint64_t(s.fmmuByteOriented); }},
      {"dcTime64", [](BusSlave &s) { s.dcTime64 = 1; }, [](const BusSlave &s) { return uint64_t(s.dcTime64); }},
      {"systemTimeReadable", [](BusSlave &s) { s.systemTimeReadable = 1; }, [](const BusSlave &s) { return uint64_t(s.systemTimeReadable); }},
      {"propagationDelay", [](BusSlave &s) { s.propagationDelay = 500; }, [](const BusSlave &s) { return uint64_t(s.propagationDelay); }},
      {"eepromWords", [](BusSlave &s) { s.eepromWords = 64; }, [](const BusSlave &s) { return uint64_t(s.eepromWords); }},
      {"alStatusCode", [](BusSlave &s) { s.alStatusCode = 0x0011; }, [](const BusSlave &s) { return uint64_t(s.alStatusCode); }},
      {"mailboxReplyPending", [](BusSlave &s) { s.mailboxReplyPending = 1; }, [](const BusSlave &s) { return uint64_t(s.mailboxReplyPending); }},
      {"mailboxCounter", [](BusSlave &s) { s.mailboxCounter = 3; }, [](const BusSlave &s) { return uint64_t(s.mailboxCounter); }},
  };
  BusMaster master;
  const BusSlave fresh;
  for (const auto &f : fields) {
    SCOPED_TRACE(f.name);
    BusSlave slave;
    f.dirty(slave);
    // Guards the table itself: a row whose value equals the default would pass without testing
    // anything.
    ASSERT_NE(f.value(slave), f.value(fresh)) << "the row must change the field";
    InitSlave(slave, 0, &master, 0, 1);
    EXPECT_EQ(f.value(slave), f.value(fresh));
  }
}

// Indices count from 1 up to stringCount. Index 2 names an empty text and returns "" rather than
// nullptr, which distinguishes empty text from no text.
TEST(SlaveRecord, SiiStringNamesTextsFromOneAndNothingOutsideTheTable) {
  SiiData sii;
  sii.strings = {"Quarn", ""};
  sii.stringCount = 2;
  EXPECT_EQ(SiiString(sii, 0), nullptr);
  EXPECT_STREQ(SiiString(sii, 1), "Quarn");
  EXPECT_STREQ(SiiString(sii, 2), "");
  EXPECT_EQ(SiiString(sii, 3), nullptr);
}

// ---- clearing a slave

class SlaveRecordClear : public ::testing::Test {
protected:
  // ClearSlave signals requestEvent, so the event must exist. InitSlave gives the slave its
  // starting state and binds its request machine.
  void SetUp() override {
    master.requestEvent = std::make_unique<platform::Event>();
    InitSlave(slave, 0, &master, 0, 1);
  }

  // Marks the request Queued and links it into the slave's queue without arming the machine.
  void Queue(SdoRequest &r) {
    r.state = RequestState::Queued;
    slave.requestQueue.PushBack(r.link);
  }

  BusMaster master;
  BusSlave slave;
};

TEST_F(SlaveRecordClear, FailsTheRequestInServiceAndEveryQueuedOneAndWakesTheCallers) {
  SdoRequest inService, first, second;
  inService.state = RequestState::Busy;
  // The in-service request is set by hand as the machine's current one, as if a pass had picked it
  // up.
  slave.requestMachine.currentRequest = &inService;
  slave.requestMachine.state = RequestReady;
  Queue(first);
  Queue(second);

  // One call must fail all three requests, unlink each, clear currentRequest and signal the
  // callers' event.
  ClearSlave(slave);

  for (SdoRequest *r : {&inService, &first, &second}) {
    EXPECT_EQ(r->state.load(), RequestState::Failure);
    EXPECT_FALSE(r->link.Linked());
  }
  EXPECT_TRUE(slave.requestQueue.Empty());
  EXPECT_EQ(slave.requestMachine.currentRequest, nullptr);
  EXPECT_EQ(master.requestEvent->Wait(0), platform::WaitResult::Success);
}

TEST_F(SlaveRecordClear, WithNothingPendingStillSignalsOnce) {
  ClearSlave(slave);
  EXPECT_EQ(master.requestEvent->Wait(0), platform::WaitResult::Success);
  // The second poll times out, showing that the event was signalled exactly once and the first
  // wait consumed it.
  EXPECT_EQ(master.requestEvent->Wait(0), platform::WaitResult::Timeout);
}

TEST_F(SlaveRecordClear, FreesTheSiiDataAndLeavesTheMastersBusyListIntact) {
  slave.eepromImage.assign(64, 0xABCD);
  slave.eepromWords = 64;
  // Long texts give the strings, PDO names and dictionary entries storage of their own, so the
  // clear has real memory to release.
  slave.sii.strings = {kLongName, kOtherLongName};
  slave.sii.stringCount = 2;
  slave.sii.name = 1;
  slave.sii.syncManagers.resize(2);
  slave.sii.syncManagers[1].pdos.push_back(Pdo{0x1A00, 1, kLongName, {{0x6000, 1, 16, kOtherLongName}}});
  slave.sii.syncManagerCount = 2;
  slave.sii.pdos.push_back(Pdo{0x1A00, 1, kLongName, {}});
  slave.sdoDictionary.push_back(SdoObject{0x1000, 7, 0, kLongName});

  // Another slave's machine stays in the busy list after this one leaves it.
  BusSlave other;
  InitSlave(other, 0, &master, 1, 2);
  // The slave's link goes in first, so removing it must relink the list head straight to the other
  // slave's link.
  master.busyFsmList.PushBack(slave.requestMachine.busyLink);
  master.busyFsmList.PushBack(other.requestMachine.busyLink);

  ClearSlave(slave);

  EXPECT_TRUE(slave.eepromImage.empty());
  EXPECT_EQ(slave.eepromWords, 0u);
  EXPECT_TRUE(slave.sii.strings.empty());
  EXPECT_EQ(slave.sii.stringCount, 0u);
  EXPECT_EQ(SiiString(slave.sii, slave.sii.name), nullptr);
  EXPECT_TRUE(slave.sii.syncManagers.empty());
  EXPECT_EQ(slave.sii.syncManagerCount, 0u);
  EXPECT_TRUE(slave.sii.pdos.empty());
  EXPECT_TRUE(slave.sdoDictionary.empty());
  EXPECT_FALSE(slave.requestMachine.busyLink.Linked());
  EXPECT_EQ(master.busyFsmList.next, &other.requestMachine.busyLink);
  // The list is circular: the other slave's link leads back to the head, so that link is now the
  // only member.
  EXPECT_EQ(other.requestMachine.busyLink.next, &master.busyFsmList);
  // The master outlives this local slave, so its link is removed before the slave goes out of
  // scope.
  other.requestMachine.busyLink.Unlink();
}

// ---- PDO lists

Pdo MakePdo(uint16_t index, const char *name = kLongName) {
  // Three entries, one of them an index-0 gap, with long names, so copying a PDO needs several
  // separate allocations.
  return Pdo{index, 2, name, {{0x7000, 1, 16, kLongName}, {0, 0, 8, "Gap"}, {0x7010, 2, 32, kOtherLongName}}};
}

// The ASSERT on sizes returns before the pairwise loop, so the loop never walks past the shorter
// list.
void ExpectSamePdo(const Pdo &a, const Pdo &b) {
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.syncManagerIndex, b.syncManagerIndex);
  EXPECT_EQ(a.name, b.name);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (auto i = a.entries.begin(), j = b.entries.begin(); i != a.entries.end(); ++i, ++j) {
    EXPECT_EQ(i->index, j->index);
    EXPECT_EQ(i->subindex, j->subindex);
    EXPECT_EQ(i->bitLength, j->bitLength);
    EXPECT_EQ(i->name, j->name);
  }
}

TEST(SlaveRecordPdoList, AddPdoCopyRefusesADuplicateIndexAndLeavesTheListAsItWas) {
  PdoList list;
  ASSERT_EQ(AddPdoCopy(list, MakePdo(0x1600, "first")), 0);
  ASSERT_EQ(AddPdoCopy(list, MakePdo(0x1601)), 0);

  // A second PDO with index 0x1600 returns -17. The list keeps its two PDOs and the first one's
  // name "first".
  EXPECT_EQ(AddPdoCopy(list, MakePdo(0x1600, "second")), -17);

  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().name, "first");
  EXPECT_EQ(list.back().index, 0x1601);
}

TEST(SlaveRecordPdoList, AddPdoCopyIsDeep) {
  PdoList list;
  Pdo source = MakePdo(0x1A00);
  ASSERT_EQ(AddPdoCopy(list, source), 0);
  const Pdo expected = MakePdo(0x1A00);

  // Every change to the source after the copy must leave the list's copy equal to a fresh
  // MakePdo(0x1A00).
  source.name = "changed";
  source.entries.front().name = "changed";
  source.entries.front().bitLength = 1;
  source.entries.pop_back();

  ASSERT_EQ(list.size(), 1u);
  ExpectSamePdo(list.front(), expected);
}

TEST(SlaveRecordPdoList, CopyPdoEntriesReplacesTheEntriesAndKeepsTheRest) {
  Pdo destination{0x1600, 3, "keep", {{0x1111, 1, 8, "old"}}};
  const Pdo source = MakePdo(0x1A00);
  ASSERT_EQ(CopyPdoEntries(destination, source), 0);
  EXPECT_EQ(destination.index, 0x1600);
  EXPECT_EQ(destination.name, "keep");
  // The copied entries are compared against the source by wrapping them in a Pdo with the source's
  // header fields.
  ExpectSamePdo(Pdo{source.index, source.syncManagerIndex, source.name, destination.entries}, source);

  // Copying a PDO's entries onto themselves returns 0 and keeps all three entries.
  ASSERT_EQ(CopyPdoEntries(destination, destination), 0);
  EXPECT_EQ(destination.entries.size(), 3u);
}

TEST(SlaveRecordPdoList, OutOfMemoryReturnsMinus12AndChangesNothing) {
  const Pdo source = MakePdo(0x1A00);
  int failures = 0;
  // Round n lets the first n allocations of each call succeed, for n = 0, 1, 2 and on. The loop
  // ends at the first budget large enough for both calls. The list and destination are built
  // outside FailAllocations, so only the calls' own allocations count against the budget.
  for (long successes = 0;; ++successes) {
    SCOPED_TRACE(successes);
    PdoList list;
    list.push_back(MakePdo(0x1600));
    Pdo destination{0x1600, 3, "keep", {{0x1111, 1, 8, kOtherLongName}}};
    int added, copied;
    {
      FailAllocations fail(successes);
      added = AddPdoCopy(list, source);
    }
    {
      FailAllocations fail(successes);
      copied = CopyPdoEntries(destination, source);
    }
    if (added == 0 && copied == 0) break;
    ++failures;
    // Any failed round must return -12 and leave the list holding only its original PDO.
    if (added != 0) {
      EXPECT_EQ(added, -12);
      ASSERT_EQ(list.size(), 1u);
      ExpectSamePdo(list.front(), MakePdo(0x1600));
    }
    if (copied != 0) {
      EXPECT_EQ(copied, -12);
      ASSERT_EQ(destination.entries.size(), 1u);
      // A failed copy must leave the old single entry and its name in place.
      EXPECT_EQ(destination.entries.front().name, kOtherLongName);
    }
  }
  // Ensures the budget actually cut into the copying several times, rather than each call
  // succeeding from the first round.
  EXPECT_GT(failures, 3) << "the injected failures never reached the copies";
}

// ---- names

// The same rules hold for a PDO's name and for an entry's name.
template <typename Record> void CheckNameRules(int (*set)(Record &, const char *)) {
  // The rules: a first name is stored; equal text from other storage keeps the same buffer and
  // needs no memory; a different text needs memory, and a failure returns -12 and keeps the old
  // name; an empty text and nullptr both leave the name empty.
  Record record;
  ASSERT_EQ(set(record, kLongName), 0);
  EXPECT_EQ(record.name, kLongName);

  const std::string sameText(kLongName); // equal text in other storage
  const char *present = record.name.c_str();
  {
    FailAllocations fail(0); // keeping the present text needs no memory
    EXPECT_EQ(set(record, sameText.c_str()), 0);
  }
  // The same c_str pointer shows that the present text was kept rather than replaced by a copy.
  EXPECT_EQ(record.name.c_str(), present);

  {
    FailAllocations fail(0);
    EXPECT_EQ(set(record, kOtherLongName), -12);
  }
  EXPECT_EQ(record.name, kLongName) << "a failed change keeps the old name";

  ASSERT_EQ(set(record, kOtherLongName), 0);
  EXPECT_EQ(record.name, kOtherLongName);
  EXPECT_EQ(set(record, ""), 0);
  EXPECT_TRUE(record.name.empty());
  ASSERT_EQ(set(record, "Gap"), 0);
  // "Gap" is set first so that nullptr is tested against a non-empty name.
  EXPECT_EQ(set(record, nullptr), 0);
  EXPECT_TRUE(record.name.empty());
}

TEST(SlaveRecordPdoNames, EqualTextIsKeptEmptyOrMissingTextRemovesTheName) {
  {
    SCOPED_TRACE("SetPdoName");
    // The same template runs against the PDO setter here and the entry setter below, so both must
    // behave alike.
    CheckNameRules<Pdo>(SetPdoName);
  }
  {
    SCOPED_TRACE("SetPdoEntryName");
    CheckNameRules<PdoEntry>(SetPdoEntryName);
  }
}

} // namespace
