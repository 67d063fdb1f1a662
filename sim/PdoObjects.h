// Builds the PDO assignment objects (0x1C10 + sync manager) and the PDO mapping objects
// (0x1600..., 0x1A00...) of an object dictionary from a short description, in their
// standard layout: subindex 0 the count as one byte, then one entry per subindex. The
// description is taken as it is, so duplicates and empty lists go in unchanged; other
// malformed shapes (a 2-byte count) a test sets with ObjectDictionary::Set.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/ObjectDictionary.h"

namespace sim {

// One mapping entry as the mapping object holds it.
constexpr uint32_t PdoEntry(uint16_t index, uint8_t subindex, uint8_t bitLength) {
  return uint32_t(index) << 16 | uint32_t(subindex) << 8 | bitLength;
}

struct PdoDescription {
  uint16_t index = 0;
  std::vector<uint32_t> entries; // PdoEntry values, in order
};

struct SyncManagerPdos {
  uint8_t syncManager = 2;
  std::vector<PdoDescription> pdos; // assigned in this order
};

// Writes the assignment object of each sync manager and the mapping object of each PDO
// (read-only, as a slave with a fixed mapping has them), replacing earlier ones.
void AddPdoObjects(ObjectDictionary &dictionary, const std::vector<SyncManagerPdos> &layout);

} // namespace sim
