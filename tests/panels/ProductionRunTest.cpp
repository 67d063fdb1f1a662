// Many cards of one simulated bus tested at once: each card gets its own verdict from
// its own faults, another slave among them is neither counted as a card nor written to,
// and a stop ends every test with its card put back.
#include <atomic>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "panels/ProductionBoard.h"
#include "panels/ProductionRun.h"
#include "sim/QuarnCard.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

class ProductionRunTest : public RunningMasterFixture {
protected:
  // Position 1 is another slave; the others are cards on the fixture, `faulty` with an
  // input stuck low.
  void StartRack(size_t slaves, size_t faulty) {
    std::vector<std::unique_ptr<sim::SimSlave>> rack;
    for (size_t p = 0; p < slaves; ++p) {
      if (p == 1) {
        sim::CoeSlaveConfig other;
        other.startInInit = true;
        rack.push_back(sim::MakeCoeSlave(other));
        continue;
      }
      sim::QuarnCardConfig card;
      card.coe.startInInit = true;
      card.harness.analogLoopback = true;
      card.serial = 0x100 + uint32_t(p);
      if (p == faulty) card.faults.stuckInput = 5;
      rack.push_back(sim::MakeQuarnCard(card));
    }
    StartWith(std::move(rack));
  }

  // Runs the tests of every card SlavesOnBus offers; `onCheck` may stop the run.
  void Run(const std::function<void(uint16_t)> &onCheck = {}) {
    ProductionBoard board;
    ASSERT_EQ(board.Start(SlavesOnBus(*master)), StartRefusal::None);
    positions = board.CardsToTest();
    std::atomic<bool> ended{false};
    ProductionRunListener listener;
    std::atomic<bool> triedAgain{false};
    listener.onCheck = [&](uint16_t position, SelfTestCheck) {
      // While a test is under way, a second start is refused.
      if (!triedAgain.exchange(true)) EXPECT_EQ(run.Start(*master, positions, {}, {}), "a run is under way");
      if (onCheck) onCheck(position);
    };
    listener.onReport = [&](uint16_t position, const SelfTestReport &report) {
      const std::lock_guard<std::mutex> hold(lock);
      EXPECT_TRUE(reports.emplace(position, report).second) << "two reports for " << position;
    };
    listener.onEnded = [&] { ended = true; };
    ASSERT_EQ(run.Start(*master, positions, {}, listener), "");
    run.Wait();
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(triedAgain.load());
    EXPECT_FALSE(run.Running());
  }

  ProductionRun run;
  std::vector<uint16_t> positions;
  std::mutex lock;
  std::map<uint16_t, SelfTestReport> reports;
};

TEST_F(ProductionRunTest, EachCardIsJudgedOnItsOwnAndTheOtherSlaveIsLeftAlone) {
  StartRack(5, 3);
  uint64_t otherExecuted = 0;
  segment.WithSlave(1, [&](sim::SimSlave &s) { otherExecuted = dynamic_cast<sim::CoeSlave &>(s).MessagesExecuted(); });
  Run();
  EXPECT_EQ(positions, (std::vector<uint16_t>{0, 2, 3, 4}));
  ASSERT_EQ(reports.size(), 4u);
  for (uint16_t p : positions) {
    SCOPED_TRACE(p);
    const SelfTestReport &report = reports[p];
    EXPECT_EQ(TileStateOf(report), p == 3 ? TileState::Failed : TileState::Passed);
    EXPECT_EQ(report.FailedChecks(), p == 3 ? std::vector<std::string>{"digital"} : std::vector<std::string>{});
    EXPECT_TRUE(report.restored);
    char serial[17];
    std::snprintf(serial, sizeof serial, "%08X%08X", 0x26u, 0x100u + p);
    EXPECT_EQ(report.identity.serialNumber, serial);
  }
  segment.WithSlave(1, [&](sim::SimSlave &s) { EXPECT_EQ(dynamic_cast<sim::CoeSlave &>(s).MessagesExecuted(), otherExecuted); });
}

TEST_F(ProductionRunTest, AStopEndsEveryTestWithItsCardPutBack) {
  StartRack(4, 99);
  Run([&](uint16_t) { run.Stop(); });
  ASSERT_EQ(reports.size(), 3u);
  for (const auto &[position, report] : reports) {
    SCOPED_TRACE(position);
    EXPECT_EQ(TileStateOf(report), TileState::Stopped);
    EXPECT_TRUE(report.restored);
  }
}

} // namespace
