// reg POS ADDR LEN, reg POS ADDR --write HEX: the slave controller's registers, read or
// written by one datagram queued with the slave's other requests.
#include <cstdio>

#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/TransferErrors.h"

namespace {

void PrintRegisters(const Json &doc) {
  const unsigned address = doc["address"].get<unsigned>();
  if (doc["written"].get<bool>()) {
    std::printf("slave %u %s <- %s (%u bytes) written\n", doc["position"].get<unsigned>(), Hex(address, 4).c_str(),
                TextOf(doc, "bytes").c_str(), doc["size"].get<unsigned>());
    return;
  }
  // 16 bytes a line, each line with the address of its first byte.
  const std::string bytes = TextOf(doc, "bytes");
  const size_t size = doc["size"].get<size_t>();
  for (size_t line = 0; line < size; line += 16) {
    const size_t count = std::min<size_t>(16, size - line);
    std::printf("%s: %s\n", Hex(address + line, 4).c_str(), bytes.substr(3 * line, 3 * count - 1).c_str());
  }
}

} // namespace

int RunRegisters(const GlobalOptions &options, uint32_t position, uint16_t address, uint32_t size,
                 const std::vector<uint8_t> &write) {
  BusSession bus(options);
  bus.RequireSlave(position);
  const bool writing = !write.empty();
  const Transfer t = writing ? bus.WriteRegisters(position, address, write) : bus.ReadRegisters(position, address, size);
  Json doc{{"adapter", bus.AdapterName()}, {"position", position}, {"address", address},
           {"size", writing ? write.size() : size}};
  if (!t.Ok()) {
    doc["errorNumber"] = t.result;
    throw Failure(std::string(writing ? "write" : "read") + " of " + std::to_string(writing ? write.size() : size) +
                      " byte(s) at " + Hex(address, 4) + " on slave " + std::to_string(position) + " failed: " +
                      ErrorNumberText(t.result),
                  kExitFailure, doc);
  }
  doc["bytes"] = HexBytes(writing ? write : t.bytes);
  doc["written"] = writing;
  Emit(options, doc, PrintRegisters);
  return 0;
}
