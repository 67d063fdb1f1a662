/*
 * Keeps the emulated HKEY_LOCAL_MACHINE hive as a JSON object under
 * doc["registry"]["HKEY_LOCAL_MACHINE"], mapping each key path, trimmed of outer backslashes and
 * spelled as first created, to an object of named values stored as {"type", "data"}. The static
 * helpers work on a document already in hand. The member operations first consult host_.Fault with
 * the Windows call's name, then either read the store (OpenKey, QueryValue, EnumValues) or change
 * it inside one HostStore::Update (CreateKey, SetValue, DeleteTree). Reads of the serial device
 * map first rebuild it through SerialPorts so they see the machine's current ports.
 */
#include "platform/host/Registry.h"

#include "platform/host/HostError.h"
#include "platform/host/JsonField.h"
#include "platform/host/NoCase.h"
#include "platform/host/SerialPorts.h"

namespace host {
namespace {

constexpr const char *kHive = "HKEY_LOCAL_MACHINE";

// Strips leading and trailing backslashes so "\SYSTEM\Foo\" and "SYSTEM\Foo" name the same stored
// key; inner backslashes are kept as they are.
std::string Trimmed(const std::string &key) {
  size_t begin = 0, end = key.size();
  while (begin < end && key[begin] == '\\') ++begin;
  while (end > begin && key[end - 1] == '\\') --end;
  return key.substr(begin, end - begin);
}

// The serial device map is made anew from the machine whenever a program reads it.
void RefreshIfDeviceMap(Host &host, const std::string &key) {
  // The rebuild runs as its own store update before the caller's read, so the read that follows
  // sees the fresh map.
  if (EqualNoCase(Trimmed(key), kSerialCommKey)) SerialPorts(host).Refresh();
}

// Null when the document has no registry object or no hive object in it, so readers treat a
// damaged store as an empty hive.
const nlohmann::json *Hive(const nlohmann::json &doc) {
  const nlohmann::json *registry = Field(doc, "registry");
  const nlohmann::json *hive = registry ? Field(*registry, kHive) : nullptr;
  return hive && hive->is_object() ? hive : nullptr;
}

// Replaces a missing or non-object registry or hive with an empty object, so writers can always
// index into the result.
nlohmann::json &MutableHive(nlohmann::json &doc) {
  nlohmann::json &registry = doc["registry"];
  if (!registry.is_object()) registry = nlohmann::json::object();
  nlohmann::json &hive = registry[kHive];
  if (!hive.is_object()) hive = nlohmann::json::object();
  return hive;
}

// The stored name of key, in the letter case it was created with; empty if absent.
std::string StoredKey(const nlohmann::json &hive, const std::string &key) {
  // A linear scan, because lookups ignore case while JSON object keys compare exactly.
  for (const auto &[name, values] : hive.items())
    if (EqualNoCase(name, key)) return name;
  return {};
}

// Stored types by their registry names, so the store reads plainly.
const char *TypeName(RegType type) {
  switch (type) {
  case RegType::Dword: return "REG_DWORD";
  case RegType::ExpandString: return "REG_EXPAND_SZ";
  case RegType::String: break;
  }
  return "REG_SZ";
}

// Accepts only the three stored type names with matching data: REG_DWORD needs an unsigned number
// up to 0xFFFFFFFF, the string types need a JSON string. Anything else reads as no value, so
// QueryValue reports kErrorFileNotFound and EnumValues skips it.
bool ParseValue(const nlohmann::json &stored, RegValue *value) {
  const std::string type = TextField(stored, "type", "");
  const nlohmann::json *data = Field(stored, "data");
  if (!data) return false;
  if (type == "REG_DWORD" && data->is_number_unsigned() && data->get<uint64_t>() <= 0xFFFFFFFFu) {
    *value = RegValue::Number(uint32_t(data->get<uint64_t>()));
    return true;
  }
  if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && data->is_string()) {
    *value = RegValue::Text(data->get<std::string>(), type == "REG_SZ" ? RegType::String : RegType::ExpandString);
    return true;
  }
  return false;
}

} // namespace

// True for the key itself or any stored key below it: with "SYSTEM\CurrentControlSet\Services\NPF"
// stored, "system\currentcontrolset" exists, while "SYSTEM\Current" does not, since the prefix
// must end at a backslash. An empty or all-backslash key means the hive itself, which exists once
// the hive object does.
bool Registry::KeyExists(const nlohmann::json &doc, const std::string &key) {
  const nlohmann::json *hive = Hive(doc);
  if (!hive) return false;
  const std::string wanted = Trimmed(key);
  if (wanted.empty()) return true;
  for (const auto &[name, values] : hive->items())
    if (EqualNoCase(name, wanted) || (StartsWithNoCase(name, wanted + "\\"))) return true;
  return false;
}

// Adds an entry only when no key of that name exists in any letter case, so the first spelling
// stays; a key that existed only through keys below it gets its own entry here.
void Registry::Create(nlohmann::json &doc, const std::string &key) {
  nlohmann::json &hive = MutableHive(doc);
  const std::string wanted = Trimmed(key);
  if (StoredKey(hive, wanted).empty()) hive[wanted] = nlohmann::json::object();
}

