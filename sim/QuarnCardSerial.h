// The Quarn card's serial objects as its firmware serves them, on the card's serial line
// (CardSerialLine):
//
//   0x2402:01  Modbus time-out    u16 rw   0.1 ms
//   0x2402:02  baud rate          u32 rw   1200..1000000 bit/s: the card end's speed
//   0x2402:03  Modbus interval    u16 rw   ms
//   0x2402:04  serial mode        u8  rw   1 the block protocol, 0 Modbus (others refused)
//   0x2600:01  transmit control   u16 rw   0x0000 before a transmission, 0x00FF after it
//   0x2600:03  transmit counter   u16 rw   written last for each block: in mode 1 the
//                                          block (0x2600:04 bytes of 0x2602) goes out
//   0x2600:04  transmit length    u16 rw   1..32
//   0x2601:01  receive ready      u16 ro   1 while a received block is offered
//   0x2601:02  receive fetch      u16 rw   0x00FF: the tool is fetching (the offered block
//                                          stays); 0x0000 afterwards: the block is taken
//                                          and the next one is offered
//   0x2601:03  receive counter    u16 ro   counts up by one for every block offered
//   0x2601:04  receive length     u16 ro   bytes in the offered block, 1..32
//   0x2602:01..08 transmit data   u32 rw   bytes 4(n-1)..4n-1 of the block
//   0x2603:01..08 receive data    u32 ro   likewise, of the offered block
//
// In mode 1 the card takes the bytes that arrive on the line into a buffer of its own
// and offers them in blocks of at most 32, in order; bytes it has no room for wait on
// the line. In mode 0 the block protocol leaves the line and the data words to the
// Modbus master.
#pragma once
#include <memory>

#include "sim/CardSerialLine.h"
#include "sim/ObjectDictionary.h"

namespace sim {

void AddSerialObjects(ObjectDictionary &od, std::shared_ptr<CardSerialLine> line);

} // namespace sim
