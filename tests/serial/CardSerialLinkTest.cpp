// The PC's serial port and the simulated card's serial port on one machine: the card's
// line is registered as a COM port of the host, the PC side finds it in the host's
// serial device map and opens it with CSerialPort, and the card side is driven through
// the card's objects with the blocking SDO calls, as the serial page does both.
#include <cstdio>
#include <memory>

#include "Class/SerialPort/SerialPort.h"
#include "platform/ComDevices.h"
#include "platform/host/Registry.h"
#include "platform/host/SerialPorts.h"
#include "sim/CardComPorts.h"
#include "sim/QuarnCard.h"
#include "tests/installer/TempFolder.h"
#include "tests/master/RunningMasterFixture.h"
#include "tests/serial/TestOwner.h"
#include "tests/sim/CardSerialClient.h"

namespace {

class CardSerialLinkTest : public RunningMasterFixture {
protected:
  void SetUp() override {
    RunningMasterFixture::SetUp();
    sim::QuarnCardConfig card;
    card.coe.startInInit = true;
    StartWith(sim::MakeQuarnCard(card));
    // A host whose machine has no serial devices of its own: the card's port is the only one.
    std::filesystem::create_directories(folder.Path() + "/tty");
    ASSERT_EQ(host.Store().Update([&](nlohmann::json &doc) {
      doc["serialPorts"]["sysClassTty"] = folder.Path() + "/tty";
      return 0u;
    }), 0u);
    comPorts = std::make_unique<sim::CardComPorts>(host, segment);
    host::UseHostComPorts(host.Root());
    CSerialPort::SetMessageBox([](const std::string &text, const std::string &) { ADD_FAILURE() << text; });
    tool = std::make_unique<CardSerialClient>(*master);
  }
  void TearDown() override {
    pc.reset();
    CSerialPort::SetMessageBox(nullptr);
    platform::SetComDeviceLookup(nullptr);
    comPorts.reset();
    RunningMasterFixture::TearDown();
  }

  // The ports as the serial page lists them: the value data "COMn" of the device map.
  std::vector<unsigned> ListedPorts() {
    std::vector<std::pair<std::string, host::RegValue>> values;
    std::vector<unsigned> numbers;
    if (host::Registry(host).EnumValues(host::kSerialCommKey, &values) != 0) return numbers;
    for (const auto &[name, value] : values) {
      unsigned n = 0;
      if (std::sscanf(value.text.c_str(), "COM%u", &n) == 1) numbers.push_back(n);
    }
    return numbers;
  }

  TempFolder folder;
  host::Host host{folder.Path() + "/host"};
  std::unique_ptr<sim::CardComPorts> comPorts;
  std::unique_ptr<CardSerialClient> tool;
  TestOwner owner;
  std::unique_ptr<CSerialPort> pc = std::make_unique<CSerialPort>();
};

TEST_F(CardSerialLinkTest, TextGoesBothWaysBetweenThePcPortAndTheCardPort) {
  const std::vector<unsigned> ports = ListedPorts();
  ASSERT_EQ(ports.size(), 1u);
  ASSERT_EQ(comPorts->Ports().at(0).number, ports[0]);
  ASSERT_TRUE(pc->OpenPort(&owner, ports[0], 115200, 0, 8, 0));
  ASSERT_TRUE(pc->StartMonitor());
  ASSERT_TRUE(owner.PumpUntil([&] { return pc->MonitorAlive(); }));
  ASSERT_EQ(tool->Write(OBJ_SERIAL_MODE, 1), 0u);
  ASSERT_EQ(tool->Write(OBJ_SERIAL_BAUD_RATE, 115200), 0u);

  // "PC serial port test characters. 中文" in the system's code page (GBK), 70 bytes and more.
  std::string text = "PC serial port test characters. \xD6\xD0\xCE\xC4";
  while (text.size() < 70) text += " 0123456789";
  const std::vector<uint8_t> fromPc(text.begin(), text.end());
  pc->QueueWrite(fromPc.data(), uint32_t(fromPc.size()));
  const auto blocks = tool->FetchBytes(fromPc.size());
  EXPECT_EQ(CardSerialClient::Joined(blocks), fromPc);
  for (const auto &b : blocks) EXPECT_LE(b.bytes.size(), 32u);

  std::string reply = "KDX serial port test characters. \xD6\xD0\xCE\xC4";
  const std::vector<uint8_t> fromCard(reply.begin(), reply.end());
  ASSERT_EQ(tool->Write(OBJ_SERIAL_TX_START, 0x0000), 0u);
  tool->Send(fromCard);
  ASSERT_EQ(tool->Write(OBJ_SERIAL_TX_START, 0x00FF), 0u);
  EXPECT_TRUE(owner.PumpUntil([&] { return owner.bytes.size() >= fromCard.size(); }));
  EXPECT_EQ(owner.bytes, fromCard);

  pc->RequestStop();
  EXPECT_TRUE(owner.PumpUntil([&] { return !pc->IsOpen(); }));
}

} // namespace
