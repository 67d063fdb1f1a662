/*
 * Writes one assignment object per sync manager, listing its PDO indices, and one mapping object
 * per PDO, listing its entries.
 */
#include "sim/PdoObjects.h"

namespace sim {

void AddPdoObjects(ObjectDictionary &dictionary, const std::vector<SyncManagerPdos> &layout) {
  for (const SyncManagerPdos &sm : layout) {
    // For example, sync manager 2 gets object 0x1C12.
    const uint16_t assignment = uint16_t(0x1C10 + sm.syncManager);
    // Erasing first drops subindices of an earlier, longer list, so the counts written below match
    // what remains.
    dictionary.Erase(assignment);
    dictionary.SetU8(assignment, 0, uint8_t(sm.pdos.size()), ObjectAccess::ReadOnly);
    for (size_t k = 0; k < sm.pdos.size(); ++k) {
      const PdoDescription &pdo = sm.pdos[k];
      dictionary.SetU16(assignment, uint8_t(k + 1), pdo.index, ObjectAccess::ReadOnly);
      dictionary.Erase(pdo.index);
      dictionary.SetU8(pdo.index, 0, uint8_t(pdo.entries.size()), ObjectAccess::ReadOnly);
      for (size_t e = 0; e < pdo.entries.size(); ++e)
        dictionary.SetU32(pdo.index, uint8_t(e + 1), pdo.entries[e], ObjectAccess::ReadOnly);
    }
  }
}

} // namespace sim
