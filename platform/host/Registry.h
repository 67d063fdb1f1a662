// The HKEY_LOCAL_MACHINE hive of the emulated host. Keys are paths below the hive
// ("SYSTEM\CurrentControlSet\Services\NPF"), matched without regard to letter case; a
// key exists when it was created or when a key below it was.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/Host.h"

namespace host {

enum class RegType : uint32_t { String = 1, ExpandString = 2, Dword = 4 };

struct RegValue {
  RegType type = RegType::String;
  std::string text;   // String and ExpandString
  uint32_t dword = 0; // Dword

  static RegValue Text(std::string t, RegType type = RegType::String) { return {type, std::move(t), 0}; }
  static RegValue Number(uint32_t n) { return {RegType::Dword, {}, n}; }
};

class Registry {
public:
  explicit Registry(Host &host) : host_(host) {}

  // RegOpenKeyEx: 0 when the key exists, else kErrorFileNotFound.
  uint32_t OpenKey(const std::string &key) const;
  uint32_t CreateKey(const std::string &key);
  uint32_t SetValue(const std::string &key, const std::string &name, const RegValue &value);
  uint32_t QueryValue(const std::string &key, const std::string &name, RegValue *value) const;
  uint32_t EnumValues(const std::string &key, std::vector<std::pair<std::string, RegValue>> *values) const;
  // Deletes the key and every key below it.
  uint32_t DeleteTree(const std::string &key);

  // The same operations on a host document already held under the store's lock, for
  // the service manager, which changes keys and services together.
  static bool KeyExists(const nlohmann::json &doc, const std::string &key);
  static void Create(nlohmann::json &doc, const std::string &key);
  static void Set(nlohmann::json &doc, const std::string &key, const std::string &name, const RegValue &value);
  static bool Query(const nlohmann::json &doc, const std::string &key, const std::string &name, RegValue *value);
  static void Delete(nlohmann::json &doc, const std::string &key);

private:
  Host &host_;
};

} // namespace host
