#include "cli/quarnctl/AdapterChoice.h"

#include <filesystem>

#include <pcap/pcap.h>

#include "cli/quarnctl/GlobalOptions.h"
#include "master/AdapterTable.h"

void EnumerateOrFail() {
  if (EnumerateAdapters() != 0) throw Failure("the adapters cannot be listed: the capture library failed");
}

std::string AdapterNamesText() {
  const AdapterTable &table = Adapters();
  std::string text;
  for (uint32_t i = 0; i < table.count; ++i) {
    if (i) text += ", ";
    const AdapterEntry &e = table.entries[i];
    text += e.name;
    if (e.mac != platform::MacAddress{}) text += " " + platform::MacToText(e.mac);
  }
  return text.empty() ? "none" : text;
}

uint32_t ChooseAdapter(const GlobalOptions &options) {
  EnumerateOrFail();
  if (options.adapter.empty())
    throw UsageFailure("name the adapter with --adapter NAME|MAC (adapters: " + AdapterNamesText() + ")");
  const int position = FindAdapter(options.adapter);
  if (position < 0) throw Failure("no such adapter: " + options.adapter + " (adapters: " + AdapterNamesText() + ")");
  return uint32_t(position);
}

Failure CaptureFailure(const AdapterEntry &entry, const std::string &programPath) {
  const std::string &text = entry.captureErrorText;
  const bool denied = entry.captureError == PCAP_ERROR_PERM_DENIED ||
                      text.find("permission") != std::string::npos ||
                      text.find("Operation not permitted") != std::string::npos;
  nlohmann::ordered_json details{{"adapter", entry.name}, {"captureError", text}};
  if (denied) {
    details["permission"] = false;
    details["program"] = programPath;
    // The installer beside the program gives it the capture capability.
    const std::filesystem::path program(programPath);
    const std::string installer = (program.parent_path() / "KDXdrv_Ins").string();
    return Failure("no permission to capture on " + entry.name + ": run as root, or give " + programPath +
                       " the capture capability with the installer: sudo " + installer + " --install",
                   kExitFailure, details);
  }
  return Failure("cannot capture on " + entry.name + (text.empty() ? "" : ": " + text), kExitFailure, details);
}
