// CSerialPort against pseudo-terminal pairs: the test's thread plays the owner window
// (it runs the tasks the monitor posts to it) and holds the far end of the line.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Class/SerialPort/SerialPort.h"
#include "platform/ComDevices.h"
#include "platform/LastError.h"
#include "platform/TtySpeed.h"
#include "tests/serial/PtyPair.h"
#include "tests/serial/TestOwner.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kPort = 7;

class SerialPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(line.NearPath().empty());
    platform::SetComDeviceLookup([path = line.NearPath()](unsigned n) { return n == kPort ? path : std::string{}; });
    CSerialPort::SetMessageBox([this](const std::string &text, const std::string &caption) {
      EXPECT_EQ(caption, "错误");
      std::lock_guard<std::mutex> guard(reportLock);
      reports.push_back(text);
    });
  }
  void TearDown() override {
    CSerialPort::SetMessageBox(nullptr);
    platform::SetComDeviceLookup(nullptr);
  }

  bool Open(CSerialPort &p, unsigned number = kPort, uint32_t baud = 115200, uint8_t parity = 0, uint8_t dataBits = 8,
            uint8_t stopBits = 0) {
    return p.OpenPort(&owner, number, baud, parity, dataBits, stopBits);
  }
  // Opens the port and waits until the monitor runs (it empties the line as it starts).
  void OpenAndMonitor(CSerialPort &p, unsigned number = kPort) {
    ASSERT_TRUE(Open(p, number));
    ASSERT_TRUE(p.StartMonitor());
    for (int i = 0; i < 3000 && !p.MonitorAlive(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(p.MonitorAlive());
  }
  void OpenAndMonitor() { OpenAndMonitor(port); }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> guard(reportLock);
    return reports;
  }
  bool Ended(CSerialPort &p) {
    return owner.PumpUntil([&] { return !p.MonitorAlive() && !p.IsOpen(); });
  }

  PtyPair line;
  TestOwner owner;
  std::mutex reportLock;
  std::vector<std::string> reports;
  CSerialPort port;
};

