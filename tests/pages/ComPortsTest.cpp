// The host's serial device map as the simulator fills it and the tool reads it: stable
// port numbers, the lowest free one for a new device, entries of vanished devices
// dropped, and "\\.\COMn" found through it.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/HostComPorts.h"
#include "platform/ComDevices.h"
#include "platform/host/SerialComm.h"

namespace {

namespace fs = std::filesystem;

class ComPorts : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quarn-comports-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "dev");
  }
  void TearDown() override {
    platform::SetComDeviceLookup(nullptr);
    fs::remove_all(dir);
  }
  // A device node stand-in that exists while the test wants it to.
  std::string Device(const std::string &name) {
    const fs::path p = dir / "dev" / name;
    std::ofstream(p).put('\n');
    return p.string();
  }
  std::vector<std::pair<std::string, std::string>> Listed(host::Host &h) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const host::ComPortEntry &e : host::ListComPorts(h)) out.emplace_back(e.device, e.port);
    return out;
  }

  fs::path dir;
};

TEST_F(ComPorts, NumbersStayWithTheirDeviceAndFreedOnesAreReused) {
  host::Host h((dir / "host").string());
  ASSERT_EQ(h.InitError(), 0u);
  const std::string a = Device("a"), b = Device("b"), c = Device("c");
  EXPECT_EQ(host::RegisterComPort(h, a), 20u);
  EXPECT_EQ(host::RegisterComPort(h, b), 21u);
  EXPECT_EQ(host::RegisterComPort(h, a), 20u); // again: the same number
  // A simulator that ended without taking its port out leaves an entry whose device is
  // gone; the next registration drops it and reuses its number.
  fs::remove(a);
  EXPECT_EQ(host::RegisterComPort(h, c), 20u);
  EXPECT_EQ(Listed(h), (std::vector<std::pair<std::string, std::string>>{{b, "COM21"}, {c, "COM20"}}));
  EXPECT_EQ(host::UnregisterComPort(h, b), 0u);
  EXPECT_EQ(Listed(h), (std::vector<std::pair<std::string, std::string>>{{c, "COM20"}}));
  EXPECT_EQ(host::ComPortDevice(h, 20), c);
  EXPECT_EQ(host::ComPortDevice(h, 21), "");
}

TEST_F(ComPorts, TheToolOpensComPortsThroughItsHostsMap) {
  const std::string root = (dir / "host").string();
  const std::string device = Device("pts-like");
  {
    host::ComPortRegistration registration(root, device);
    ASSERT_EQ(registration.Number(), 20u);
    UseHostComPorts(root);
    ASSERT_EQ(HostComPorts().size(), 1u);
    EXPECT_EQ(HostComPorts()[0].port, "COM20");
    EXPECT_EQ(platform::ComDevicePath("\\\\.\\COM20"), device);
    EXPECT_EQ(platform::ComDevicePath("COM3"), "");
  }
  // Gone with the registration.
  EXPECT_TRUE(HostComPorts().empty());
  EXPECT_EQ(platform::ComDevicePath("\\\\.\\COM20"), "");
}

} // namespace
