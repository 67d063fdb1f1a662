// slaves: every slave the scan found, with its address, state, identity, ports,
// distributed clock and, when it is in error, its AL status code.
#include <cstdio>

#include "bus/AlState.h"
#include "bus/AlStatusCodes.h"
#include "bus/BusSlave.h"
#include "bus/StateText.h"
#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/SlaveText.h"

namespace {

// Called by RunSlaves inside WithSlave, so every field comes from one consistent view of the
// record; RunSlaves then adds identityRead and may blank the identity and name.
Json SlaveDocument(const BusSlave &s) {
  Json ports = Json::array();
  // All four ports are listed whatever their type; PrintSlaves drops the "not implemented" ones
  // from the text only.
  for (unsigned i = 0; i < 4; ++i) {
    const SlavePort &p = s.ports[i];
    ports.push_back({{"port", i},
                     {"type", PortTypeText(p.portType)},
                     {"physicalLink", bool(p.physicalLink)},
                     {"loopClosed", bool(p.loopClosed)},
                     {"communication", bool(p.communication)}});
  }
  // SiiString can give null here, which becomes an empty name rather than a JSON null.
  const char *name = SiiString(s.sii, s.sii.name);
  Json doc{{"position", s.ringPosition},
           {"stationAddress", s.stationAddress},
           {"alias", s.stationAlias},
           {"state", StateToText(uint8_t(s.currentState), false)},
           {"stateCode", s.currentState},
           {"errorFlag", bool(s.errorFlag)},
           {"identity",
            {{"vendorId", s.sii.vendorId},
             {"productCode", s.sii.productCode},
             {"revisionNumber", s.sii.revisionNumber},
             {"serialNumber", s.sii.serialNumber}}},
           {"name", name ? name : ""},
           {"ports", ports},
           {"distributedClocks",
            {{"supported", bool(s.dcSupported)},
             {"systemTime64Bit", bool(s.dcTime64)},
             {"systemTimeReadable", bool(s.systemTimeReadable)},
             {"propagationDelayNs", s.propagationDelay}}}};
  // The alStatusCode object is present only when the state carries the error bit or the code is
  // nonzero, so a healthy slave with code 0 has no such key; PrintSlaves tests for it with
  // contains.
  if (AlStateHasError(s.currentState) || s.alStatusCode != 0) {
    const char *text = AlStatusCodeText(s.alStatusCode);
    // An unknown code still gets a text, so the printer can always print the pair.
    doc["alStatusCode"] = {{"code", s.alStatusCode}, {"text", text ? text : "(unknown code)"}};
  }
  return doc;
}

void PrintSlaves(const Json &doc) {
  // Zero slaves still prints this line, e.g. "0 slave(s) on eth0".
  std::printf("%zu slave(s) on %s\n", doc["slaves"].size(), TextOf(doc, "adapter").c_str());
  for (const Json &s : doc["slaves"]) {
    const Json &id = s["identity"];
    // identityRead is set by RunSlaves after SlaveDocument, so this printer only works on
    // documents from RunSlaves; when it is false, identity is null and is read only under the
    // branch below.
    const bool read = s["identityRead"].get<bool>();
    std::printf("\n%u  station %s  %s  %s\n", s["position"].get<unsigned>(),
                Hex(s["stationAddress"].get<unsigned>(), 4).c_str(), TextOf(s, "state").c_str(),
                !read ? "(identity not read)" : TextOf(s, "name").empty() ? "(no name)" : TextOf(s, "name").c_str());
    if (read)
      std::printf("   vendor %s  product %s  revision %s  serial %s\n", Hex(id["vendorId"].get<uint32_t>(), 8).c_str(),
                  Hex(id["productCode"].get<uint32_t>(), 8).c_str(),
                  Hex(id["revisionNumber"].get<uint32_t>(), 8).c_str(), Hex(id["serialNumber"].get<uint32_t>(), 8).c_str());
    else
      std::printf("   could not read the identity of slave %u: its scan did not get through its EEPROM\n",
                  s["position"].get<unsigned>());
    // Ports the ESC does not have are left out of the text (the JSON has all four).
    for (const Json &p : s["ports"]) {
      // The document holds the type's text, not its code, so a port is matched against the text of
      // code 0.
      if (TextOf(p, "type") == PortTypeText(0)) continue;
      std::printf("   port %u  %-15s link %-4s  loop %-6s  communication %s\n", p["port"].get<unsigned>(),
                  TextOf(p, "type").c_str(), p["physicalLink"].get<bool>() ? "up" : "down",
                  p["loopClosed"].get<bool>() ? "closed" : "open", p["communication"].get<bool>() ? "yes" : "no");
    }
    const Json &dc = s["distributedClocks"];
    // The 64/32-bit and readable flags are shown only for slaves with DC; without it the other DC
    // fields are not printed.
    if (dc["supported"].get<bool>())
      std::printf("   DC supported (%s-bit system time%s), propagation delay %u ns\n",
                  dc["systemTime64Bit"].get<bool>() ? "64" : "32",
                  dc["systemTimeReadable"].get<bool>() ? "" : ", not readable", dc["propagationDelayNs"].get<unsigned>());
    else
      std::printf("   DC not supported\n");
    if (s.contains("alStatusCode"))
      std::printf("   AL status code %s %s\n", Hex(s["alStatusCode"]["code"].get<unsigned>(), 4).c_str(),
                  TextOf(s["alStatusCode"], "text").c_str());
    if (s["errorFlag"].get<bool>()) std::printf("   the master gave up on this slave (error flag)\n");
  }
}

} // namespace

// The count is read once; slaves are then fetched by index from 0 to count - 1.
int RunSlaves(const GlobalOptions &options) {
  BusSession bus(options);
  Json slaves = Json::array();
  const uint32_t count = bus.SlaveCount();
  for (uint32_t i = 0; i < count; ++i) {
    // The flag is read outside the lock and again under it; read stays true only if both say so,
    // so a rescan between the two marks the identity as not read.
    bool read = bus.IdentityRead(i);
    // The flag and the fields under one lock: a rescan in between would give zeros.
    Json slave = bus.WithSlave(i, [&](const BusSlave &s) {
      read = read && bus.IdentityReadLocked(s);
      return SlaveDocument(s);
    });
    // Fields the scan never read say nothing about the slave: none are given.
    slave["identityRead"] = read;
    // Unread fields would show the scan's zeros as if they were the slave's identity, so identity
    // becomes null and the name empty.
    if (!read) {
      slave["identity"] = nullptr;
      slave["name"] = "";
    }
    slaves.push_back(std::move(slave));
  }
  Emit(options, Json{{"adapter", bus.AdapterName()}, {"slaves", slaves}}, PrintSlaves);
  return 0;
}
