// Caller requests served by the slave's request machine over the simulated CoE slave,
// through the worker's I/O cycle.
#include "master/Allocation.h"
#include "master/WireBytes.h"
#include "tests/bus/CoeBusFixture.h"

namespace {

using RequestMachine = CoeBus;

// One upload to run: the object's index and subindex, and the exact bytes the simulated slave must
// return for it.
struct UploadCase {
  const char *name;
  uint16_t index;
  uint8_t subindex;
  std::vector<uint8_t> expected;
};

// Each case reads an object whose reply comes in the transfer form the case names. The request is
// driven through the worker's cycle until it ends, and its buffer is compared byte for byte. After
// a successful upload the request's buffer is released with FreeBytes.
TEST_F(RequestMachine, UploadsInEveryForm) {
  std::vector<uint8_t> block(200);
  // Each byte equals its position, 0 to 199, so a dropped, repeated or misplaced segment shows as
  // a wrong byte.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
  const UploadCase cases[] = {
      {"expedited u32", 0x1000, 0, {0x89, 0x13, 0, 0}},
      {"normal string", 0x1008, 0, {'Q', 'u', 'a', 'r', 'n', ' ', 'c', 'a', 'r', 'd'}},
      {"segmented block", 0x2001, 0, block},
  };
  for (const UploadCase &c : cases) {
    SCOPED_TRACE(c.name);
    SdoRequest r;
    Queue(r, SdoDirection::Upload, c.index, c.subindex);
    RunUntilDone(r);
    // ASSERT rather than EXPECT, because on failure data and dataSize have nothing meaningful to
    // compare; the message carries errorNumber.
    ASSERT_EQ(r.state, RequestState::Success) << "error " << r.errorNumber;
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.dataSize), c.expected);
    FreeBytes(r.data);
  }
}

TEST_F(RequestMachine, DownloadThenUploadReadsBack) {
  std::vector<uint8_t> block(200);
  // Runs 255 down to 56, unlike the upload test's counting pattern, so the read-back can match
  // only what this download wrote.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(255 - i);
  for (const auto &[index, value] : {std::pair<uint16_t, std::vector<uint8_t>>{0x2000, {0x34, 0x12}},
                                     std::pair<uint16_t, std::vector<uint8_t>>{0x2001, block}}) {
    SdoRequest write, read;
    // Both requests are queued before any pass runs, so their order in the slave's queue is write
    // first, then read.
    Queue(write, SdoDirection::Download, index, 0, value);
    Queue(read, SdoDirection::Upload, index, 0);
    // At most 500 passes, so a write that never ends fails the test instead of hanging it. While
    // the write is unfinished, the read must still be Queued, which shows that the machine serves
    // one request at a time in queue order.
    for (int i = 0; i < 500 && write.state != RequestState::Success && write.state != RequestState::Failure; ++i) {
      ASSERT_EQ(read.state, RequestState::Queued) << "one request at a time, in order";
      Passes(1);
    }
    RunUntilDone(read);
    ASSERT_EQ(write.state, RequestState::Success);
    ASSERT_EQ(read.state, RequestState::Success);
    EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + read.dataSize), value);
    FreeBytes(write.data);
    FreeBytes(read.data);
  }
}

TEST_F(RequestMachine, AbortIsReportedWithItsCode) {
  SdoRequest r;
  // The simulated slave answers this index with an abort. The request must end in Failure, with
  // errorNumber 5 and the slave's abort code passed through unchanged.
  Queue(r, SdoDirection::Upload, 0x5555, 0);
  RunUntilDone(r);
  EXPECT_EQ(r.state, RequestState::Failure);
  EXPECT_EQ(r.errorNumber, 5u);
  EXPECT_EQ(r.abortCode, 0x06020000u);
  SdoRequest readOnly;
  // Object 0x1000 is the one the upload test reads as an expedited u32; writing it must come back
  // with a different abort code.
  Queue(readOnly, SdoDirection::Download, 0x1000, 0, {1, 2, 3, 4});
  RunUntilDone(readOnly);
  EXPECT_EQ(readOnly.abortCode, 0x06010002u);
  FreeBytes(readOnly.data);
}

TEST_F(RequestMachine, SlaveShowingItsErrorBitRefusesAndStops) {
  // The error bit is set alongside PreOp, so the request machine sees the slave reporting an error
  // before any request is served.
  Slave().currentState = AlState::PreOp | AlState::Error;
  SdoRequest first, second;
  Queue(first, SdoDirection::Upload, 0x1000, 0);
  Queue(second, SdoDirection::Upload, 0x1000, 0);
  // A single pass is enough: the first request is failed with errorNumber 0, the machine stops in
  // RequestEnd, and the second request is left untouched in the queue.
  Passes(1);
  EXPECT_EQ(first.state, RequestState::Failure);
  EXPECT_EQ(first.errorNumber, 0u);
  EXPECT_EQ(second.state, RequestState::Queued) << "the machine waits to be armed again";
  EXPECT_EQ(Slave().requestMachine.state, RequestEnd);
  // The second request is a local still linked into the slave's queue, so it is unlinked before it
  // goes out of scope.
  second.link.Unlink();
}

TEST_F(RequestMachine, ClearingTheSlavesFailsTheRequestInServiceAndLeavesNoPointerToThem) {
  SdoRequest busy, queued;
  Queue(busy, SdoDirection::Upload, 0x2001, 0);
  Queue(queued, SdoDirection::Upload, 0x1000, 0);
  // Three passes start the segmented upload of 0x2001, leaving it Busy and the other request still
  // queued when the slaves are cleared.
  Passes(3);
  ASSERT_EQ(busy.state, RequestState::Busy);
  ClearSlaves(*master);
  EXPECT_EQ(busy.state, RequestState::Failure);
  EXPECT_EQ(queued.state, RequestState::Failure);
  // Wait(0) polls without blocking: the event must already be signalled so that callers waiting on
  // either request wake.
  EXPECT_EQ(master->requestEvent->Wait(0), platform::WaitResult::Success);
  // Nothing the master keeps points into the slaves it freed.
  EXPECT_EQ(master->slaves, nullptr);
  // The round-robin cursor and the clock reference slave would otherwise point into freed slave
  // records; busyFsmCount must drop to 0 with them.
  EXPECT_EQ(master->nextFsmSlave, nullptr);
  EXPECT_EQ(master->dcRefSlave, nullptr);
  EXPECT_EQ(master->busyFsmCount, 0u);
  FreeBytes(busy.data);
}

} // namespace
