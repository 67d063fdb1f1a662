/*
 * Turns the master's queue into wire frames and back. BuildAndSendFrames calls FillFrame
 * repeatedly; it walks the queue in order, takes the Queued datagrams of one device, gives each a
 * rolling 8-bit index and writes header, data and a zero working counter into a transmit buffer
 * until one does not fit. Sent datagrams stay in the queue. ParseFrame walks a received frame
 * datagram by datagram, finds the matching Sent entry, copies back read data, records the working
 * counter and removes the entry from the queue.
 */
#include "master/Frame.h"

#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/FrameBuffer.h"
#include "master/PacketDevice.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"

namespace {

// Bit 15 of a datagram's length field says another datagram follows in the frame; the low 11 bits
// hold the data length.
constexpr uint16_t kMoreFollows = 0x8000;
constexpr uint16_t kLengthMask = 0x07FF;
constexpr uint16_t kEtherCatTypeCommands = 0x1000;

// Commands whose address slaves leave as it is (configured station and logical
// addressing); auto-increment and broadcast commands come back with ADP counted up.
bool KeepsAddress(DatagramType type) {
  switch (type) {
  case DatagramType::FPRD:
  case DatagramType::FPWR:
  case DatagramType::FPRW:
  case DatagramType::FRMW:
  case DatagramType::LRD:
  case DatagramType::LWR:
  case DatagramType::LRW: return true;
  default: return false;
  }
}

bool IsWriteOnly(DatagramType type) {
  return type == DatagramType::APWR || type == DatagramType::FPWR || type == DatagramType::BWR ||
         type == DatagramType::LWR;
}

// Fills one frame from the queue; false when nothing was left to send. Sets `more` when
// a datagram did not fit and another frame is needed.
bool FillFrame(BusMaster &master, uint32_t deviceIndex, ListNode &sentList, FrameBuffer *&buffer, uint32_t &used,
               bool &more) {
  MasterDevice &slot = master.device;
  more = false;
  used = 0;
  buffer = nullptr;
  size_t previousLengthField = 0;
  std::span<uint8_t> part;

  // The next node is taken before any unlink, so removing the current datagram does not end the
  // walk.
  for (ListNode *node = master.datagramQueue.next; node != &master.datagramQueue;) {
    Datagram *d = DatagramOfQueueLink(node);
    node = node->next;
    if (d->state != DatagramState::Queued || d->deviceIndex != deviceIndex) continue;
    if (d->dataSize > kMaxDatagramData || (d->dataSize && !d->data) || d->dataSize > d->memSize) {
      // Cannot be packed (sized after queueing, or no buffer): fail it rather than block the queue.
      d->queueLink.Unlink();
      d->state = DatagramState::Error;
      continue;
    }
    // A transmit buffer is taken only once a datagram is ready to pack, alternating between tx[0]
    // and tx[1]; the EtherCAT part starts after the 14-byte Ethernet header, its first 2 bytes
    // kept for the frame header written last.
    if (!buffer) {
      slot.lastBuffer ^= 1u;
      buffer = slot.tx[slot.lastBuffer];
      // Without a transmit buffer nothing is packed and the datagrams stay Queued.
      if (!buffer || !buffer->block) return false;
      part = buffer->Block().subspan(kEthernetHeaderSize, kMaxEtherCatPart);
      used = kEtherCatHeaderSize;
    }
    // Example: at used 1400, a 100-byte datagram needs 1400 + 100 + 12 = 1512 > 1500, so it and
    // every datagram behind it go into the next frame.
    if (used + d->dataSize + kDatagramOverhead > kMaxEtherCatPart) {
      more = true;
      break;
    }
    sentList.PushBack(d->sentLink);
    // Only the low 8 bits go on the wire, so an index repeats after 256 datagrams; ParseFrame
    // therefore also compares address and size.
    d->index = uint16_t(master.datagramIndex & 0xFF);
    ++master.datagramIndex;
    // The previous datagram gets its more-follows bit only now that another one is appended; the
    // last one keeps it clear.
    if (previousLengthField)
      wire::PutU16(part, previousLengthField, uint16_t(wire::GetU16(part, previousLengthField) | kMoreFollows));
    wire::PutU8(part, used + 0, uint8_t(d->type));
    wire::PutU8(part, used + 1, uint8_t(d->index));
    wire::PutU32(part, used + 2, d->address);
    wire::PutU16(part, used + 6, uint16_t(d->dataSize & kLengthMask));
    wire::PutU16(part, used + 8, 0);
    wire::CopyBytes(part, used + 10, d->Bytes(), 0, d->dataSize);
    // The working counter is sent as 0; the answer's value is read back by ParseFrame.
    wire::PutU16(part, used + 10 + d->dataSize, 0);
    previousLengthField = used + 6;
    used += d->dataSize + kDatagramOverhead;
  }
  if (sentList.Empty()) return false;

  // Example: one 4-byte datagram leaves used at 2 + 4 + 12 = 18, so the header length is 16;
  // padding then grows the part to 46 bytes and fillLength to 60.
  wire::PutU16(part, 0, uint16_t(((used - kEtherCatHeaderSize) & kLengthMask) | kEtherCatTypeCommands));
  while (used < kMinEtherCatPart) wire::PutU8(part, used++, 0);
  buffer->fillLength = used + kEthernetHeaderSize;
  return true;
}

} // namespace

