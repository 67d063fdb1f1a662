/*
 * Sends a command's document either to stdout as JSON or to the command's own text printer, and
 * reports failures. Every JSON document passes through Versioned so "format" leads it. Output is
 * flushed after each document so a stream of lines reaches a reader at once.
 */
#include "cli/quarnctl/Output.h"

#include <cstdio>
#include <iostream>

#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/GlobalOptions.h"
#include "panels/CardTexts.h"

namespace {

// Texts from the slave (SII strings, version texts) need not be UTF-8: bytes that are
// not are replaced rather than making the document unprintable.
std::string Dump(const Json &doc) { return doc.dump(2, ' ', false, Json::error_handler_t::replace); }

// Json is ordered, so inserting "format" first keeps it first. Any "format" key already in `doc`
// is dropped, so kJsonFormat always wins.
Json Versioned(const Json &doc) {
  Json out{{"format", kJsonFormat}};
  for (const auto &[key, value] : doc.items())
    if (key != "format") out[key] = value;
  return out;
}

} // namespace

void Emit(const GlobalOptions &options, const Json &doc, const std::function<void(const Json &)> &printText) {
  if (options.json) std::cout << Dump(Versioned(doc)) << '\n';
  else printText(doc);
  std::cout.flush();
}

void EmitLine(const Json &doc) {
  std::cout << Versioned(doc).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  std::cout.flush();
}

void ReportFailure(const GlobalOptions &options, const Failure &failure) {
  if (options.json) {
    Json doc{{"format", kJsonFormat}, {"error", failure.what()}, {"exitCode", failure.ExitCode()}};
    // Details are merged after "error" and "exitCode", so a detail with one of those keys replaces
    // it. The stderr line follows in both modes.
    for (const auto &[key, value] : failure.Details().items()) doc[key] = value;
    std::cout << Dump(doc) << '\n';
    std::cout.flush();
  }
  std::fprintf(stderr, "quarnctl: %s\n", failure.what());
}

std::string Hex(uint64_t value, int digits) { return HexText(value, digits); }

std::string ObjectText(uint16_t index, uint8_t subindex) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X:%02X", unsigned(index), unsigned(subindex));
  return text;
}

std::string TextOf(const Json &object, const char *key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
