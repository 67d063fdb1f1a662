// Time from link-up to the end of the first bus scan, over a veth pair against
// quarn-sim (inside scripts/with_sim_netns.sh), and the SII bytes read per second: a row
// of the table of ./quarn.sh bench.
#include <cstdio>
#include <cstdlib>

#include "bench/BenchStats.h"
#include "bus/BusSlave.h"
#include "master/MasterCounters.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"

int main(int argc, char **argv) {
  const uint32_t expected = uint32_t(std::atoi(std::getenv("QUARN_TEST_SLAVES") ? std::getenv("QUARN_TEST_SLAVES") : "1"));
  const uint32_t limitMs = argc > 1 ? uint32_t(std::atoi(argv[1])) : 120000;
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  if (InitMasterModule(entry->mac) != 0) return 1;
  BusMaster &master = *Module().master;
  const uint64_t start = platform::PerfCounter();
  if (OpenAdapterForMaster(*entry, position) != 0) return 1;

  // The scan has ended when scanBusy went back to 0 with every slave in the records.
  uint32_t found = 0;
  uint64_t siiBytes = 0;
  double elapsedMs = 0;
  bool done = false;
  while (!done && elapsedMs < limitMs) {
    master.scanEvent->Wait(5);
    elapsedMs = Microseconds(platform::PerfCounter() - start) / 1000.0;
    platform::MutexGuard guard(*master.masterLock);
    found = master.slaveCount;
    if (master.scanBusy == 0 && found == expected && found > 0 && master.slaves[found - 1].eepromWords > 0) {
      siiBytes = 0;
      for (uint32_t i = 0; i < found; ++i) siiBytes += uint64_t(master.slaves[i].eepromWords) * 2;
      done = true;
    }
  }
  const MasterCountersSnapshot counted = Snapshot(master.counters);
  ClearMaster(master);
  CloseAllAdapters();
  if (!done) {
    std::printf("scan of %u slaves did not end within %u ms (found %u)\n", expected, limitMs, found);
    return 1;
  }
  char what[64];
  std::snprintf(what, sizeof what, "bus scan, %u slaves", found);
  PrintRow(what, Text("%.1f ms", elapsedMs), Text("%.2f ms per slave", elapsedMs / found),
           Text("%.0f SII bytes/s", double(siiBytes) / (elapsedMs / 1000.0)) + ", " +
               std::to_string(counted.datagramsTimedOut) + " datagrams timed out, " +
               std::to_string(counted.datagramsRepeated) + " repeated");
  return 0;
}
