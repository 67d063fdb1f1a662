/*
 * Models the mailbox behaviour of sync managers 0 and 1 directly on the slave's memory, reading
 * and writing their register blocks on every call rather than caching anything. MailboxOf decides
 * from those registers whether a sync manager is currently an enabled mailbox. The Allows* checks
 * gate a master access, and After* then flips the full bit in the status byte once an access
 * covers an area's last byte. The slave's side reads the full write mailbox with Request and
 * ReleaseRequest and fills the read mailbox with Post, all through the same full bits.
 */
#include "sim/Mailbox.h"

#include "master/WireBytes.h"
#include "sim/SimSlave.h"

namespace sim {
namespace {

// Each sync manager has an 8-byte register block at reg::kSyncManager + 8 * n: start address at
// +0, length at +2, control at +4, status at +5 and activate at +6.
constexpr size_t kSyncManagerSize = 8;
constexpr uint8_t kModeMask = 0x03;
constexpr uint8_t kModeMailbox = 0x02;
constexpr uint8_t kDirectionMask = 0x0C;
constexpr uint8_t kDirectionMasterReads = 0x00;
constexpr uint8_t kDirectionMasterWrites = 0x04;
constexpr uint8_t kEnable = 0x01;

// An empty access overlaps nothing, and any partial overlap with the area counts.
bool Overlaps(uint32_t offset, size_t count, const Mailbox::Area &area) {
  return count > 0 && offset < uint32_t(area.start) + area.length && area.start < offset + count;
}

// The access covers the area's last byte: the controller's trigger for full and empty.
bool ReachesEnd(uint32_t offset, size_t count, const Mailbox::Area &area) {
  // Length is never 0 here because MailboxOf rejects such areas. For start 0x1000 and length 128,
  // last is 0x107F, and a 16-byte access at 0x1070 reaches it because 0x107F - 0x1070 = 15 < 16.
  const uint32_t last = uint32_t(area.start) + area.length - 1;
  return offset <= last && last - offset < count;
}

} // namespace

// An area qualifies only when its mode is mailbox, its direction bits match `direction`, it is
// enabled, its length is nonzero and it lies wholly inside memory. Anything else counts as no
// mailbox, so its bytes behave as plain memory.
std::optional<Mailbox::Area> Mailbox::MailboxOf(uint16_t syncManager, uint8_t direction) const {
  const size_t base = reg::kSyncManager + kSyncManagerSize * syncManager;
  const uint8_t control = wire::GetU8(memory_, base + 4);
  const uint8_t activate = wire::GetU8(memory_, base + 6);
  const Area area{syncManager, wire::GetU16(memory_, base), wire::GetU16(memory_, base + 2)};
  if ((control & kModeMask) != kModeMailbox || (control & kDirectionMask) != direction) return std::nullopt;
  if (!(activate & kEnable) || area.length == 0) return std::nullopt;
  if (!wire::Fits(memory_.size(), area.start, area.length)) return std::nullopt;
  return area;
}

std::optional<Mailbox::Area> Mailbox::WriteArea() const { return MailboxOf(0, kDirectionMasterWrites); }

std::optional<Mailbox::Area> Mailbox::ReadArea() const { return MailboxOf(1, kDirectionMasterReads); }

uint16_t Mailbox::StatusAddress(const Area &area) const {
  return uint16_t(reg::kSyncManager + kSyncManagerSize * area.syncManager + 5);
}

// A missing area is never full.
bool Mailbox::IsFull(const std::optional<Area> &area) const {
  return area && (wire::GetU8(memory_, StatusAddress(*area)) & kMailboxFull);
}

void Mailbox::SetFull(const Area &area, bool full) {
  const uint16_t at = StatusAddress(area);
  const uint8_t status = wire::GetU8(memory_, at);
  wire::PutU8(memory_, at, full ? uint8_t(status | kMailboxFull) : uint8_t(status & ~kMailboxFull));
}

bool Mailbox::WriteFull() const { return IsFull(WriteArea()); }

bool Mailbox::ReadFull() const { return IsFull(ReadArea()); }

// Reading the write mailbox is always refused. Reading the read mailbox is allowed only while it
// holds a message. Accesses touching neither area always pass.
bool Mailbox::AllowsRead(uint16_t offset, size_t count) const {
  if (const auto area = WriteArea(); area && Overlaps(offset, count, *area)) return false;
  if (const auto area = ReadArea(); area && Overlaps(offset, count, *area)) return IsFull(area);
  return true;
}

// This mirrors AllowsRead: writing the read mailbox is always refused, and writing the write
// mailbox is allowed only while it is empty.
bool Mailbox::AllowsWrite(uint16_t offset, size_t count) const {
  if (const auto area = ReadArea(); area && Overlaps(offset, count, *area)) return false;
  if (const auto area = WriteArea(); area && Overlaps(offset, count, *area)) return !IsFull(area);
  return true;
}

// This runs after the write was stored, and it does not recheck AllowsWrite, so the caller must
// have gated the write with it first.
bool Mailbox::AfterWrite(uint16_t offset, size_t count) {
  // Writing a sync manager's own registers so that it stops being a mailbox drops
  // whatever it held; the status byte itself is never written by the master.
  for (uint16_t sm = 0; sm < 2; ++sm) {
    const uint16_t base = uint16_t(reg::kSyncManager + kSyncManagerSize * sm);
    // This triggers only when the write touched this sync manager's register block and the block,
    // as now written, no longer forms a mailbox in that sync manager's direction.
    if (offset < base + kSyncManagerSize && base < offset + count &&
        !MailboxOf(sm, sm == 0 ? kDirectionMasterWrites : kDirectionMasterReads)) {
      wire::PutU8(memory_, base + 5, uint8_t(wire::GetU8(memory_, base + 5) & ~kMailboxFull));
    }
  }
  // The mailbox counts as full only once the master's write covers the last byte; earlier partial
  // writes leave it empty.
  const auto area = WriteArea();
  if (!area || !ReachesEnd(offset, count, *area)) return false;
  SetFull(*area, true);
  return true;
}

bool Mailbox::AfterRead(uint16_t offset, size_t count) {
  const auto area = ReadArea();
  // A read of an empty mailbox, or one stopping short of the last byte, leaves the full bit as it
  // is.
  if (!area || !IsFull(area) || !ReachesEnd(offset, count, *area)) return false;
  SetFull(*area, false);
  return true;
}

std::span<const uint8_t> Mailbox::Request() const {
  const auto area = WriteArea();
  if (!IsFull(area)) return {};
  // The span covers the whole area whatever the message length. It points into the slave's memory,
  // so it stays valid only as long as that memory does.
  return std::span<const uint8_t>(memory_).subspan(area->start, area->length);
}

void Mailbox::ReleaseRequest() {
  if (const auto area = WriteArea()) SetFull(*area, false);
}

bool Mailbox::Post(std::span<const uint8_t> message) {
  const auto area = ReadArea();
  // A message of zero bytes is accepted, and it leaves the area zeroed and marked full.
  if (!area || IsFull(area) || message.size() > area->length) return false;
  const std::span<uint8_t> bytes = memory_.subspan(area->start, area->length);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < message.size() ? message[i] : 0;
  SetFull(*area, true);
  return true;
}

// Writing 0 to the status byte clears any full state left from before, and the activate byte gets
// only the enable bit.
void Mailbox::Configure(uint16_t syncManager, uint16_t start, uint16_t length, uint8_t control) {
  const size_t base = reg::kSyncManager + kSyncManagerSize * syncManager;
  wire::PutU16(memory_, base, start);
  wire::PutU16(memory_, base + 2, length);
  wire::PutU8(memory_, base + 4, control);
  wire::PutU8(memory_, base + 5, 0);
  wire::PutU8(memory_, base + 6, kEnable);
  wire::PutU8(memory_, base + 7, 0);
}

} // namespace sim
