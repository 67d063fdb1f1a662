#include "panels/SelfTestTransfers.h"

#include "master/SdoRequest.h"

bool IsLinkFailure(int rc, uint32_t abortCode) {
  // -4: the request was abandoned; -67: a datagram got no answer after all its sends;
  // -22: no slave at the position (the bus was lost and is being scanned again). A
  // transfer with an abort code was answered.
  return abortCode == 0 && (rc == -4 || rc == -int(kLostOnLinkError) || rc == -22);
}

int TransferRepeater::Run(const std::function<int(uint32_t &abortCode)> &transfer, uint32_t &abortCode) {
  for (unsigned attempt = 1;; ++attempt) {
    abortCode = 0;
    const int rc = transfer(abortCode);
    const bool lost = lostOnLink_ ? lostOnLink_(rc, abortCode) : IsLinkFailure(rc, abortCode);
    if (rc == 0 || !lost || linkBad_) return rc;
    if (attempt >= attempts_ || (slaveBack_ && !slaveBack_())) {
      linkBad_ = true;
      return rc;
    }
    ++repeats_;
  }
}

int RepeatingCardLink::Upload(uint16_t index, uint8_t subindex, std::span<uint8_t> buffer, uint32_t &count) {
  uint32_t abort = 0;
  return repeater_.Run(
      [&](uint32_t &abortCode) {
        const int rc = link_.Upload(index, subindex, buffer, count);
        abortCode = link_.LastAbortCode();
        return rc;
      },
      abort);
}

int RepeatingCardLink::Download(uint16_t index, uint8_t subindex, std::span<const uint8_t> bytes) {
  uint32_t abort = 0;
  return repeater_.Run(
      [&](uint32_t &abortCode) {
        const int rc = link_.Download(index, subindex, bytes);
        abortCode = link_.LastAbortCode();
        return rc;
      },
      abort);
}
