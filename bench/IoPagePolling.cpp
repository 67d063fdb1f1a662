// The cost of the IO page's polling: the test tool's main window on the adapter that
// scripts/with_sim_netns.sh names, a simulated Quarn card on the other end of the veth
// pair. While the IO page is shown the poll worker reads the card's thirteen IO objects
// back to back; this prints the CPU the whole process uses meanwhile (user + system
// time over wall time, in % of one core) and the time from an input change on the card
// to its cell changing on the page (inputs follow outputs through the card's loopback
// plug; the time runs from the start of the output write, so it includes that write).
//
//   bench_io_page [SECONDS] [CHANGES]
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

#include "app/CardPollWorker.h"
#include "app/CQuarn_TestDlg.h"
#include "bench/WindowPump.h"
#include "bus/BusSettled.h"
#include "master/BusMaster.h"
#include "master/RequestInterface.h"
#include "panels/CardObjects.h"
#include "platform/Clock.h"
#include "platform/window/MessageBox.h"
#include "platform/window/ReportList.h"

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int changes = argc > 2 ? std::atoi(argv[2]) : 40;
  const char *adapter = std::getenv("QUARN_TEST_ADAPTER");
  if (!adapter) {
    std::fprintf(stderr, "bench_io_page: runs inside scripts/with_sim_netns.sh (QUARN_TEST_ADAPTER)\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  win::SetMessageHook([](const win::MessageRecord &m) {
    std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData());
    return int(win::kIdOk);
  });

  CQuarn_TestDlg::Options options;
  options.adapter = adapter;
  CQuarn_TestDlg window(options);
  window.show();
  if (!Pump(
          [&] {
            BusMaster *m = window.Master();
            if (!m) return false;
            platform::MutexGuard guard(*m->masterLock);
            return BusSettled(*m);
          },
          15000)) {
    std::fprintf(stderr, "bench_io_page: the bus did not come up on %s\n", adapter);
    return 1;
  }
  window.SearchSlaves();
  if (window.SelectedSlave() < 0 ||
      !Pump([&] { return window.ItemText(CQuarn_TestDlg::IDC_SERIAL) != QStringLiteral("0000000000000000"); },
            5000)) {
    std::fprintf(stderr, "bench_io_page: no card found\n");
    return 1;
  }
  Pump([] { return false; }, 500); // the page settles into its 5 ms refresh

  // CPU while the page polls.
  QElapsedTimer wall;
  const double cpuStart = CpuSeconds();
  wall.start();
  Pump([] { return false; }, int(seconds * 1000));
  const double cpuPercent = (CpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;

  // Input changes: write the outputs (the loopback plug changes the inputs with them)
  // and wait for the input's cell image.
  win::ReportList *list = window.IoPage()->List();
  std::vector<double> samples;
  int lost = 0;
  uint16_t word = 0;
  for (int i = 0; i < changes; ++i) {
    const int bit = i % 8;
    word = uint16_t(word ^ (1u << bit));
    const int want = (word >> bit) & 1;
    uint8_t bytes[2] = {uint8_t(word), uint8_t(word >> 8)};
    uint32_t abortCode = 0;
    QElapsedTimer t;
    t.start();
    if (SdoDownload(*window.Master(), 0, OBJ_DIGITAL_OUTPUTS.index, 0, bytes, 2, abortCode) != 0 ||
        !Pump([&] { return list->ItemImage(bit, 1) == want; }, 1000)) {
      ++lost;
      continue;
    }
    samples.push_back(double(t.nsecsElapsed()) / 1e6);
    Pump([] { return false; }, 7); // not in step with the poll
  }
  std::sort(samples.begin(), samples.end());
  const double median = samples.empty() ? 0 : samples[samples.size() / 2];
  const double worst = samples.empty() ? 0 : samples.back();

  // One IO pass on its own, with the poll worker idle on the settings page: what the
  // thirteen reads cost, which bounds how soon a change can show.
  window.Tabs()->setCurrentIndex(4);
  Pump([] { return false; }, 50);
  std::vector<double> passes;
  CKDXThread &worker = window.PollWorker(); // running, so the pass reads all thirteen
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer t;
    t.start();
    IoStatusPoll(worker, *window.Master(), 0);
    passes.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  std::sort(passes.begin(), passes.end());
  std::printf("IO page polling over %s: CPU %.1f %% of one core (whole process, %.1f s)\n", adapter, cpuPercent,
              seconds);
  std::printf("input change to its cell: median %.2f ms, max %.2f ms (%zu changes, %d lost)\n", median, worst,
              samples.size(), lost);
  std::printf("one IO pass (13 reads): median %.2f ms, max %.2f ms\n", passes[passes.size() / 2], passes.back());
  const bool met = cpuPercent <= 15.0 && worst <= 50.0 && lost == 0;
  std::printf("budget (CPU <= 15 %%, change visible within 50 ms): %s\n", met ? "met" : "NOT met");
  return 0;
}
