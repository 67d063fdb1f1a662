// The CoE slave seen from the wire: SDO transfers of every form, the aborts, mailbox
// error replies, emergencies, response delays, the PDO objects and the fault hooks. The
// tests speak the protocol byte by byte with WireBytes, through the segment.
#include <gtest/gtest.h>

#include <functional>

#include "sim/CoeSlave.h"
#include "sim/PdoObjects.h"
#include "sim/Segment.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

// The station address MakeCoeSlave gives the slave, so no address write is needed before the first
// datagram.
constexpr uint16_t kStation = 0x1001;
// The write and read mailbox areas and their size, as the default slave's SM0 and SM1 report them
// in StartsAsTheScanWouldLeaveIt.
constexpr uint16_t kWriteArea = 0x1000;
constexpr uint16_t kReadArea = 0x1080;
constexpr size_t kMailboxSize = 128;

// A 10-byte (or longer) SDO request payload: CoE header, command, index, subindex, data.
std::vector<uint8_t> Sdo(uint8_t command, uint16_t index, uint8_t subindex, const std::vector<uint8_t> &data = {}) {
  // The payload is at least 10 bytes: 2 of CoE header, a command byte, index, subindex and 4 data
  // bytes. Longer data extends it, so 8 data bytes give 14 bytes, while 2 give 10 with two zero
  // bytes after them.
  std::vector<uint8_t> p(std::max<size_t>(10, 6 + data.size()), 0);
  // 0x2000 puts 2 in the service nibble that ServiceOf reads, the value the slave's abort replies
  // carry too, while its upload responses carry 3.
  wire::PutU16(p, 0, 0x2000);
  wire::PutU8(p, 2, command);
  wire::PutU16(p, 3, index);
  wire::PutU8(p, 5, subindex);
  wire::CopyBytes(p, 6, data, 0, data.size());
  return p;
}

