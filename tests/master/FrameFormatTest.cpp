// How queued datagrams go onto the wire and how answers are matched back to them.
#include <random>

#include "tests/master/LinkFixture.h"

namespace {

using FrameFormat = LinkFixture;

struct SizeCase {
  uint32_t dataSize;
  size_t frameLength;
  uint16_t etherCatHeader;
};

TEST_F(FrameFormat, OneDatagramFrameLengthAndHeader) {
  // 2 data bytes: 2 + 10 + 2 + 2 = 16 bytes, padded to 46: a 60-byte frame.
  // 1486 data bytes fill the 1500-byte EtherCAT part alone: a 1514-byte frame.
  const SizeCase cases[] = {{2, 60, 0x1000 | 14}, {32, 60, 0x1000 | 44}, {33, 61, 0x1000 | 45},
                            {1486, 1514, 0x1000 | 1498}};
  // Each row follows the sum in the comment above it. For 32 data bytes, 2 + 10 + 32 + 2 = 46
  // fills the minimum EtherCAT part exactly, so the frame is 60 bytes with length 44. For 33 bytes
  // the part is 47 bytes, so the frame becomes 61 bytes with length 45. The header word carries
  // the datagram's length (10 + data + 2) with 0x1000 set above it.
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.dataSize);
    // Clearing per case makes sent[0] the frame of this case only.
    sent.clear();
    Datagram d;
    MakeRead(d, c.dataSize);
    Send({&d});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), c.frameLength);
    EXPECT_EQ(wire::GetU16(Part(0), 0), c.etherCatHeader);
    EXPECT_EQ(d.state, DatagramState::Sent);
    // Ethernet header: broadcast destination, our MAC as source, EtherType 0x88A4.
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), Bytes(6, 0xFF));
    EXPECT_EQ(Bytes(sent[0].begin() + 6, sent[0].begin() + 12), Bytes(kMasterMac.begin(), kMasterMac.end()));
    EXPECT_EQ(sent[0][12], 0x88);
    EXPECT_EQ(sent[0][13], 0xA4);
    // Padding starts after the 14-byte Ethernet header, the 2-byte EtherCAT header, the 10-byte
    // datagram header, the data and the 2-byte working counter.
    for (size_t k = 16 + 12 + c.dataSize; k < sent[0].size(); ++k) ASSERT_EQ(sent[0][k], 0) << "padding at " << k;
    // Sent datagrams stay queued, and d dies at the end of the iteration, so it must leave the
    // queue here.
    d.queueLink.Unlink();
  }
}

TEST_F(FrameFormat, DatagramFieldsOnTheWire) {
  Datagram d;
  // Ring position 3 is what turns into the ADP 0xFFFD checked below.
  ASSERT_EQ(PrepareApwr(d, 3, 0x0120, 2), 0);
  d.data[0] = 0x02;
  d.data[1] = 0x00;
  // The first datagram of the send step takes the master's current index.
  master.datagramIndex = 0x41;
  Send({&d});
  auto part = Part(0);
  EXPECT_EQ(part[2], uint8_t(DatagramType::APWR));
  EXPECT_EQ(part[3], 0x41);
  EXPECT_EQ(wire::GetU16(part, 4), 0xFFFD) << "ADP is minus the ring position";
  EXPECT_EQ(wire::GetU16(part, 6), 0x0120);
  EXPECT_EQ(wire::GetU16(part, 8), 2);
  // Offsets 10, 12 and 14 are the interrupt field, the first data byte and the working counter
  // behind the 2 data bytes.
  EXPECT_EQ(wire::GetU16(part, 10), 0) << "interrupt field";
  EXPECT_EQ(part[12], 0x02);
  EXPECT_EQ(wire::GetU16(part, 14), 0) << "working counter goes out as 0";
  d.queueLink.Unlink();
}

TEST_F(FrameFormat, MoreBitOnAllButTheLastDatagram) {
  Datagram a, b, c;
  MakeRead(a, 4);
  MakeRead(b, 2);
  MakeRead(c, 6);
  Send({&a, &b, &c});
  ASSERT_EQ(sent.size(), 1u);
  auto part = Part(0);
  // Datagram headers start at 2, 2 + 16 (after 12 + 4 bytes) and 2 + 16 + 14 (after 12 + 2 bytes);
  // the more bit is 0x8000 of each length word at offset 6.
  EXPECT_TRUE(wire::GetU16(part, 2 + 6) & 0x8000);
  EXPECT_TRUE(wire::GetU16(part, 2 + 16 + 6) & 0x8000);
  EXPECT_FALSE(wire::GetU16(part, 2 + 16 + 14 + 6) & 0x8000);
  // Datagrams queued together take consecutive indices.
  EXPECT_EQ(a.index, 0);
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(c.index, 2);
}

