// A run of the self-test over several cards of one bus at once: each card is tested on
// a thread of its own through the blocking request calls, so that a slow or lost card
// holds no other up. Progress and results come through the listener, on the run's
// threads; Stop asks every test to stop between two steps (each then puts its card
// back), and the run ends when the last test has ended.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "panels/SelfTest.h"
#include "platform/Thread.h"

struct BusMaster;

struct ProductionRunListener {
  std::function<void(uint16_t position, SelfTestCheck check)> onCheck;
  std::function<void(uint16_t position, const SelfTestReport &report)> onReport;
  // After the last report.
  std::function<void()> onEnded;
};

class ProductionRun {
public:
  ProductionRun() = default;
  ~ProductionRun(); // stops and waits
  ProductionRun(const ProductionRun &) = delete;
  ProductionRun &operator=(const ProductionRun &) = delete;

  // Empty when the tests are under way, else why not (a run is still under way, a thread
  // could not be made: the cards begun are stopped and reported).
  std::string Start(BusMaster &master, const std::vector<uint16_t> &positions, SelfTestOptions options,
                    ProductionRunListener listener);
  void Stop() { stop_.store(true); }
  // Whether a test is still under way.
  bool Running() const { return running_.load() > 0; }
  // Joins the threads of the last run (waits for them to end).
  void Wait();

private:
  std::vector<std::unique_ptr<platform::Thread>> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> running_{0};
};

// The slaves on the bus as the master knows them, in position order; a slave whose
// identity the scan has not read yet counts as a Quarn card (the test reads it, and
// writes nothing to a slave that turns out to be another).
struct BusSlaveSeen;
std::vector<BusSlaveSeen> SlavesOnBus(BusMaster &master);
