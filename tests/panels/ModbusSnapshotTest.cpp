// The Modbus snapshot shared by the poll worker and the page: a copy taken while rows
// are being published never holds a row half old and half new.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "panels/ModbusRows.h"

namespace {

// Every field of row r derived from the same k.
void Fill(ModbusRows &rows, int r, uint32_t k) {
  const auto i = size_t(r);
  rows.slaveId[i] = uint8_t(k);
  rows.regAddr[i] = uint16_t(k);
  rows.regBit[i] = uint8_t(k);
  rows.regType[i] = uint8_t(k);
  rows.regData[i] = k;
  rows.regRun[i] = uint8_t(k);
  rows.regStat[i] = uint16_t(k);
  rows.timeoutCount[i] = uint16_t(k);
}

bool Whole(const ModbusRows &rows, int r) {
  const auto i = size_t(r);
  const uint32_t k = rows.regData[i];
  return rows.slaveId[i] == uint8_t(k) && rows.regAddr[i] == uint16_t(k) && rows.regBit[i] == uint8_t(k) &&
         rows.regType[i] == uint8_t(k) && rows.regRun[i] == uint8_t(k) && rows.regStat[i] == uint16_t(k) &&
         rows.timeoutCount[i] == uint16_t(k);
}

TEST(ModbusSnapshot, CopiesNeverHoldAHalfWrittenRow) {
  ModbusSnapshot snapshot;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ModbusRows rows;
    for (uint32_t k = 1; !done; ++k) {
      const int r = int(k % kModbusRowCount);
      Fill(rows, r, k * 2654435761u);
      snapshot.PublishRow(rows, r);
    }
  });
  int torn = 0;
  int copies = 0;
  for (; copies < 300000; ++copies) {
    const ModbusRows copy = snapshot.Copy();
    for (int r = 0; r < kModbusRowCount; ++r) torn += !Whole(copy, r);
  }
  done = true;
  worker.join();
  EXPECT_EQ(torn, 0) << "in " << copies << " copies";
}

} // namespace