TEST_F(FrameFormat, WhatDoesNotFitGoesIntoASecondFrameOfTheSameSendStep) {
  Datagram big, small;
  MakeRead(big, 1486);
  MakeRead(small, 2);
  // The buffer is recorded so the two frames can be shown to toggle it twice and end where they
  // began.
  const uint32_t bufferBefore = master.device.lastBuffer;
  Send({&big, &small});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 1514u);
  EXPECT_EQ(sent[1].size(), 60u);
  EXPECT_EQ(big.state, DatagramState::Sent);
  EXPECT_EQ(small.state, DatagramState::Sent);
  EXPECT_EQ(master.device.lastBuffer, bufferBefore) << "two frames toggle the buffer twice";
  EXPECT_TRUE(big.queueLink.Linked() && small.queueLink.Linked()) << "sent datagrams stay queued";
}

TEST_F(FrameFormat, OversizedDatagramIsRejectedWhenQueuedAndDoesNotBlockOthers) {
  Datagram tooBig, next;
  // One byte over the limit is refused at queue time: the datagram gets Error and is unlinked,
  // while the next datagram still goes out.
  MakeRead(tooBig, kMaxDatagramData + 1);
  MakeRead(next, 2);
  Send({&tooBig, &next});
  EXPECT_EQ(tooBig.state, DatagramState::Error);
  EXPECT_FALSE(tooBig.queueLink.Linked());
  EXPECT_EQ(next.state, DatagramState::Sent);
}

TEST_F(FrameFormat, IndexWrapsAfter255) {
  master.datagramIndex = 255;
  Datagram a, b;
  MakeRead(a, 2);
  MakeRead(b, 2);
  Send({&a, &b});
  // The index is one byte, so after 255 the next datagram gets 0.
  EXPECT_EQ(a.index, 255);
  EXPECT_EQ(b.index, 0);
}

TEST_F(FrameFormat, AnswersMatchedByIndexTypeAndSizeWritesKeepTheirData) {
  Datagram read, write;
  MakeRead(read, 4);
  ASSERT_EQ(PrepareFpwr(write, 0x1001, 0x0120, 4), 0);
  for (int k = 0; k < 4; ++k) write.data[k] = uint8_t(0x10 + k);
  Send({&read, &write});
  master.device.lastPollTime = 1234;
  // The answer fills every datagram's data with 0xAB, the write's too. Dropping the first 14 bytes
  // hands ParseFrame only the EtherCAT part.
  ParseFrame(master.device, std::span<const uint8_t>(Answer(0, 1, 0xAB)).subspan(14));

  EXPECT_EQ(read.state, DatagramState::Received);
  EXPECT_EQ(read.workingCounter, 1);
  // The receive time is taken from the device's last poll time set just above.
  EXPECT_EQ(read.receivedTime, 1234u);
  EXPECT_EQ(Bytes(read.data, read.data + 4), Bytes(4, 0xAB));
  EXPECT_EQ(write.state, DatagramState::Received);
  EXPECT_EQ(write.workingCounter, 1);
  EXPECT_EQ(Bytes(write.data, write.data + 4), (Bytes{0x10, 0x11, 0x12, 0x13})) << "a write's buffer is never overwritten";
  // Matched datagrams leave the queue, so both are gone.
  EXPECT_TRUE(master.datagramQueue.Empty());
}

