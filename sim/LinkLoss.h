// A line that loses frames, as a marginal cable, a loose plug or a noisy line does: a
// frame on its way to the slaves and an answer on its way back are each lost with the
// same chance, drawn on their own. A frame lost on the way in never reaches the slaves;
// an answer lost on the way back was processed by them, but the master never sees it.
// The draws come from generators seeded with a fixed number, so a run can be repeated.
// Every member is safe to call from any thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <random>

namespace sim {

enum class LinkDirection : uint8_t { ToSlaves, ToMaster };

class LinkLoss {
public:
  // `percent` from 0 (nothing is lost) to 100 (everything is).
  explicit LinkLoss(double percent = 0, uint64_t seed = 1);

  // Whether the next frame in `direction` is lost; counts it either way.
  bool Lose(LinkDirection direction);

  double Percent() const { return percent_; }
  uint64_t Lost(LinkDirection direction) const;
  uint64_t Carried(LinkDirection direction) const; // frames that got through

private:
  const double percent_;
  mutable std::mutex lock_;
  std::mt19937_64 random_[2]; // one per direction, so that one's draws do not shift the other's
  uint64_t lost_[2]{};
  uint64_t carried_[2]{};
};

} // namespace sim
