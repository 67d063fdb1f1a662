// upload and download: one object of one slave read or written by an SDO transfer.
#include <cstdio>

#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/TransferErrors.h"

namespace {

// Builds the object's address fields shared by the upload and download documents and by the
// failure details.
Json ObjectDocument(const ObjectAddress &object) {
  return {{"position", object.position},
          {"index", object.index},
          {"subindex", object.subindex},
          {"object", ObjectText(object.index, object.subindex)}};
}

// errorNumber is always present in the details. abortCode is added only when it is non-zero, and
// fault and reason only when the report names a fault. The Failure is returned for the caller to
// throw.
Failure TransferFailure(const char *what, const ObjectAddress &object, const Transfer &t) {
  Json details = ObjectDocument(object);
  details["errorNumber"] = t.result;
  if (t.abortCode) details["abortCode"] = t.abortCode;
  if (t.report.fault != TransferFault::None) {
    details["fault"] = TransferFaultName(t.report.fault);
    details["reason"] = t.report.reason;
  }
  return Failure(std::string(what) + " of " + ObjectText(object.index, object.subindex) + " on slave " +
                     std::to_string(object.position) + " failed: " + TransferFailureText(t.result, t.abortCode, t.report),
                 kExitFailure, details);
}

void PrintUpload(const Json &doc) {
  const std::string object = TextOf(doc, "object");
  const std::string type = TextOf(doc, "type");
  const unsigned size = doc["size"].get<unsigned>();
  // Output takes one of three shapes: quoted text for string, the raw bytes for hex, and otherwise
  // a signed number followed by its hex form and the type name.
  if (type == "string")
    std::printf("%s = \"%s\" (%u bytes)\n", object.c_str(), TextOf(doc, "value").c_str(), size);
  else if (type == "hex")
    std::printf("%s = %s (%u bytes)\n", object.c_str(), TextOf(doc, "bytes").c_str(), size);
  else
    std::printf("%s = %lld (%s, %s)\n", object.c_str(), doc["value"].get<long long>(), TextOf(doc, "hex").c_str(),
                type.c_str());
}

void PrintDownload(const Json &doc) {
  std::printf("%s <- %s (%s, %s) written\n", TextOf(doc, "object").c_str(), TextOf(doc, "input").c_str(),
              TextOf(doc, "type").c_str(), TextOf(doc, "bytes").c_str());
}

} // namespace

int RunUpload(const GlobalOptions &options, const ObjectAddress &object, std::optional<ValueType> type) {
  BusSession bus(options);
  bus.RequireSlave(object.position);
  // Without a type, the value is shown as hex bytes, and UploadCapacity(Hex) sets how much the
  // upload accepts.
  const ValueType shown = type.value_or(ValueType::Hex);
  const Transfer t = bus.Upload(object.position, object.index, object.subindex, UploadCapacity(shown));
  // Result -139 is reported with the capacity of the chosen type, not through TransferFailure, so
  // the message says the object is larger than that type takes.
  if (t.result == -139)
    throw Failure(ObjectText(object.index, object.subindex) + " holds more than the " +
                  std::to_string(UploadCapacity(shown)) + " byte(s) that " + ValueTypeName(shown) + " takes");
  if (!t.Ok()) throw TransferFailure("upload", object, t);

  Json doc = ObjectDocument(object);
  doc["type"] = ValueTypeName(shown);
  doc["size"] = t.bytes.size();
  doc["bytes"] = HexBytes(t.bytes);
  if (shown == ValueType::String) {
    doc["value"] = TextOfBytes(t.bytes);
  } else if (shown != ValueType::Hex) {
    const std::optional<int64_t> value = DecodeNumber(shown, t.bytes);
    // A byte count that DecodeNumber cannot decode for the type is refused with the bytes shown,
    // instead of printing a wrong number.
    if (!value)
      throw Failure(ObjectText(object.index, object.subindex) + " holds " + std::to_string(t.bytes.size()) +
                    " byte(s) (" + HexBytes(t.bytes) + "), not the " + std::to_string(ValueTypeSize(shown)) + " of " +
                    ValueTypeName(shown));
    doc["value"] = *value;
    // The mask keeps the type's width for the hex form. For a 2-byte type, the mask is 0xFFFF, so
    // -1 shows as 4 hex digits FFFF.
    const uint64_t mask = (uint64_t(1) << (8 * ValueTypeSize(shown))) - 1;
    doc["hex"] = Hex(uint64_t(*value) & mask, int(2 * ValueTypeSize(shown)));
  }
  Emit(options, doc, PrintUpload);
  return 0;
}

int RunDownload(const GlobalOptions &options, const ObjectAddress &object, ValueType type,
                const std::string &valueText, const std::vector<uint8_t> &value) {
  BusSession bus(options);
  bus.RequireSlave(object.position);
  // The bytes were encoded by the caller from valueText. They are sent unchanged and decoded back
  // below only for display.
  const Transfer t = bus.Download(object.position, object.index, object.subindex, value);
  if (!t.Ok()) throw TransferFailure("download", object, t);
  Json doc = ObjectDocument(object);
  // The value as upload shows it: a number for the number types, the text for string,
  // only the bytes for hex; what was typed stays beside it.
  doc["type"] = ValueTypeName(type);
  doc["size"] = value.size();
  doc["bytes"] = HexBytes(value);
  doc["input"] = valueText;
  if (type == ValueType::String) {
    doc["value"] = TextOfBytes(value);
  } else if (type != ValueType::Hex) {
    // A value that does not decode for the type is shown as 0. The bytes and the typed input are
    // still reported.
    const int64_t number = DecodeNumber(type, value).value_or(0);
    doc["value"] = number;
    const uint64_t mask = (uint64_t(1) << (8 * ValueTypeSize(type))) - 1;
    doc["hex"] = Hex(uint64_t(number) & mask, int(2 * ValueTypeSize(type)));
  }
  doc["written"] = true;
  Emit(options, doc, PrintDownload);
  return 0;
}
