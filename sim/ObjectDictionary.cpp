/*
 * Stores a slave's dictionary as a map from index to a map from subindex to entry. The Set*
 * helpers encode a number or text into bytes and funnel into Set, which replaces the entry whole.
 * Find is the only lookup, and Erase drops an object with all its subindices.
 */
#include "sim/ObjectDictionary.h"

#include "master/WireBytes.h"

namespace sim {

ObjectEntry &ObjectDictionary::Set(uint16_t index, uint8_t subindex, std::vector<uint8_t> value, ObjectAccess access,
                                   uint32_t delayChecks) {
  // This creates the object and the subindex when they are missing. The returned reference lives
  // in the map's node, so it stays valid until that object is erased.
  ObjectEntry &entry = objects_[index][subindex];
  entry = ObjectEntry{}; // a behaviour the entry had goes with its old value
  entry.value = std::move(value);
  entry.access = access;
  entry.delayChecks = delayChecks;
  return entry;
}

ObjectEntry &ObjectDictionary::SetU8(uint16_t index, uint8_t subindex, uint8_t value, ObjectAccess access) {
  return Set(index, subindex, {value}, access);
}

ObjectEntry &ObjectDictionary::SetU16(uint16_t index, uint8_t subindex, uint16_t value, ObjectAccess access) {
  std::vector<uint8_t> bytes(2);
  wire::PutU16(bytes, 0, value);
  return Set(index, subindex, std::move(bytes), access);
}

ObjectEntry &ObjectDictionary::SetU32(uint16_t index, uint8_t subindex, uint32_t value, ObjectAccess access) {
  std::vector<uint8_t> bytes(4);
  wire::PutU32(bytes, 0, value);
  return Set(index, subindex, std::move(bytes), access);
}

ObjectEntry &ObjectDictionary::SetString(uint16_t index, uint8_t subindex, std::string_view text,
                                         ObjectAccess access) {
  return Set(index, subindex, std::vector<uint8_t>(text.begin(), text.end()), access);
}

// This invalidates references and pointers to the object's entries that Set or Find handed out.
void ObjectDictionary::Erase(uint16_t index) { objects_.erase(index); }

bool ObjectDictionary::HasObject(uint16_t index) const { return objects_.count(index) != 0; }

ObjectEntry *ObjectDictionary::Find(uint16_t index, uint8_t subindex) {
  // The non-const overload reuses the const lookup and strips the const from its result.
  return const_cast<ObjectEntry *>(std::as_const(*this).Find(index, subindex));
}

const ObjectEntry *ObjectDictionary::Find(uint16_t index, uint8_t subindex) const {
  const auto object = objects_.find(index);
  if (object == objects_.end()) return nullptr;
  const auto entry = object->second.find(subindex);
  return entry == object->second.end() ? nullptr : &entry->second;
}

} // namespace sim
