// What the serial and Modbus pages show: the PC side's quiet-line blocks and hex, the
// port list's numbers, the Modbus list's cells and the bit-count list.
#include <gtest/gtest.h>

#include "panels/CardSerial.h"
#include "panels/ModbusRows.h"

namespace {

TEST(QuietLine, ABlockShowsOnceATickFindsNoNewByte) {
  QuietLineAssembler line;
  EXPECT_EQ(line.Tick(), std::nullopt); // nothing yet
  line.Append(0x41);
  EXPECT_EQ(line.Tick(), std::nullopt); // a byte came in this period
  line.Append(0x42);
  EXPECT_EQ(line.Tick(), std::nullopt);
  EXPECT_EQ(line.Tick(), (std::vector<uint8_t>{0x41, 0x42}));
  EXPECT_EQ(line.Tick(), std::nullopt); // and it is gone
  // A line that never falls quiet: full blocks of 4096 bytes come out one per tick, in
  // order, and not a byte is lost between them.
  std::vector<uint8_t> sent, shown;
  for (size_t i = 0; i < 3 * QuietLineAssembler::kCapacity + 5; ++i) {
    sent.push_back(uint8_t(i * 7));
    ASSERT_TRUE(line.Append(sent.back()));
    if (i % 1000 == 999)
      if (auto block = line.Tick()) shown.insert(shown.end(), block->begin(), block->end());
  }
  for (int tick = 0; tick < 6; ++tick)
    if (auto block = line.Tick()) {
      EXPECT_LE(block->size(), QuietLineAssembler::kCapacity);
      shown.insert(shown.end(), block->begin(), block->end());
    }
  EXPECT_EQ(shown, sent);
  EXPECT_EQ(line.TakeDropped(), 0u);
  // Only when the display falls behind by many blocks are bytes dropped, and counted.
  const size_t room = (QuietLineAssembler::kMaxFullBlocks + 1) * QuietLineAssembler::kCapacity;
  for (size_t i = 0; i < room; ++i) ASSERT_TRUE(line.Append(1)) << i;
  EXPECT_FALSE(line.Append(2));
  EXPECT_FALSE(line.Append(3));
  EXPECT_EQ(line.TakeDropped(), 2u);
  EXPECT_EQ(line.TakeDropped(), 0u);
  line.Append(1);
  line.Reset();
  line.Tick();
  EXPECT_EQ(line.Tick(), std::nullopt);
}

TEST(QuietLine, HexIsTwoUpperCaseDigitsAndABlankPerByte) {
  const uint8_t bytes[] = {0xA5, 0x00, 0xFF, 0x0B};
  EXPECT_EQ(HexText(bytes), "A5 00 FF 0B ");
  EXPECT_EQ(HexText({}), "");
}

TEST(PortList, ComNumbers) {
  struct Case {
    const char *name;
    int number;
  };
  const Case cases[] = {
      {"COM12", 12}, {"COM1", 1}, {"COM3 ", 3}, {"COM 7", 7}, {"COM+4", 4}, {"COM9x", 9},
      {"", 0}, {"COM", 0}, {"COMx", 0}, {"com5", 0}, {"ttyS0", 0}, {"COM-3", 0}, {"COM0", 0},
      {"COM99999999999", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(ComPortNumber(c.name), c.number) << '"' << c.name << '"';
}

TEST(ModbusList, CellTexts) {
  ModbusRows rows;
  rows.regType[0] = 7;
  rows.regType[1] = 3;
  rows.regType[2] = 0;
  rows.regData[8] = 0xFFFFFFFF;
  rows.regRun[9] = 2;
  rows.regStat[10] = 0x102;
  rows.regAddr[11] = 4464;
  struct Case {
    int row, column;
    const char *text;
  };
  const Case cases[] = {
      {0, 0, "Rx"}, {8, 0, "Tx"}, {15, 1, "7"}, {3, 1, "3"},
      {0, 5, "无"}, {1, 5, "输入寄存器"}, {2, 5, "无"},
      {8, 6, "-1"}, {9, 7, "2(启用)"}, {8, 7, "0(禁用)"}, {10, 8, "0x0102"}, {11, 3, "4464"},
  };
  for (const Case &c : cases) EXPECT_EQ(ModbusCellText(rows, c.row, c.column), c.text) << c.row << "," << c.column;
}

TEST(ModbusList, OnlyChangedCellsAreRewritten) {
  ModbusRows shown, latest;
  EXPECT_TRUE(UpdateModbusList(latest, shown).empty());
  latest.regData[12] = 70;
  latest.timeoutCount[3] = 2;
  const std::vector<ModbusCellChange> changes = UpdateModbusList(latest, shown);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].row, 3);
  EXPECT_EQ(changes[0].column, 9);
  EXPECT_EQ(changes[0].text, "2");
  EXPECT_EQ(changes[1].row, 12);
  EXPECT_EQ(changes[1].column, 6);
  EXPECT_EQ(shown, latest);
  EXPECT_TRUE(UpdateModbusList(latest, shown).empty());
  EXPECT_EQ(ModbusListCells(ModbusRows{}).size(), 16u * 8u);
}

TEST(ModbusList, BitCountListFollowsTheTypeClass) {
  int last = 0;
  struct Step {
    int selected;
    std::vector<int> items; // empty: the list stays as it is
  };
  std::vector<int> bits;
  for (int n = 1; n <= 32; ++n) bits.push_back(n);
  const Step steps[] = {
      {2, {16, 32}}, // 输入寄存器 after 线圈
      {3, {}},       // 保持寄存器: unchanged
      {1, bits},     // 离散输入 restores 1..32
      {1, {}},
      {0, {}},
      {3, {16, 32}},
  };
  for (const Step &s : steps) {
    const std::optional<std::vector<BitCountItem>> items = RefillBitCountList(s.selected, last);
    std::vector<int> data;
    if (items)
      for (const BitCountItem &i : *items) data.push_back(i.data);
    EXPECT_EQ(data, s.items) << "type " << s.selected;
    EXPECT_EQ(last, s.selected);
  }
  EXPECT_EQ(BitCountItems(true)[0].text, "16");
  EXPECT_EQ(BitCountItems(false)[31].text, "32");
}

} // namespace
