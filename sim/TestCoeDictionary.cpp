/*
 * Fills a fresh dictionary and returns it by value: plain objects first, then the assignment and
 * mapping objects AddPdoObjects builds from the layout, then the objects those mappings point at.
 */
#include "sim/TestCoeDictionary.h"

#include "sim/PdoObjects.h"

namespace sim {

ObjectDictionary TestCoeDictionary() {
  ObjectDictionary od;
  od.SetU32(0x1000, 0, 0x00001389, ObjectAccess::ReadOnly);
  od.SetString(0x1008, 0, "Quarn card", ObjectAccess::ReadOnly);
  od.SetU16(0x2000, 0, 0x0000);
  std::vector<uint8_t> block(200);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
  od.Set(0x2001, 0, std::move(block));
  // PdoEntry(0, 0, 8) is the gap, so no object is set for it below.
  AddPdoObjects(od, {{2, {{0x1600, {PdoEntry(0x7000, 1, 16), PdoEntry(0x7000, 2, 16)}}}},
                     {3,
                      {{0x1A00,
                        {PdoEntry(0x6000, 1, 16), PdoEntry(0x6000, 2, 16), PdoEntry(0, 0, 8),
                         PdoEntry(0x6001, 0, 8)}}}}});
  od.SetU16(0x6000, 1, 0, ObjectAccess::ReadOnly);
  od.SetU16(0x6000, 2, 0, ObjectAccess::ReadOnly);
  od.SetU8(0x6001, 0, 0, ObjectAccess::ReadOnly);
  od.SetU16(0x7000, 1, 0);
  od.SetU16(0x7000, 2, 0);
  return od;
}

} // namespace sim
