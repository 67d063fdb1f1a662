// A master with its device slot bound to a recording device: frames sent are kept, and
// frames queued by the test are handed out by the device's receive operation.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/FrameBuffer.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "master/WireBytes.h"

using Bytes = std::vector<uint8_t>;

inline const platform::MacAddress kMasterMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class LinkFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SetUpMaster(master, 0, &Module().mainMac, &Module().backupMac), 0);
    Module().mainMac = kMasterMac;
    master.mainMac = &Module().mainMac;
    Module().master = &master;
    device.mac = kMasterMac;
    device.send = [this](FrameBuffer &buffer, PacketDevice &) {
      sent.emplace_back(buffer.Frame().begin(), buffer.Frame().end());
      return 0;
    };
    device.receive = [this](PacketDevice &, const uint8_t **frame, uint32_t *length) {
      ++receiveCalls;
      if (inbox.empty()) return 0;
      current = std::move(inbox.front());
      inbox.pop_front();
      *frame = current.data();
      *length = uint32_t(current.size());
      return 1;
    };
    device.device = OfferDevice(device);
    ASSERT_EQ(device.device, &master.device);
  }

  void TearDown() override {
    while (!master.datagramQueue.Empty()) master.datagramQueue.next->Unlink();
    ClearDeviceSlot(master.device);
    Module().master = nullptr;
  }

  void Send(std::initializer_list<Datagram *> datagrams) {
    for (Datagram *d : datagrams) QueueDatagram(master, *d);
    BuildAndSendFrames(master, 0);
  }

  // The EtherCAT part of sent frame `i` (after the Ethernet header).
  std::span<const uint8_t> Part(size_t i) const { return std::span<const uint8_t>(sent.at(i)).subspan(14); }

  // Turns a sent frame into the answer a bus would give: source MAC marked, working
  // counters set to `wc`, and read data replaced by `fill`.
  Bytes Answer(size_t i, uint16_t wc, uint8_t fill) const {
    Bytes frame = sent.at(i);
    frame[6] |= 0x02;
    std::span<uint8_t> part = std::span<uint8_t>(frame).subspan(14);
    size_t off = 2;
    for (;;) {
      const uint16_t len = wire::GetU16(part, off + 6);
      const uint32_t size = len & 0x7FF;
      for (uint32_t k = 0; k < size; ++k) part[off + 10 + k] = fill;
      wire::PutU16(part, off + 10 + size, wc);
      off += 12 + size;
      if (!(len & 0x8000)) break;
    }
    return frame;
  }

  BusMaster master;
  PacketDevice device;
  std::vector<Bytes> sent;
  std::deque<Bytes> inbox;
  Bytes current;
  int receiveCalls = 0;
};

// A datagram with a buffer of `size` bytes filled with `pattern`, prepared as FPRD.
inline void MakeRead(Datagram &d, uint32_t size, uint16_t station = 0x1001, uint16_t reg = 0x0130) {
  ASSERT_EQ(PrepareFprd(d, station, reg, size), 0);
}
