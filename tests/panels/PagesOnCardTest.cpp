// The AD and Modbus pages' operations against the simulated Quarn card, through the
// master's worker thread and the blocking SDO calls, as the pages run them.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "master/WireBytes.h"
#include "panels/AdStability.h"
#include "panels/AdcClock.h"
#include "panels/CardLink.h"
#include "panels/CardObjects.h"
#include "panels/CardSerial.h"
#include "panels/ModbusRows.h"
#include "sim/QuarnCard.h"
#include "sim/QuarnCardModbus.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

struct Access {
  uint16_t index;
  uint8_t sub;
  uint32_t value;
  bool operator==(const Access &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Access &a) {
  return o << std::hex << a.index << ":" << int(a.sub) << "=" << a.value;
}

class PagesOnCard : public RunningMasterFixture {
protected:
  void Start(sim::QuarnCardConfig config = {}) {
    config.coe.startInInit = true;
    StartWith(sim::MakeQuarnCard(config));
    card = std::make_unique<MasterCardLink>(*master, 0);
  }
  void With(const std::function<void(sim::QuarnCard &)> &use) {
    ASSERT_TRUE(segment.WithSlave(0, [&](sim::SimSlave &s) { use(dynamic_cast<sim::QuarnCard &>(s)); }));
  }
  // Notes every download the card takes at `index` (in order, with its value) before it
  // acts on it.
  void LogWrites(std::initializer_list<uint16_t> indexes) {
    With([&](sim::QuarnCard &c) {
      for (const uint16_t index : indexes)
        for (uint8_t sub = 0; sub <= 8; ++sub) {
          sim::ObjectEntry *e = c.Dictionary().Find(index, sub);
          if (!e || !e->write) continue;
          e->write = [this, index, sub, write = e->write](std::span<const uint8_t> data) {
            uint32_t v = 0;
            for (size_t k = 0; k < data.size() && k < 4; ++k) v |= uint32_t(data[k]) << (8 * k);
            log.push_back({index, sub, v});
            return write(data);
          };
        }
    });
  }
  // Polls the card's rows into a snapshot until `done` holds for it (at most 5 s).
  ModbusRows PollUntil(const std::function<bool(const ModbusRows &)> &done) {
    ModbusSnapshot snapshot;
    std::atomic<bool> quit{false};
    ModbusRows rows;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < until;) {
      ModbusPoll(*card, snapshot, quit);
      rows = snapshot.Copy();
      if (done(rows)) break;
    }
    return rows;
  }

  std::unique_ptr<MasterCardLink> card;
  std::vector<Access> log; // written on the worker thread between the blocking calls
};

TEST_F(PagesOnCard, AdRunReadsTheChosenInput) {
  sim::QuarnCardConfig config;
  config.adVolts = {2.5, 7.5};
  config.adNoiseVolts = 0;
  Start(config);
  std::atomic<bool> stop{false};
  const AdRun ad2 = RunAdStability(*card, 1, 4, stop);
  ASSERT_EQ(ad2.samples.size(), 4u);
  for (const std::optional<uint16_t> &s : ad2.samples) EXPECT_EQ(s, 3072);
  const AdRun ad1 = RunAdStability(*card, 0, 2, stop);
  EXPECT_EQ(ad1.samples[0], 1024);
  EXPECT_EQ(AdRunCells(ad1, 2.5)[2], "1024.00(2.500V)");
}

TEST_F(PagesOnCard, AdRunStopsWhileTheCardDoesNotAnswer) {
  Start();
  std::atomic<bool> stop{false};
  With([](sim::QuarnCard &c) { c.Dictionary().Find(0x2010, 0)->access = sim::ObjectAccess::WriteOnly; });
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  const AdRun run = RunAdStability(*card, 0, 20, stop);
  stopper.join();
  ASSERT_EQ(run.samples.size(), 20u);
  for (const std::optional<uint16_t> &s : run.samples) EXPECT_EQ(s, std::nullopt);
}

TEST_F(PagesOnCard, AdClockIsCheckedWrittenAndApplied) {
  Start();
  AdcClockForm form;
  form.ReadFromCard(*card);
  const sim::AdcClock atStart{};
  EXPECT_EQ(form.pllM, int32_t(atStart.pllM));
  EXPECT_EQ(form.prescaler, atStart.prescaler);
  EXPECT_EQ(form.SourceIndex(), 0);

  form.SelectSource(1, 5, 81, 5);
  EXPECT_STREQ(form.WriteToCard(*card, 5, 81, 5), "PLL2时钟频率超过80M");
  sim::AdcClock pending;
  With([&](sim::QuarnCard &c) { pending = c.PendingAdcClock(); });
  EXPECT_EQ(pending, atStart); // nothing written

  form.SelectPrescaler(3);
  form.SelectSampleTime(7);
  EXPECT_EQ(form.WriteToCard(*card, 5, 80, 5), nullptr);
  sim::AdcClock active;
  With([&](sim::QuarnCard &c) { active = c.ActiveAdcClock(); });
  const sim::AdcClock expected{1, 5, 80, 5, 810, 6};
  EXPECT_EQ(active, expected); // the apply key took the values over
}

