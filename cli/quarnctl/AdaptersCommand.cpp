// adapters: the machine's network adapters that carry Ethernet frames, as the capture
// library lists them, with their link state. Nothing is opened and nothing is sent.
#include <cstdio>

#include "cli/quarnctl/AdapterChoice.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Output.h"
#include "master/AdapterTable.h"

namespace {

void PrintAdapters(const Json &doc) {
  std::printf("%-4s %-18s %-18s %-5s %s\n", "pos", "name", "MAC", "link", "description");
  for (const Json &a : doc["adapters"])
    std::printf("%-4u %-18s %-18s %-5s %s\n", a["position"].get<unsigned>(), TextOf(a, "name").c_str(),
                a["mac"].is_null() ? "-" : TextOf(a, "mac").c_str(), a["linkUp"].get<bool>() ? "up" : "down", TextOf(a, "description").c_str());
  if (doc["adapters"].empty()) std::printf("(no adapter listed)\n");
}

} // namespace

int RunAdapters(const GlobalOptions &options) {
  EnumerateOrFail();
  const AdapterTable &table = Adapters();
  Json list = Json::array();
  for (uint32_t i = 0; i < table.count; ++i) {
    const AdapterEntry &e = table.entries[i];
    list.push_back({{"position", i},
                    {"name", e.name},
                    {"mac", e.mac == platform::MacAddress{} ? Json(nullptr) : Json(platform::MacToText(e.mac))},
                    {"linkUp", e.linkUp},
                    {"description", e.description}});
  }
  CloseAllAdapters();
  Emit(options, Json{{"adapters", list}}, PrintAdapters);
  return 0;
}
