// The Quarn card's CoE objects as the tool uses them: index, subindex, the byte counts
// passed to the transfer calls, and the direction the tool uses them in. Values are
// little-endian. These are compile-time constants; nothing keeps a table at run time.
#pragma once
#include <cstdint>

enum class CardDirection : uint8_t { Read, Write, ReadWrite };

struct CardObject {
  uint16_t index;
  uint8_t subindex;
  uint8_t readSize;  // bytes read; 0 when the tool never reads the object
  uint8_t writeSize; // bytes written; 0 when the tool never writes it
  CardDirection direction;
};

namespace card_objects_detail {
constexpr CardObject R(uint16_t index, uint8_t sub, uint8_t size) { return {index, sub, size, 0, CardDirection::Read}; }
constexpr CardObject W(uint16_t index, uint8_t sub, uint8_t size) { return {index, sub, 0, size, CardDirection::Write}; }
constexpr CardObject RW(uint16_t index, uint8_t sub, uint8_t readSize, uint8_t writeSize) {
  return {index, sub, readSize, writeSize, CardDirection::ReadWrite};
}
} // namespace card_objects_detail

// Digital, analog, PWM and counter objects.
inline constexpr CardObject OBJ_DIGITAL_INPUTS = card_objects_detail::R(0x2000, 0, 2); // bit n = INn
inline constexpr CardObject OBJ_AD1 = card_objects_detail::R(0x2010, 0, 2);
inline constexpr CardObject OBJ_AD2 = card_objects_detail::R(0x2011, 0, 2);
inline constexpr CardObject OBJ_ENCODER = card_objects_detail::R(0x2020, 0, 4);  // signed 32-bit count
inline constexpr CardObject OBJ_COUNTER1 = card_objects_detail::R(0x2030, 0, 4); // signed 32-bit count
inline constexpr CardObject OBJ_COUNTER2 = card_objects_detail::R(0x2031, 0, 4);
inline constexpr CardObject OBJ_DIGITAL_OUTPUTS = card_objects_detail::RW(0x2300, 0, 2, 2); // bit n = OUTn
inline constexpr CardObject OBJ_DA1 = card_objects_detail::RW(0x2310, 0, 2, 2);
inline constexpr CardObject OBJ_DA2 = card_objects_detail::RW(0x2311, 0, 2, 2);
inline constexpr CardObject OBJ_PWM1_FREQUENCY = card_objects_detail::RW(0x2320, 0, 4, 4); // unsigned 16.16 Hz
inline constexpr CardObject OBJ_PWM2_FREQUENCY = card_objects_detail::RW(0x2321, 0, 4, 4);
inline constexpr CardObject OBJ_PWM1_DUTY = card_objects_detail::RW(0x2330, 0, 2, 4); // fraction x 65536
inline constexpr CardObject OBJ_PWM2_DUTY = card_objects_detail::RW(0x2331, 0, 2, 4);
inline constexpr CardObject OBJ_COUNTER_CLEAR = card_objects_detail::W(0x2400, 0, 2);
inline constexpr CardObject OBJ_IO_SETTINGS = card_objects_detail::RW(0x2401, 0, 2, 2);

// Bits of OBJ_IO_SETTINGS; channel 1 is the next bit up. Other bits are kept as read.
inline constexpr unsigned kPwmPolarityBit = 0;      // 1: active high
inline constexpr unsigned kCounterPolarityBit = 8;  // 1: high level or rising edge
inline constexpr unsigned kCounterDirectionBit = 12; // 1: count down

// Counters are cleared by writing these two words to OBJ_COUNTER_CLEAR in turn.
inline constexpr uint16_t kCounterClearFirst = 0x0000;
inline constexpr uint16_t kCounterClearSecond = 0xFFFF;

