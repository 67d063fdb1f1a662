// The CoE SDO machine and the mailbox framing under it, one shaped reply at a time.
#include <functional>

#include "bus/StepRules.h"
#include "tests/mailbox/CoeStepFixture.h"

namespace {

struct InitiateCase {
  const char *name;
  Bytes value;
  uint8_t command;
  uint32_t field; // payload bytes 6..9: expedited data or complete size
};

TEST_F(CoeStep, InitiateDownloadCommands) {
  const InitiateCase cases[] = {
      {"1 byte expedited", {0xAB}, 0x2F, 0x000000AB},
      {"2 bytes expedited", {0x34, 0x12}, 0x2B, 0x00001234},
      {"4 bytes expedited", {1, 2, 3, 4}, 0x23, 0x04030201},
      {"5 bytes normal", {1, 2, 3, 4, 5}, 0x21, 5},
  };
  for (const InitiateCase &c : cases) {
    SCOPED_TRACE(c.name);
    FreeBytes(request.data);
    request.data = nullptr;
    Download(c.value, 0x7010, 2);
    ASSERT_EQ(Step(), 1);
    const Datagram &d = Last();
    EXPECT_EQ(d.type, DatagramType::FPWR);
    EXPECT_EQ(d.Adp(), 0x1001);
    EXPECT_EQ(d.Ado(), 0x1000);
    EXPECT_EQ(d.dataSize, kMailboxSize) << "the whole write mailbox is written";
    // Mailbox header: length 10 (+ data), our station address, channel 0, CoE (with its
    // counter in the high bits, tested on its own).
    EXPECT_EQ(wire::GetU16(d.Bytes(), 0), c.value.size() > 4 ? 10 + c.value.size() : 10u);
    EXPECT_EQ(wire::GetU16(d.Bytes(), 2), 0x1001);
    EXPECT_EQ(d.data[4], 0);
    EXPECT_EQ(d.data[5] & 0x0F, 0x03);
    auto p = SentPayload();
    EXPECT_EQ(wire::GetU16(p, 0), 0x2000);
    EXPECT_EQ(p[2], c.command);
    EXPECT_EQ(wire::GetU16(p, 3), 0x7010);
    EXPECT_EQ(p[5], 2);
    EXPECT_EQ(wire::GetU32(p, 6), c.field);
    if (c.value.size() > 4) {
      EXPECT_EQ(Bytes(p.begin() + 10, p.begin() + 15), c.value);
    }
  }
}

TEST_F(CoeStep, ExpeditedDownloadCompletes) {
  Download({0x11, 0x22});
  ASSERT_EQ(Step(), 1);
  Exchange(Sdo(0x60, 0x2000, 1, 0));
  EXPECT_EQ(Step(), 0);
  EXPECT_TRUE(Succeeded());
}

TEST_F(CoeStep, ARequestWrittenAgainAfterALostAnswerHasTheNextTransferEmptyTheReadMailbox) {
  // The answer to the write is lost, though the slave took the request: the write goes
  // out again, and the slave may serve the request twice.
  Download({0x11, 0x22});
  ASSERT_EQ(Step(), 1);
  const Bytes message(Last().Bytes().begin(), Last().Bytes().begin() + 16);
  Lost();
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Bytes(Last().Bytes().begin(), Last().Bytes().begin() + 16), message) << "the same request, counter and all";
  Exchange(Sdo(0x60, 0x2000, 1, 0));
  EXPECT_EQ(Step(), 0);
  ASSERT_TRUE(Succeeded());
  EXPECT_EQ(slave.mailboxReplyPending, 1);

  // The second "done" waits in the read mailbox; the next download of the same object
  // throws it away before it writes its own request.
  Download({0x33, 0x44});
  ASSERT_NO_FATAL_FAILURE(DrainsBeforeItsRequest(Sdo(0x60, 0x2000, 1, 0))); // the duplicate's reply
  EXPECT_EQ(wire::GetU8(SentPayload(), 6), 0x33);
  Exchange(Sdo(0x80, 0x2000, 1, 0x08000000, 2)); // this one the card refuses
  EXPECT_EQ(Step(), 0);
  EXPECT_FALSE(Succeeded()) << "the refusal is this download's answer";
}

// The look at the read mailbox before a request is lost: it is sent again, not taken for
// the link's failure of the whole transfer.
TEST_F(CoeStep, ALostLookAtTheReadMailboxBeforeTheRequestIsRepeated) {
  slave.mailboxReplyPending = 1;
  Upload();
  ASSERT_EQ(Step(), 1);
  ASSERT_EQ(Last().Ado(), 0x0808) << "first a look at the read mailbox";
  Lost();
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Last().Ado(), 0x0808) << "the same look again";
  Status(false);
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Last().type, DatagramType::FPWR) << "empty: now the request";
  Exchange(Sdo(0x4F, 0x2000, 1, 7));
  EXPECT_EQ(Step(), 0);
  EXPECT_TRUE(Succeeded());
}

