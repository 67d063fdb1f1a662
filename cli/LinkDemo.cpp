// quarn-linkdemo: lists the adapters, then sends EtherCAT frames on the one adapter the
// user names and shows what the bus answers. It never sends on an adapter that was not
// named on the command line.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"

namespace {

BusMaster master;

// Queues the datagrams, sends everything that is queued, polls the device once and returns the
// elapsed time in microseconds; example: 5000 counter ticks at 10 MHz give 500 us.
double Exchange(std::initializer_list<Datagram *> datagrams) {
  const uint64_t start = platform::PerfCounter();
  for (Datagram *d : datagrams) QueueDatagram(master, *d);
  BuildAndSendFrames(master, 0);
  master.device.lastPollTime = platform::TickCount();
  PollDevice(ThePacketDevice());
  return double(platform::PerfCounter() - start) * 1e6 / double(platform::PerfFrequency());
}

const char *StateText(const Datagram &d) {
  static const char *const names[] = {"init", "queued", "sent", "received", "timed out", "error"};
  // The modulo keeps the index inside the six names for any state value.
  return names[uint32_t(d.state) % 6];
}

void ListAdapters() {
  const AdapterTable &table = Adapters();
  std::printf("%-4s %-16s %-18s %s\n", "pos", "name", "MAC", "description");
  for (uint32_t i = 0; i < table.count; ++i) {
    const AdapterEntry &e = table.entries[i];
    std::printf("%-4u %-16s %-18s %s\n", i, e.name.c_str(), platform::MacToText(e.mac).c_str(),
                e.description.c_str());
  }
}

int Usage() {
  std::fprintf(stderr, "usage: quarn-linkdemo --list\n       quarn-linkdemo --adapter NAME|MAC\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::string adapter;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    // A --adapter without a following value falls through to the usage message.
    if (!std::strcmp(argv[i], "--list")) list = true;
    else if (!std::strcmp(argv[i], "--adapter") && i + 1 < argc) adapter = argv[++i];
    else return Usage();
  }
  if (!list && adapter.empty()) return Usage();
  if (EnumerateAdapters() != 0) {
    std::fprintf(stderr, "quarn-linkdemo: the adapters cannot be listed\n");
    return 1;
  }
  if (list) {
    ListAdapters();
    return 0;
  }
  // The position in the adapter table, or negative when neither a name nor a MAC matches.
  const int position = FindAdapter(adapter);
  if (position < 0) {
    std::fprintf(stderr, "quarn-linkdemo: no such adapter: %s\n", adapter.c_str());
    return 1;
  }
  AdapterEntry &entry = Adapters().entries[size_t(position)];
  // SetUpMaster takes the module's MAC slots; the chosen adapter's MAC then goes into the main
  // slot, and the master is pointed at it again.
  SetUpMaster(master, 0, &Module().mainMac, &Module().backupMac);
  Module().mainMac = entry.mac;
  master.mainMac = &Module().mainMac;
  Module().master = &master;
  MarkAdapterChosen();
  if (BindDeviceToMaster(FillCaptureDevice(entry, uint32_t(position))) != 0) {
    std::fprintf(stderr, "quarn-linkdemo: cannot capture on %s (run as root or give the program CAP_NET_RAW)\n",
                 entry.name.c_str());
    return 1;
  }
  if (entry.mac[0] & 0x02)
    std::printf("warning: %s has a locally administered MAC; slaves mark their answers with that bit, so\n"
                "answers cannot be told from the master's own frames on this adapter\n",
                entry.name.c_str());
  std::printf("adapter %s (%s), device %s\n\n", entry.name.c_str(), platform::MacToText(entry.mac).c_str(),
              ThePacketDevice().name);

  Datagram count;
  PrepareBrd(count, 0x0000, 2);
  double us = Exchange({&count});
  std::printf("BRD  0x0000 (ESC type) to every slave: %s, working counter %u, %.0f us\n", StateText(count),
              count.workingCounter, us);
  // Each slave that reads the broadcast adds one to the working counter, so the counter gives the
  // number of slaves; a datagram that was not received counts none.
  const unsigned slaves = count.state == DatagramState::Received ? count.workingCounter : 0;
  if (slaves == 0) {
    std::printf("no slave answered\n");
    // An empty bus that answered is a success; no answer at all is a failure.
    return count.state == DatagramState::Received ? 0 : 1;
  }

  // Held through unique_ptr so that each queued datagram keeps its address while the vectors grow.
  std::vector<std::unique_ptr<Datagram>> setAddress, info;
  for (unsigned p = 0; p < slaves; ++p) {
    setAddress.push_back(std::make_unique<Datagram>());
    // Addressed by position p, register 0x0010 takes the station address 0x1001 + p; example: the
    // third slave (p = 2) gets 0x1003.
    PrepareApwr(*setAddress.back(), uint16_t(p), 0x0010, 2);
    wire::PutU16(setAddress.back()->Bytes(), 0, uint16_t(0x1001 + p));
    QueueDatagram(master, *setAddress.back());
  }
  // An empty list sends the datagrams already queued, all in one frame.
  us = Exchange({});
  std::printf("APWR 0x0010 station addresses 0x1001.. in one frame: %.0f us\n", us);
  for (unsigned p = 0; p < slaves; ++p) {
    info.push_back(std::make_unique<Datagram>());
    // Reads 12 bytes of registers from 0x0000 at each station address just set.
    PrepareFprd(*info.back(), uint16_t(0x1001 + p), 0x0000, 12);
    QueueDatagram(master, *info.back());
  }
  us = Exchange({});
  std::printf("FPRD 0x0000 ESC information of each slave in one frame: %.0f us\n\n", us);
  std::printf("%-4s %-8s %-6s %-5s %-6s %-6s %-5s %-9s %s\n", "pos", "station", "type", "rev", "build", "FMMUs",
              "SMs", "features", "answer");
  for (unsigned p = 0; p < slaves; ++p) {
    const Datagram &d = *info[p];
    const auto b = d.Bytes();
    // Offsets in the 12 bytes: 0 type, 1 revision, 2-3 build, 4 FMMUs, 5 sync managers, 8-9
    // features.
    std::printf("%-4u 0x%04X   0x%02X   %-5u %-6u %-6u %-5u 0x%04X    %s, wc %u\n", p, 0x1001 + p, b[0], b[1],
                wire::GetU16(b, 2), b[4], b[5], wire::GetU16(b, 8), StateText(d), d.workingCounter);
  }
  // Undone in turn: the device slot, then the module's master pointer, then the adapters.
  ClearDeviceSlot(master.device);
  Module().master = nullptr;
  CloseAllAdapters();
  return 0;
}
