// How a Quarn card identifies itself on the bus: the vendor id and product code in its
// SII (and in object 0x1018).
#pragma once
#include <cstdint>

inline constexpr uint32_t kQuarnVendorId = 0x00005154;
inline constexpr uint32_t kQuarnProductCode = 0x00001610;

inline bool IsQuarnCard(uint32_t vendorId, uint32_t productCode) {
  return vendorId == kQuarnVendorId && productCode == kQuarnProductCode;
}
