// The transfers of the self-test, repeated when the link lost them: a transfer that
// failed on the link (no answer, or the slave gone or being scanned again) says nothing
// about the card, so it is tried again, a bounded number of times, once the slave is back.
// A transfer the card answered (an abort, a value) is never repeated: that answer is
// what the test judges. When every attempt of one transfer was lost, the link is bad:
// from then on each transfer gets one attempt, so that restoring the card still tries
// every write without waiting out a dead link.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "panels/CardLink.h"

// Whether a transfer that ended with `rc` and `abortCode` failed on the link: a datagram
// lost after all its sends, a request the stopping master did not serve, or no slave at
// the position (the bus is being scanned again). A wrong or missing reply from a card
// that answers its datagrams is the card's.
bool IsLinkFailure(int rc, uint32_t abortCode);

class TransferRepeater {
public:
  // `attempts`: how often one transfer is tried at most. `slaveBack`: waits until the
  // slave can serve transfers again, false when it did not come back in time (the rest
  // of the attempts are then given up).
  // `lostOnLink` tells a link failure from the card's (empty: IsLinkFailure).
  TransferRepeater(unsigned attempts, std::function<bool()> slaveBack,
                   std::function<bool(int rc, uint32_t abortCode)> lostOnLink = {})
      : attempts_(attempts < 1 ? 1 : attempts), slaveBack_(std::move(slaveBack)), lostOnLink_(std::move(lostOnLink)) {}

  // Runs `transfer` (which returns 0 or a negative error and sets the abort code) as
  // described above; the outcome of its last attempt.
  int Run(const std::function<int(uint32_t &abortCode)> &transfer, uint32_t &abortCode);

  bool LinkBad() const { return linkBad_; }
  // Attempts made again after the link lost one.
  uint32_t Repeats() const { return repeats_; }

private:
  unsigned attempts_;
  std::function<bool()> slaveBack_;
  std::function<bool(int rc, uint32_t abortCode)> lostOnLink_;
  bool linkBad_ = false;
  uint32_t repeats_ = 0;
};

// The selected card with every transfer going through a repeater.
class RepeatingCardLink : public CardLink {
public:
  RepeatingCardLink(MasterCardLink &link, TransferRepeater &repeater) : link_(link), repeater_(repeater) {}
  int Upload(uint16_t index, uint8_t subindex, std::span<uint8_t> buffer, uint32_t &count) override;
  int Download(uint16_t index, uint8_t subindex, std::span<const uint8_t> bytes) override;
  // The abort code of the last transfer that ended in one, 0 otherwise.
  uint32_t LastAbortCode() const { return link_.LastAbortCode(); }
  const TransferReport &LastReport() const { return link_.LastReport(); }

private:
  MasterCardLink &link_;
  TransferRepeater &repeater_;
};
