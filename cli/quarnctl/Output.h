// How a command's result reaches the user: one JSON document on stdout with --json,
// else the command's own text; failures as one line on stderr (and, with --json, an
// error document on stdout). Small number formats the commands share.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

struct GlobalOptions;
class Failure;

using Json = nlohmann::ordered_json;

// The version of the JSON documents' layout, in every document's "format" field: it
// goes up when a field changes its meaning or type.
inline constexpr int kJsonFormat = 2;

// Prints `doc` as JSON with --json (with "format" first), else hands it to `printText`.
void Emit(const GlobalOptions &options, const Json &doc, const std::function<void(const Json &)> &printText);
// The same on one line, for a stream of documents.
void EmitLine(const Json &doc);
// "quarnctl: reason" on stderr; with --json also {"format", "error": reason, "exitCode",
// ...details} on stdout.
void ReportFailure(const GlobalOptions &options, const Failure &failure);

// "0x%0*X", e.g. Hex(0x2300, 4) is "0x2300".
std::string Hex(uint64_t value, int digits);
// "0x2300:00"
std::string ObjectText(uint16_t index, uint8_t subindex);
// The string member of `object` as it may be printed (control characters replaced: it
// may come from a slave), or "" when it is missing or not a string. The JSON output
// keeps the text as it is, escaped.
std::string TextOf(const Json &object, const char *key);
// The same for a value that is a string.
std::string PrintableTextOf(const Json &value);
