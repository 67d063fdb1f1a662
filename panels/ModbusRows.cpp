/*
 * Keeps the Modbus page's table in step with the card. ModbusPoll works on a private copy of the
 * shared snapshot, reads each row object by object, and publishes each row under the snapshot's
 * lock as soon as it is done. The page takes Copy and compares it with what it shows through
 * UpdateModbusList, which returns the texts of changed cells only. Table rows 0-7 are Rx and rows
 * 8-15 are Tx for Reg IDs 0-7, and ModbusRowObject gives each row's object. The button writes go
 * through CardLink::Write.
 */
#include "panels/ModbusRows.h"

#include <cstdio>

#include "panels/CardLink.h"
#include "panels/CardObjects.h"

ModbusSnapshot modbusSnapshot;

namespace {

// Subindexes of a row object.
constexpr uint8_t kSubStatus = 1;
constexpr uint8_t kSubAddress = 2;
constexpr uint8_t kSubBitCount = 3;
constexpr uint8_t kSubSlave = 4;
constexpr uint8_t kSubType = 5;
constexpr uint8_t kSubEnable = 6;
constexpr uint8_t kSubTimeouts = 7;

// Written to a row's enable subindex before and after its fields are changed.
constexpr uint8_t kDisabled = 0;
constexpr uint8_t kEnabled = 1;

// The text is cut to 31 bytes by snprintf; the longest format here, the Reg Run text with its two
// UTF-8 characters, fits.
template <typename... Args> std::string Format(const char *format, Args... args) {
  char text[32];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Reg IDs 0..7; checked before an object index is formed from them.
bool ValidRegId(int regId) { return regId >= 0 && regId < kModbusRowsPerFamily; }

// Reads one row (table row `row`, card object `object`, data in `dataIndex`) into
// `rows`; false when it stopped early.
bool PollRow(CardLink &card, ModbusRows &rows, int row, uint16_t object, uint16_t dataIndex, uint8_t dataSub,
             const std::atomic<bool> &quit) {
  // Reads `size` bytes and narrows the value to the field's element type. A failed read leaves the
  // field as the snapshot had it. It returns false once quit is set, which ends the && chain after
  // this read.
  const auto take = [&](uint16_t index, uint8_t sub, uint8_t size, auto &field) {
    if (const std::optional<uint32_t> v = card.Read(index, sub, size))
      field[size_t(row)] = static_cast<std::remove_reference_t<decltype(field[0])>>(*v);
    return !quit.load(std::memory_order_relaxed);
  };
  // Status and data are read first, ahead of the row's setup fields.
  return take(object, kSubStatus, 2, rows.regStat) && take(dataIndex, dataSub, 4, rows.regData) &&
         take(object, kSubAddress, 2, rows.regAddr) && take(object, kSubBitCount, 1, rows.regBit) &&
         take(object, kSubSlave, 1, rows.slaveId) && take(object, kSubType, 1, rows.regType) &&
         take(object, kSubEnable, 1, rows.regRun) && take(object, kSubTimeouts, 2, rows.timeoutCount);
}

} // namespace

ModbusRows ModbusSnapshot::Copy() const {
  std::lock_guard guard(lock_);
  return rows_;
}

void ModbusSnapshot::PublishRow(const ModbusRows &rows, int row) {
  // A row outside 0..15 is ignored.
  if (row < 0 || row >= kModbusRowCount) return;
  const auto r = size_t(row);
  std::lock_guard guard(lock_);
  rows_.slaveId[r] = rows.slaveId[r];
  rows_.regAddr[r] = rows.regAddr[r];
  rows_.regBit[r] = rows.regBit[r];
  rows_.regType[r] = rows.regType[r];
  rows_.regData[r] = rows.regData[r];
  rows_.regRun[r] = rows.regRun[r];
  rows_.regStat[r] = rows.regStat[r];
  rows_.timeoutCount[r] = rows.timeoutCount[r];
}

void ModbusPoll(CardLink &card, ModbusSnapshot &snapshot, const std::atomic<bool> &quit) {
  // Starting from the published rows keeps a failed read's field at its last published value.
  ModbusRows rows = snapshot.Copy();
  for (int i = 0; i < kModbusRowsPerFamily; ++i) {
    // Reg ID i's data sits at subindex i + 1: Reg ID 2's Tx row is table row 10, and its data
    // comes from OBJ_SERIAL_TX_DATA subindex 3.
    const auto sub = uint8_t(i + 1);
    const int txRow = kModbusRowsPerFamily + i;
    const bool txDone = PollRow(card, rows, txRow, ModbusRowObject(ModbusOperation::Tx, i), OBJ_SERIAL_TX_DATA, sub, quit);
    // Published even when stopped early, so a row may show some new fields beside older ones.
    snapshot.PublishRow(rows, txRow);
    if (!txDone) return;
    const bool rxDone = PollRow(card, rows, i, ModbusRowObject(ModbusOperation::Rx, i), OBJ_SERIAL_RX_DATA, sub, quit);
    snapshot.PublishRow(rows, i);
    if (!rxDone) return;
  }
}

std::string RegisterTypeText(uint8_t type) {
  // Type codes 1..4 map to items 0..3; 0 and anything above 4 give "无".
  if (type >= 1 && type <= 4) return kRegisterTypeItems[type - 1];
  return "无";
}

std::string ModbusCellText(const ModbusRows &rows, int row, int column) {
  if (row < 0 || row >= kModbusRowCount) return {};
  const auto r = size_t(row);
  switch (column) {
  // Columns 0 and 1 come from the row number alone, not from the data, which is why the update
  // functions only cover columns 2-9.
  case 0: return row < kModbusRowsPerFamily ? "Rx" : "Tx";
  case 1: return Format("%d", row % kModbusRowsPerFamily);
  case 2: return Format("%d", int(rows.slaveId[r]));
  case 3: return Format("%d", int(rows.regAddr[r]));
  case 4: return Format("%d", int(rows.regBit[r]));
  case 5: return RegisterTypeText(rows.regType[r]);
  // Shown signed: 0xFFFFFFFF reads as -1.
  case 6: return Format("%d", int32_t(rows.regData[r]));
  // Any nonzero value shows the enabled label along with the value itself.
  case 7: return Format(rows.regRun[r] ? "%d(启用)" : "%d(禁用)", int(rows.regRun[r]));
  case 8: return Format("0x%04X", unsigned(rows.regStat[r]));
  case 9: return Format("%d", int(rows.timeoutCount[r]));
  default: return {};
  }
}

std::vector<ModbusCellChange> UpdateModbusList(const ModbusRows &latest, ModbusRows &shown) {
  std::vector<ModbusCellChange> changes;
  for (int row = 0; row < kModbusRowCount; ++row) {
    const auto r = size_t(row);
    const auto follow = [&](int column, auto ModbusRows::*field) {
      // Each field is compared on its own, so a row with one changed field yields one change.
      if ((latest.*field)[r] == (shown.*field)[r]) return;
      (shown.*field)[r] = (latest.*field)[r];
      // The text is made from `shown` after the copy, so it matches `latest`.
      changes.push_back({row, column, ModbusCellText(shown, row, column)});
    };
    follow(2, &ModbusRows::slaveId);
    follow(3, &ModbusRows::regAddr);
    follow(4, &ModbusRows::regBit);
    follow(5, &ModbusRows::regType);
    follow(6, &ModbusRows::regData);
    follow(7, &ModbusRows::regRun);
    follow(8, &ModbusRows::regStat);
    follow(9, &ModbusRows::timeoutCount);
  }
  return changes;
}

std::vector<ModbusCellChange> ModbusListCells(const ModbusRows &rows) {
  std::vector<ModbusCellChange> cells;
  for (int row = 0; row < kModbusRowCount; ++row)
    for (int column = 2; column < kModbusColumnCount; ++column)
      cells.push_back({row, column, ModbusCellText(rows, row, column)});
  return cells;
}

std::vector<BitCountItem> BitCountItems(bool registers) {
  if (registers) return {{"16", 16}, {"32", 32}};
  std::vector<BitCountItem> items;
  for (int n = 1; n <= 32; ++n) items.push_back({Format("%d", n), n});
  return items;
}

std::optional<std::vector<BitCountItem>> RefillBitCountList(int selected, int &lastTypeSelection) {
  std::optional<std::vector<BitCountItem>> items;
  if (selected == lastTypeSelection) return items;
  // The list changes only when the choice crosses between indexes 0-1 and 2-3. Going from 0 to 1
  // returns nothing but still moves lastTypeSelection; going from 1 to 2 returns the "16"/"32"
  // list. Starting from -1, a first choice of 0 or 1 returns nothing.
  if (selected < 2 && lastTypeSelection > 1) items = BitCountItems(false);
  if (selected > 1 && lastTypeSelection < 2) items = BitCountItems(true);
  lastTypeSelection = selected;
  return items;
}

uint16_t ModbusRowObject(ModbusOperation operation, int regId) {
  // Nothing is checked here; callers check the Reg ID with ValidRegId.
  return uint16_t((operation == ModbusOperation::Tx ? OBJ_MODBUS_TX_ROW : OBJ_MODBUS_RX_ROW) + regId);
}

int ConfigureModbusRow(CardLink &card, ModbusOperation operation, int regId, uint8_t slaveAddress, int32_t regAddr,
                       uint8_t bitCount, uint8_t typeCode) {
  // -22 is returned before any write is sent.
  if (!ValidRegId(regId)) return -22;
  const uint16_t object = ModbusRowObject(operation, regId);
  struct Step {
    uint8_t sub;
    uint32_t value;
    uint8_t size;
  };
  // The row is disabled first and enabled last, so it is off while its fields change. regAddr is
  // cut to its low 16 bits.
  const Step steps[] = {
      {kSubEnable, kDisabled, 1},
      {kSubAddress, uint16_t(regAddr), 2},
      {kSubBitCount, bitCount, 1},
      {kSubSlave, slaveAddress, 1},
      {kSubType, typeCode, 1},
      {kSubEnable, kEnabled, 1},
  };
  // A failing write stops the sequence, which can leave the row disabled.
  for (const Step &s : steps)
    if (const int rc = card.Write(object, s.sub, s.value, s.size); rc != 0) return rc;
  return 0;
}

int ChangeModbusData(CardLink &card, int regId, int32_t value) {
  if (!ValidRegId(regId)) return -22;
  // The value is written as its 32-bit pattern to subindex Reg ID + 1.
  return card.Write(OBJ_SERIAL_TX_DATA, uint8_t(regId + 1), uint32_t(value), 4);
}

int SetModbusTimes(CardLink &card, int32_t intervalMs, int32_t timeoutTenthsMs) {
  // The interval write's result is dropped.
  card.Write(OBJ_SERIAL_MODBUS_INTERVAL.index, OBJ_SERIAL_MODBUS_INTERVAL.subindex, uint16_t(intervalMs),
             OBJ_SERIAL_MODBUS_INTERVAL.writeSize);
  return card.Write(OBJ_SERIAL_MODBUS_TIMEOUT.index, OBJ_SERIAL_MODBUS_TIMEOUT.subindex, uint16_t(timeoutTenthsMs),
                    OBJ_SERIAL_MODBUS_TIMEOUT.writeSize);
}

void ClearModbusTimeouts(CardLink &card) {
  // Every Tx row is written whatever the writes before it returned; Rx rows are not touched.
  for (int i = 0; i < kModbusRowsPerFamily; ++i) card.Write(ModbusRowObject(ModbusOperation::Tx, i), kSubTimeouts, 0, 4);
}
