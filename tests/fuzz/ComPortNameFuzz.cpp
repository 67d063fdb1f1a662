// Fuzz target: the port number read from a port name of the system's serial port list.
// The number is 0 or a positive number that the name carries right after "COM" (blanks
// and a plus sign allowed between), and reading it never looks past the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "panels/CardSerial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  // A copy of exactly `size` bytes, so that a read past the name is caught.
  const std::string name(reinterpret_cast<const char *>(input), size);
  const int number = ComPortNumber(std::string_view(name.data(), name.size()));
  if (number < 0) std::abort();
  if (number > 0) {
    if (name.compare(0, 3, "COM") != 0) std::abort();
    const std::string digits = std::to_string(number);
    if (name.find(digits, 3) == std::string::npos) std::abort();
  }
  return 0;
}
