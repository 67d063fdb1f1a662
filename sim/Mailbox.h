// The mailbox behaviour of a slave controller's sync managers 0 and 1: an area of the
// slave's memory that the master writes (the write mailbox) or reads (the read mailbox)
// one whole message at a time, with the "full" state in status bit 3 of the sync
// manager. It lives on the slave's memory and is consulted around every master access;
// the slave's processor side (taking a request, posting a reply) goes through the same
// object. A sync manager that is not an enabled mailbox leaves its area plain memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sim {

// The control byte values of the two mailbox directions.
inline constexpr uint8_t kWriteMailboxControl = 0x26; // mailbox mode, the master writes, PDI interrupt
inline constexpr uint8_t kReadMailboxControl = 0x22;  // mailbox mode, the master reads, PDI interrupt
inline constexpr uint8_t kMailboxFull = 0x08;         // status bit 3

class Mailbox {
public:
  explicit Mailbox(std::span<uint8_t> memory) : memory_(memory) {}

  struct Area {
    uint16_t syncManager = 0;
    uint16_t start = 0;
    uint16_t length = 0;
  };
  // The enabled mailbox areas, by direction (none when not configured).
  std::optional<Area> WriteArea() const;
  std::optional<Area> ReadArea() const;

  // Whether a master access may go ahead. Refused: a write to a full write mailbox, a
  // read of an empty read mailbox, and any access against an area's direction.
  bool AllowsRead(uint16_t offset, size_t count) const;
  bool AllowsWrite(uint16_t offset, size_t count) const;
  // After a master's write was stored: true when it reached the last byte of the write
  // mailbox, which is now full and holds a message for the slave.
  bool AfterWrite(uint16_t offset, size_t count);
  // After a master's read was served: true when it reached the last byte of the full
  // read mailbox, which is now empty.
  bool AfterRead(uint16_t offset, size_t count);

  // The slave's side.
  bool WriteFull() const;
  bool ReadFull() const;
  // The message in the full write mailbox (empty span when it is not full).
  std::span<const uint8_t> Request() const;
  // The slave has taken the request: the master may write the next one.
  void ReleaseRequest();
  // Puts `message` at the start of the read mailbox, zeroes the rest and marks it full.
  // False when the read mailbox is missing or full or the message does not fit.
  bool Post(std::span<const uint8_t> message);

  // Sets up sync manager `syncManager` as an enabled mailbox area (as a master would).
  void Configure(uint16_t syncManager, uint16_t start, uint16_t length, uint8_t control);

private:
  std::optional<Area> MailboxOf(uint16_t syncManager, uint8_t direction) const;
  uint16_t StatusAddress(const Area &area) const;
  bool IsFull(const std::optional<Area> &area) const;
  void SetFull(const Area &area, bool full);

  std::span<uint8_t> memory_;
};

} // namespace sim
