// Turns a slave's SII EEPROM image into its SiiData: the fixed words (alias, identity,
// mailbox layout, protocols) and the categories (strings, general, sync managers,
// TxPDO/RxPDO). The image comes from the slave: every count and size in it is checked
// against its category and the image before anything is read.
#pragma once
#include <cstdint>
#include <span>

struct BusSlave;

inline constexpr uint32_t kSiiHeaderWords = 0x40; // categories start at this word
inline constexpr uint16_t kSiiCategoryEnd = 0xFFFF;

enum class SiiCategory : uint16_t {
  Strings = 10,
  General = 30,
  Fmmu = 40,
  SyncManagers = 41,
  TxPdo = 50,
  RxPdo = 51,
};

// Parses the slave's eepromImage: 0 when the image is usable (an image of exactly the
// 64 header words has no categories), or a negative error number (-22 a malformed
// category or image, -139 too many sync managers, -12 out of memory). The caller marks
// the slave on failure.
int ParseSiiImage(BusSlave &slave);

// Category handlers, on the category's data bytes; 0 or a negative error number.
int ParseStringsCategory(BusSlave &slave, std::span<const uint8_t> data);
int ParseGeneralCategory(BusSlave &slave, std::span<const uint8_t> data);
int ParseSyncManagerCategory(BusSlave &slave, std::span<const uint8_t> data);
int ParsePdoCategory(BusSlave &slave, std::span<const uint8_t> data);