void BuildAndSendFrames(BusMaster &master, uint32_t deviceIndex) {
  MasterDevice &slot = master.device;
  for (;;) {
    // sentList is a local list head, so any link still in it must be removed before it goes out of
    // scope.
    ListNode sentList;
    FrameBuffer *buffer = nullptr;
    uint32_t used = 0;
    bool more = false;
    if (!FillFrame(master, deviceIndex, sentList, buffer, used, more)) {
      while (!sentList.Empty()) sentList.next->Unlink();
      return;
    }
    // The frame counts as sent even without a packet device or send hook; its datagrams still
    // become Sent and time out in the next receive step.
    if (slot.packetDevice && slot.packetDevice->send) slot.packetDevice->send(*buffer, *slot.packetDevice);
    master.counters.framesSent.Add();
    // All datagrams of one frame share one send time.
    const uint32_t now = platform::TickCount();
    while (!sentList.Empty()) {
      Datagram *d = DatagramOfSentLink(sentList.next);
      d->sentTime = now;
      d->state = DatagramState::Sent;
      d->sentLink.Unlink();
    }
    // Another frame is built only when FillFrame stopped at a datagram that did not fit.
    if (!more) return;
  }
}

unsigned ParseFrame(MasterDevice &device, std::span<const uint8_t> frame) {
  if (frame.size() < kEtherCatHeaderSize || !device.master) return 0;
  const uint16_t header = wire::GetU16(frame, 0);
  // A frame whose header claims more bytes than arrived is ignored whole.
  if ((header & kLengthMask) > frame.size()) return 0;

  BusMaster &master = *device.master;
  unsigned matched = 0;
  size_t offset = kEtherCatHeaderSize;
  for (;;) {
    // Each datagram needs its 10-byte header, then its data plus a 2-byte working counter; a
    // truncated tail ends parsing, keeping the matches made so far.
    if (!wire::Fits(frame.size(), offset, 10)) return matched;
    const auto type = DatagramType(wire::GetU8(frame, offset));
    const uint8_t index = wire::GetU8(frame, offset + 1);
    const uint32_t address = wire::GetU32(frame, offset + 2);
    const uint16_t lengthField = wire::GetU16(frame, offset + 6);
    const uint32_t dataSize = lengthField & kLengthMask;
    const size_t dataOffset = offset + 10;
    if (!wire::Fits(frame.size(), dataOffset, size_t(dataSize) + 2)) return matched;

    // Only Sent datagrams match, so a second copy of an answer finds nothing once the first has
    // removed the datagram from the queue.
    for (ListNode *node = master.datagramQueue.next; node != &master.datagramQueue; node = node->next) {
      Datagram *d = DatagramOfQueueLink(node);
      if (d->state != DatagramState::Sent || uint8_t(d->index) != index || d->type != type || d->dataSize != dataSize)
        continue;
      // An old answer whose index came round again must not pass for this one: the
      // register (ADO) never changes on the way, nor does the address of a command that
      // slaves do not count up.
      if (uint16_t(address >> 16) != d->Ado() || (KeepsAddress(type) && uint16_t(address) != d->Adp())) continue;
      // Write-only commands keep the master's bytes; other commands overwrite the buffer with the
      // returned data, which fits as memSize is checked.
      if (!IsWriteOnly(type) && d->data && d->memSize >= dataSize)
        wire::CopyBytes({d->data, d->memSize}, 0, frame, dataOffset, dataSize);
      d->workingCounter = wire::GetU16(frame, dataOffset + dataSize);
      d->state = DatagramState::Received;
      // The receive time is that of the poll that delivered the frame, not of the parse.
      d->receivedTime = device.lastPollTime;
      d->queueLink.Unlink();
      ++matched;
      break;
    }
    // Skips data and working counter; without the more-follows bit this was the last datagram.
    offset = dataOffset + dataSize + 2;
    if (!(lengthField & kMoreFollows)) return matched;
  }
}
