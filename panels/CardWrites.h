// Small write operations on the card that several windows share. Each returns 0, the
// negative error of the failing transfer call, or -1 when an argument is out of range
// (nothing is written then). The abort code of a failed transfer goes to *abortCode
// when one is given.
#pragma once
#include <cstdint>

struct BusMaster;

// Which pair of bits of the IO settings word a settings choice changes.
enum class IoSettingsFamily : uint8_t { PwmPolarity, CounterPolarity, CounterDirection };

// The whole output word (bit n = OUTn).
int WriteDigitalOutputs(BusMaster &master, uint16_t position, uint16_t word, uint32_t *abortCode = nullptr);
// Reads the output word and writes it back with output `output` (0..15) switched on or
// off, the others as read; nothing is written when the read fails. The word written
// goes to *written when one is given.
int SetDigitalOutput(BusMaster &master, uint16_t position, int output, bool on, uint32_t *abortCode = nullptr,
                     uint16_t *written = nullptr);
// hertz as PwmFrequencyToCode takes it, channel 0 or 1.
int WritePwmFrequency(BusMaster &master, uint16_t position, double hertz, int channel,
                      uint32_t *abortCode = nullptr);
// volts in [0, 10], channel 0 or 1.
int WriteAnalogOutput(BusMaster &master, uint16_t position, double volts, int channel,
                      uint32_t *abortCode = nullptr);
// fraction in [0, 1], channel 0 or 1.
int WritePwmDuty(BusMaster &master, uint16_t position, double fraction, int channel,
                 uint32_t *abortCode = nullptr);
// 0x0000 and then, if that succeeded, 0xFFFF to the counter clear object.
int ClearCounters(BusMaster &master, uint16_t position, uint32_t *abortCode = nullptr);
// Reads the settings word, sets the family's bit for the channel (clears it for
// selection 0; any other selection, also -1 for "none chosen", sets it) and writes the
// word back; nothing is written when the read fails.
int SetIoSettingsBit(BusMaster &master, uint16_t position, IoSettingsFamily family, int channel, int selection,
                     uint32_t *abortCode = nullptr);