TEST_F(CoeStep, AfterAFailureOnAReplyNotItsOwnTheNextTransferEmptiesTheReadMailboxFirst) {
  // What ends the first transfer is a message left from earlier; its own reply ("done")
  // comes after it. The next download of the same object, which the card refuses, must
  // not take that "done" for its answer.
  struct Case {
    const char *name;
    bool upload;
    Bytes reply;
    uint8_t type;
  };
  const Case cases[] = {
      {"an abort of a transfer of another object", false, Sdo(0x80, 0x2001, 1, 0x08000000, 2), kMailboxTypeCoe},
      {"a mailbox error reply", false, {0x01, 0x00, 0x05, 0x00}, kMailboxTypeError},
      {"a download's reply where an upload's was awaited", true, Sdo(0x60, 0x2000, 1, 0), kMailboxTypeCoe},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    slave.mailboxReplyPending = 0;
    if (c.upload) Upload();
    else Download({0x11});
    ASSERT_EQ(Step(), 1);
    Taken();
    ASSERT_EQ(Step(), 1);
    Status(true);
    ASSERT_EQ(Step(), 1);
    Reply(c.reply, c.type);
    EXPECT_EQ(Step(), 0);
    ASSERT_FALSE(Succeeded());

    Download({0x33});
    // The first transfer's own reply.
    ASSERT_NO_FATAL_FAILURE(DrainsBeforeItsRequest(Sdo(c.upload ? 0x4F : 0x60, 0x2000, 1, 0x11)));
    Exchange(Sdo(0x80, 0x2000, 1, 0x06010002, 2));
    EXPECT_EQ(Step(), 0);
    EXPECT_FALSE(Succeeded()) << "the refusal is this download's answer";
    EXPECT_EQ(request.abortCode, 0x06010002u);
  }
}

TEST_F(CoeStep, ASegmentWrittenAgainAfterALostAnswerHasTheNextTransferEmptyTheReadMailbox) {
  struct Case {
    const char *name;
    bool upload;
  };
  for (const Case &c : {Case{"download segment", false}, Case{"upload segment request", true}}) {
    SCOPED_TRACE(c.name);
    slave.mailboxReplyPending = 0;
    if (c.upload) {
      Upload();
      ASSERT_EQ(Step(), 1);
      Bytes initiate = Sdo(0x41, 0x2000, 1, 10);
      initiate.insert(initiate.end(), {1, 2, 3});
      Exchange(initiate);
    } else {
      Download(Bytes(112 + 10, 0x5A));
      ASSERT_EQ(Step(), 1);
      Exchange(Sdo(0x60, 0x2000, 1, 0));
    }
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Last().type, DatagramType::FPWR) << "the segment";
    ASSERT_EQ(slave.mailboxReplyPending, 0);
    Lost();
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Last().type, DatagramType::FPWR) << "written again";
    EXPECT_EQ(slave.mailboxReplyPending, 1) << "the slave may serve it twice";
  }
}

TEST_F(CoeStep, LongDownloadIsSplitIntoSegments) {
  // 112 bytes go with the initiate (mailbox - 16), then 119 per segment (mailbox - 9),
  // then a last segment of 3 bytes in a 10-byte message with 4 unused bytes.
  Bytes value(112 + 119 + 3);
  for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i);
  Download(value);
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(wire::GetU16(Last().Bytes(), 0), 122u);
  EXPECT_EQ(Bytes(SentPayload().begin() + 10, SentPayload().begin() + 122), Bytes(value.begin(), value.begin() + 112));
  Exchange(Sdo(0x60, 0x2000, 1, 0));
  ASSERT_EQ(Step(), 1); // first segment
  EXPECT_EQ(wire::GetU16(Last().Bytes(), 0), 122u);
  EXPECT_EQ(SentPayload()[2], 0x00) << "toggle 0, not last";
  EXPECT_EQ(Bytes(SentPayload().begin() + 3, SentPayload().begin() + 122), Bytes(value.begin() + 112, value.begin() + 231));
  Taken();
  ASSERT_EQ(Step(), 1); // segment taken: check
  Status(true);
  ASSERT_EQ(Step(), 1);
  Reply(Sdo(0x20, 0, 0, 0));
  ASSERT_EQ(Step(), 1); // last segment
  EXPECT_EQ(wire::GetU16(Last().Bytes(), 0), 10u);
  EXPECT_EQ(SentPayload()[2], 0x10 | (4 << 1) | 1) << "toggle 1, 4 unused bytes, last";
  EXPECT_EQ(Bytes(SentPayload().begin() + 3, SentPayload().begin() + 10), (Bytes{231 % 256, 232 % 256, 233 % 256, 0, 0, 0, 0}));
  Taken();
  ASSERT_EQ(Step(), 1);
  Status(true);
  ASSERT_EQ(Step(), 1);
  Reply(Sdo(0x30, 0, 0, 0));
  EXPECT_EQ(Step(), 0);
  EXPECT_TRUE(Succeeded());
}

