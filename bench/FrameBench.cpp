// Throughput of packing datagrams into frames and matching the answers back.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/FrameBuffer.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"

namespace {

// Datagrams per frame in state(0), data bytes per datagram in state(1).
void BuildAndParse(benchmark::State &state) {
  const auto perFrame = size_t(state.range(0));
  const auto size = uint32_t(state.range(1));
  BusMaster master;
  if (SetUpMaster(master, 0, &Module().mainMac, &Module().backupMac) != 0) {
    state.SkipWithError("out of memory");
    return;
  }
  PacketDevice device;
  std::vector<uint8_t> wireCopy;
  // The send hook keeps a copy of each built frame instead of sending it, so the same bytes can be
  // parsed back as the answer.
  device.send = [&](FrameBuffer &buffer, PacketDevice &) {
    wireCopy.assign(buffer.Frame().begin(), buffer.Frame().end());
    return 0;
  };
  master.device.packetDevice = &device;

  std::vector<std::unique_ptr<Datagram>> datagrams;
  for (size_t k = 0; k < perFrame; ++k) {
    datagrams.push_back(std::make_unique<Datagram>());
    // Each datagram gets its own station address, 0x1001 plus its index, so every one needs its
    // own reply.
    PrepareFprd(*datagrams.back(), uint16_t(0x1001 + k), 0x0130, size);
  }
  for (auto _ : state) {
    for (auto &d : datagrams) {
      // Each datagram ends the previous pass answered, so it is put back to Init before it is
      // queued again.
      d->state = DatagramState::Init;
      QueueDatagram(master, *d);
    }
    BuildAndSendFrames(master, 0);
    // The copy starts after its 14-byte Ethernet header, so the parser gets only the EtherCAT
    // part.
    ParseFrame(master.device, std::span<const uint8_t>(wireCopy).subspan(14));
    if (!master.datagramQueue.Empty()) {
      state.SkipWithError("an answer was not matched");
      break;
    }
  }
  // One item is one datagram, so 100 passes of 16 give 1600 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(perFrame));
  state.SetLabel("datagrams/s = items_per_second");
  // The master still points at the local device, so the slot is cleared before that device goes
  // away.
  ClearDeviceSlot(master.device);
}

BENCHMARK(BuildAndParse)->Args({1, 2})->Args({16, 2})->Args({64, 2})->Args({8, 128})->Args({1, 1486});

} // namespace

BENCHMARK_MAIN();