TEST_F(SerialPortTest, EveryByteReachesTheOwnerAsItsOwnNotificationInOrder) {
  OpenAndMonitor();
  // Bytes a terminal line would otherwise eat or change: NUL, 0xFF, CR, LF, XON, XOFF,
  // interrupt, erase, end of file.
  const std::vector<uint8_t> sent = {0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x04, 'q', 0xA5};
  line.Send(sent);
  EXPECT_TRUE(owner.PumpUntil([&] { return owner.bytes.size() >= sent.size(); }));
  EXPECT_EQ(owner.bytes, sent);
  // A longer burst arrives whole as well.
  std::vector<uint8_t> burst(3000);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = uint8_t(i * 7);
  line.Send(burst);
  EXPECT_TRUE(owner.PumpUntil([&] { return owner.bytes.size() >= sent.size() + burst.size(); }));
  EXPECT_TRUE(std::equal(burst.begin(), burst.end(), owner.bytes.begin() + long(sent.size())));
  EXPECT_EQ(owner.names, std::vector<std::string>(owner.bytes.size(), "COM7"));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(SerialPortTest, AQueuedWriteSendsAtMost1024Bytes) {
  OpenAndMonitor();
  for (const size_t count : {size_t(1), size_t(1024), size_t(1500)}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(i ^ (i >> 8));
    port.QueueWrite(bytes.data(), uint32_t(count));
    bytes.resize(std::min<size_t>(count, 1024));
    EXPECT_EQ(line.Receive(), bytes);
  }
}

// A write must not throw away what an earlier write handed to the line and the far end
// has not read yet: neither what waits at the far end nor what waits on the line
// behind it (more than a pseudo-terminal's 4095 bytes).
TEST_F(SerialPortTest, AWriteKeepsTheBytesOfEarlierWritesThatTheFarEndHasNotRead) {
  OpenAndMonitor();
  const struct {
    const char *name;
    std::vector<size_t> writes;
  } cases[] = {
      {"a few bytes twice", {5, 5}},
      {"a full buffer, then one byte", {1024, 1}},
      {"six full buffers", {1024, 1024, 1024, 1024, 1024, 1024}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> all;
    for (const size_t count : c.writes) {
      std::vector<uint8_t> bytes(count);
      for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t((all.size() + i) * 7 + (all.size() + i) / 256);
      port.QueueWrite(bytes.data(), uint32_t(count));
      all.insert(all.end(), bytes.begin(), bytes.end());
      // The far end does not read; the next write comes once this one is on the line.
      ASSERT_TRUE(owner.PumpUntil([&] { return !port.WritePending(); }));
    }
    EXPECT_EQ(line.Receive(), all);
  }
}

// A stop that cuts a delivery short (the owner had not handled it yet) leaves no byte
// of that open for the owner once the port is open again or gone.
TEST_F(SerialPortTest, BytesOfAnEarlierOpenNeverReachTheOwnerLater) {
  for (const bool reopen : {true, false}) {
    SCOPED_TRACE(reopen ? "opened again" : "destroyed");
    auto p = std::make_unique<CSerialPort>();
    OpenAndMonitor(*p);
    line.Send({1, 2, 3});
    ASSERT_TRUE(owner.WaitPosted()); // the monitor waits for the owner...
    if (reopen) {
      OpenAndMonitor(*p); // ...which opens the port again and starts afresh
      line.Send({9});
      EXPECT_TRUE(owner.PumpUntil([&] { return !owner.bytes.empty(); }));
      EXPECT_EQ(owner.bytes, std::vector<uint8_t>{9});
    } else {
      p.reset();
      owner.PumpFor(50ms);
      EXPECT_TRUE(owner.bytes.empty());
    }
    p.reset();
    owner.PumpFor(20ms);
    owner.bytes.clear();
  }
}

TEST_F(SerialPortTest, OpenAppliesTheLineSettingsAndRefusesWhatItCannot) {
  struct Case {
    const char *name;
    unsigned port;
    uint32_t baud;
    uint8_t parity, dataBits, stopBits;
    const char *failedOperation; // null: opens
    const char *reason;          // the system's text in the report
  };
  const Case cases[] = {
      {"even, 7 bits, 2 stop", kPort, 9600, 2, 7, 2, nullptr, nullptr},
      {"none, 8 bits, 1 stop", kPort, 128000, 0, 8, 0, nullptr, nullptr},
      {"no such port", 9, 115200, 0, 8, 0, "打开串口", "找不到该设备。"},
      {"1.5 stop bits with 8 data bits", kPort, 115200, 0, 8, 1, "设置串口属性", "参数不正确。"},
      {"9 data bits", kPort, 115200, 0, 9, 0, "设置串口属性", "参数不正确。"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    CSerialPort p;
    const bool opened = Open(p, c.port, c.baud, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(opened, c.failedOperation == nullptr);
    EXPECT_EQ(p.IsOpen(), opened);
    if (!opened) {
      ASSERT_EQ(Reports().size(), 1u);
      const std::string port = "COM" + std::to_string(c.port);
      EXPECT_EQ(Reports()[0], CSerialPort::FormatPortError(c.failedOperation, std::string(c.reason) + "\r\n", port));
      EXPECT_TRUE(Reports()[0].ends_with("\n端口: " + port + "\n"));
      continue;
    }
    // A pseudo-terminal keeps the speed and the stop bits (it always carries 8 bits
    // without parity).
    termios t{};
    ASSERT_EQ(::tcgetattr(line.NearFd(), &t), 0);
    EXPECT_EQ(platform::TtySpeed(line.NearFd()), c.baud);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits != 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_TRUE(Reports().empty());
  }
  // A port that is open already is refused to a second opener, with the reason.
  ASSERT_TRUE(Open(port));
  CSerialPort second;
  reports.clear();
  EXPECT_FALSE(Open(second));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], CSerialPort::FormatPortError("打开串口", platform::SystemErrorText(platform::kErrorAccessDenied),
                                                       "COM7"));
}

TEST(SerialPortReport, HasTheFixedLayout) {
  EXPECT_EQ(CSerialPort::FormatPortError("打开串口", "找不到该设备。\r\n", "COM3"),
            "警告:  打开串口 失败! \n\n其原因是: \n找不到该设备。\r\n\n端口: COM3\n");
}

TEST_F(SerialPortTest, AStopSignalledWithAWriteIsServedAndTheWriteIsNeverDone) {
  ASSERT_TRUE(Open(port));
  const uint8_t bytes[] = {'x', 'y', 'z'};
  port.QueueWrite(bytes, sizeof bytes);
  port.RequestStop();
  ASSERT_TRUE(port.StartMonitor());
  EXPECT_TRUE(Ended(port));
  EXPECT_TRUE(line.Receive().empty());
  // The port opens again with the events reset and a fresh buffer, and works.
  OpenAndMonitor();
  port.QueueWrite(bytes, sizeof bytes);
  EXPECT_EQ(line.Receive(), std::vector<uint8_t>(bytes, bytes + 3));
}

TEST_F(SerialPortTest, AfterAReadFailureTheMonitorLivesOnButDeliversNothing) {
  OpenAndMonitor();
  platform::CommPort::FailNext(platform::CommCall::Read, platform::kErrorIoDevice);
  line.Send({'a', 'b'});
  ASSERT_TRUE(owner.PumpUntil([&] { return !Reports().empty(); }));
  EXPECT_EQ(Reports()[0], CSerialPort::FormatPortError("ReadFile()", platform::SystemErrorText(platform::kErrorIoDevice),
                                                       "COM7"));
  EXPECT_TRUE(port.Failed());
  line.Send({'c', 'd'});
  owner.PumpFor(200ms);
  EXPECT_TRUE(owner.bytes.empty());
  // Still alive: it writes, and it ends on a stop.
  const uint8_t ok[] = {'o', 'k'};
  port.QueueWrite(ok, 2);
  EXPECT_EQ(line.Receive(), std::vector<uint8_t>(ok, ok + 2));
  EXPECT_TRUE(port.MonitorAlive());
  port.RequestStop();
  EXPECT_TRUE(Ended(port));
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(SerialPortTest, StoppingNeverWaitsForAMonitorThatWaitsForTheOwner) {
  OpenAndMonitor();
  line.Send({1, 2, 3});
  // The owner's thread does not run the delivery: the monitor waits for it...
  ASSERT_TRUE(owner.WaitPosted());
  // ...while that thread reopens the port, which ends the monitor first.
  ASSERT_TRUE(Open(port));
  EXPECT_FALSE(port.MonitorAlive());
  // And the same at destruction.
  {
    CSerialPort other;
    PtyPair otherLine;
    platform::SetComDeviceLookup([&](unsigned n) { return n == 8 ? otherLine.NearPath() : line.NearPath(); });
    OpenAndMonitor(other, 8);
    otherLine.Send({4});
    ASSERT_TRUE(owner.WaitPosted());
  }
  owner.PumpFor(50ms); // the stale deliveries run harmlessly
}

TEST_F(SerialPortTest, AnUnpluggedLineIsReportedWithoutEndlessReports) {
  OpenAndMonitor();
  line.HangUp();
  ASSERT_TRUE(owner.PumpUntil([&] { return !Reports().empty(); }));
  owner.PumpFor(300ms);
  EXPECT_EQ(owner.waitFailures, 1);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(Reports()[0].find("WaitCommEvent()"), std::string::npos);
  port.RequestStop();
  EXPECT_TRUE(Ended(port));
}

} // namespace