TEST_F(CoeStep, DownloadSegmentWithTheWrongToggleFails) {
  Download(Bytes(112 + 10, 0x5A));
  ASSERT_EQ(Step(), 1);
  Exchange(Sdo(0x60, 0x2000, 1, 0));
  ASSERT_EQ(Step(), 1);
  Taken();
  ASSERT_EQ(Step(), 1);
  Status(true);
  ASSERT_EQ(Step(), 1);
  Reply(Sdo(0x30, 0, 0, 0)); // toggle 1 where 0 was sent
  EXPECT_EQ(Step(), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(request.errorNumber, 5u);
}

TEST_F(CoeStep, ZeroLengthDownloadIsRefusedWithoutTouchingTheBus) {
  Download({});
  EXPECT_EQ(Step(), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(request.errorNumber, 22u);
}

struct UploadCase {
  const char *name;
  uint8_t command;
  uint32_t field;
  Bytes expected;
};

TEST_F(CoeStep, ExpeditedUploadSizes) {
  const UploadCase cases[] = {
      {"0x4F: size indicated, 3 unused", 0x4F, 0x44332211, {0x11}},
      {"0x4B: size indicated, 2 unused", 0x4B, 0x44332211, {0x11, 0x22}},
      {"0x43: size indicated, 4 bytes", 0x43, 0x44332211, {0x11, 0x22, 0x33, 0x44}},
      {"0x42: no size, 4 bytes", 0x42, 0x44332211, {0x11, 0x22, 0x33, 0x44}},
  };
  for (const UploadCase &c : cases) {
    SCOPED_TRACE(c.name);
    Upload();
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(SentPayload()[2], 0x40);
    EXPECT_EQ(Bytes(SentPayload().begin() + 3, SentPayload().begin() + 10), (Bytes{0x00, 0x20, 1, 0, 0, 0, 0}))
        << "index, subindex and four zero bytes";
    Exchange(Sdo(c.command, 0x2000, 1, c.field));
    EXPECT_EQ(Step(), 0);
    ASSERT_TRUE(Succeeded());
    EXPECT_EQ(Bytes(request.data, request.data + request.dataSize), c.expected);
  }
}

TEST_F(CoeStep, SegmentedUploadCollectsTheDataAndStopsAtTheAnnouncedSize) {
  Upload();
  ASSERT_EQ(Step(), 1);
  Bytes initiate = Sdo(0x41, 0x2000, 1, 12);
  initiate.insert(initiate.end(), {1, 2, 3, 4, 5});
  Exchange(initiate); // 5 of 12 bytes
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(SentPayload()[2], 0x60) << "upload segment request, toggle 0";
  EXPECT_EQ(Bytes(SentPayload().begin() + 3, SentPayload().begin() + 10), Bytes(7, 0)) << "seven zero bytes";
  Exchange({0x00, 0x30, 0x00, 6, 7, 8, 9, 10, 11, 12}); // 7 more, last bit clear
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(SentPayload()[2], 0x70) << "toggle 1";
  Exchange({0x00, 0x30, 0x10 | (6 << 1) | 1, 13, 0, 0, 0, 0, 0, 0}); // 1 byte would overrun
  EXPECT_EQ(Step(), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(request.errorNumber, 139u);
  EXPECT_EQ(request.dataSize, 12u) << "the data as far as it got";
  EXPECT_EQ(Bytes(request.data, request.data + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(CoeStep, UploadSegmentWithTheWrongToggleIsTheCardsWrongReply) {
  for (const uint8_t toggle : {0x10, 0x00}) { // asked: 0, then (second segment) 1
    SCOPED_TRACE(int(toggle));
    FreeBytes(request.data);
    request.data = nullptr;
    request.dataSize = 0;
    slave.mailboxReplyPending = 0; // the mailbox was emptied since the last failure
    Upload();
    ASSERT_EQ(Step(), 1);
    Bytes initiate = Sdo(0x41, 0x2000, 1, 9);
    initiate.insert(initiate.end(), {1, 2});
    Exchange(initiate);
    ASSERT_EQ(Step(), 1);
    if (toggle == 0x00) { // the first segment right, the second with the toggle unchanged
      Exchange({0x00, 0x30, 0x00 | (4 << 1), 3, 4, 5, 0, 0, 0, 0});
      ASSERT_EQ(Step(), 1);
    }
    Exchange({0x00, 0x30, uint8_t(toggle | (3 << 1) | 1), 3, 4, 5, 6, 0, 0, 0});
    EXPECT_EQ(Step(), 0);
    EXPECT_FALSE(Succeeded());
    EXPECT_EQ(request.fault, TransferFault::WrongReply);
    EXPECT_STREQ(request.reason, "an upload segment response with the wrong toggle bit");
  }
}

TEST_F(CoeStep, AnnouncedUploadSizeBeyondAnySensibleObjectIsRefused) {
  Upload();
  ASSERT_EQ(Step(), 1);
  Exchange(Sdo(0x41, 0x2000, 1, 0xFB000000)); // the slave claims almost 4 GiB
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(request.errorNumber, 139u);
  EXPECT_LE(request.memSize, 1u << 20);
}

TEST_F(CoeStep, NormalUploadCarryingMoreThanItAnnouncesIsRefused) {
  Upload();
  ASSERT_EQ(Step(), 1);
  Bytes initiate = Sdo(0x41, 0x2000, 1, 2);
  initiate.insert(initiate.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  Exchange(initiate);
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(request.errorNumber, 139u);
}

TEST_F(CoeStep, AbortStoresItsCodeOnlyWhenItCarriesOne) {
  Upload();
  ASSERT_EQ(Step(), 1);
  Exchange(Sdo(0x80, 0x2000, 1, 0x06020000, 2));
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(request.errorNumber, 5u);
  EXPECT_EQ(request.abortCode, 0x06020000u);
  EXPECT_STREQ(AbortCodeText(request.abortCode), "This object does not exist in the object directory");

  slave.mailboxReplyPending = 0; // as a fresh slave
  Upload();
  ASSERT_EQ(Step(), 1);
  Bytes shortAbort = Sdo(0x80, 0x2000, 1, 0, 2);
  shortAbort.resize(6);
  Exchange(shortAbort);
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(request.abortCode, 0x06020000u) << "a 6-byte abort leaves the stored code";
}

// The emergency's record is not kept, so its length does not matter once the CoE header
// names the service: a header-only emergency is passed over like a full one. A single
// byte is no CoE message at all: the card's wrong reply.
TEST_F(CoeStep, EmergencyInTheMiddleIsConsumedAndPollingGoesOn) {
  const struct {
    const char *name;
    Bytes emergency;
  } cases[] = {
      {"the full record", {0x00, 0x10, 0x10, 0x81, 0x11, 0, 0, 0, 0, 0}},
      {"the CoE header alone", {0x00, 0x10}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    slave.mailboxReplyPending = 0;
    Upload();
    ASSERT_EQ(Step(), 1);
    Exchange(c.emergency);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Last().Ado(), 0x0808) << "back to checking the read mailbox";
    Status(true);
    ASSERT_EQ(Step(), 1);
    Reply(Sdo(0x4B, 0x2000, 1, 0x1234));
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(Succeeded());
  }
  slave.mailboxReplyPending = 0;
  Upload();
  ASSERT_EQ(Step(), 1);
  Exchange({0x00});
  EXPECT_EQ(Step(), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(request.fault, TransferFault::WrongReply);
}

TEST_F(CoeStep, ReplyForAnotherObjectIsIgnoredUntilTheResponseTimeOut) {
  Upload(0x2000, 1);
  ASSERT_EQ(Step(), 1);
  Exchange(Sdo(0x4B, 0x2001, 1, 0x1234));
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Last().Ado(), 0x0808);
  now += 999;
  Status(false);
  ASSERT_EQ(Step(), 1) << "999 ms: still polling";
  now += 1;
  Status(false);
  EXPECT_EQ(Step(), 0) << "1000 ms: timed out";
  EXPECT_EQ(request.errorNumber, 5u);
}

TEST_F(CoeStep, RequestNotTakenWhileTheMailboxIsFullIsOfferedAgainUntilTheResponseTimeOut) {
  struct Case {
    const char *name;
    SdoDirection direction;
    int takenAtOffer; // 0: never
  };
  const Case cases[] = {
      {"download, never taken", SdoDirection::Download, 0},
      {"upload, never taken", SdoDirection::Upload, 0},
      {"upload, taken at the third offer", SdoDirection::Upload, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreeBytes(request.data);
    request.data = nullptr;
    request.errorNumber = 0;
    slave.mailboxReplyPending = 0;
    if (c.direction == SdoDirection::Download) Download({0x11, 0x22});
    else Upload();
    const uint32_t start = now;
    ASSERT_EQ(Step(), 1);
    const Bytes message(Last().Bytes().begin(), Last().Bytes().begin() + 16);
    int offer = 1;
    for (uint32_t waited : {0u, 400u, 999u}) {
      if (offer == c.takenAtOffer) break;
      now = start + waited;
      Taken(0);
      ASSERT_EQ(Step(), 1) << waited << " ms";
      ++offer;
      EXPECT_EQ(Last().type, DatagramType::FPWR);
      EXPECT_EQ(Last().Ado(), 0x1000);
      EXPECT_EQ(Bytes(Last().Bytes().begin(), Last().Bytes().begin() + 16), message) << "the same request, counter and all";
    }
    if (c.takenAtOffer) {
      Taken();
      ASSERT_EQ(Step(), 1);
      EXPECT_EQ(Last().Ado(), 0x0808) << "taken: now the reply is waited for";
      Status(true);
      ASSERT_EQ(Step(), 1);
      Reply(Sdo(0x4B, 0x2000, 1, 0x1234));
      EXPECT_EQ(Step(), 0);
      EXPECT_TRUE(Succeeded());
      EXPECT_EQ(slave.mailboxReplyPending, 1) << "an offer said untaken may have been taken: the next transfer looks first";
      continue;
    }
    now = start + 1000;
    Taken(0);
    EXPECT_EQ(Step(), 0) << "1000 ms after the transfer started";
    EXPECT_TRUE(Ended());
    EXPECT_FALSE(Succeeded());
    EXPECT_EQ(request.errorNumber, 5u);
    EXPECT_EQ(slave.mailboxReplyPending, 1) << "the request may still be taken and answered";
  }
}

TEST_F(CoeStep, AfterGivingUpTheNextTransferFirstEmptiesTheReadMailbox) {
  // The first upload gives up waiting; its reply (with the value of that moment) comes
  // later. The next upload of the same object must not take it for its own.
  Upload();
  ASSERT_EQ(Step(), 1);
  Taken();
  ASSERT_EQ(Step(), 1);
  now += 1000;
  Status(false);
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(slave.mailboxReplyPending, 1);

  Upload();
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Last().Ado(), 0x0808) << "first a look at the read mailbox";
  Status(true);
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Last().Ado(), 0x1080);
  Taken(0); // the slave does not let it be read yet
  ASSERT_EQ(Step(), 1);
  Status(true);
  ASSERT_EQ(Step(), 1);
  Reply(Sdo(0x4B, 0x2000, 1, 0x1111)); // the old reply, dropped
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Last().Ado(), 0x0808);
  Status(false);
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Last().type, DatagramType::FPWR) << "empty: now the request";
  EXPECT_EQ(slave.mailboxReplyPending, 0);
  Exchange(Sdo(0x4B, 0x2000, 1, 0x2222));
  EXPECT_EQ(Step(), 0);
  ASSERT_TRUE(Succeeded());
  EXPECT_EQ(wire::GetU16({request.data, request.dataSize}, 0), 0x2222);

  // A mailbox that stays full and unreadable ends the next transfer at its time-out.
  slave.mailboxReplyPending = 1;
  Download({0x01});
  const uint32_t start = now;
  ASSERT_EQ(Step(), 1);
  while (!Ended() && now - start < 5000) {
    now += 100;
    if (Last().Ado() == 0x0808) Status(true);
    else Taken(0);
    Step();
  }
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(Succeeded());
  EXPECT_GE(now - start, 1000u);
  EXPECT_LE(now - start, 1100u) << "within a step of the response time-out";
}

TEST_F(CoeStep, DownloadReplyForAnotherObjectIsIgnoredAndPollingGoesOn) {
  const Bytes others[] = {
      Sdo(0x60, 0x2001, 1, 0), // another index
      Sdo(0x60, 0x2000, 2, 0), // another subindex
      Sdo(0x43, 0x2000, 1, 0), // an upload response for the same object
  };
  for (const Bytes &other : others) {
    SCOPED_TRACE(testing::PrintToString(other));
    FreeBytes(request.data);
    request.data = nullptr;
    Download({0x11, 0x22});
    ASSERT_EQ(Step(), 1);
    Exchange(other);
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Ended());
    EXPECT_EQ(Last().Ado(), 0x0808) << "back to checking the read mailbox";
    Status(false);
    ASSERT_EQ(Step(), 1);
    Status(true);
    ASSERT_EQ(Step(), 1);
    Reply(Sdo(0x60, 0x2000, 1, 0));
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(Succeeded());
  }
}

// Repeating a lost datagram copies it into the datagram at hand; when that needs memory
// and there is none, the transfer ends as this computer's failure, not the link's.
TEST_F(CoeStep, ARepeatThatFindsNoMemoryEndsTheTransferAsOurOwn) {
  Upload();
  ASSERT_EQ(Step(), 1);
  Lost();
  Datagram bare; // no buffer yet: the copy must allocate one
  InjectAllocationFailure(0);
  EXPECT_EQ(ExecuteMailboxMachine(coe.head, bare), 0);
  InjectAllocationFailure(-1);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(request.fault, TransferFault::Local) << request.reason;
  EXPECT_EQ(request.errorNumber, 12u);
}

TEST_F(CoeStep, ACheckIsRepeatedAsOftenAsTheRetriesAllowAndNoMore) {
  for (int losses : {kDatagramRetries, kDatagramRetries + 1}) {
    SCOPED_TRACE(losses);
    Upload();
    ASSERT_EQ(Step(), 1);
    Taken();
    ASSERT_EQ(Step(), 1); // check
    for (int k = 0; k < losses; ++k) {
      Lost();
      if (Step() == 0) break;
      EXPECT_EQ(Last().Ado(), 0x0808) << "the same check again";
    }
    if (losses > kDatagramRetries) {
      EXPECT_TRUE(Ended());
      EXPECT_EQ(request.errorNumber, kLostOnLinkError) << "lost on the link, not the card's";
      EXPECT_EQ(request.fault, TransferFault::LostOnLink);
      continue;
    }
    Status(true);
    ASSERT_EQ(Step(), 1);
    Reply(Sdo(0x4F, 0x2000, 1, 7));
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(Succeeded());
  }
}

// Each new message carries the next counter; the first since the scan carries 0; a
// message written again (its answer lost, or not taken) keeps its counter.
TEST_F(CoeStep, MailboxCounterCountsNewMessagesAndIsKeptOnARepeat) {
  const auto counterSent = [&] { return uint8_t(Last().Bytes()[5] >> 4); };
  std::vector<int> counters;
  for (int k = 0; k < 9; ++k) {
    Upload();
    ASSERT_EQ(Step(), 1);
    counters.push_back(counterSent());
    if (k == 3) { // lost: the same message again
      Lost();
      ASSERT_EQ(Step(), 1);
      EXPECT_EQ(counterSent(), counters.back());
    }
    if (k == 5) { // not taken: offered again as it was
      Taken(0);
      ASSERT_EQ(Step(), 1);
      EXPECT_EQ(counterSent(), counters.back());
    }
    Exchange(Sdo(0x4F, 0x2000, 1, 7));
    ASSERT_EQ(Step(), 0);
    ASSERT_TRUE(Succeeded());
    slave.mailboxReplyPending = 0;
  }
  EXPECT_EQ(counters, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 1}));
}

// The read of the reply was lost. Still full: the read never reached the slave, read it
// again. Emptied: toggle the repeat request and wait for the acknowledge before reading
// again; a slave that never acknowledges ends the transfer at its response time-out.
TEST_F(CoeStep, ALostReadOfTheReplyIsRecoveredByTheRepeatRequest) {
  // Sync manager 1 as the check reads it: status, activate (enabled, repeat request bit),
  // PDI control (repeat acknowledge bit).
  const auto sm1 = [&](bool full, uint8_t request, uint8_t acknowledge) {
    Taken();
    Last().data[5] = full ? kMailboxFullBit : 0;
    Last().data[6] = uint8_t(0x01 | request);
    Last().data[7] = acknowledge;
  };
  struct Case {
    const char *name;
    bool stillFull;
    uint8_t requestBefore; // the repeat bits before: request and acknowledge equal
    bool acknowledges;
  } cases[] = {
      {"lost on the way to the slave", true, 0, true},
      {"lost on the way back, first repeat request", false, 0, true},
      {"lost on the way back, bit set before", false, kRepeatBit, true},
      {"slave that never acknowledges", false, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    request.responseTimeout = 100;
    Upload();
    ASSERT_EQ(Step(), 1);
    Exchange(Sdo(0x4F, 0x2000, 1, 7)); // ... whose answer is lost
    Lost();
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Last().Ado(), 0x0808) << "first a look at the read mailbox";
    sm1(c.stillFull, c.requestBefore, c.requestBefore);
    ASSERT_EQ(Step(), 1);
    if (!c.stillFull) {
      ASSERT_EQ(Last().type, DatagramType::FPWR);
      ASSERT_EQ(Last().Ado(), kReadMailboxActivate);
      const uint8_t asked = uint8_t(c.requestBefore ^ kRepeatBit);
      EXPECT_EQ(Last().Bytes()[0], uint8_t(0x01 | asked)) << "toggled, the sync manager kept enabled";
      Lost(); // the request itself may be lost too: written again, not toggled twice
      ASSERT_EQ(Step(), 1);
      EXPECT_EQ(Last().Bytes()[0], uint8_t(0x01 | asked));
      Taken();
      ASSERT_EQ(Step(), 1);
      ASSERT_EQ(Last().Ado(), 0x0808);
      if (!c.acknowledges) {
        for (int poll = 0; poll < 5; ++poll, now += 10) {
          sm1(false, asked, c.requestBefore);
          ASSERT_EQ(Step(), 1) << "still waiting";
        }
        now += 100;
        sm1(false, asked, c.requestBefore);
        EXPECT_EQ(Step(), 0);
        EXPECT_TRUE(Ended());
        EXPECT_FALSE(Succeeded()) << "the response time ran out";
        slave.mailboxReplyPending = 0;
        continue;
      }
      sm1(false, asked, c.requestBefore); // not yet
      ASSERT_EQ(Step(), 1);
      sm1(true, asked, asked);
      ASSERT_EQ(Step(), 1);
    }
    ASSERT_EQ(Last().Ado(), 0x1080) << "the read again";
    Reply(Sdo(0x4F, 0x2000, 1, 7));
    EXPECT_EQ(Step(), 0);
    ASSERT_TRUE(Succeeded());
    EXPECT_EQ(request.data[0], 7);
  }
}

// Each message may lose the read of its reply up to the bound, counted afresh for every
// message: a segmented upload losing that many reads of each reply still completes, and
// one loss more of a single reply ends the transfer as lost on the link.
TEST_F(CoeStep, LostReadsOfTheReplyAreBoundedForEachMessageOnItsOwn) {
  const auto readsLost = [&](int times) {
    for (int k = 0; k < times; ++k) {
      ASSERT_EQ(Last().Ado(), 0x1080) << "the read of the reply";
      Lost();
      ASSERT_EQ(Step(), 1);
      ASSERT_EQ(Last().Ado(), 0x0808) << "a look at the read mailbox";
      Status(true); // still full: the read never reached the slave
      ASSERT_EQ(Step(), 1);
    }
  };
  const auto toTheRead = [&] {
    Taken();
    ASSERT_EQ(Step(), 1);
    Status(true);
    ASSERT_EQ(Step(), 1);
  };
  Upload();
  ASSERT_EQ(Step(), 1);
  toTheRead();
  readsLost(kMaxFetchRecoveries);
  Bytes initiate = Sdo(0x41, 0x2000, 1, 12);
  initiate.insert(initiate.end(), {1, 2, 3, 4, 5});
  Reply(initiate);
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(SentPayload()[2], 0x60) << "the segment request";
  toTheRead();
  readsLost(kMaxFetchRecoveries);
  Reply({0x00, 0x30, 0x01, 6, 7, 8, 9, 10, 11, 12}); // the last 7 bytes
  ASSERT_EQ(Step(), 0);
  ASSERT_TRUE(Succeeded()) << request.reason;
  EXPECT_EQ(Bytes(request.data, request.data + request.dataSize), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  slave.mailboxReplyPending = 0;
  Upload();
  ASSERT_EQ(Step(), 1);
  toTheRead();
  readsLost(kMaxFetchRecoveries);
  Lost();
  EXPECT_EQ(Step(), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(request.errorNumber, kLostOnLinkError);
  EXPECT_EQ(request.fault, TransferFault::LostOnLink) << request.reason;
}

TEST_F(CoeStep, MailboxErrorRepliesAndOverlongRepliesFailWith71) {
  struct Case {
    const char *name;
    uint8_t type;
    int headerLength;
    uint8_t detailCode;
  };
  const Case cases[] = {
      {"mailbox error, known code", kMailboxTypeError, 4, 0x05},
      {"mailbox error, unknown code", kMailboxTypeError, 4, 0x77},
      {"longer than the read mailbox", kMailboxTypeCoe, kMailboxSize - 6 + 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    slave.mailboxReplyPending = 0; // as a fresh slave
    Upload();
    ASSERT_EQ(Step(), 1);
    Taken();
    ASSERT_EQ(Step(), 1);
    Status(true);
    ASSERT_EQ(Step(), 1);
    const Bytes payload{0x01, 0x00, c.detailCode, 0x00}; // detail code at mailbox offset 8
    Reply(payload, c.type, c.headerLength);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(request.errorNumber, 71u);
  }
}

// A reply that fails the common checks ends the transfer in whichever response state it
// comes: the initiate's or a segment's, up or down.
TEST_F(CoeStep, AMailboxErrorReplyEndsTheTransferInEveryResponseState) {
  const auto toTheRead = [&] {
    Taken();
    ASSERT_EQ(Step(), 1);
    Status(true);
    ASSERT_EQ(Step(), 1);
  };
  Bytes initiate = Sdo(0x41, 0x2000, 1, 12);
  initiate.insert(initiate.end(), {1, 2, 3, 4, 5});
  const struct {
    const char *name;
    std::function<void()> toTheReply;
  } cases[] = {
      {"upload initiate", [&] { Upload(); }},
      {"upload segment",
       [&] {
         Upload();
         ASSERT_EQ(Step(), 1);
         Exchange(initiate);
       }},
      {"download initiate", [&] { Download({1, 2, 3, 4}); }},
      {"download segment",
       [&] {
         Download(Bytes(112 + 20, 9));
         ASSERT_EQ(Step(), 1);
         Exchange(Sdo(0x60, 0x2000, 1, 0));
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    slave.mailboxReplyPending = 0;
    c.toTheReply();
    ASSERT_EQ(Step(), 1);
    toTheRead();
    Reply({0x01, 0x00, 0x05, 0x00}, kMailboxTypeError, 4);
    EXPECT_EQ(Step(), 0) << "ended, nothing more sent";
    EXPECT_FALSE(Succeeded());
    EXPECT_EQ(request.errorNumber, 71u);
    EXPECT_EQ(request.fault, TransferFault::WrongReply) << request.reason;
  }
}

TEST_F(CoeStep, SlaveWithoutCoeIsRefused) {
  slave.sii.mailboxProtocols = 0x0002; // EoE only
  Upload();
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(request.errorNumber, 123u);
}

TEST(MailboxFraming, MessageAndReplyLimitsAtTheMailboxSize) {
  BusSlave slave;
  slave.stationAddress = 7;
  slave.writeMailboxSize = slave.readMailboxSize = 64;
  slave.readMailboxOffset = 0x1100;
  slave.sii.mailboxProtocols = kMailboxProtocolCoe;
  Datagram d;
  std::span<uint8_t> payload;
  EXPECT_EQ(PrepareMailboxWrite(d, slave, kMailboxTypeCoe, 58, payload), 0);
  EXPECT_EQ(payload.size(), 58u);
  EXPECT_EQ(PrepareMailboxWrite(d, slave, kMailboxTypeCoe, 59, payload), -139);
  slave.sii.mailboxProtocols = 0;
  EXPECT_EQ(PrepareMailboxWrite(d, slave, kMailboxTypeCoe, 4, payload), -123);

  ASSERT_EQ(PrepareMailboxFetch(slave, d), 0);
  uint8_t type = 0;
  uint16_t length = 0;
  std::span<const uint8_t> reply;
  wire::PutU16(d.Bytes(), 0, 58);
  d.data[5] = 0x23; // counter 2, CoE
  EXPECT_EQ(ParseMailboxReply(d, slave, type, length, reply), 0);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(reply.size(), 58u);
  wire::PutU16(d.Bytes(), 0, 59);
  EXPECT_EQ(ParseMailboxReply(d, slave, type, length, reply), -71);
  wire::PutU16(d.Bytes(), 0, 4);
  d.data[5] = kMailboxTypeError;
  EXPECT_EQ(ParseMailboxReply(d, slave, type, length, reply), -71) << "a mailbox error reply is no reply";
  EXPECT_EQ(type, kMailboxTypeError);
}

// A mailbox error reply is named by its detail code; each code has its own name (the
// standard's spelling of code 3 kept), and no name stands for a code outside the table.
TEST(MailboxFraming, EveryMailboxErrorCodeHasItsOwnName) {
  const char *names[] = {nullptr,
                         "MBXERR_SYNTAX",
                         "MBXERR_UNSUPPORTEDPROTOCOL",
                         "MBXERR_INVAILDCHANNEL",
                         "MBXERR_SERVICENOTSUPPORTED",
                         "MBXERR_INVALIDHEADER",
                         "MBXERR_SIZETOOSHORT",
                         "MBXERR_NOMOREMEMORY",
                         "MBXERR_INVALIDSIZE",
                         nullptr};
  for (uint16_t code = 0; code < 10; ++code) {
    SCOPED_TRACE(code);
    if (names[code]) {
      EXPECT_STREQ(MailboxErrorName(code), names[code]);
    } else {
      EXPECT_EQ(MailboxErrorName(code), nullptr);
    }
  }
  EXPECT_EQ(MailboxErrorName(0xFFFF), nullptr);
}

} // namespace
