// sii POS [--dump FILE]: what the slave's SII EEPROM says, as parsed by the scan, and
// optionally the raw image (words little-endian) written to a file.
#include <cstdio>
#include <fstream>

#include "bus/BusSlave.h"
#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/PdoDocument.h"
#include "cli/quarnctl/SlaveText.h"
#include "master/WireBytes.h"

namespace {

// Builds an offset and size pair, one for each of the four mailboxes.
Json MailboxDocument(uint16_t offset, uint16_t size) { return {{"offset", offset}, {"size", size}}; }

Json SiiDocument(const BusSlave &s) {
  const SiiData &sii = s.sii;
  // An index with no string gives JSON null, which PrintSii shows as "(none)".
  auto stringAt = [&](uint32_t index) -> Json {
    const char *text = SiiString(sii, index);
    return text ? Json(text) : Json(nullptr);
  };
  Json doc{{"position", s.ringPosition},
           {"words", s.eepromWords},
           {"identity",
            {{"vendorId", sii.vendorId},
             {"productCode", sii.productCode},
             {"revisionNumber", sii.revisionNumber},
             {"serialNumber", sii.serialNumber},
             {"alias", sii.alias}}},
           {"mailbox",
            {{"bootReceive", MailboxDocument(sii.bootReceiveMailboxOffset, sii.bootReceiveMailboxSize)},
             {"bootSend", MailboxDocument(sii.bootSendMailboxOffset, sii.bootSendMailboxSize)},
             {"standardReceive", MailboxDocument(sii.standardReceiveMailboxOffset, sii.standardReceiveMailboxSize)},
             {"standardSend", MailboxDocument(sii.standardSendMailboxOffset, sii.standardSendMailboxSize)},
             {"protocolsCode", sii.mailboxProtocols},
             {"protocols", MailboxProtocolNames(sii.mailboxProtocols)}}},
           {"strings", sii.strings}};
  // Without a general category, "general" is null rather than absent, so PrintSii and JSON readers
  // can test for null.
  if (sii.generalPresent) {
    Json ports = Json::array();
    for (uint8_t p : sii.physicalPorts) ports.push_back(PortTypeText(p));
    doc["general"] = {{"groupName", stringAt(sii.groupName)}, {"imageName", stringAt(sii.imageName)},
                      {"orderName", stringAt(sii.orderName)}, {"name", stringAt(sii.name)},
                      {"physicalPorts", ports},               {"coeDetails", sii.coeDetails},
                      {"flags", sii.generalFlags},            {"currentOnEbusMa", sii.currentOnEbus}};
  } else {
    doc["general"] = nullptr;
  }
  Json sms = Json::array();
  // Each sync manager is documented with its index i, in the order the SII lists them.
  for (size_t i = 0; i < sii.syncManagers.size(); ++i) sms.push_back(SyncManagerDocument(i, sii.syncManagers[i], false));
  doc["syncManagers"] = sms;
  doc["pdos"] = PdoListDocument(sii.pdos);
  return doc;
}

// Writes two bytes per word at offset 2*i, so an image of 512 words gives 1024 bytes.
std::vector<uint8_t> ImageBytes(const BusSlave &s) {
  std::vector<uint8_t> bytes(s.eepromImage.size() * 2);
  for (size_t i = 0; i < s.eepromImage.size(); ++i) wire::PutU16(bytes, 2 * i, s.eepromImage[i]);
  return bytes;
}

std::string Mailbox(const Json &m) {
  // For example, offset 0x1000 and size 128 print as the 4-digit hex offset followed by "size
  // 128".
  return Hex(m["offset"].get<unsigned>(), 4) + " size " + std::to_string(m["size"].get<unsigned>());
}

std::string OrNone(const Json &v) { return v.is_string() ? v.get<std::string>() : "(none)"; }

void PrintSii(const Json &doc) {
  const Json &id = doc["identity"];
  std::printf("SII of slave %u: %u words\n", doc["position"].get<unsigned>(), doc["words"].get<unsigned>());
  std::printf("identity   vendor %s  product %s  revision %s  serial %s  alias %u\n",
              Hex(id["vendorId"].get<uint32_t>(), 8).c_str(), Hex(id["productCode"].get<uint32_t>(), 8).c_str(),
              Hex(id["revisionNumber"].get<uint32_t>(), 8).c_str(), Hex(id["serialNumber"].get<uint32_t>(), 8).c_str(),
              id["alias"].get<unsigned>());
  const Json &m = doc["mailbox"];
  std::string protocols;
  for (const Json &p : m["protocols"]) protocols += " " + p.get<std::string>();
  // An empty protocol list prints "(no mailbox)" after the protocol code.
  std::printf("mailbox    protocols %s%s\n", Hex(m["protocolsCode"].get<unsigned>(), 4).c_str(),
              protocols.empty() ? " (no mailbox)" : protocols.c_str());
  std::printf("           standard receive %s, send %s\n", Mailbox(m["standardReceive"]).c_str(),
              Mailbox(m["standardSend"]).c_str());
  std::printf("           boot receive %s, send %s\n", Mailbox(m["bootReceive"]).c_str(), Mailbox(m["bootSend"]).c_str());
  std::printf("strings    %zu\n", doc["strings"].size());
  unsigned i = 1;
  // Strings are numbered from 1 as they are listed.
  for (const Json &s : doc["strings"]) std::printf("  %3u  %s\n", i++, s.get<std::string>().c_str());
  const Json &g = doc["general"];
  if (g.is_null()) {
    std::printf("general    (no general category)\n");
  } else {
    std::printf("general    name %s, group %s, order %s, image %s\n", OrNone(g["name"]).c_str(),
                OrNone(g["groupName"]).c_str(), OrNone(g["orderName"]).c_str(), OrNone(g["imageName"]).c_str());
    std::printf("           ports");
    for (const Json &p : g["physicalPorts"]) std::printf(" [%s]", p.get<std::string>().c_str());
    std::printf("\n           CoE details %s, flags %s, E-bus current %d mA\n",
                Hex(g["coeDetails"].get<unsigned>(), 2).c_str(), Hex(g["flags"].get<unsigned>(), 2).c_str(),
                g["currentOnEbusMa"].get<int>());
  }
  std::printf("sync managers %zu\n", doc["syncManagers"].size());
  for (const Json &sm : doc["syncManagers"]) PrintSyncManager(sm);
  std::printf("PDOs       %zu\n", doc["pdos"].size());
  for (const Json &pdo : doc["pdos"]) PrintPdo(pdo, "  ");
  // The dump line appears only when RunSii wrote a file and added its name and size.
  if (doc.contains("dumpFile"))
    std::printf("image written to %s (%u bytes)\n", TextOf(doc, "dumpFile").c_str(), doc["dumpBytes"].get<unsigned>());
}

} // namespace

int RunSii(const GlobalOptions &options, uint32_t position, const std::string &dumpFile) {
  BusSession bus(options);
  Json doc;
  std::vector<uint8_t> image;
  bus.WithIdentifiedSlave(position, [&](const BusSlave &s) {
    // A slave whose SII was not read is refused before any document is built or file written.
    if (s.eepromWords == 0 || s.eepromImage.empty())
      throw Failure("the SII of slave " + std::to_string(position) + " was not read");
    doc = SiiDocument(s);
    // The document and image are copied out of the callback. The file is written only after
    // WithIdentifiedSlave has returned.
    if (!dumpFile.empty()) image = ImageBytes(s);
  });
  if (!dumpFile.empty()) {
    // The file is opened in binary mode and truncated, so an older, longer image leaves no bytes
    // behind.
    std::ofstream file(dumpFile, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    file.close();
    // The stream is checked after close, so a failed open, write or close all end in this Failure.
    // In that case the document is not emitted.
    if (!file) throw Failure("the SII image cannot be written to " + dumpFile);
    doc["dumpFile"] = dumpFile;
    doc["dumpBytes"] = image.size();
  }
  Emit(options, doc, PrintSii);
  return 0;
}
