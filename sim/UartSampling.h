// What the receiver of a serial line makes of bytes sent at another speed. Both ends
// frame a byte as a start bit, eight data bits (least significant first) and a stop
// bit, and the line idles high. The receiver catches the start bit's falling edge at
// sixteen times its own bit rate, then reads each bit in its middle at its own rate. A
// small difference of speed (a few per cent) still reads right; a larger one gives
// other bytes, more or fewer of them, as a real line does. A byte whose stop bit reads
// low (a framing error) is kept, as a PC's port driver keeps it.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// The bytes a receiver at `receiverBaud` reads from `sent`, sent back to back at
// `senderBaud` after an idle line.
std::vector<uint8_t> ReceiveAtSpeed(std::span<const uint8_t> sent, uint32_t senderBaud, uint32_t receiverBaud);

} // namespace sim
