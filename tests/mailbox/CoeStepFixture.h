// A CoE machine stepped by hand, with every answer of the "slave" shaped by the test:
// for the cases where a single reply, a lost datagram or a time-out must be exact.
#pragma once
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "bus/BusSlave.h"
#include "mailbox/CoeMachine.h"
#include "master/Allocation.h"
#include "master/Datagram.h"
#include "master/SdoRequest.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"

using Bytes = std::vector<uint8_t>;

class CoeStep : public ::testing::Test {
protected:
  static constexpr uint16_t kMailboxSize = 128;
  static constexpr uint8_t kStale = 0xA5;

  void SetUp() override {
    slave.stationAddress = 0x1001;
    slave.writeMailboxOffset = 0x1000;
    slave.writeMailboxSize = kMailboxSize;
    slave.readMailboxOffset = 0x1080;
    slave.readMailboxSize = kMailboxSize;
    slave.sii.mailboxProtocols = kMailboxProtocolCoe;
    platform::SetTickSource([this] { return now; });
  }
  void TearDown() override {
    platform::SetTickSource({});
    FreeBytes(request.data);
  }

  void Download(const Bytes &value, uint16_t index = 0x2000, uint8_t subindex = 1) {
    request.direction = SdoDirection::Download;
    request.index = index;
    request.subindex = subindex;
    FreeBytes(request.data); // a request reused after an upload
    request.data = AllocateBytes(value.size() + 1);
    request.memSize = uint32_t(value.size() + 1);
    if (!value.empty()) std::memcpy(request.data, value.data(), value.size());
    request.dataSize = uint32_t(value.size());
    StartCoeTransfer(coe, slave, request);
  }
  void Upload(uint16_t index = 0x2000, uint8_t subindex = 1) {
    request.direction = SdoDirection::Upload;
    request.index = index;
    request.subindex = subindex;
    StartCoeTransfer(coe, slave, request);
  }

  // One step on the next ring datagram, handed out as the I/O cycle hands out its ring
  // datagrams: reused, full-sized, with whatever the last exchange left in them, so that
  // a byte the machine forgets to set shows.
  int Step() {
    Datagram &d = ring[next++ % 4];
    EXPECT_EQ(EnsureDatagramBuffer(d, kMaxDatagramData), 0);
    std::memset(d.data, kStale, d.memSize);
    d.dataSize = d.memSize;
    d.workingCounter = 7;
    d.state = DatagramState::Init;
    return ExecuteMailboxMachine(coe.head, d);
  }
  Datagram &Last() { return *coe.head.datagram; }
  std::span<uint8_t> SentPayload() { return Last().Bytes().subspan(6); }

  void Taken(uint16_t wc = 1) {
    Last().state = DatagramState::Received;
    Last().workingCounter = wc;
    Last().sentTime = now;
    Last().receivedTime = now;
  }
  void Lost() { Last().state = DatagramState::TimedOut; }
  void Status(bool full) {
    Taken();
    Last().data[5] = full ? kMailboxFullBit : 0;
  }
  // The fetched read mailbox holds a CoE reply with this payload.
  void Reply(const Bytes &payload, uint8_t type = kMailboxTypeCoe, int headerLength = -1) {
    Taken();
    std::memset(Last().data, 0, Last().dataSize);
    wire::PutU16(Last().Bytes(), 0, uint16_t(headerLength < 0 ? payload.size() : headerLength));
    Last().data[5] = type;
    wire::CopyBytes(Last().Bytes(), 6, payload, 0, payload.size());
  }
  // Walks request → check (mailbox full) → fetch with the given reply.
  void Exchange(const Bytes &reply) {
    Taken();
    ASSERT_EQ(Step(), 1);
    Status(true);
    ASSERT_EQ(Step(), 1);
    Reply(reply);
  }

  // The transfer just started looks at the read mailbox first, finds `old` there and
  // drops it, finds the mailbox empty, and only then writes its request.
  void DrainsBeforeItsRequest(const Bytes &old) {
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Last().Ado(), 0x0808) << "first a look at the read mailbox";
    Status(true);
    ASSERT_EQ(Step(), 1);
    Reply(old);
    ASSERT_EQ(Step(), 1);
    Status(false);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Last().type, DatagramType::FPWR) << "empty: now the request";
  }

  static Bytes Sdo(uint8_t command, uint16_t index, uint8_t subindex, uint32_t value, uint8_t service = 3) {
    Bytes p(10, 0);
    wire::PutU16(p, 0, uint16_t(service << 12));
    p[2] = command;
    wire::PutU16(p, 3, index);
    p[5] = subindex;
    wire::PutU32(p, 6, value);
    return p;
  }

  bool Ended() const { return MailboxMachineEnded(coe.head); }
  bool Succeeded() const { return coe.head.state == MailboxEnd; }

  BusSlave slave;
  CoeMachine coe;
  SdoRequest request;
  Datagram ring[4];
  unsigned next = 0;
  uint32_t now = 1000;
};