void Registry::Set(nlohmann::json &doc, const std::string &key, const std::string &name, const RegValue &value) {
  Create(doc, key);
  // Looks the key up again because Create keeps an earlier spelling, so the values go into the
  // stored entry rather than into a new one spelled like key.
  nlohmann::json &values = MutableHive(doc)[StoredKey(MutableHive(doc), Trimmed(key))];
  if (!values.is_object()) values = nlohmann::json::object();
  // Drops a value whose name differs only in case, so the new name's spelling replaces it instead
  // of sitting beside it.
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualNoCase(it.key(), name)) {
      values.erase(it);
      break;
    }
  }
  nlohmann::json stored = {{"type", TypeName(value.type)}};
  if (value.type == RegType::Dword)
    stored["data"] = value.dword;
  else
    stored["data"] = value.text;
  values[name] = std::move(stored);
}

bool Registry::Query(const nlohmann::json &doc, const std::string &key, const std::string &name, RegValue *value) {
  const nlohmann::json *hive = Hive(doc);
  if (!hive) return false;
  const std::string stored = StoredKey(*hive, Trimmed(key));
  if (stored.empty()) return false;
  const nlohmann::json &values = hive->at(stored);
  if (!values.is_object()) return false;
  // The first value whose name matches without case decides the result, even when its stored form
  // does not parse.
  for (const auto &[valueName, data] : values.items())
    if (EqualNoCase(valueName, name)) return ParseValue(data, value);
  return false;
}

// Erases the key and every key whose path continues it after a backslash, leaving keys that only
// share a prefix, such as "NPF2" for "NPF".
void Registry::Delete(nlohmann::json &doc, const std::string &key) {
  nlohmann::json &hive = MutableHive(doc);
  const std::string wanted = Trimmed(key);
  for (auto it = hive.begin(); it != hive.end();) {
    if (EqualNoCase(it.key(), wanted) || StartsWithNoCase(it.key(), wanted + "\\"))
      it = hive.erase(it);
    else
      ++it;
  }
}

uint32_t Registry::OpenKey(const std::string &key) const {
  // A nonzero result from host_.Fault for this call name and key is returned before the store is
  // touched.
  if (const uint32_t error = host_.Fault("RegOpenKey", key)) return error;
  RefreshIfDeviceMap(host_, key);
  nlohmann::json doc;
  if (const uint32_t error = host_.Store().Read(&doc)) return error;
  return KeyExists(doc, key) ? 0 : kErrorFileNotFound;
}

// Creating a key that already exists succeeds without changing it.
uint32_t Registry::CreateKey(const std::string &key) {
  if (const uint32_t error = host_.Fault("RegCreateKey", key)) return error;
  return host_.Store().Update([&](nlohmann::json &doc) {
    Create(doc, key);
    return kErrorSuccess;
  });
}

uint32_t Registry::SetValue(const std::string &key, const std::string &name, const RegValue &value) {
  if (const uint32_t error = host_.Fault("RegSetValue", key + "\\" + name)) return error;
  return host_.Store().Update([&](nlohmann::json &doc) {
    // Unlike CreateKey, a value can only be set in a key that exists already; the check runs under
    // the same lock as the write.
    if (!KeyExists(doc, key)) return kErrorFileNotFound;
    Set(doc, key, name, value);
    return kErrorSuccess;
  });
}

uint32_t Registry::QueryValue(const std::string &key, const std::string &name, RegValue *value) const {
  if (const uint32_t error = host_.Fault("RegQueryValue", key + "\\" + name)) return error;
  RefreshIfDeviceMap(host_, key);
  nlohmann::json doc;
  if (const uint32_t error = host_.Store().Read(&doc)) return error;
  return Query(doc, key, name, value) ? 0 : kErrorFileNotFound;
}

uint32_t Registry::EnumValues(const std::string &key, std::vector<std::pair<std::string, RegValue>> *values) const {
  if (const uint32_t error = host_.Fault("RegEnumValue", key)) return error;
  RefreshIfDeviceMap(host_, key);
  nlohmann::json doc;
  if (const uint32_t error = host_.Store().Read(&doc)) return error;
  if (!KeyExists(doc, key)) return kErrorFileNotFound;
  // The output is cleared only once the key is known to exist; on an error it is left as passed
  // in.
  values->clear();
  const nlohmann::json *hive = Hive(doc);
  const std::string stored = StoredKey(*hive, Trimmed(key));
  // A key that exists only through keys below it has no entry of its own, so it lists no values
  // and still gives 0.
  if (stored.empty() || !hive->at(stored).is_object()) return 0;
  for (const auto &[name, data] : hive->at(stored).items()) {
    RegValue value;
    if (ParseValue(data, &value)) values->emplace_back(name, std::move(value));
  }
  return 0;
}

uint32_t Registry::DeleteTree(const std::string &key) {
  if (const uint32_t error = host_.Fault("RegDeleteKey", key)) return error;
  return host_.Store().Update([&](nlohmann::json &doc) {
    // A missing key gives kErrorFileNotFound, and since Update writes only on 0 the store is left
    // as it was.
    if (!KeyExists(doc, key)) return kErrorFileNotFound;
    Delete(doc, key);
    return kErrorSuccess;
  });
}

} // namespace host
