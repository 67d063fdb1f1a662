// An expedited 2-byte SDO upload through the whole path: the request queued on the
// slave by a caller thread, the slave's request machine and CoE machine on ring
// datagrams, the worker thread, and the simulated CoE slave, either in the process or
// over a veth pair (inside scripts/with_sim_netns.sh, with quarn-sim --coe).
//
//   bench_sdo_upload --in-process [COUNT]
//   bench_sdo_upload [COUNT]            (over the adapter named in QUARN_TEST_ADAPTER)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/BenchStats.h"
#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "bus/SlaveRequestMachine.h"
#include "mailbox/MailboxMachine.h"
#include "master/AdapterTable.h"
#include "master/Allocation.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/SdoRequest.h"
#include "sim/CoeSlave.h"
#include "sim/InProcessLink.h"
#include "sim/Segment.h"

namespace {

constexpr platform::MacAddress kInProcessMac{0x00, 0x1B, 0x21, 0, 0, 1};

// The record the bus scan would make for the simulated card.
void DescribeCard(BusMaster &master) {
  platform::MutexGuard guard(*master.masterLock);
  master.slaves = new BusSlave[1];
  master.slaveCount = 1;
  InitSlave(master.slaves[0], 0, &master, 0, 1);
  sim::DescribeCoeSlave(master.slaves[0]);
}

// One upload as a caller thread makes it: queue under the lock, wait on the event.
bool Upload(BusMaster &master, uint16_t index) {
  SdoRequest r;
  r.index = index;
  r.direction = SdoDirection::Upload;
  {
    platform::MutexGuard guard(*master.masterLock);
    r.state = RequestState::Queued;
    master.slaves[0].requestQueue.PushBack(r.link);
  }
  while (r.state == RequestState::Queued || r.state == RequestState::Busy) master.requestEvent->Wait(1);
  const bool ok = r.state == RequestState::Success && r.dataSize == 2;
  FreeBytes(r.data);
  return ok;
}

Figures Uploads(BusMaster &master, int count, double &perSecond) {
  std::vector<double> samples;
  int failed = 0;
  for (int k = 0; k < 50; ++k) Upload(master, 0x2000); // warm up
  const uint64_t t0 = platform::PerfCounter();
  for (int k = 0; k < count; ++k) {
    const uint64_t start = platform::PerfCounter();
    if (!Upload(master, 0x2000)) {
      ++failed;
      continue;
    }
    samples.push_back(Microseconds(platform::PerfCounter() - start));
  }
  perSecond = double(count) / (Microseconds(platform::PerfCounter() - t0) / 1e6);
  return Summarise(std::move(samples), failed);
}

void Print(const char *where, const Figures &roundTrip, const Figures &sdo, double perSecond) {
  std::printf("expedited 2-byte SDO upload, %s\n", where);
  std::printf("  frame round trip (link layer): median %8.1f us   p99 %8.1f us\n", roundTrip.median, roundTrip.p99);
  std::printf("  SDO upload, whole path:        median %8.1f us   p99 %8.1f us   failed %d\n", sdo.median, sdo.p99,
              sdo.lost);
  std::printf("  transfers per second:          %.0f\n", perSecond);
  if (roundTrip.median > 0)
    std::printf("  ratio to the physical minimum (3 round trips: write, check, fetch): %.1f\n",
                sdo.median / (3 * roundTrip.median));
}

// The master on a bound device: the link's round trip first, then the worker thread,
// the card and the uploads.
int Measure(PacketDevice &device, const char *where, int count) {
  BusMaster &master = *Module().master;
  if (BindDeviceToMaster(device) != 0) return 1;
  const Figures roundTrip = LinkRoundTrip(master, device, 2000);
  if (StartMasterThread(master) != 0) return 1;
  DescribeCard(master);
  double perSecond = 0;
  const Figures sdo = Uploads(master, count, perSecond);
  ClearMaster(master);
  Print(where, roundTrip, sdo, perSecond);
  return sdo.median > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const bool inProcess = argc > 1 && std::strcmp(argv[1], "--in-process") == 0;
  const int count = std::atoi(argc > (inProcess ? 2 : 1) ? argv[inProcess ? 2 : 1] : "2000");

  if (inProcess) {
    sim::Segment segment(0);
    segment.Plug(0, sim::MakeCoeSlave());
    sim::InProcessLink link(segment);
    if (InitMasterModule(kInProcessMac) != 0) return 1;
    link.Fill(ThePacketDevice(), kInProcessMac);
    return Measure(ThePacketDevice(), "simulated card in the process", count);
  }
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  if (InitMasterModule(entry->mac) != 0) return 1;
  const int rc = Measure(FillCaptureDevice(*entry, position), "quarn-sim --coe over a veth pair", count);
  CloseAllAdapters();
  return rc;
}
