// The CoE object dictionary of a simulated slave, as a test configures it: objects by
// index, each with subindex entries holding their bytes, their access and how long the
// slave takes to answer for them. Values are plain bytes; sizes are fixed by what the
// test put there, so a download must match the entry's size. An entry can instead have
// a behaviour of its own (a device's live value, a command word): see `read` and `write`.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

enum class ObjectAccess : uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct ObjectEntry {
  std::vector<uint8_t> value;
  ObjectAccess access = ObjectAccess::ReadWrite;
  // The reply about this entry shows in the read mailbox only after the master has
  // checked the read mailbox status this many times after its request was taken
  // (0: at once). Counted in checks, not time, so that a test is deterministic.
  uint32_t delayChecks = 0;
  // With a behaviour. `read` makes the value at the moment of an upload (`value` is then
  // not used for uploads). `write` takes a download in place of storing it: it checks
  // the length and the value itself and returns 0 or the SDO abort code to answer, so
  // that an entry may take a download of another size than it uploads. The access
  // checks come first either way. Both run on the thread that serves the slave.
  std::function<std::vector<uint8_t>()> read;
  std::function<uint32_t(std::span<const uint8_t>)> write;
};

class ObjectDictionary {
public:
  ObjectEntry &Set(uint16_t index, uint8_t subindex, std::vector<uint8_t> value,
                   ObjectAccess access = ObjectAccess::ReadWrite, uint32_t delayChecks = 0);
  ObjectEntry &SetU8(uint16_t index, uint8_t subindex, uint8_t value, ObjectAccess access = ObjectAccess::ReadWrite);
  ObjectEntry &SetU16(uint16_t index, uint8_t subindex, uint16_t value, ObjectAccess access = ObjectAccess::ReadWrite);
  ObjectEntry &SetU32(uint16_t index, uint8_t subindex, uint32_t value, ObjectAccess access = ObjectAccess::ReadWrite);
  ObjectEntry &SetString(uint16_t index, uint8_t subindex, std::string_view text,
                         ObjectAccess access = ObjectAccess::ReadOnly);
  // Removes a whole object.
  void Erase(uint16_t index);

  bool HasObject(uint16_t index) const;
  // Null when the object or the subindex does not exist.
  ObjectEntry *Find(uint16_t index, uint8_t subindex);
  const ObjectEntry *Find(uint16_t index, uint8_t subindex) const;

private:
  std::map<uint16_t, std::map<uint8_t, ObjectEntry>> objects_;
};

} // namespace sim
