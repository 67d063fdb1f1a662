/*
 * Keeps a serial device map in the store's registry by reading and rewriting the SerialComm key's
 * values directly, each value named after a device with "COMn" as its text. Listing and lookups
 * read the store once; registering and unregistering rebuild the whole key inside one store
 * update, so concurrent processes pick numbers under the same lock. ComPortRegistration pairs a
 * registration in its constructor with removal in its destructor, opening its own Host each time.
 */
#include "platform/host/SerialComm.h"

#include <charconv>
#include <filesystem>
#include <set>

#include "platform/host/HostError.h"
#include "platform/host/NoCase.h"
#include "platform/host/Registry.h"

namespace host {
namespace {

// The number of "COMn", 0 for anything else.
unsigned PortNumber(const std::string &port) {
  // Case-insensitive prefix with only digits after it: "COM5" and "com12" give 5 and 12, while
  // "COM", "COM5x" and "COMx" give 0.
  if (port.size() < 4 || !EqualNoCase(port.substr(0, 3), "COM")) return 0;
  unsigned number = 0;
  const char *end = port.data() + port.size();
  const auto [at, ec] = std::from_chars(port.data() + 3, end, number);
  return ec == std::errc() && at == end ? number : 0;
}

std::vector<ComPortEntry> Entries(const nlohmann::json &doc) {
  std::vector<ComPortEntry> entries;
  const auto registry = doc.find("registry");
  if (registry == doc.end() || !registry->is_object()) return entries;
  const auto hive = registry->find("HKEY_LOCAL_MACHINE");
  if (hive == registry->end() || !hive->is_object()) return entries;
  for (const auto &[key, values] : hive->items()) {
    // Matches the key without case and reads each value back through Registry::Query, keeping only
    // plain REG_SZ values.
    if (!EqualNoCase(key, kSerialCommKey) || !values.is_object()) continue;
    for (const auto &[name, stored] : values.items()) {
      RegValue value;
      if (Registry::Query(doc, kSerialCommKey, name, &value) && value.type == RegType::String)
        entries.push_back({name, value.text});
    }
  }
  return entries;
}

// Writes the map anew with `entries`.
void Rewrite(nlohmann::json &doc, const std::vector<ComPortEntry> &entries) {
  // Deleting first also drops every value not in entries and any keys below the map.
  Registry::Delete(doc, kSerialCommKey);
  Registry::Create(doc, kSerialCommKey);
  for (const ComPortEntry &e : entries) Registry::Set(doc, kSerialCommKey, e.device, RegValue::Text(e.port));
}

} // namespace

std::vector<ComPortEntry> ListComPorts(Host &host) {
  nlohmann::json doc;
  if (host.Store().Read(&doc) != 0) return {};
  return Entries(doc);
}

std::string ComPortDevice(Host &host, unsigned number) {
  if (number == 0) return {};
  for (const ComPortEntry &e : ListComPorts(host))
    if (PortNumber(e.port) == number) return e.device;
  return {};
}

unsigned RegisterComPort(Host &host, const std::string &device, unsigned first) {
  if (device.empty() || first == 0) return 0;
  unsigned number = 0;
  const uint32_t error = host.Store().Update([&](nlohmann::json &doc) {
    std::vector<ComPortEntry> kept;
    std::set<unsigned> taken;
    for (ComPortEntry &e : Entries(doc)) {
      std::error_code ec;
      // Other devices whose path no longer exists are dropped; an error from exists counts as
      // absent, since exists then returns false.
      if (e.device != device && !std::filesystem::exists(e.device, ec)) continue;
      if (e.device == device) number = PortNumber(e.port);
      taken.insert(PortNumber(e.port));
      kept.push_back(std::move(e));
    }
    if (number == 0) {
      // Finds the lowest number from first that is not taken: with first 20 and ports 20 and 21
      // taken, the new device gets COM22.
      for (number = first; taken.count(number); ++number) {
      }
      kept.push_back({device, "COM" + std::to_string(number)});
    }
    Rewrite(doc, kept);
    return kErrorSuccess;
  });
  // A store error gives 0 even when a number was chosen inside the change, since nothing was
  // written.
  return error == 0 ? number : 0;
}

uint32_t UnregisterComPort(Host &host, const std::string &device) {
  return host.Store().Update([&](nlohmann::json &doc) {
    std::vector<ComPortEntry> kept;
    for (ComPortEntry &e : Entries(doc))
      if (e.device != device) kept.push_back(std::move(e));
    Rewrite(doc, kept);
    return kErrorSuccess;
  });
}

ComPortRegistration::ComPortRegistration(std::string hostRoot, std::string device, unsigned first)
    : root_(std::move(hostRoot)), device_(std::move(device)) {
  Host host(root_);
  // A Host that fails to initialise leaves the port unregistered with Number() 0, and the
  // destructor then does nothing.
  if (host.InitError() == 0) number_ = RegisterComPort(host, device_, first);
}

ComPortRegistration::~ComPortRegistration() {
  if (number_ == 0) return;
  Host host(root_);
  if (host.InitError() == 0) UnregisterComPort(host, device_);
}

} // namespace host
