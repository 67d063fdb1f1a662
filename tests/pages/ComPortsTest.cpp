// The tool's COM ports come from its host's serial device map: a port a simulator
// registers is listed by the serial page and "\\.\COMn" opens its device, for as long
// as the registration lives.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/HostComPorts.h"
#include "platform/ComDevices.h"
#include "platform/host/Host.h"
#include "platform/host/SerialPorts.h"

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
  bool Listed(const std::string &device, const std::string &port) {
    const std::vector<ComPortEntry> ports = HostComPorts();
    return std::any_of(ports.begin(), ports.end(),
                       [&](const ComPortEntry &e) { return e.device == device && e.port == port; });
  }

  fs::path dir;
};

TEST_F(ComPorts, TheToolListsAndOpensARegisteredPortWhileItIsRegistered) {
  const std::string root = (dir / "host").string();
  const std::string device = (dir / "dev" / "pts-like").string();
  std::ofstream(device).put('\n');
  host::Host h(root);
  ASSERT_EQ(h.InitError(), 0u);
  UseHostComPorts(root);
  unsigned number = 0;
  {
    host::ComPortRegistration registration(h, device);
    number = registration.Number();
    ASSERT_NE(number, 0u) << registration.Error();
    const std::string port = "COM" + std::to_string(number);
    EXPECT_TRUE(Listed(device, port));
    EXPECT_EQ(platform::ComDevicePath("\\\\.\\" + port), device);
  }
  // Gone with the registration.
  EXPECT_FALSE(Listed(device, "COM" + std::to_string(number)));
  EXPECT_EQ(platform::ComDevicePath("\\\\.\\COM" + std::to_string(number)), "");
}

} // namespace