TEST_F(PagesOnCard, AdClockWriteFailuresAreToldAfterEveryObjectWasTried) {
  Start();
  LogWrites({OBJ_ADC_PLLM.index, OBJ_ADC_CLOCK_APPLY.index});
  AdcClockForm form;
  form.ReadFromCard(*card);
  const CardObject order[] = {OBJ_ADC_PLLM,      OBJ_ADC_PLLN,         OBJ_ADC_PLLP,       OBJ_ADC_SAMPLE_TIME,
                              OBJ_ADC_PRESCALER, OBJ_ADC_CLOCK_SOURCE, OBJ_ADC_CLOCK_APPLY};
  for (const CardObject &refused : order) {
    SCOPED_TRACE(std::to_string(refused.index) + ":" + std::to_string(refused.subindex));
    std::function<uint32_t(std::span<const uint8_t>)> taken;
    With([&](sim::QuarnCard &c) {
      sim::ObjectEntry *entry = c.Dictionary().Find(refused.index, refused.subindex);
      taken = std::exchange(entry->write, [](std::span<const uint8_t>) { return sim::coe::kAbortValueRange; });
    });
    log.clear();
    EXPECT_STREQ(form.WriteToCard(*card, 0, 0, 0), "设置失败！");
    std::vector<std::pair<uint16_t, uint8_t>> written, expected;
    for (const Access &a : log) written.emplace_back(a.index, a.sub);
    for (const CardObject &o : order)
      if (&o != &refused) expected.emplace_back(o.index, o.subindex);
    EXPECT_EQ(written, expected);
    With([&](sim::QuarnCard &c) { c.Dictionary().Find(refused.index, refused.subindex)->write = taken; });
  }
  EXPECT_EQ(form.WriteToCard(*card, 0, 0, 0), nullptr);
  // The card's own refusal of a divider it may report but does not take (3), with the
  // fixed clock, where the dialog checks nothing.
  form.prescaler = 3;
  EXPECT_STREQ(form.WriteToCard(*card, 0, 0, 0), "设置失败！");
}

TEST_F(PagesOnCard, ConfiguringARowWritesItsObjectInOrder) {
  Start();
  LogWrites({0x3003, 0x3023, 0x2602});
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Rx, 3, 5, 70000, 16, 3), 0);
  const std::vector<Access> rx = {{0x3023, 6, 0}, {0x3023, 2, 4464}, {0x3023, 3, 16},
                                  {0x3023, 4, 5}, {0x3023, 5, 3},    {0x3023, 6, 1}};
  EXPECT_EQ(log, rx);
  log.clear();
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Tx, 3, 9, 1, 32, 4), 0);
  ASSERT_EQ(log.size(), 6u);
  for (const Access &a : log) EXPECT_EQ(a.index, 0x3003);
  // "修改" writes the Tx data of the Reg ID whatever operation is chosen.
  log.clear();
  ASSERT_EQ(ChangeModbusData(*card, 3, -1), 0);
  EXPECT_EQ(log, (std::vector<Access>{{0x2602, 4, 0xFFFFFFFF}}));
}

