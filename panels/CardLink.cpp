/*
 * Read and Write turn values of 1 to 4 little-endian bytes into calls to the virtual Upload and
 * Download. MasterCardLink carries those out with the master's SDO calls at its card position and
 * keeps the abort code and report of the last transfer.
 */
#include "panels/CardLink.h"

#include "master/RequestInterface.h"
#include "master/WireBytes.h"

std::optional<uint32_t> CardLink::Read(uint16_t index, uint8_t subindex, uint8_t size) {
  // Zeroed so that a short answer leaves the upper bytes 0: two bytes 0x34 0x12 read as
  // 0x00001234.
  uint8_t bytes[4] = {};
  if (size == 0 || size > sizeof bytes) return std::nullopt;
  uint32_t count = 0;
  if (Upload(index, subindex, std::span<uint8_t>(bytes, size), count) != 0 || count > size) return std::nullopt;
  return wire::GetU32(bytes, 0);
}

int CardLink::Write(uint16_t index, uint8_t subindex, uint32_t value, uint8_t size) {
  uint8_t bytes[4];
  wire::PutU32(bytes, 0, value);
  // A size of 0 or above 4 gives -22 without any transfer.
  if (size == 0 || size > sizeof bytes) return -22;
  return Download(index, subindex, std::span<const uint8_t>(bytes, size));
}

int MasterCardLink::Upload(uint16_t index, uint8_t subindex, std::span<uint8_t> buffer, uint32_t &count) {
  uint32_t abort = 0;
  count = 0;
  const int rc = SdoUpload(master_, position_, index, subindex, buffer.data(), uint32_t(buffer.size()), count, abort, &report_);
  abortCode_ = abort;
  return rc;
}

int MasterCardLink::Download(uint16_t index, uint8_t subindex, std::span<const uint8_t> bytes) {
  uint32_t abort = 0;
  const int rc = SdoDownload(master_, position_, index, subindex, bytes.data(), uint32_t(bytes.size()), abort, &report_);
  abortCode_ = abort;
  return rc;
}
