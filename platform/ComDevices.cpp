/*
 * Parses COM port names into numbers and maps them to device paths through one process-wide lookup
 * function. SetComDeviceLookup replaces that function and ComDevicePath copies it, both under one
 * shared mutex.
 */
#include "platform/ComDevices.h"

#include <cctype>
#include <mutex>

namespace platform {
namespace {

std::mutex &Lock() {
  static std::mutex m;
  return m;
}

ComDeviceLookup &Lookup() {
  static ComDeviceLookup lookup;
  return lookup;
}

} // namespace

void SetComDeviceLookup(ComDeviceLookup lookup) {
  std::lock_guard<std::mutex> guard(Lock());
  Lookup() = std::move(lookup);
}

std::optional<unsigned> ComNumber(std::string_view name) {
  if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
  // After the prefix, "COM" plus one to nine digits gives 4 to 12 characters; any other length is
  // refused before the scan.
  if (name.size() < 4 || name.size() > 12) return std::nullopt;
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return std::nullopt;
  unsigned number = 0;
  for (const char c : name.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Checking after each digit keeps the number small: "com07" gives 7, "COM256" is refused at
    // its third digit, and "COM0" is refused later by the zero check.
    number = number * 10 + unsigned(c - '0');
    if (number > 255) return std::nullopt; // Windows numbers its ports up to 255
  }
  if (number == 0) return std::nullopt;
  return number;
}

std::string ComDevicePath(std::string_view name) {
  const std::optional<unsigned> number = ComNumber(name);
  if (!number) return {};
  ComDeviceLookup lookup;
  {
    std::lock_guard<std::mutex> guard(Lock());
    // The lookup is copied and then called outside the lock, so the host's function never runs
    // while the mutex is held.
    lookup = Lookup();
  }
  return lookup ? lookup(*number) : std::string{};
}

} // namespace platform
