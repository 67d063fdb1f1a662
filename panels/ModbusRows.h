// The Modbus page's logic: the sixteen register rows of the card (Rx rows 0-7 that the
// card reads from Modbus slaves, Tx rows 8-15 that it writes to them), the snapshot the
// poll worker fills and the page copies, the list's cell texts and change-only updates,
// the bit-count list, and the writes of the page's buttons.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CardLink;

inline constexpr int kModbusRowCount = 16;
inline constexpr int kModbusRowsPerFamily = 8;
inline constexpr int kModbusColumnCount = 10;

// Row r is Rx with Reg ID r for r < 8, Tx with Reg ID r - 8 above.
struct ModbusRows {
  std::array<uint8_t, kModbusRowCount> slaveId{};
  std::array<uint16_t, kModbusRowCount> regAddr{};
  std::array<uint8_t, kModbusRowCount> regBit{};
  std::array<uint8_t, kModbusRowCount> regType{};
  std::array<uint32_t, kModbusRowCount> regData{};
  std::array<uint8_t, kModbusRowCount> regRun{};
  std::array<uint16_t, kModbusRowCount> regStat{};
  std::array<uint16_t, kModbusRowCount> timeoutCount{};
  bool operator==(const ModbusRows &) const = default;
};

// The rows as the poll worker last read them. The worker publishes one row at a time
// and the page copies all sixteen; both hold the lock only for that copy (a few hundred
// bytes), so the worker never waits behind the page for longer than one copy and the
// page never sees a row half written.
class ModbusSnapshot {
public:
  ModbusRows Copy() const;
  // Row `row` of `rows` replaces the snapshot's row.
  void PublishRow(const ModbusRows &rows, int row);

private:
  mutable std::mutex lock_;
  ModbusRows rows_;
};

// The process-wide snapshot the poll worker fills.
extern ModbusSnapshot modbusSnapshot;

// One pass over the card's rows: for each Reg ID, the Tx row then the Rx row, each read
// object by object (status, data, address, bit count, slave, type, enable, time-outs).
// A failed read keeps the value the snapshot had. The pass ends after the read in
// progress once `quit` is set.
void ModbusPoll(CardLink &card, ModbusSnapshot &snapshot, const std::atomic<bool> &quit);

// Headings, widths (pixels) and cell texts of the list.
struct ModbusColumn {
  const char *heading;
  int width;
};
inline constexpr ModbusColumn kModbusColumns[kModbusColumnCount] = {
    {"操作类型", 70}, {"Reg ID", 65}, {"Slave ID", 70}, {"Reg Addr", 70}, {"Reg Bit", 60},
    {"Reg type", 85}, {"Reg Data", 95}, {"Reg Run", 80}, {"Reg stat", 70}, {"Timeout Cnt", 80},
};
// "线圈", "离散输入", "输入寄存器", "保持寄存器" for 1..4, "无" for anything else.
std::string RegisterTypeText(uint8_t type);
std::string ModbusCellText(const ModbusRows &rows, int row, int column);

struct ModbusCellChange {
  int row, column;
  std::string text;
};
// Columns 2-9 whose value in `latest` differs from `shown`: copied into `shown`, and
// returned with their new text. Unchanged cells are not returned.
std::vector<ModbusCellChange> UpdateModbusList(const ModbusRows &latest, ModbusRows &shown);
// Every cell of columns 2-9 of `rows`, for setting up the list.
std::vector<ModbusCellChange> ModbusListCells(const ModbusRows &rows);

// The register-type list ("寄存器类型：") and the bit-count list that follows it: 1..32 for
// coils and discrete inputs (index 0, 1), "16" and "32" for registers (index 2, 3).
inline constexpr const char *kRegisterTypeItems[] = {"线圈", "离散输入", "输入寄存器", "保持寄存器"};
struct BitCountItem {
  std::string text;
  int data;
};
std::vector<BitCountItem> BitCountItems(bool registers);
// The bit-count list after type index `selected` was chosen, when it changes (its first
// item is then selected), or nothing; `lastTypeSelection` follows the choice.
std::optional<std::vector<BitCountItem>> RefillBitCountList(int selected, int &lastTypeSelection);

enum class ModbusOperation : int { Rx = 0, Tx = 1 };
// Disables the row, writes its register address (the low 16 bits of `regAddr`), bit
// count, slave address and type, and enables it again; stops at the first failing write
// and returns its error.
int ConfigureModbusRow(CardLink &card, ModbusOperation operation, int regId, uint8_t slaveAddress, int32_t regAddr,
                       uint8_t bitCount, uint8_t typeCode);
// "修改": the value always goes to the Tx data of the Reg ID (0x2602), whatever operation
// is chosen.
int ChangeModbusData(CardLink &card, int regId, int32_t value);
// The interval (ms) and time-out (0.1 ms), each cut to 16 bits. The interval's result is
// not looked at; the time-out's is returned.
int SetModbusTimes(CardLink &card, int32_t intervalMs, int32_t timeoutTenthsMs);
// Clears the time-out counts of the Tx rows, each whatever the one before gave.
void ClearModbusTimeouts(CardLink &card);

// The object of a row: 0x3000 + Reg ID for Tx, 0x3020 + Reg ID for Rx.
uint16_t ModbusRowObject(ModbusOperation operation, int regId);
