// The host's serial device map: the machine's serial devices (read from a sysfs tty
// folder the test lays out) and the ports programs register, with their COM numbers,
// as a program listing the ports reads them, and the COM names that lead to them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/ComDevices.h"
#include "platform/CommPort.h"
#include "platform/host/HostError.h"
#include "platform/host/Registry.h"
#include "platform/host/SerialPorts.h"
#include "tests/installer/TempFolder.h"
#include "tests/serial/PtyPair.h"

namespace {
namespace fs = std::filesystem;

class SerialDeviceMapTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(host.InitError(), 0u);
    fs::create_directories(Sys() / "class/tty");
    // Every machine has these, without a device behind them.
    for (const char *name : {"tty0", "console", "ptmx"}) fs::create_directories(Sys() / "class/tty" / name);
    ASSERT_EQ(host.Store().Update([&](nlohmann::json &doc) {
      doc["serialPorts"]["sysClassTty"] = (Sys() / "class/tty").string();
      return 0u;
    }), 0u);
  }
  void TearDown() override { platform::SetComDeviceLookup(nullptr); }

  fs::path Sys() const { return fs::path(folder.Path()) / "sys"; }
  // A tty whose device sits at `place` below the devices folder; a UART port of the
  // serial core also has a type (0: no UART).
  void Plug(const std::string &name, const std::string &place, int type = -1) {
    const fs::path tty = Sys() / "class/tty" / name;
    fs::create_directories(tty);
    fs::create_directories(Sys() / "devices" / place);
    fs::create_directory_symlink(Sys() / "devices" / place, tty / "device");
    if (type >= 0) WriteText(tty / "type", std::to_string(type) + "\n");
  }
  void Unplug(const std::string &name) { fs::remove_all(Sys() / "class/tty" / name); }

  // The key as a program lists it: data (port name) by value name (device).
  std::map<std::string, std::string> Listed() {
    std::vector<std::pair<std::string, host::RegValue>> values;
    std::map<std::string, std::string> listed;
    if (host::Registry(host).EnumValues(host::kSerialCommKey, &values) != 0) return listed;
    for (const auto &[name, value] : values) listed[name] = value.text;
    return listed;
  }

  TempFolder folder;
  host::Host host{folder.Path() + "/host"};
};

using Map = std::map<std::string, std::string>;

TEST_F(SerialDeviceMapTest, ListsTheMachinesUartsAndAdaptersEachWithAStableNumber) {
  Plug("ttyS0", "pnp0/00:01", 4);
  Plug("ttyS1", "platform/serial8250/tty/ttyS1", 0); // a placeholder without a UART
  Plug("ttyS2", "pnp0/00:02", 4);
  Plug("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
  Plug("ttyACM0", "usb1/1-2/1-2:1.0");
  EXPECT_EQ(Listed(), (Map{{"/dev/ttyS0", "COM1"}, {"/dev/ttyS2", "COM3"}, {"/dev/ttyACM0", "COM2"},
                           {"/dev/ttyUSB0", "COM4"}}));

  // An adapter that goes away keeps its number reserved; a new one in another socket
  // takes a new number; the first one back in its socket gets its number again, whatever
  // name the system gives it this time.
  Unplug("ttyUSB0");
  Plug("ttyUSB1", "usb1/1-3/1-3:1.0/ttyUSB1");
  EXPECT_EQ(Listed()["/dev/ttyUSB1"], "COM5");
  Plug("ttyUSB2", "usb1/1-1/1-1:1.0/ttyUSB2");
  EXPECT_EQ(Listed(), (Map{{"/dev/ttyS0", "COM1"}, {"/dev/ttyS2", "COM3"}, {"/dev/ttyACM0", "COM2"},
                           {"/dev/ttyUSB1", "COM5"}, {"/dev/ttyUSB2", "COM4"}}));
}

TEST_F(SerialDeviceMapTest, AMachineWithoutSerialPortsHasNoKey) {
  EXPECT_EQ(host::Registry(host).OpenKey(host::kSerialCommKey), host::kErrorFileNotFound);
  EXPECT_TRUE(Listed().empty());
}

TEST_F(SerialDeviceMapTest, RegisteredPortsAreListedWhileTheirProgramRunsAndOpenByTheirComName) {
  Plug("ttyS0", "pnp0/00:01", 4);
  PtyPair card;
  unsigned number = 0;
  {
    host::ComPortRegistration registration(host, card.NearPath());
    ASSERT_EQ(registration.Error(), 0u);
    number = registration.Number();
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(Listed(), (Map{{"/dev/ttyS0", "COM1"}, {card.NearPath(), "COM2"}}));

    // Another process's program sees it through the host, and opens it by its name.
    host::UseHostComPorts(host.Root());
    EXPECT_EQ(platform::ComDevicePath("\\\\.\\COM2"), card.NearPath());
    EXPECT_NE(platform::CommPort::Open("\\\\.\\COM2"), nullptr);
    EXPECT_EQ(platform::ComDevicePath("\\\\.\\COM9"), "");
  }
  EXPECT_EQ(Listed(), (Map{{"/dev/ttyS0", "COM1"}}));

  // A registration left by a program that has ended lapses, and so does one whose
  // device has gone.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_EQ(host.Store().Update([&](nlohmann::json &doc) {
    doc["serialPorts"]["registered"]["COM7"] = {{"path", card.NearPath()}, {"pid", int64_t(child)}};
    doc["serialPorts"]["registered"]["COM8"] = {{"path", "/dev/pts/does-not-exist"}, {"pid", int64_t(getpid())}};
    return 0u;
  }), 0u);
  EXPECT_EQ(Listed(), (Map{{"/dev/ttyS0", "COM1"}}));
}

} // namespace
