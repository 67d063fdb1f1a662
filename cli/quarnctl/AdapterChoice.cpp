/*
 * Turns the --adapter option into a position in the enumerated adapter table, and capture errors
 * into Failure values. The messages list the known adapters so the user can pick one.
 */
#include "cli/quarnctl/AdapterChoice.h"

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
    // An adapter with a default-constructed MAC is listed by name alone.
    if (e.mac != platform::MacAddress{}) text += " " + platform::MacToText(e.mac);
  }
  return text.empty() ? "none" : text;
}

uint32_t ChooseAdapter(const GlobalOptions &options) {
  EnumerateOrFail();
  // A missing option is a usage error; an unmatched one is a plain failure.
  if (options.adapter.empty())
    throw UsageFailure("name the adapter with --adapter NAME|MAC (adapters: " + AdapterNamesText() + ")");
  const int position = FindAdapter(options.adapter);
  if (position < 0) throw Failure("no such adapter: " + options.adapter + " (adapters: " + AdapterNamesText() + ")");
  return uint32_t(position);
}

// The message comes from the entry's own capture error. An adapter in use is reported by that text
// alone, and a refused permission is reported with the adapter named.
Failure CaptureFailure(const AdapterEntry &entry, const std::string &) {
  const std::string &text = entry.captureErrorText;
  nlohmann::ordered_json details{{"adapter", entry.name}, {"captureError", text}};
  if (entry.captureError == kCaptureInUse) {
    details["refused"] = "adapter in use";
    return Failure(text, kExitFailure, details);
  }
  if (entry.captureError == kCaptureNotPermitted) {
    details["permission"] = false;
    return Failure("no permission to capture on " + entry.name + ": " + text, kExitFailure, details);
  }
  return Failure("cannot capture on " + entry.name + (text.empty() ? "" : ": " + text), kExitFailure, details);
}
