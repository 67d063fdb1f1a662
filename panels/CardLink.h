// The card as the pages' logic reaches it: one object read or written at a time, each a
// blocking transfer. The pages use the master's SDO calls on the selected card; the
// fuzz targets put scripted answers behind the same calls.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "master/RequestInterface.h"

struct BusMaster;

class CardLink {
public:
  virtual ~CardLink() = default;
  // 0 or the negative error of the transfer; on success `count` bytes are in `buffer`.
  virtual int Upload(uint16_t index, uint8_t subindex, std::span<uint8_t> buffer, uint32_t &count) = 0;
  // 0 or the negative error of the transfer.
  virtual int Download(uint16_t index, uint8_t subindex, std::span<const uint8_t> bytes) = 0;

  // Little-endian values of 1, 2 or 4 bytes. A read gives nothing when the transfer
  // failed or the card answered more bytes than asked for; fewer bytes are taken as the
  // low bytes of the value, as the tool has always read them.
  std::optional<uint32_t> Read(uint16_t index, uint8_t subindex, uint8_t size);
  int Write(uint16_t index, uint8_t subindex, uint32_t value, uint8_t size);
};

// The selected card behind the master's blocking SDO calls.
class MasterCardLink : public CardLink {
public:
  MasterCardLink(BusMaster &master, uint16_t position) : master_(master), position_(position) {}
  int Upload(uint16_t index, uint8_t subindex, std::span<uint8_t> buffer, uint32_t &count) override;
  int Download(uint16_t index, uint8_t subindex, std::span<const uint8_t> bytes) override;
  // The abort code of the last transfer that ended in one, 0 otherwise.
  uint32_t LastAbortCode() const { return abortCode_; }
  // Who failed the last transfer, and how (fault None after a success).
  const TransferReport &LastReport() const { return report_; }

private:
  BusMaster &master_;
  uint16_t position_;
  uint32_t abortCode_ = 0;
  TransferReport report_;
};
