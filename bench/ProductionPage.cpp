// The production page's cost on top of the rack run: the test tool's main window on the
// adapter that scripts/with_sim_netns.sh names, quarn-sim serving a rack of cards on
// the other end of the veth pair. Runs alternate between the rack run alone on the
// window's master (what quarnctl test all runs) and the page's key (Enter) to its last
// verdict, results recorded to a record file of the bench's own; prints both medians
// and their ratio (target: at most 1.10). Then the CPU of the whole process while the
// production page is shown and idle, against the IO page shown with its card selected
// (target: no more).
//
//   bench_production_page RUNS [IDLE_SECONDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTabBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "app/CQuarn_TestDlg.h"
#include "bench/WindowPump.h"
#include "app/DemoRun.h"
#include "bench/BenchStats.h"
#include "master/BusMaster.h"
#include "master/RequestInterface.h"
#include "platform/Clock.h"
#include "platform/window/MessageBox.h"

namespace {

// The process's CPU in % of one core while the window runs for `seconds`.
double IdleCpu(double seconds) {
  const double cpu = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  Pump([] { return false; }, int(seconds * 1000));
  return 100.0 * (CpuSeconds() - cpu) / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const double idleSeconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const char *adapter = std::getenv("QUARN_TEST_ADAPTER");
  const char *slavesText = std::getenv("QUARN_TEST_SLAVES");
  if (!adapter || !slavesText || runs <= 0) {
    std::fprintf(stderr, "bench_production_page: runs inside scripts/with_sim_netns.sh (QUARN_TEST_ADAPTER)\n");
    return 2;
  }
  const uint32_t cards = uint32_t(std::atoi(slavesText));
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  win::SetMessageHook([](const win::MessageRecord &m) {
    std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData());
    return int(win::kIdOk);
  });

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quarn-bench-production-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  CQuarn_TestDlg::Options options;
  options.adapter = adapter;
  options.productionStatePath = (folder / "production.conf").string();
  records::StoreSettings store;
  store.localFile = (folder / "records.sqlite").string();
  store.station = "bench";
  options.records = records::RecordStore::Open(store);
  int rc = 0;
  {
    CQuarn_TestDlg window(options);
    window.show();
    if (!Pump([&] { return MasterSettled(window.Master()) && SlaveCountOf(*window.Master()) == cards; }, 30000)) {
      std::fprintf(stderr, "bench_production_page: the rack did not come up on %s\n", adapter);
      return 1;
    }
    window.Tabs()->setCurrentIndex(5);
    CProductionDlg &page = *window.ProductionPage();
    std::vector<uint16_t> positions;
    for (uint16_t p = 0; p < cards; ++p) positions.push_back(p);

    std::vector<double> rackMs, pageMs;
    for (int run = 0; run < runs && rc == 0; ++run) {
      {
        QElapsedTimer t;
        t.start();
        RackRun rack(*window.Master(), positions, SelfTestOptions{});
        if (!rack.Start().empty() || !rack.Wait(600000)) rc = 1;
        rackMs.push_back(double(t.nsecsElapsed()) / 1e6);
      }
      QElapsedTimer t;
      t.start();
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(&page, &enter);
      if (!page.Running() || !Pump([&] { return !page.Running(); }, 600000)) rc = 1;
      pageMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double rack = Summarise(rackMs, 0).median, shown = Summarise(pageMs, 0).median;
    std::printf("%u cards, median of %d runs: rack run alone %.0f ms, key to last verdict %.0f ms, ratio %.3f "
                "(target <= 1.10); verdicts %zu passed, %zu failed\n",
                cards, runs, rack, shown, shown / rack, page.Board().Count(TileState::Passed),
                page.Board().Count(TileState::Failed));

    const double productionCpu = IdleCpu(idleSeconds);
    window.SearchSlaves();
    window.Tabs()->setCurrentIndex(0);
    const double ioCpu = IdleCpu(idleSeconds);
    std::printf("CPU of the window idle over %.0f s: production page %.1f %%, IO page polling %.1f %% of one core "
                "(target: production <= IO)\n",
                idleSeconds, productionCpu, ioCpu);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return rc;
}
