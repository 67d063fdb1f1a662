/*
 * Turns sync managers and their PDOs into JSON and prints text back from that JSON, so the text
 * matches the document emitted with --json. SyncManagerDocument calls PdoListDocument, which calls
 * PdoDocument for each PDO. PrintSyncManager likewise calls PrintPdo for each PDO in the document.
 */
#include "cli/quarnctl/PdoDocument.h"

#include <cstdio>

namespace {

Json PdoDocument(const Pdo &pdo) {
  Json entries = Json::array();
  // The PDO's length is the sum of its entries', gap entries included: entries of 16, 8 and 8 bits
  // give 32.
  uint32_t bits = 0;
  for (const PdoEntry &e : pdo.entries) {
    entries.push_back({{"index", e.index}, {"subindex", e.subindex}, {"bitLength", e.bitLength}, {"name", e.name}});
    bits += e.bitLength;
  }
  return {{"index", pdo.index},
          {"syncManager", pdo.syncManagerIndex},
          {"name", pdo.name},
          {"bitLength", bits},
          {"entries", entries}};
}

} // namespace

Json PdoListDocument(const PdoList &pdos) {
  Json list = Json::array();
  for (const Pdo &pdo : pdos) list.push_back(PdoDocument(pdo));
  return list;
}

Json SyncManagerDocument(size_t index, const SyncManager &sm, bool withPdos) {
  // The raw enable byte is kept, and "enabled" and "virtual" are two of its bits tested
  // separately.
  Json doc{{"index", index},
           {"startAddress", sm.physicalStartAddress},
           {"length", sm.length},
           {"control", sm.controlRegister},
           {"enable", sm.enable},
           {"enabled", bool(sm.enable & kSyncManagerEnable)},
           {"virtual", bool(sm.enable & kSyncManagerVirtual)}};
  if (withPdos) doc["pdos"] = PdoListDocument(sm.pdos);
  return doc;
}

void PrintSyncManager(const Json &sm) {
  std::printf("  SM%u  start %s  length %u  control %s  enable %s%s%s\n", sm["index"].get<unsigned>(),
              Hex(sm["startAddress"].get<unsigned>(), 4).c_str(), sm["length"].get<unsigned>(),
              Hex(sm["control"].get<unsigned>(), 2).c_str(), Hex(sm["enable"].get<unsigned>(), 2).c_str(),
              sm["enabled"].get<bool>() ? " (enabled)" : " (disabled)", sm["virtual"].get<bool>() ? " (virtual)" : "");
  // A document built without PDOs has no "pdos" key and prints only the sync manager line. An
  // empty list prints "no PDO assigned".
  if (!sm.contains("pdos")) return;
  if (sm["pdos"].empty()) std::printf("       no PDO assigned\n");
  for (const Json &pdo : sm["pdos"]) PrintPdo(pdo, "       ");
}

void PrintPdo(const Json &pdo, const char *indent) {
  const std::string name = TextOf(pdo, "name");
  std::printf("%sPDO %s  SM%d  %u bit%s%s\n", indent, Hex(pdo["index"].get<unsigned>(), 4).c_str(),
              pdo["syncManager"].get<int>(), pdo["bitLength"].get<unsigned>(), name.empty() ? "" : "  ", name.c_str());
  for (const Json &e : pdo["entries"]) {
    const unsigned index = e["index"].get<unsigned>();
    const std::string entryName = TextOf(e, "name");
    // An entry with index 0 has no object to name, so it is shown as a gap with only its length.
    if (index == 0)
      std::printf("%s  (gap)      %3u bit\n", indent, e["bitLength"].get<unsigned>());
    else
      std::printf("%s  %s  %3u bit%s%s\n", indent, ObjectText(uint16_t(index), uint8_t(e["subindex"].get<unsigned>())).c_str(),
                  e["bitLength"].get<unsigned>(), entryName.empty() ? "" : "  ", entryName.c_str());
  }
}