// AD clock objects; the card takes the 0x2120 values over only when
// kAdcClockApplyKey is written to OBJ_ADC_CLOCK_APPLY.
inline constexpr CardObject OBJ_ADC_CLOCK_SOURCE = card_objects_detail::RW(0x2120, 1, 4, 4); // 0: CKPER 25 MHz, else PLL2
inline constexpr CardObject OBJ_ADC_PLLM = card_objects_detail::RW(0x2120, 2, 4, 4);         // 1..63
inline constexpr CardObject OBJ_ADC_PLLN = card_objects_detail::RW(0x2120, 3, 4, 4);         // 4..512
inline constexpr CardObject OBJ_ADC_PLLP = card_objects_detail::RW(0x2120, 4, 4, 4);         // 1..128
inline constexpr CardObject OBJ_ADC_SAMPLE_TIME = card_objects_detail::RW(0x2120, 5, 4, 4);  // cycles, .5 cut off
inline constexpr CardObject OBJ_ADC_PRESCALER = card_objects_detail::RW(0x2120, 6, 4, 4);
inline constexpr CardObject OBJ_ADC_CLOCK_APPLY = card_objects_detail::W(0x2121, 0, 2);
inline constexpr uint16_t kAdcClockApplyKey = 0xA5C3;

// Sampling time codes and prescaler values the card accepts.
inline constexpr uint32_t kAdcSampleTimeCodes[] = {1, 2, 8, 16, 32, 64, 387, 810};
inline constexpr uint32_t kAdcPrescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// Device information.
inline constexpr uint8_t kVersionTextMax = 16;
inline constexpr CardObject OBJ_HARDWARE_VERSION = card_objects_detail::R(0x1009, 0, kVersionTextMax); // ANSI text
inline constexpr CardObject OBJ_SOFTWARE_VERSION = card_objects_detail::R(0x100A, 0, kVersionTextMax);
// Byte 0 day, byte 1 month, bytes 2-3 year, each in BCD-like hexadecimal digits.
inline constexpr CardObject OBJ_PRODUCTION_DATE = card_objects_detail::R(0x4000, 0, 4);
inline constexpr CardObject OBJ_SERIAL_NUMBER_HIGH = card_objects_detail::R(0x4001, 1, 4); // shown first
inline constexpr CardObject OBJ_SERIAL_NUMBER_LOW = card_objects_detail::R(0x4001, 2, 4);

// Serial port of the card.
inline constexpr CardObject OBJ_SERIAL_MODBUS_TIMEOUT = card_objects_detail::W(0x2402, 1, 2); // 0.1 ms
inline constexpr CardObject OBJ_SERIAL_BAUD_RATE = card_objects_detail::W(0x2402, 2, 4);
inline constexpr CardObject OBJ_SERIAL_MODBUS_INTERVAL = card_objects_detail::W(0x2402, 3, 2); // ms
inline constexpr CardObject OBJ_SERIAL_MODE = card_objects_detail::W(0x2402, 4, 1); // 1 block protocol, 0 Modbus
inline constexpr CardObject OBJ_SERIAL_TX_START = card_objects_detail::W(0x2600, 1, 2);
inline constexpr CardObject OBJ_SERIAL_TX_COUNTER = card_objects_detail::W(0x2600, 3, 2);
inline constexpr CardObject OBJ_SERIAL_TX_LENGTH = card_objects_detail::W(0x2600, 4, 2);
inline constexpr CardObject OBJ_SERIAL_RX_READY = card_objects_detail::R(0x2601, 1, 2);
inline constexpr CardObject OBJ_SERIAL_RX_FETCH = card_objects_detail::W(0x2601, 2, 2);
inline constexpr CardObject OBJ_SERIAL_RX_COUNTER = card_objects_detail::R(0x2601, 3, 2);
inline constexpr CardObject OBJ_SERIAL_RX_LENGTH = card_objects_detail::R(0x2601, 4, 2);
inline constexpr uint16_t OBJ_SERIAL_TX_DATA = 0x2602; // subindex 1..8, 4 bytes each
inline constexpr uint16_t OBJ_SERIAL_RX_DATA = 0x2603;
inline constexpr uint16_t OBJ_MODBUS_TX_ROW = 0x3000;  // rows 0..7 at 0x3000 + row
inline constexpr uint16_t OBJ_MODBUS_RX_ROW = 0x3020;
