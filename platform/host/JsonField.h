// Typed reads of fields of a stored JSON object. The store is a file anyone may edit,
// so a missing field or one of the wrong type reads as the given fallback instead of
// throwing.
#pragma once
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

inline const nlohmann::json *Field(const nlohmann::json &object, const std::string &name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

inline uint32_t U32Field(const nlohmann::json &object, const std::string &name, uint32_t fallback) {
  const nlohmann::json *v = Field(object, name);
  if (!v || !v->is_number_unsigned()) return fallback;
  const auto n = v->get<uint64_t>();
  return n > std::numeric_limits<uint32_t>::max() ? fallback : uint32_t(n);
}

inline bool BoolField(const nlohmann::json &object, const std::string &name, bool fallback) {
  const nlohmann::json *v = Field(object, name);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

inline std::string TextField(const nlohmann::json &object, const std::string &name, const std::string &fallback) {
  const nlohmann::json *v = Field(object, name);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

} // namespace host