TEST_F(FrameFormat, AnswerWithAReusedIndexGoesToTheDatagramWithItsAddress) {
  // 256 datagrams apart, datagrams share an index. An answer carrying the index of an
  // older datagram of another slave or register must not pass for it; among datagrams
  // that agree in everything, the first in the queue takes it.
  struct Case {
    const char *name;
    uint16_t olderStation, olderRegister;
    bool olderTakesIt;
  };
  const Case cases[] = {
      {"another slave", 0x1001, 0x0130, false},
      {"another register", 0x1002, 0x0134, false},
      {"the same slave and register", 0x1002, 0x0130, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    Datagram older, newer;
    MakeRead(older, 2, c.olderStation, c.olderRegister);
    // An index of 7 + 256 is assigned as the same one-byte index 7, so older and newer collide.
    master.datagramIndex = 7;
    Send({&older});
    master.datagramIndex = 7 + 256;
    MakeRead(newer, 2, 0x1002, 0x0130);
    Send({&newer});
    ASSERT_EQ(older.index, newer.index);
    // The answer is to the second frame, the one that carried newer's address.
    EXPECT_EQ(ParseFrame(master.device, std::span<const uint8_t>(Answer(1, 1, 0x55)).subspan(14)), 1u);
    EXPECT_EQ(older.state, c.olderTakesIt ? DatagramState::Received : DatagramState::Sent);
    EXPECT_EQ(newer.state, c.olderTakesIt ? DatagramState::Sent : DatagramState::Received);
    // Only datagrams still queued are unlinked, as a matched one has already left the queue.
    for (Datagram *d : {&older, &newer})
      if (d->queueLink.Linked()) d->queueLink.Unlink();
  }
}

TEST_F(FrameFormat, AnswerOfAnotherTypeOrSizeIsNotMatched) {
  Datagram d;
  MakeRead(d, 4);
  Send({&d});
  Bytes wrongType = Answer(0, 1, 0);
  // Byte 16 of the whole frame (14 + 2) is the first datagram's type.
  wrongType[16] = uint8_t(DatagramType::APRD);
  Bytes wrongSize = Answer(0, 1, 0);
  // The length word at 16 + 6 now says 3 bytes where 4 were sent.
  wire::PutU16(std::span<uint8_t>(wrongSize), 16 + 6, 3);
  for (const Bytes &frame : {wrongType, wrongSize})
    ParseFrame(master.device, std::span<const uint8_t>(frame).subspan(14));
  EXPECT_EQ(d.state, DatagramState::Sent);
  d.queueLink.Unlink();
}

// Corruptions applied to a good two-datagram answer: what must still be matched.
struct Corruption {
  const char *name;
  size_t cut;            // keep only this many bytes of the EtherCAT part (0: keep all)
  int patchOffset;       // offset in the EtherCAT part to overwrite with patchValue (-1: none)
  uint16_t patchValue;
  // Whether a and b, respectively, must end Received.
  bool firstMatched;
  bool secondMatched;
};

TEST_F(FrameFormat, CorruptOrTruncatedFramesAreNeverReadOutOfBounds) {
  // The good part is 2 + (12 + 4) + (12 + 4) = 34 bytes. A cut at 26 leaves the second datagram
  // only partly there. The more bit on the last datagram, with nothing after it, still lets both
  // match.
  const Corruption cases[] = {
      {"intact", 0, -1, 0, true, true},
      {"only one byte", 1, -1, 0, false, false},
      {"header length beyond frame", 0, 0, 0x1000 | 0x7FF, false, false},
      {"first datagram size past the end", 0, 2 + 6, 0x8000 | 0x7FF, false, false},
      {"cut inside the second datagram", 2 + 16 + 8, -1, 0, false, false}, // header length now beyond the frame
      {"second datagram cut, header shortened", 2 + 16 + 8, 0, 0x1000 | 24, true, false},
      {"second datagram size past the end", 0, 2 + 16 + 6, 0x7FF, true, false},
      {"more bit on the last datagram", 0, 2 + 16 + 6, 0x8000 | 4, true, true},
      {"header only", 2, -1, 0, false, false},
  };
  for (const Corruption &c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    Datagram a, b;
    MakeRead(a, 4);
    MakeRead(b, 4);
    Send({&a, &b});
    Bytes answer = Answer(0, 1, 0x5A);
    Bytes part(answer.begin() + 14, answer.end());
    // The patch is applied before the cut, so a patched header can describe bytes the cut removes.
    if (c.patchOffset >= 0) wire::PutU16(std::span<uint8_t>(part), size_t(c.patchOffset), c.patchValue);
    if (c.cut) part.resize(c.cut);
    // An exact-size heap copy lets the sanitizers see any read past the end.
    auto exact = std::make_unique<uint8_t[]>(part.size());
    std::copy(part.begin(), part.end(), exact.get());
    ParseFrame(master.device, {exact.get(), part.size()});
    EXPECT_EQ(a.state == DatagramState::Received, c.firstMatched);
    EXPECT_EQ(b.state == DatagramState::Received, c.secondMatched);
    if (a.queueLink.Linked()) a.queueLink.Unlink();
    if (b.queueLink.Linked()) b.queueLink.Unlink();
  }
}

TEST_F(FrameFormat, RandomBytesNeverCrashTheParser) {
  // A fixed seed makes every run feed the parser the same frames.
  std::mt19937 rng(20261215);
  Datagram d;
  MakeRead(d, 8);
  for (int round = 0; round < 20000; ++round) {
    // Once a random frame has matched or ended d, it is sent again so that it stays a candidate.
    if (d.state != DatagramState::Sent) Send({&d});
    const size_t length = rng() % 80;
    auto frame = std::make_unique<uint8_t[]>(length + 1);
    for (size_t k = 0; k < length; ++k) frame[k] = uint8_t(rng());
    // Bytes 2 and 3 are the first datagram's type and index; setting them to FPRD and d's index
    // lets about half of the frames reach the deeper checks.
    if (length >= 4 && rng() % 2) { // often a plausible datagram header, to get past the first checks
      frame[2] = uint8_t(DatagramType::FPRD);
      frame[3] = uint8_t(d.index);
    }
    // The parser sees only `length` bytes of the buffer.
    ParseFrame(master.device, {frame.get(), length});
  }
  // d is the only datagram queued here; it is unlinked if still waiting.
  if (d.queueLink.Linked()) d.queueLink.Unlink();
}

} // namespace
