// Fuzz target: arbitrary read-mailbox contents fed to the mailbox parser and to every
// CoE state that reads a reply. Input: byte 0 picks the state, byte 1 the mailbox size,
// bytes 2..5 the transfer's progress, the rest is what the slave left in its mailbox.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bus/BusSlave.h"
#include "mailbox/CoeMachine.h"
#include "master/Allocation.h"
#include "master/Datagram.h"
#include "master/SdoRequest.h"
#include "master/WireBytes.h"

namespace {

const MailboxState kResponseStates[] = {CoeDownloadResponse, CoeDownloadSegmentResponse, CoeUploadResponse,
                                        CoeUploadSegmentResponse};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 6) return 0;
  BusSlave slave;
  slave.stationAddress = 0x1001;
  slave.writeMailboxOffset = 0x1000;
  slave.readMailboxOffset = 0x1080;
  slave.writeMailboxSize = slave.readMailboxSize = uint16_t(16 + input[1]);
  slave.sii.mailboxProtocols = kMailboxProtocolCoe;

  SdoRequest request;
  request.index = 0x2000;
  request.subindex = 1;
  request.direction = (input[0] & 2) ? SdoDirection::Upload : SdoDirection::Download;
  request.memSize = 300;
  request.data = AllocateBytes(request.memSize);
  request.dataSize = input[2];

  CoeMachine coe;
  coe.head.slave = &slave;
  coe.request = &request;
  coe.completeSize = uint32_t(input[3]) * 2;
  coe.remaining = input[4];
  coe.segmentSize = std::min<uint32_t>(input[4], input[5]);
  coe.offset = input[2];
  coe.toggle = input[5] & 1;
  coe.head.state = kResponseStates[input[0] % 4];
  coe.head.retries = 3;

  Datagram fetch;
  PrepareMailboxFetch(slave, fetch);
  const size_t contents = std::min<size_t>(size - 6, fetch.dataSize);
  std::memcpy(fetch.data, input + 6, contents);
  fetch.state = DatagramState::Received;
  fetch.workingCounter = 1;
  coe.head.datagram = &fetch;

  uint8_t type = 0;
  uint16_t length = 0;
  std::span<const uint8_t> payload;
  if (ParseMailboxReply(fetch, slave, type, length, payload) == 0 && payload.size() != length) __builtin_trap();

  Datagram next;
  ExecuteMailboxMachine(coe.head, next);
  if (request.dataSize > request.memSize) __builtin_trap(); // the request never claims more than it holds
  FreeBytes(request.data);
  return 0;
}
