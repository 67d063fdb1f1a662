/*
 * Decides for each frame in each direction whether the link loses it, and counts lost and carried
 * frames under a mutex. Each direction has its own generator, seeded with the seed and its
 * complement, so traffic in one direction never shifts the other's draws.
 */
#include "sim/LinkLoss.h"

#include <algorithm>

namespace sim {

LinkLoss::LinkLoss(double percent, uint64_t seed)
    : percent_(std::clamp(percent, 0.0, 100.0)), random_{std::mt19937_64(seed), std::mt19937_64(~seed)} {}

bool LinkLoss::Lose(LinkDirection direction) {
  const size_t d = size_t(direction);
  std::lock_guard guard(lock_);
  // With a percentage of 0 nothing is drawn, so the generator does not advance.
  const bool lost =
      percent_ > 0 && std::uniform_real_distribution<double>(0.0, 100.0)(random_[d]) < percent_;
  ++(lost ? lost_ : carried_)[d];
  return lost;
}

uint64_t LinkLoss::Lost(LinkDirection direction) const {
  std::lock_guard guard(lock_);
  return lost_[size_t(direction)];
}

uint64_t LinkLoss::Carried(LinkDirection direction) const {
  std::lock_guard guard(lock_);
  return carried_[size_t(direction)];
}

} // namespace sim
