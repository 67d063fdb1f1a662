// The simulated card's Modbus master against a Modbus RTU device of another make
// (libmodbus as the server) on the card's own serial port, the pseudo-terminal end that
// a PC opens as a COM port (the simulated device unplugged): the card's frames must be
// understood, its reads must see the device's registers and its writes must land. (No
// row goes to an address nobody answers: the library then takes the card's next request
// for the missing slave's answer and loses the frame boundaries.)
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <modbus.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "panels/CardLink.h"
#include "panels/CardSerial.h"
#include "panels/ModbusRows.h"
#include "sim/QuarnCard.h"
#include "sim/QuarnCardModbus.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

constexpr int kDeviceAddress = 17;

class ModbusLibDevice : public RunningMasterFixture {
protected:
  void SetUp() override {
    RunningMasterFixture::SetUp();
    sim::QuarnCardConfig config;
    config.coe.startInInit = true;
    config.harness.modbusDevice = false;
    StartWith(sim::MakeQuarnCard(config));
    std::string path;
    ASSERT_TRUE(segment.WithSlave(0, [&](sim::SimSlave &s) { path = dynamic_cast<sim::QuarnCard &>(s).SerialLine().PeerPath(); }));
    ASSERT_FALSE(path.empty());
    device = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
    ASSERT_NE(device, nullptr);
    modbus_set_slave(device, kDeviceAddress);
    ASSERT_EQ(modbus_connect(device), 0) << modbus_strerror(errno);
    modbus_set_indication_timeout(device, 0, 50000);
    if (getenv("MODBUS_DEBUG")) modbus_set_debug(device, TRUE);
    map = modbus_mapping_new(64, 64, 64, 64);
    ASSERT_NE(map, nullptr);
  }
  void TearDown() override {
    StopDevice();
    if (map) modbus_mapping_free(map);
    if (device) {
      modbus_close(device);
      modbus_free(device);
    }
    RunningMasterFixture::TearDown();
  }

  void StartDevice() {
    server = std::thread([this] {
      uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
      while (!stop) {
        const int n = modbus_receive(device, query);
        if (n > 0) modbus_reply(device, query, n, map);
      }
    });
  }
  void StopDevice() {
    stop = true;
    if (server.joinable()) server.join();
  }

  modbus_t *device = nullptr;
  modbus_mapping_t *map = nullptr;
  std::atomic<bool> stop{false};
  std::thread server;
};

TEST_F(ModbusLibDevice, RowsReadAndWriteItsRegisters) {
  map->tab_registers[10] = 0xBEEF;
  map->tab_registers[11] = 0x0102;
  map->tab_input_registers[5] = 777;
  map->tab_bits[3] = 1;
  map->tab_bits[5] = 1;
  StartDevice();


  MasterCardLink card(*master, 0);
  ASSERT_EQ(SetModbusTimes(card, 2, 2000), 0); // 200 ms for the other process to answer
  ASSERT_EQ(ConfigureModbusRow(card, ModbusOperation::Rx, 0, kDeviceAddress, 10, 32, 4), 0);
  ASSERT_EQ(ConfigureModbusRow(card, ModbusOperation::Rx, 1, kDeviceAddress, 5, 16, 3), 0);
  ASSERT_EQ(ConfigureModbusRow(card, ModbusOperation::Rx, 2, kDeviceAddress, 2, 5, 1), 0);
  ASSERT_EQ(ChangeModbusData(card, 0, 4242), 0);
  ASSERT_EQ(ConfigureModbusRow(card, ModbusOperation::Tx, 0, kDeviceAddress, 20, 16, 4), 0);
  ASSERT_EQ(ChangeModbusData(card, 1, 0b1011), 0);
  ASSERT_EQ(ConfigureModbusRow(card, ModbusOperation::Tx, 1, kDeviceAddress, 40, 4, 1), 0);
  ASSERT_EQ(SetCardSerialMode(card, kSerialModeModbus), 0);

  ModbusSnapshot snapshot;
  std::atomic<bool> quit{false};
  ModbusRows rows;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ModbusPoll(card, snapshot, quit);
    rows = snapshot.Copy();
  } while (!(rows.regStat[0] == 1 && rows.regStat[1] == 1 && rows.regStat[2] == 1 && rows.regStat[8] == 1 &&
             rows.regStat[9] == 1) &&
           std::chrono::steady_clock::now() < until);
  ASSERT_EQ(SetCardSerialMode(card, kSerialModeBlocks), 0);

  EXPECT_EQ(ModbusCellText(rows, 0, 6), std::to_string(int32_t(0xBEEF0102)));
  EXPECT_EQ(ModbusCellText(rows, 1, 6), "777");
  EXPECT_EQ(ModbusCellText(rows, 2, 6), "10"); // coils 2..6: 3 and 5 set
  EXPECT_EQ(ModbusCellText(rows, 8, 8), "0x0001");
  EXPECT_EQ(ModbusCellText(rows, 9, 8), "0x0001");
  // One store with the serial port: its settings and its data words are the rows'.
  ASSERT_TRUE(segment.WithSlave(0, [&](sim::SimSlave &s) {
    sim::CardSerialLine &port = dynamic_cast<sim::QuarnCard &>(s).SerialLine();
    EXPECT_EQ(port.Settings().modbusTimeout, 2000);
    EXPECT_EQ(port.Settings().modbusInterval, 2);
    EXPECT_EQ(port.RxWord(0), 0xBEEF0102u);
    EXPECT_EQ(port.TxWord(1), 0b1011u);
  }));
  StopDevice();
  EXPECT_EQ(map->tab_registers[20], 4242);
  EXPECT_EQ(map->tab_bits[40], 1);
  EXPECT_EQ(map->tab_bits[41], 1);
  EXPECT_EQ(map->tab_bits[42], 0);
  EXPECT_EQ(map->tab_bits[43], 1);
}

} // namespace
