/*
 * Starts one thread per card, each running the blocking self-test with the run's shared stop flag
 * and passing progress and its report to a listener that every thread shares. A count of live
 * tests starts one above the number of cards. Each ending test takes one off, and Start takes off
 * the extra one once its loop is done, so onEnded comes once, from whichever ends last.
 * SlavesOnBus lists the slaves the master knows, for the board to lay out.
 */
#include "panels/ProductionRun.h"

#include <cstring>

#include "master/RequestInterface.h"
#include "panels/CardIdentity.h"
#include "panels/ProductionBoard.h"

ProductionRun::~ProductionRun() {
  Stop();
  Wait();
}

void ProductionRun::Wait() {
  for (auto &thread : threads_) thread->Join();
  threads_.clear();
}

std::string ProductionRun::Start(BusMaster &master, const std::vector<uint16_t> &positions, SelfTestOptions options,
                                 ProductionRunListener listener) {
  if (Running()) return "a run is under way";
  // Joins the threads of an earlier run before the flag and the count are set afresh.
  Wait();
  stop_.store(false);
  if (positions.empty()) return "no card to test";
  auto shared = std::make_shared<ProductionRunListener>(std::move(listener));
  // One more than the cards, held until every thread is started, so that the run cannot
  // be seen to end while threads are still being made.
  running_.store(int(positions.size()) + 1);
  const auto endOne = [this, shared] {
    if (running_.fetch_sub(1) == 1 && shared->onEnded) shared->onEnded();
  };
  std::string failure;
  for (uint16_t position : positions) {
    SelfTestOptions mine = options;
    mine.stop = &stop_;
    mine.onCheck = [shared, position](SelfTestCheck check) {
      if (shared->onCheck) shared->onCheck(position, check);
    };
    auto thread = std::make_unique<platform::Thread>();
    // Once one thread has failed, no later card gets a thread: each is reported stopped below.
    const int error = failure.empty() ? thread->Start([&master, position, mine, shared, endOne] {
      const SelfTestReport report = RunSelfTest(master, position, mine);
      if (shared->onReport) shared->onReport(position, report);
      endOne();
    })
                                      : -1;
    if (error != 0) {
      if (failure.empty()) failure = std::string("a test thread could not be made: ") + std::strerror(error);
      stop_.store(true);
      // Not begun: reported stopped, so that its tile does not wait for ever.
      SelfTestReport stopped;
      stopped.interrupted = true;
      if (shared->onReport) shared->onReport(position, stopped);
      endOne();
      continue;
    }
    threads_.push_back(std::move(thread));
  }
  endOne();
  return failure;
}

std::vector<BusSlaveSeen> SlavesOnBus(BusMaster &master) {
  std::vector<BusSlaveSeen> slaves;
  // The scan ends at the first position the master cannot describe; the 32-bit counter lets it end
  // after 65535.
  for (uint32_t position = 0; position <= 0xFFFF; ++position) {
    SlaveInfo info;
    if (GetSlaveInfo(master, uint16_t(position), info) != 0) break;
    slaves.push_back({uint16_t(position), !info.identityRead || IsQuarnCard(info.vendorId, info.productCode)});
  }
  return slaves;
}