// A segment request payload: CoE header, command, data padded to 7 bytes.
std::vector<uint8_t> SegmentRequest(uint8_t command, const std::vector<uint8_t> &data = {}) {
  // Ten bytes at the least: header, command and 7 data bytes, which is the shortest segment the
  // slave answers. Fifty data bytes make 53.
  std::vector<uint8_t> p(3 + std::max<size_t>(7, data.size()), 0);
  wire::PutU16(p, 0, 0x2000);
  wire::PutU8(p, 2, command);
  wire::CopyBytes(p, 3, data, 0, data.size());
  return p;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // Bytes step by 7 and wrap at 256; different seeds give different contents, so a stored download
  // can be told from the value that was there before.
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

// Fields of a fetched read mailbox.
uint16_t LengthOf(const std::vector<uint8_t> &m) { return wire::GetU16(m, 0); }
// The low nibble of mailbox header byte 5 is the type (3 for CoE); the high nibble carries the
// message counter, which is masked off here.
uint8_t TypeOf(const std::vector<uint8_t> &m) { return wire::GetU8(m, 5) & 0x0F; }
// The service is the top nibble of the CoE header at bytes 6 and 7 of the mailbox.
uint16_t ServiceOf(const std::vector<uint8_t> &m) { return wire::GetU16(m, 6) >> 12; }
// After the 6-byte mailbox header and 2-byte CoE header come the command at 8, the index at 9 and
// 10, the subindex at 11 and the data from 12.
uint8_t CommandOf(const std::vector<uint8_t> &m) { return wire::GetU8(m, 8); }
uint16_t IndexOf(const std::vector<uint8_t> &m) { return wire::GetU16(m, 9); }
// An abort carries its code where an expedited reply carries its data, at bytes 12 to 15.
uint32_t AbortCodeOf(const std::vector<uint8_t> &m) { return wire::GetU32(m, 12); }
// All three tests are needed: an upload response also has type 3, and an emergency has a different
// service.
bool IsAbort(const std::vector<uint8_t> &m) { return TypeOf(m) == 3 && ServiceOf(m) == 2 && CommandOf(m) == 0x80; }

struct Transfer {
  std::vector<uint8_t> data;         // uploaded value
  std::vector<uint8_t> sent;         // command bytes sent
  std::vector<uint8_t> received;     // command bytes of the responses
  uint32_t abortCode = 0;
};

// A slave from MakeCoeSlave on a segment, and a minimal SDO client over frames.
class SimCoeTest : public ::testing::Test {
protected:
  // The default CoE slave is already in PREOP with both mailboxes configured, so each test can
  // start speaking SDO at once.
  SimCoeTest() { segment.Plug(0, sim::MakeCoeSlave()); }

  void With(const std::function<void(sim::CoeSlave &)> &use) {
    // The reference dynamic_cast throws std::bad_cast if the slave at position 0 is not a
    // CoeSlave.
    segment.WithSlave(0, [&](sim::SimSlave &s) { use(dynamic_cast<sim::CoeSlave &>(s)); });
  }

  // One datagram in one frame; nullopt when the frame got no answer.
  std::optional<Dgram> One(const Dgram &d) {
    const auto answer = segment.Answer(BuildFrame({d}));
    if (!answer) return std::nullopt;
    // One datagram was sent, so the parsed answer has exactly one entry.
    return ReadFrame(*answer, {d})[0];
  }

  // The write mailbox carrying `payload`; the working counter, 0xFFFF for no answer.
  uint16_t Request(const std::vector<uint8_t> &payload, uint8_t type = 3) {
    // The whole mailbox area is written, zero past the payload, but the length field keeps the
    // payload's size. The length_past_the_mailbox case therefore claims 123 bytes while only 122
    // are copied.
    std::vector<uint8_t> mailbox(kMailboxSize, 0);
    wire::PutU16(mailbox, 0, uint16_t(payload.size()));
    wire::PutU16(mailbox, 2, kStation);
    // type sets the whole byte 5, so callers can put a message counter in its high nibble, as
    // MessageCounterDecidesWhetherARepeatIsExecuted does with 3 | counter << 4.
    wire::PutU8(mailbox, 5, type);
    wire::CopyBytes(mailbox, 6, payload, 0, std::min(payload.size(), kMailboxSize - 6));
    const auto back = One({DatagramType::FPWR, kStation, kWriteArea, mailbox});
    // 0xFFFF marks a frame with no answer, which must differ from a working counter of 0 for a
    // write that was not taken.
    return back ? back->wkc : 0xFFFF;
  }

  // The read mailbox status: nullopt when the check was not answered with 1.
  std::optional<bool> Check() {
    // The 8-byte SM1 register block; byte 5 is its status, where 0x08 reports the read mailbox
    // full.
    const auto back = One({DatagramType::FPRD, kStation, 0x0808, std::vector<uint8_t>(8, 0)});
    if (!back || back->wkc != 1) return std::nullopt;
    return (back->data[5] & 0x08) != 0;
  }

  std::optional<std::vector<uint8_t>> Fetch() {
    // A working counter other than 1 means the read was refused, for example while a delayed reply
    // has not yet appeared.
    const auto back = One({DatagramType::FPRD, kStation, kReadArea, std::vector<uint8_t>(kMailboxSize, 0)});
    if (!back || back->wkc != 1) return std::nullopt;
    return back->data;
  }

  // The next message: checks until the mailbox is full (at most `checks` times), then fetches.
  std::vector<uint8_t> Await(unsigned checks = 1) {
    for (unsigned i = 0; i < checks; ++i) {
      const std::optional<bool> full = Check();
      EXPECT_TRUE(full.has_value());
      // An unanswered check counts as empty, so after recording the failure the loop goes on
      // checking rather than stopping.
      if (full.value_or(false)) {
        auto message = Fetch();
        EXPECT_TRUE(message.has_value());
        return message.value_or(std::vector<uint8_t>{});
      }
    }
    ADD_FAILURE() << "no reply after " << checks << " checks";
    return {};
  }

  std::vector<uint8_t> Ask(const std::vector<uint8_t> &payload) {
    // Ask allows only one check, so it suits only replies that are not delayed.
    EXPECT_EQ(Request(payload), 1);
    return Await();
  }

  Transfer Upload(uint16_t index, uint8_t subindex) {
    Transfer t;
    auto step = [&](const std::vector<uint8_t> &payload) {
      // Byte 2 of the payload is the SDO command, right after the 2-byte CoE header.
      t.sent.push_back(payload[2]);
      std::vector<uint8_t> m = Ask(payload);
      t.received.push_back(CommandOf(m));
      if (IsAbort(m)) t.abortCode = AbortCodeOf(m);
      return m;
    };
    std::vector<uint8_t> m = step(Sdo(0x40, index, subindex));
    if (t.abortCode) return t;
    const uint8_t command = CommandOf(m);
    // Bit 0x02 marks an expedited response and bit 0x01 a size given in bits 2 and 3 as the count
    // of unused bytes. 0x4F gives 4 - 3 = 1 byte, 0x4B gives 2 and 0x43 gives 4.
    if (command & 0x02) {
      const size_t size = (command & 0x01) ? 4 - ((command >> 2) & 3) : 4;
      t.data.assign(m.begin() + 12, m.begin() + 12 + std::ptrdiff_t(size));
      return t;
    }
    // A normal response gives the complete size at 12, and its data runs from 16 to the end given
    // by the length field plus the 6-byte header. With 128-byte mailboxes the length is 122, so
    // 112 bytes come in the initiate.
    const uint32_t complete = wire::GetU32(m, 12);
    t.data.assign(m.begin() + 16, m.begin() + 6 + LengthOf(m));
    // The first segment request has toggle 0 (0x60), the next 0x70, and so on alternately.
    for (uint8_t toggle = 0; t.data.size() < complete; toggle ^= 1) {
      m = step(SegmentRequest(uint8_t(0x60 | toggle << 4)));
      if (t.abortCode) return t;
      // Only a minimal 10-byte segment states its size in bits 1 to 3 as unused bytes; a longer
      // one carries length minus 3. For 234 bytes, after 112 and 119 the response 0x19 gives 7 - 4
      // = 3 bytes.
      const size_t size = LengthOf(m) == 10 ? 7 - ((CommandOf(m) >> 1) & 7) : LengthOf(m) - 3u;
      t.data.insert(t.data.end(), m.begin() + 9, m.begin() + 9 + std::ptrdiff_t(size));
      // The last-segment bit ends the loop even if fewer bytes came than the complete size stated.
      if (CommandOf(m) & 0x01) break;
    }
    return t;
  }

  Transfer Download(uint16_t index, uint8_t subindex, const std::vector<uint8_t> &data) {
    Transfer t;
    auto step = [&](const std::vector<uint8_t> &payload) {
      t.sent.push_back(payload[2]);
      const std::vector<uint8_t> m = Ask(payload);
      t.received.push_back(CommandOf(m));
      if (IsAbort(m)) t.abortCode = AbortCodeOf(m);
    };
    if (data.size() <= 4) {
      // The unused count goes into bits 2 and 3: one byte gives 0x23 | 3 << 2 = 0x2F, four bytes
      // give 0x23.
      step(Sdo(uint8_t(0x23 | (4 - data.size()) << 2), index, subindex, data));
      return t;
    }
    // 16 bytes come before the data of an initiate: 6 of mailbox header, 2 of CoE header, command,
    // index, subindex and a 4-byte size. That leaves 112 of the 128.
    const size_t first = std::min(data.size(), kMailboxSize - 16);
    std::vector<uint8_t> initiate = Sdo(0x21, index, subindex, {0, 0, 0, 0});
    // The complete size goes where expedited data would sit, and the first data bytes follow it.
    wire::PutU32(initiate, 6, uint32_t(data.size()));
    initiate.insert(initiate.end(), data.begin(), data.begin() + std::ptrdiff_t(first));
    step(initiate);
    size_t offset = first;
    for (uint8_t toggle = 0; offset < data.size() && !t.abortCode; toggle ^= 1) {
      // A segment has 9 bytes of headers and command before its data, so at most 119 bytes fit in
      // each.
      const size_t size = std::min(data.size() - offset, kMailboxSize - 9);
      const bool last = offset + size == data.size();
      // SegmentRequest pads to 7 bytes, so only a shorter last segment states unused bytes. 113
      // bytes end in a 1-byte segment sent as 0x0D: toggle 0, 6 unused, last.
      const uint8_t unused = size < 7 ? uint8_t(7 - size) : 0;
      step(SegmentRequest(uint8_t(toggle << 4 | unused << 1 | (last ? 1 : 0)),
                          {data.begin() + std::ptrdiff_t(offset), data.begin() + std::ptrdiff_t(offset + size)}));
      offset += size;
    }
    return t;
  }

  std::vector<uint8_t> ValueOf(uint16_t index, uint8_t subindex) {
    std::vector<uint8_t> value;
    With([&](sim::CoeSlave &s) {
      // Read straight from the dictionary, bypassing the wire; empty when no such entry exists.
      if (const sim::ObjectEntry *e = s.Dictionary().Find(index, subindex)) value = e->value;
    });
    return value;
  }

  sim::Segment segment;
};

// The default slave looks as a master's scan would leave it: both mailboxes configured, PREOP
// reached, and its name object readable through the mailbox.
TEST_F(SimCoeTest, StartsAsTheScanWouldLeaveIt) {
  const auto sm = One({DatagramType::FPRD, kStation, sim::reg::kSyncManager, std::vector<uint8_t>(16, 0)});
  ASSERT_TRUE(sm);
  EXPECT_EQ(sm->wkc, 1);
  EXPECT_EQ(sm->data, (std::vector<uint8_t>{0x00, 0x10, 128, 0, 0x26, 0, 1, 0, 0x80, 0x10, 128, 0, 0x22, 0, 1, 0}));
  const auto al = One({DatagramType::FPRD, kStation, sim::reg::kAlStatus, {0, 0}});
  EXPECT_EQ(al->data[0], 0x02);
  const Transfer name = Upload(0x1008, 0);
  EXPECT_EQ(std::string(name.data.begin(), name.data.end()), "Quarn card");
}

struct FormCase {
  const char *name;
  size_t size;
  std::vector<uint8_t> uploadResponses;   // command bytes of the responses to an upload
  std::vector<uint8_t> downloadRequests;  // command bytes of a download
  std::vector<uint8_t> downloadResponses;
};
void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

// With 128-byte mailboxes a normal initiate carries 112 bytes and a segment 119: 234
// bytes end in a segment of 3 bytes, sent as 7 with 4 unused.
const FormCase kFormCases[] = {
    {"expedited_1", 1, {0x4F}, {0x2F}, {0x60}},
    {"expedited_4", 4, {0x43}, {0x23}, {0x60}},
    {"normal_5", 5, {0x41}, {0x21}, {0x60}},
    {"normal_fills_mailbox", 112, {0x41}, {0x21}, {0x60}},
    {"segmented_short_last", 234, {0x41, 0x00, 0x19}, {0x21, 0x00, 0x19}, {0x60, 0x20, 0x30}},
    {"segmented_one_full", 113, {0x41, 0x0D}, {0x21, 0x0D}, {0x60, 0x20}},
};

class SimCoeFormTest : public SimCoeTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(SimCoeFormTest, UploadAndDownloadInEveryForm) {
  const FormCase &c = GetParam();
  const std::vector<uint8_t> initial = Pattern(c.size, 1);
  // The value is put in place directly, so the upload half does not depend on the download half.
  With([&](sim::CoeSlave &s) { s.Dictionary().Set(0x3000, 2, initial); });

  const Transfer up = Upload(0x3000, 2);
  EXPECT_EQ(up.abortCode, 0u);
  EXPECT_EQ(up.received, c.uploadResponses);
  EXPECT_EQ(up.data, initial);

  // A second seed makes the downloaded bytes differ from the initial ones, so the final check
  // cannot pass on what was already stored.
  const std::vector<uint8_t> written = Pattern(c.size, 0x80);
  const Transfer down = Download(0x3000, 2, written);
  EXPECT_EQ(down.abortCode, 0u);
  EXPECT_EQ(down.sent, c.downloadRequests);
  EXPECT_EQ(down.received, c.downloadResponses);
  EXPECT_EQ(ValueOf(0x3000, 2), written);
}

INSTANTIATE_TEST_SUITE_P(Forms, SimCoeFormTest, ::testing::ValuesIn(kFormCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimCoeTest, UploadResponseNamesTheObjectAndPadsExpeditedData) {
  // Object 0x2000 is answered with 0x4B: expedited, size given, 2 bytes unused, so a 2-byte value.
  const std::vector<uint8_t> m = Ask(Sdo(0x40, 0x2000, 0));
  EXPECT_EQ(LengthOf(m), 10);
  EXPECT_EQ(TypeOf(m), 3);
  EXPECT_EQ(ServiceOf(m), 3);
  EXPECT_EQ(CommandOf(m), 0x4B);
  EXPECT_EQ(IndexOf(m), 0x2000);
  EXPECT_EQ(wire::GetU16(m, 14), 0); // the unused bytes are zero
}

struct AbortCase {
  const char *name;
  std::function<void(sim::ObjectDictionary &)> setup;
  std::vector<uint8_t> payload;
  uint32_t code;
  uint16_t index; // named in the abort
};
void PrintTo(const AbortCase &c, std::ostream *os) { *os << c.name; }

// The complete size stated need not match the bytes sent; the filler bytes are 0xAB.
std::vector<uint8_t> NormalInitiate(uint16_t index, uint32_t completeSize, size_t bytes) {
  std::vector<uint8_t> p = Sdo(0x21, index, 0, {0, 0, 0, 0});
  wire::PutU32(p, 6, completeSize);
  p.resize(p.size() + bytes, 0xAB);
  return p;
}

const AbortCase kAbortCases[] = {
    {"upload_no_object", {}, Sdo(0x40, 0x3333, 0), 0x06020000, 0x3333},
    {"download_no_object", {}, Sdo(0x2B, 0x3333, 0, {1, 2}), 0x06020000, 0x3333},
    {"upload_no_subindex", {}, Sdo(0x40, 0x2000, 7), 0x06090011, 0x2000},
    {"expedited_length_mismatch", {}, Sdo(0x23, 0x2000, 0, {1, 2, 3, 4}), 0x06070010, 0x2000},
    {"normal_length_mismatch", {}, NormalInitiate(0x2001, 199, 112), 0x06070010, 0x2001},
    {"write_read_only", {}, Sdo(0x2B, 0x1000, 0, {1, 2}), 0x06010002, 0x1000},
    {"read_write_only",
     [](sim::ObjectDictionary &od) { od.SetU16(0x3001, 0, 5, sim::ObjectAccess::WriteOnly); },
     Sdo(0x40, 0x3001, 0), 0x06010001, 0x3001},
    {"block_upload_command", {}, Sdo(0xA0, 0x2000, 0), 0x05040001, 0x2000},
    {"upload_segment_without_transfer", {}, SegmentRequest(0x60), 0x05040001, 0},
    {"download_segment_without_transfer", {}, SegmentRequest(0x01), 0x05040001, 0},
    {"complete_access_download", {}, Sdo(0x3B, 0x2000, 0, {1, 2}), 0x06010000, 0x2000},
};

class SimCoeAbortTest : public SimCoeTest, public ::testing::WithParamInterface<AbortCase> {};

// Every abort is a minimal 10-byte reply naming the index, and 0x2000 is compared before and
// after, so a refused download cannot have changed it.
TEST_P(SimCoeAbortTest, AnswersWithTheStandardCode) {
  const AbortCase &c = GetParam();
  if (c.setup) With([&](sim::CoeSlave &s) { c.setup(s.Dictionary()); });
  const std::vector<uint8_t> before = ValueOf(0x2000, 0);
  const std::vector<uint8_t> m = Ask(c.payload);
  ASSERT_TRUE(IsAbort(m));
  EXPECT_EQ(LengthOf(m), 10);
  EXPECT_EQ(AbortCodeOf(m), c.code);
  EXPECT_EQ(IndexOf(m), c.index);
  EXPECT_EQ(ValueOf(0x2000, 0), before);
}

INSTANTIATE_TEST_SUITE_P(Aborts, SimCoeAbortTest, ::testing::ValuesIn(kAbortCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimCoeTest, DownloadSegmentWithTheSameToggleIsAbortedAndNothingStored) {
  const std::vector<uint8_t> before = ValueOf(0x2001, 0);
  // Object 0x2001 takes a 200-byte normal download; 112 bytes come in the initiate.
  EXPECT_EQ(CommandOf(Ask(NormalInitiate(0x2001, 200, 112))), 0x60);
  EXPECT_EQ(CommandOf(Ask(SegmentRequest(0x00, std::vector<uint8_t>(50, 1)))), 0x20);
  // The repeated toggle 0 is refused although these 38 bytes would complete 112 + 50 + 38 = 200,
  // so the unchanged value shows that nothing of the transfer was stored.
  const std::vector<uint8_t> m = Ask(SegmentRequest(0x00, std::vector<uint8_t>(38, 2)));
  ASSERT_TRUE(IsAbort(m));
  EXPECT_EQ(AbortCodeOf(m), 0x05030000u);
  EXPECT_EQ(IndexOf(m), 0x2001);
  EXPECT_EQ(ValueOf(0x2001, 0), before);
  // The transfer is over: a further segment is not part of any.
  EXPECT_EQ(AbortCodeOf(Ask(SegmentRequest(0x11, std::vector<uint8_t>(38, 2)))), 0x05040001u);
}

TEST_F(SimCoeTest, DownloadSegmentsBeyondTheCompleteSizeAreAborted) {
  EXPECT_EQ(CommandOf(Ask(NormalInitiate(0x2001, 200, 112))), 0x60);
  // 112 + 89 = 201 bytes would pass the stated 200.
  const std::vector<uint8_t> m = Ask(SegmentRequest(0x00, std::vector<uint8_t>(89, 1)));
  EXPECT_EQ(AbortCodeOf(m), 0x06070010u);
}

TEST_F(SimCoeTest, UploadSegmentResponseCarriesTheRequestsToggle) {
  // 0x2001 uploads in normal form, so segments follow.
  EXPECT_EQ(CommandOf(Ask(Sdo(0x40, 0x2001, 0))), 0x41);
  // Not alternated by the client: the server echoes what it got rather than aborting.
  EXPECT_EQ(CommandOf(Ask(SegmentRequest(0x70))) & 0x10, 0x10);
}

TEST_F(SimCoeTest, AnAbortFromTheMasterEndsTheTransferUnanswered) {
  EXPECT_EQ(CommandOf(Ask(Sdo(0x40, 0x2001, 0))), 0x41);
  // Command 0x80 is an abort from the master; the write is taken, but no reply follows.
  EXPECT_EQ(Request(Sdo(0x80, 0x2001, 0, {0, 0, 4, 5})), 1);
  EXPECT_EQ(Check(), false);
  EXPECT_EQ(AbortCodeOf(Ask(SegmentRequest(0x60))), 0x05040001u);
}

struct MailboxErrorCase {
  const char *name;
  std::vector<uint8_t> payload;
  uint8_t type;
  std::function<void(std::vector<uint8_t> &)> tamper; // on the payload after framing
  uint16_t detail;
};
void PrintTo(const MailboxErrorCase &c, std::ostream *os) { *os << c.name; }

const MailboxErrorCase kMailboxErrorCases[] = {
    {"not_coe", Sdo(0x40, 0x2000, 0), 2, {}, 2},
    {"length_past_the_mailbox", std::vector<uint8_t>(123, 0), 3, {}, 5},
    {"no_coe_header", {0x00}, 3, {}, 6},
    {"sdo_too_short", {0x00, 0x20, 0x40, 0x00, 0x20, 0x00}, 3, {}, 6},
    {"sdo_information_service", {0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0}, 3, {}, 4},
};

class SimCoeMailboxErrorTest : public SimCoeTest, public ::testing::WithParamInterface<MailboxErrorCase> {};

// A mailbox error reply has type 0 and length 4, with its detail code at byte 8 of the mailbox.
TEST_P(SimCoeMailboxErrorTest, AnswersWithAMailboxErrorReply) {
  const MailboxErrorCase &c = GetParam();
  EXPECT_EQ(Request(c.payload, c.type), 1);
  const std::vector<uint8_t> m = Await();
  EXPECT_EQ(TypeOf(m), 0);
  EXPECT_EQ(LengthOf(m), 4);
  EXPECT_EQ(wire::GetU16(m, 8), c.detail);
}

INSTANTIATE_TEST_SUITE_P(MailboxErrors, SimCoeMailboxErrorTest, ::testing::ValuesIn(kMailboxErrorCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Error code 0x8130, error register 0x11 and five vendor bytes; on the wire the code comes low
// byte first, as ExpectEmergency checks.
const sim::Emergency kEmergency{0x8130, 0x11, {1, 2, 3, 4, 5}};

void ExpectEmergency(const std::vector<uint8_t> &m) {
  EXPECT_EQ(TypeOf(m), 3);
  EXPECT_EQ(LengthOf(m), 10);
  EXPECT_EQ(ServiceOf(m), 1);
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 8, m.begin() + 16),
            (std::vector<uint8_t>{0x30, 0x81, 0x11, 1, 2, 3, 4, 5}));
}

TEST_F(SimCoeTest, EmergencyComesAheadOfTheReplyThatIsStillDelayed) {
  With([](sim::CoeSlave &s) {
    // The emergency is armed while the upload reply of 0x2000 is delayed by three checks.
    s.Dictionary().Find(0x2000, 0)->delayChecks = 3;
    s.SendEmergencyBeforeNextReply(kEmergency);
  });
  EXPECT_EQ(Request(Sdo(0x40, 0x2000, 0)), 1);
  ExpectEmergency(Await());
  // The check that found the emergency counts for the reply too.
  EXPECT_EQ(Check(), false);
  // The check in Await that found the emergency was the first of the three, so the reply shows at
  // the third.
  EXPECT_EQ(Check(), false);
  EXPECT_EQ(Check(), true);
  EXPECT_EQ(CommandOf(Await()), 0x4B);
}

TEST_F(SimCoeTest, EmergencySentWhileIdleShowsAtOnce) {
  With([](sim::CoeSlave &s) { s.SendEmergency(kEmergency); });
  ExpectEmergency(Await());
  EXPECT_EQ(Check(), false);
}

TEST_F(SimCoeTest, ResponseDelayCountsChecksAndAppliesToEveryReplyOfTheObject) {
  const unsigned kDelay = 4;
  With([&](sim::CoeSlave &s) { s.Dictionary().Find(0x2001, 0)->delayChecks = kDelay; });
  EXPECT_EQ(Request(Sdo(0x40, 0x2001, 0)), 1);
  // With a delay of 4, four checks find the mailbox empty; the check inside Await is the fifth and
  // finds the reply.
  for (unsigned i = 0; i < kDelay; ++i) EXPECT_EQ(Check(), false) << "check " << i;
  EXPECT_EQ(CommandOf(Await()), 0x41);
  EXPECT_EQ(Request(SegmentRequest(0x60)), 1);
  // The segment reply is delayed too: one check here, then Await's checks 2 to 5, the last finding
  // it.
  EXPECT_EQ(Check(), false);
  EXPECT_EQ(CommandOf(Await(kDelay)), 0x01);
  // A fetch while the reply waits is refused, and does not count as a check.
  With([&](sim::CoeSlave &s) { s.Dictionary().Find(0x2000, 0)->delayChecks = 1; });
  EXPECT_EQ(Request(Sdo(0x40, 0x2000, 0)), 1);
  // The refused fetch does not count, so the delay of 1 still takes the next check, and the reply
  // shows on the one after.
  EXPECT_FALSE(Fetch());
  EXPECT_EQ(Check(), false);
  EXPECT_EQ(Check(), true);
}

TEST_F(SimCoeTest, RequestWhileTheReplyIsUnfetchedQueuesBehindIt) {
  EXPECT_EQ(Request(Sdo(0x40, 0x2000, 0)), 1);
  // The second request is taken while the first reply is still unfetched, and its reply comes
  // after the first.
  EXPECT_EQ(Request(Sdo(0x40, 0x1000, 0)), 1); // the write mailbox was released at once
  EXPECT_EQ(IndexOf(Await()), 0x2000);
  EXPECT_EQ(IndexOf(Await()), 0x1000);
}

TEST_F(SimCoeTest, SentToInitItDropsWhatItHadQueued) {
  EXPECT_EQ(Request(Sdo(0x40, 0x2000, 0)), 1);
  EXPECT_EQ(Request(Sdo(0x40, 0x1000, 0)), 1); // its reply waits behind the first one
  EXPECT_EQ(Request(Sdo(0x40, 0x2001, 0)), 1);
  With([](sim::CoeSlave &s) { EXPECT_EQ(s.PendingReplies(), 2u); });
  // Writing 0x01 to AL control at 0x0120 sends the slave to INIT, which must drop the queued
  // replies.
  One({DatagramType::FPWR, kStation, 0x0120, {0x01, 0x00}}); // INIT
  // The master sets the mailboxes up again, which empties the read mailbox.
  One({DatagramType::FPWR, kStation, 0x0800, std::vector<uint8_t>(16, 0)});
  With([](sim::CoeSlave &s) {
    s.Mailboxes().Configure(0, 0x1000, 128, sim::kWriteMailboxControl);
    s.Mailboxes().Configure(1, 0x1080, 128, sim::kReadMailboxControl);
  });
  One({DatagramType::FPWR, kStation, 0x0120, {0x02, 0x00}}); // PREOP
  // None of the three earlier replies survived INIT, so every check finds the read mailbox empty.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Check(), false) << "check " << i;
  EXPECT_EQ(IndexOf(Ask(Sdo(0x40, 0x2000, 0))), 0x2000);
}

struct PdoCase {
  const char *name;
  std::function<void(sim::ObjectDictionary &)> setup;
  uint16_t index;
  uint8_t subindex;
  std::vector<uint8_t> value;
};
void PrintTo(const PdoCase &c, std::ostream *os) { *os << c.name; }

void TwoPdos(sim::ObjectDictionary &od) {
  // Assignment for sync manager 2, hence 0x1C12, listing 0x1601 with an entry and a gap of 8 bits,
  // and 0x1602 with one 32-bit entry.
  sim::AddPdoObjects(od, {{2, {{0x1601, {sim::PdoEntry(0x7010, 1, 8), sim::PdoEntry(0, 0, 8)}},
                               {0x1602, {sim::PdoEntry(0x7011, 3, 32)}}}}});
}

// A mapping entry uploads as 32 bits, low byte first: bit length, subindex, index. 0x7010:1 of 8
// bits gives 08 01 10 70. An assignment entry is the 16-bit mapping index, so 0x1602 gives 02 16.
const PdoCase kPdoCases[] = {
    {"assignment_count", TwoPdos, 0x1C12, 0, {2}},
    {"assignment_entry", TwoPdos, 0x1C12, 2, {0x02, 0x16}},
    {"mapping_count", TwoPdos, 0x1601, 0, {2}},
    {"mapping_entry", TwoPdos, 0x1601, 1, {0x08, 0x01, 0x10, 0x70}},
    {"mapping_gap", TwoPdos, 0x1601, 2, {0x08, 0x00, 0x00, 0x00}},
    {"card_tx_assignment", {}, 0x1C13, 1, {0x00, 0x1A}},
    {"count_of_zero", [](sim::ObjectDictionary &od) { sim::AddPdoObjects(od, {{2, {}}}); }, 0x1C12, 0, {0}},
    {"two_byte_count", [](sim::ObjectDictionary &od) { od.Set(0x1C12, 0, {1, 0}); }, 0x1C12, 0, {1, 0}},
    {"duplicates_kept",
     [](sim::ObjectDictionary &od) { sim::AddPdoObjects(od, {{3, {{0x1A05, {}}, {0x1A05, {}}}}}); }, 0x1C13, 2,
     {0x05, 0x1A}},
};

class SimCoePdoTest : public SimCoeTest, public ::testing::WithParamInterface<PdoCase> {};

TEST_P(SimCoePdoTest, ObjectsUploadInTheirStandardLayout) {
  const PdoCase &c = GetParam();
  if (c.setup) With([&](sim::CoeSlave &s) { c.setup(s.Dictionary()); });
  const Transfer t = Upload(c.index, c.subindex);
  EXPECT_EQ(t.abortCode, 0u);
  EXPECT_EQ(t.data, c.value);
}

INSTANTIATE_TEST_SUITE_P(Pdos, SimCoePdoTest, ::testing::ValuesIn(kPdoCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimCoeTest, PdoObjectsReplaceEarlierOnes) {
  With([](sim::CoeSlave &s) { sim::AddPdoObjects(s.Dictionary(), {{2, {{0x1600, {}}}}}); });
  // The new assignment has one entry, and 0x1600 now has no mapping entries, so its count is 0.
  EXPECT_EQ(Upload(0x1C12, 0).data, std::vector<uint8_t>{1});
  EXPECT_EQ(Upload(0x1600, 0).data, std::vector<uint8_t>{0});
  EXPECT_EQ(Upload(0x1600, 1).abortCode, 0x06090011u); // the old mapping entries are gone
}

// One-shot faults on the replies: each hits the next reply it fits, and only that one.
struct ReplyFaultCase {
  const char *name;
  std::function<void(sim::CoeFaults &)> arm;
  std::vector<uint8_t> payload;
  std::function<void(const std::vector<uint8_t> &)> expect;
  uint8_t cleanCommand; // the same request again, fault spent
};
void PrintTo(const ReplyFaultCase &c, std::ostream *os) { *os << c.name; }

class SimCoeReplyFaultTest : public SimCoeTest, public ::testing::WithParamInterface<ReplyFaultCase> {};

const ReplyFaultCase kReplyFaultCases[] = {
    {"answer_for_another_index", [](sim::CoeFaults &f) { f.answerForIndex = 0x2222; }, Sdo(0x40, 0x2000, 0),
     [](const std::vector<uint8_t> &m) {
       EXPECT_EQ(IndexOf(m), 0x2222);
       EXPECT_EQ(CommandOf(m), 0x4B);
     },
     0x4B},
    {"overlong_reply", [](sim::CoeFaults &f) { f.overlongReply = true; }, Sdo(0x40, 0x2000, 0),
     [](const std::vector<uint8_t> &m) {
       // One byte more than the 122 that fit after the mailbox header.
       EXPECT_EQ(LengthOf(m), kMailboxSize - 6 + 1);
       EXPECT_EQ(CommandOf(m), 0x4B);
     },
     0x4B},
};

TEST_P(SimCoeReplyFaultTest, HitsTheNextReplyItFits) {
  const ReplyFaultCase &c = GetParam();
  With([&](sim::CoeSlave &s) { c.arm(s.Faults()); });
  c.expect(Ask(c.payload));
  // The same request again gets a normal reply, since the fault was spent on the first.
  const std::vector<uint8_t> again = Ask(c.payload);
  EXPECT_EQ(CommandOf(again), c.cleanCommand);
  // The clean reply fits within the 122 bytes after the mailbox header.
  EXPECT_LE(LengthOf(again), kMailboxSize - 6);
}

INSTANTIATE_TEST_SUITE_P(ReplyFaults, SimCoeReplyFaultTest, ::testing::ValuesIn(kReplyFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimCoeTest, FlippedToggleLandsOnTheFirstSegmentResponse) {
  With([](sim::CoeSlave &s) { s.Faults().flipToggle = true; });
  // An initiate response has no toggle, so the armed fault waits for the first segment response.
  EXPECT_EQ(CommandOf(Ask(Sdo(0x40, 0x2001, 0))), 0x41); // no toggle here: the fault waits
  // A first segment should come back with toggle 0; it shows 0x11, toggle flipped and last bit
  // set.
  EXPECT_EQ(CommandOf(Ask(SegmentRequest(0x60))), 0x11);
  // A 200-byte download is 112 bytes plus one segment; its responses are normal, so the fault was
  // used up on the upload.
  EXPECT_EQ(Download(0x2001, 0, Pattern(200, 3)).received, (std::vector<uint8_t>{0x60, 0x20})); // spent
  // The download's toggle can be flipped as well.
  With([](sim::CoeSlave &s) { s.Faults().flipToggle = true; });
  // The segment response now shows 0x30 in place of 0x20, its toggle flipped.
  EXPECT_EQ(Download(0x2001, 0, Pattern(200, 4)).received, (std::vector<uint8_t>{0x60, 0x30}));
}

TEST_F(SimCoeTest, RawReplyIsShownAsItIs) {
  // The raw reply is shown byte for byte, including a length field of 0xFFFF that no real reply
  // could carry.
  const std::vector<uint8_t> raw{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00, 0x30, 0x42};
  bool tooLong = true;
  With([&](sim::CoeSlave &s) {
    EXPECT_TRUE(s.PutRawReply(raw));
    // 129 bytes cannot fit the 128-byte read mailbox and are refused.
    tooLong = s.PutRawReply(std::vector<uint8_t>(kMailboxSize + 1, 0));
  });
  EXPECT_FALSE(tooLong);
  const std::vector<uint8_t> m = Await();
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 9), raw);
  // After the raw reply is fetched, nothing else is pending.
  EXPECT_EQ(Check(), false);
}

struct LossCase {
  const char *name;
  unsigned nth; // 1 request, 2 first check, 3 fetch
  sim::DatagramLoss how;
};
void PrintTo(const LossCase &c, std::ostream *os) { *os << c.name; }

const LossCase kLossCases[] = {
    {"request_frame_lost", 1, sim::DatagramLoss::Frame},
    {"request_not_taken", 1, sim::DatagramLoss::NotTaken},
    {"check_frame_lost", 2, sim::DatagramLoss::Frame},
    {"check_not_taken", 2, sim::DatagramLoss::NotTaken},
    {"fetch_frame_lost", 3, sim::DatagramLoss::Frame},
    {"fetch_not_taken", 3, sim::DatagramLoss::NotTaken},
};

class SimCoeLossTest : public SimCoeTest, public ::testing::WithParamInterface<LossCase> {};

// The lost datagram has no effect on the slave: repeating it completes the exchange.
TEST_P(SimCoeLossTest, LostDatagramIsNotActedOnAndCanBeRepeated) {
  const LossCase &c = GetParam();
  With([&](sim::CoeSlave &s) { s.LoseMailboxDatagram(c.nth, c.how); });
  // A lost frame gets no answer at all, which One and Request show as 0xFFFF; a datagram that is
  // not taken comes back with working counter 0.
  const uint16_t lostWkc = c.how == sim::DatagramLoss::Frame ? 0xFFFF : 0;
  const std::vector<uint8_t> request = Sdo(0x40, 0x2000, 0);

  EXPECT_EQ(Request(request), c.nth == 1 ? lostWkc : 1);
  if (c.nth == 1) {
    // A lost request leaves no reply behind, so the same request can simply be sent again.
    With([](sim::CoeSlave &s) { EXPECT_EQ(s.PendingReplies(), 0u); });
    EXPECT_EQ(Check(), false);
    EXPECT_EQ(Request(request), 1);
  }
  // The check is sent raw, not through Check, so its working counter can be compared with the
  // loss.
  const auto check = One({DatagramType::FPRD, kStation, 0x0808, std::vector<uint8_t>(8, 0)});
  if (c.nth == 2) {
    EXPECT_EQ(check ? check->wkc : 0xFFFF, lostWkc);
    EXPECT_EQ(Check(), true);
  } else {
    ASSERT_TRUE(check);
    EXPECT_EQ(check->data[5] & 0x08, 0x08);
  }
  const auto fetch = One({DatagramType::FPRD, kStation, kReadArea, std::vector<uint8_t>(kMailboxSize, 0)});
  if (c.nth == 3) {
    EXPECT_EQ(fetch ? fetch->wkc : 0xFFFF, lostWkc);
    // The read mailbox is still full, so a repeated fetch gets the reply.
    EXPECT_EQ(Check(), true); // still full: the lost fetch did not empty it
    ASSERT_TRUE(Fetch());
  } else {
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->wkc, 1);
    EXPECT_EQ(CommandOf(fetch->data), 0x4B);
  }
  // Whatever was lost, the exchange ends with the reply fetched and the mailbox empty.
  EXPECT_EQ(Check(), false);
}

INSTANTIATE_TEST_SUITE_P(Losses, SimCoeLossTest, ::testing::ValuesIn(kLossCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimCoeTest, OnlyMailboxDatagramsCountTowardsTheLoss) {
  With([](sim::CoeSlave &s) { s.LoseMailboxDatagram(1, sim::DatagramLoss::Frame); });
  EXPECT_TRUE(One({DatagramType::FPRD, kStation, sim::reg::kAlStatus, {0, 0}}));
  // 0x0800 is SM0, so this read does not count; only the SM1 check at 0x0808 is a mailbox
  // datagram.
  EXPECT_TRUE(One({DatagramType::FPRD, kStation, 0x0800, std::vector<uint8_t>(8, 0)})); // SM0, not the check
  // The SM1 check is the first mailbox datagram, so its frame is lost; the next one is answered.
  EXPECT_FALSE(One({DatagramType::FPRD, kStation, 0x0808, std::vector<uint8_t>(8, 0)}));
  EXPECT_TRUE(One({DatagramType::FPRD, kStation, 0x0808, std::vector<uint8_t>(8, 0)}));
}

TEST_F(SimCoeTest, SmallerMailboxesShapeTheSegments) {
  segment.Unplug(0);
  sim::CoeSlaveConfig config;
  // With a 20-byte read mailbox, an initiate has 20 - 16 = 4 data bytes and a segment 20 - 9 = 11.
  config.readMailboxSize = 20; // an initiate carries 4 bytes, a segment 11
  segment.Plug(0, sim::MakeCoeSlave(config));
  EXPECT_EQ(Request(Sdo(0x40, 0x1008, 0)), 1);
  const auto check = Check();
  ASSERT_EQ(check, true);
  const auto first = One({DatagramType::FPRD, kStation, kReadArea, std::vector<uint8_t>(20, 0)});
  ASSERT_TRUE(first);
  // The length is 20 - 6 = 14, and the data runs from byte 16 to the end of the 20 bytes.
  EXPECT_EQ(LengthOf(first->data), 14);
  EXPECT_EQ(std::string(first->data.begin() + 16, first->data.end()), "Quar");
  EXPECT_EQ(Request(SegmentRequest(0x60)), 1);
  ASSERT_EQ(Check(), true);
  const auto second = One({DatagramType::FPRD, kStation, kReadArea, std::vector<uint8_t>(20, 0)});
  ASSERT_TRUE(second);
  EXPECT_EQ(LengthOf(second->data), 10);
  EXPECT_EQ(CommandOf(second->data), 0x03); // 6 bytes: 1 unused, last
  EXPECT_EQ(std::string(second->data.begin() + 9, second->data.begin() + 15), "n card");
}

// Entries with a behaviour: the value made at the moment of the upload (and kept for its
// segments), downloads of any length handed over whole and judged by the behaviour.
TEST_F(SimCoeTest, EntriesWithABehaviourMakeAndJudgeTheirValues) {
  int reads = 0;
  std::vector<std::vector<uint8_t>> taken;
  With([&](sim::CoeSlave &s) {
    sim::ObjectEntry &live = s.Dictionary().Set(0x2100, 0, {0, 0});
    // read is called once per upload, so reads counts uploads, not segments.
    live.read = [&] { return Pattern(150, uint8_t(++reads)); };
    live.write = [&](std::span<const uint8_t> data) {
      // A first byte of 0xFF is refused with this code; anything else is recorded as taken.
      if (!data.empty() && data[0] == 0xFF) return 0x06090030u;
      taken.emplace_back(data.begin(), data.end());
      return 0u;
    };
    sim::ObjectEntry &readOnly = s.Dictionary().SetU16(0x2101, 0, 7, sim::ObjectAccess::ReadOnly);
    // The read-only entry shares the write behaviour, so only the access check can account for its
    // refusal.
    readOnly.write = live.write;
  });

  // Segmented: every segment is from the one value made at the initiate.
  EXPECT_EQ(Upload(0x2100, 0).data, Pattern(150, 1));
  EXPECT_EQ(Upload(0x2100, 0).data, Pattern(150, 2));
  // Two uploads of 150 bytes, each with segments, called read only twice.
  EXPECT_EQ(reads, 2);

  struct WriteCase {
    const char *name;
    uint16_t index;
    std::vector<uint8_t> data;
    uint32_t abort;
  };
  const WriteCase cases[] = {
      {"expedited of another size than the read", 0x2100, {1, 2, 3, 4}, 0},
      {"normal in one message", 0x2100, Pattern(20, 9), 0},
      {"segmented", 0x2100, Pattern(200, 5), 0},
      {"refused after the last segment", 0x2100, [] { auto d = Pattern(200, 5); d[0] = 0xFF; return d; }(),
       0x06090030},
      {"refused expedited", 0x2100, {0xFF}, 0x06090030},
      {"access is checked first", 0x2101, {1, 2}, 0x06010002},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    taken.clear();
    EXPECT_EQ(Download(c.index, 0, c.data).abortCode, c.abort);
    // An accepted download hands the behaviour all its bytes in one call; a refused one hands
    // nothing.
    EXPECT_EQ(taken, c.abort ? std::vector<std::vector<uint8_t>>{} : std::vector<std::vector<uint8_t>>{c.data});
  }
  EXPECT_EQ(ValueOf(0x2100, 0), (std::vector<uint8_t>{0, 0})) << "a behaviour's download is not stored";
}

} // namespace

namespace {

// How the slave's program deals with a message written again after its answer was lost:
// a counting slave drops a repeat with the same non-zero counter, executes anything else.
TEST_F(SimCoeTest, MessageCounterDecidesWhetherARepeatIsExecuted) {
  struct Case {
    const char *name;
    bool counts;
    uint8_t first, second; // counters of the two writes
    uint64_t executed;
  } cases[] = {
      {"repeat dropped", true, 3, 3, 1},
      {"next counter executed", true, 3, 4, 2},
      {"counter 0 is never a repeat", true, 0, 0, 2},
      {"slave that ignores counters", false, 3, 3, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    segment.Unplug(0);
    sim::CoeSlaveConfig config;
    config.habits.countsMessages = c.counts;
    segment.Plug(0, sim::MakeCoeSlave(config));
    const std::vector<uint8_t> download = Sdo(0x2B, 0x2000, 0, {0x5A, 0x00}); // expedited, 2 bytes
    // The counter goes into the high nibble of the type byte, beside type 3.
    EXPECT_EQ(Request(download, uint8_t(3 | c.first << 4)), 1);
    EXPECT_EQ(CommandOf(Await()), 0x60);
    EXPECT_EQ(Request(download, uint8_t(3 | c.second << 4)), 1);
    With([&](sim::CoeSlave &s) {
      EXPECT_EQ(s.MessagesExecuted(), c.executed);
      // Of the two writes, each one not executed was counted as a dropped repeat.
      EXPECT_EQ(s.RepeatsDropped(), 2 - c.executed);
    });
    // The first reply was already fetched by Await, so the mailbox holds a reply only if the
    // second write was executed.
    EXPECT_EQ(Check(), std::optional<bool>(c.executed == 2)) << "a dropped repeat gets no reply";
  }
}

// The read of a reply was lost after it emptied the mailbox: toggling the repeat request
// of sync manager 1 has the slave put the reply back and acknowledge, unless it does not
// support it. After INIT it has no reply to put back.
TEST_F(SimCoeTest, RepeatRequestPutsTheLastReplyBack) {
  // Toggles the request bit, keeping the sync manager enabled; the bit asked for.
  const auto toggleRepeat = [&] {
    const auto sm = One({DatagramType::FPRD, kStation, 0x0808, std::vector<uint8_t>(8, 0)});
    EXPECT_TRUE(sm && sm->wkc == 1);
    // Byte 6 of the SM1 block is its activate register, where 0x02 is the repeat request; flipping
    // it asks for a repeat.
    const uint8_t request = sm ? uint8_t(sm->data[6] ^ 0x02) : 0;
    // 0x080E is that same byte, SM1's block at 0x0808 plus 6.
    EXPECT_EQ(One({DatagramType::FPWR, kStation, 0x080E, {request}})->wkc, 1);
    return uint8_t(request & 0x02);
  };
  const auto acknowledged = [&](uint8_t bit) {
    const auto sm = One({DatagramType::FPRD, kStation, 0x0808, std::vector<uint8_t>(8, 0)});
    // Byte 7 is where the slave mirrors the repeat request bit once it has put the reply back.
    return sm && (sm->data[7] & 0x02) == bit;
  };
  for (const bool acks : {true, false}) {
    SCOPED_TRACE(acks ? "acknowledges" : "never acknowledges");
    segment.Unplug(0);
    sim::CoeSlaveConfig config;
    config.habits.acknowledgesRepeats = acks;
    segment.Plug(0, sim::MakeCoeSlave(config));
    // 0x1000 answers expedited with 4 bytes, 0x43.
    const std::vector<uint8_t> reply = Ask(Sdo(0x40, 0x1000, 0));
    ASSERT_EQ(CommandOf(reply), 0x43);
    for (int round = 0; round < 2; ++round) { // the bit toggles each time
      const uint8_t bit = toggleRepeat();
      // (A slave that never acknowledges shows 0 throughout: equal to every second request.)
      if (acks || bit != 0) EXPECT_EQ(acknowledged(bit), acks) << round;
      EXPECT_EQ(Check(), std::optional<bool>(acks));
      // The reply put back is the same bytes as the one fetched before.
      if (acks) EXPECT_EQ(Fetch(), reply);
    }
  }
  One({DatagramType::FPWR, kStation, 0x0120, {0x01, 0x00}}); // INIT
  toggleRepeat();
  // After INIT the request still toggles, but the slave has no reply to put back.
  EXPECT_EQ(Check(), std::optional<bool>(false));
}

} // namespace
