// pdos POS: the slave's sync managers with the PDOs assigned to them and their entries,
// as the slave reported them over CoE after the scan (from its SII for a slave without
// CoE).
#include <cstdio>

#include "bus/BusSlave.h"
#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/PdoDocument.h"

namespace {

Json PdosDocument(const BusSlave &s) {
  Json sms = Json::array();
  for (size_t i = 0; i < s.sii.syncManagers.size(); ++i) sms.push_back(SyncManagerDocument(i, s.sii.syncManagers[i], true));
  return {{"position", s.ringPosition},
          {"source", (s.sii.mailboxProtocols & kMailboxCoe) ? "CoE" : "SII"},
          {"syncManagers", sms}};
}

void PrintPdos(const Json &doc) {
  std::printf("PDOs of slave %u (%s)\n", doc["position"].get<unsigned>(),
              TextOf(doc, "source") == "CoE" ? "as read over CoE" : "from its SII: the slave has no CoE");
  if (doc["syncManagers"].empty()) std::printf("  no sync manager\n");
  for (const Json &sm : doc["syncManagers"]) PrintSyncManager(sm);
}

} // namespace

int RunPdos(const GlobalOptions &options, uint32_t position) {
  BusSession bus(options);
  bus.RequireSlave(position);
  const Json doc = bus.WithSlave(position, PdosDocument);
  Emit(options, doc, PrintPdos);
  return 0;
}
