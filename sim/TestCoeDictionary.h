// The object dictionary of a generic CoE test slave, the one MakeCoeSlave gives by
// default: a few plain objects of every transfer form and a fixed PDO layout, for the
// master's protocol and machine tests. (The simulated card is QuarnCard.)
//
//   0x1000:00  device type        u32, ro   0x00001389
//   0x1008:00  device name        string, ro "Quarn card" (10 bytes: a normal upload)
//   0x2000:00  parameter          u16, rw   0x0000
//   0x2001:00  parameter block    200 bytes, rw, byte i = i (segmented transfers with
//                                 128-byte mailboxes)
//   0x1C12     RxPDO assignment   1 PDO: 0x1600
//   0x1C13     TxPDO assignment   1 PDO: 0x1A00
//   0x1600     RxPDO mapping      0x7000:01 16 bits, 0x7000:02 16 bits
//   0x1A00     TxPDO mapping      0x6000:01 16 bits, 0x6000:02 16 bits, an 8-bit gap
//                                 (0x0000:00 8 bits) and 0x6001:00 8 bits
//   0x6000:01..02, 0x6001:00      inputs, u16/u16/u8, ro
//   0x7000:01..02                 outputs, u16, rw
#pragma once
#include "sim/ObjectDictionary.h"

namespace sim {

ObjectDictionary TestCoeDictionary();

} // namespace sim