TEST_F(PagesOnCard, RowsShowWhatTheCardReadsAndWrites) {
  Start();
  // Every device here answers: a reply time-out of 1 s (not the card's 100 ms) keeps a
  // loaded machine from turning a slow pseudo-terminal into a counted time-out.
  ASSERT_EQ(card->Write(0x2402, 1, 10000, 2), 0);
  ASSERT_EQ(SetCardSerialMode(*card, kSerialModeModbus), 0);
  With([](sim::QuarnCard &c) {
    c.Modbus().Device().SetHoldingRegister(2, 101, 0x1234);
    c.Modbus().Device().SetHoldingRegister(2, 102, 0x5678);
    c.Modbus().Device().SetCoil(1, 7, true);
    c.Modbus().Device().SetCoil(1, 9, true);
  });
  // Rx 0: input register 4464 of slave 5; Rx 1: two holding registers; Rx 2: 4 coils
  // from 7; Rx 3: type 7 (no type); Rx 4: the device's last holding register and one
  // past it (an exception reply); Tx 0: -1 into two holding registers of slave 2.
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Rx, 0, 5, 70000, 16, 3), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Rx, 1, 2, 101, 32, 4), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Rx, 2, 1, 7, 4, 1), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Rx, 3, 1, 0, 16, 7), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Rx, 4, 2, 65535, 32, 4), 0);
  ASSERT_EQ(ChangeModbusData(*card, 0, -1), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Tx, 0, 2, 200, 32, 4), 0);
  ASSERT_EQ(card->Write(0x3001, 6, 2, 1), 0); // Tx 1 enabled with 2, its type still none

  const ModbusRows rows = PollUntil([](const ModbusRows &r) {
    return r.regStat[0] == 1 && r.regStat[1] == 1 && r.regStat[2] == 1 && r.regStat[8] == 1 && r.regStat[3] == 4 &&
           r.regStat[4] == 0x0102;
  });
  struct Cell {
    int row, column;
    const char *text;
  };
  const Cell cells[] = {
      {0, 2, "5"},   {0, 3, "4464"},         {0, 4, "16"}, {0, 5, "输入寄存器"}, {0, 6, "5464"}, {0, 7, "1(启用)"},
      {0, 8, "0x0001"},
      {1, 6, "305419896"}, // 0x12345678, the first register the high half
      {2, 5, "线圈"}, {2, 6, "5"}, // coils 7 and 9 set: bits 0 and 2
      {3, 5, "无"},   {3, 8, "0x0004"},
      {4, 8, "0x0102"}, // exception 2: illegal data address
      {8, 6, "-1"},   {8, 8, "0x0001"},
      {9, 7, "2(启用)"},
  };
  for (const Cell &c : cells) EXPECT_EQ(ModbusCellText(rows, c.row, c.column), c.text) << c.row << "," << c.column;
  // The time-out count as the card keeps it (a loaded machine may let the card's first
  // exchange time out before the device is on the line).
  EXPECT_EQ(ModbusCellText(rows, 0, 9), std::to_string(rows.timeoutCount[0]));
  With([](sim::QuarnCard &c) {
    EXPECT_EQ(c.Modbus().Device().HoldingRegister(2, 200), 0xFFFF);
    EXPECT_EQ(c.Modbus().Device().HoldingRegister(2, 201), 0xFFFF);
  });
}

TEST_F(PagesOnCard, SilentSlavesCountTimeOutsAndOnlyTxCountsAreCleared) {
  Start();
  ASSERT_EQ(SetCardSerialMode(*card, kSerialModeModbus), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Rx, 4, 100, 0, 16, 4), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Tx, 4, 100, 0, 16, 4), 0);
  ModbusRows rows = PollUntil([](const ModbusRows &r) { return r.timeoutCount[4] >= 2 && r.timeoutCount[12] >= 2; });
  EXPECT_EQ(ModbusCellText(rows, 4, 8), "0x0002");
  EXPECT_EQ(ModbusCellText(rows, 12, 8), "0x0002");
  // Back in block mode the card stops polling, so the counts hold still.
  ASSERT_EQ(SetCardSerialMode(*card, kSerialModeBlocks), 0);
  // An exchange under way at the switch still ends, at the latest after its 100 ms
  // time-out, and may count one more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ClearModbusTimeouts(*card);
  ModbusSnapshot snapshot;
  std::atomic<bool> quit{false};
  ModbusPoll(*card, snapshot, quit);
  rows = snapshot.Copy();
  EXPECT_EQ(rows.timeoutCount[12], 0);
  EXPECT_GE(rows.timeoutCount[4], 2);
}

TEST_F(PagesOnCard, TimesAreCutTo16Bits) {
  Start();
  EXPECT_EQ(SetModbusTimes(*card, 70000, 65536 + 25), 0);
  EXPECT_EQ(card->Read(0x2402, 3, 2), 4464u);
  EXPECT_EQ(card->Read(0x2402, 1, 2), 25u);
}

TEST_F(PagesOnCard, APollEndsAfterTheReadInProgressWhenAskedToStop) {
  Start();
  ASSERT_EQ(SetCardSerialMode(*card, kSerialModeModbus), 0);
  ASSERT_EQ(ConfigureModbusRow(*card, ModbusOperation::Tx, 0, 100, 77, 16, 4), 0);
  PollUntil([](const ModbusRows &r) { return r.regStat[8] == 2; });
  // Asked to stop before the pass: the first read (Tx row 0's status) still lands, and
  // nothing after it is read.
  ModbusSnapshot snapshot;
  std::atomic<bool> quit{true};
  ModbusPoll(*card, snapshot, quit);
  const ModbusRows rows = snapshot.Copy();
  EXPECT_EQ(rows.regStat[8], 2);
  EXPECT_EQ(rows.regAddr[8], 0);
  EXPECT_EQ(rows.slaveId[8], 0);
}

} // namespace
