// A master built the way the application builds it, bound to a simulated segment in the
// process. Tests either start the worker thread or run its passes themselves.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus/BusSlave.h"
#include "master/Diagnostics.h"
#include "master/FrameBuffer.h"
#include "master/IoCycle.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "sim/InProcessLink.h"
#include "sim/Segment.h"

class MasterFixture : public ::testing::Test {
protected:
  static constexpr platform::MacAddress kMac{0x00, 0x1B, 0x21, 0x00, 0x00, 0x01};
  // How long a scan of a simulated line to PREOP may take, its lost frames repeated: well
  // under a second on an idle machine; the rest is room for a busy one and for the
  // sanitizer builds, which run these tests several times slower.
  static constexpr std::chrono::milliseconds kScanLimit{15000};

  explicit MasterFixture(size_t slaves = 3) : segment(slaves), link(segment) {}

  void SetUp() override {
    ASSERT_EQ(InitMasterModule(kMac), 0);
    master = Module().master;
    device = &ThePacketDevice();
    *device = PacketDevice{};
    link.Fill(*device, kMac);
    // Count what the worker does with the device.
    auto send = device->send;
    device->send = [this, send](FrameBuffer &buffer, PacketDevice &d) {
      {
        std::lock_guard<std::mutex> guard(sentLock);
        sentFrames.emplace_back(buffer.Frame().begin(), buffer.Frame().end());
      }
      return send(buffer, d);
    };
    auto receive = device->receive;
    device->receive = [this, receive](PacketDevice &d, const uint8_t **frame, uint32_t *length) {
      ++receiveCalls;
      return receive(d, frame, length);
    };
  }

  void TearDown() override {
    if (Module().master) ClearMaster(*Module().master);
    Module().messagePump = nullptr;
    SetDebugSink(nullptr);
  }

  // Binds the device without a worker thread; the test runs the passes.
  void Bind() {
    ASSERT_EQ(BindDeviceToMaster(*device), 0);
    master->phase = MasterPhase::Idle;
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> guard(sentLock);
    return sentFrames.size();
  }
  // Reads the master's state the way other threads must: under its lock.
  template <typename F> auto Locked(F read) {
    platform::MutexGuard guard(*master->masterLock);
    return read();
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) RunPass(*master);
  }
  // Runs passes until `done` holds; false once `limit` has gone by without it. The master
  // times its steps on the real clock and a pass lasts from microseconds to an idle wait,
  // so a wait is bounded in time: a scan that cannot end fails within seconds.
  bool PassesUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      Passes(1);
      if (done()) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  // Slaves whose records the test makes itself (the scan that makes them comes later).
  void MakeSlaves(uint32_t count) {
    master->slaves = new BusSlave[count];
    master->slaveCount = count;
    for (uint32_t i = 0; i < count; ++i)
      InitSlave(master->slaves[i], 0, master, uint16_t(i), uint16_t(i + 1));
  }

  sim::Segment segment;
  sim::InProcessLink link;
  BusMaster *master = nullptr;
  PacketDevice *device = nullptr;
  std::mutex sentLock;
  std::vector<std::vector<uint8_t>> sentFrames;
  std::atomic<int> receiveCalls{0};
};
