// The one JSON document of a host root (settings, faults, registry, services). Every
// change is a read-modify-write under an exclusive lock on a separate lock file, and
// is written to a temporary file that then replaces the document, so a reader never
// sees half a store and two processes never lose each other's changes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

class HostStore {
public:
  explicit HostStore(std::string root);

  const std::string &Root() const { return root_; }
  std::string DocumentPath() const { return root_ + "/host.json"; }

  // Reads the document under a shared lock. An absent document reads as an empty
  // object; one that cannot be read gives kErrorRegistryIoFailed, one that is not a
  // JSON object kErrorRegistryCorrupt.
  uint32_t Read(nlohmann::json *doc) const;

  // Runs change on the document under the exclusive lock and writes it back when
  // change returns 0; change's error is returned otherwise and nothing is written.
  // A document that cannot be read or parsed stops the update before change runs,
  // and the file is left as it is.
  uint32_t Update(const std::function<uint32_t(nlohmann::json &)> &change);

private:
  std::string root_;
};

} // namespace host
