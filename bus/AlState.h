// The application-layer state of a slave: the low byte of its AL status register
// (0x0130) and of its AL control register (0x0120). The low nibble holds the state, bit 4
// the error indication; a state read from a slave is kept with its error bit.
#pragma once
#include <cstdint>

namespace AlState {
inline constexpr uint8_t Unknown = 0; // nothing read yet
inline constexpr uint8_t Init = 1;
inline constexpr uint8_t PreOp = 2;
inline constexpr uint8_t Boot = 3;
inline constexpr uint8_t SafeOp = 4;
inline constexpr uint8_t Op = 8;
// In the status: the slave refused or left a state. In the control: acknowledges that.
inline constexpr uint8_t Error = 0x10;
inline constexpr uint8_t StateMask = 0x0F;
} // namespace AlState

inline constexpr uint8_t AlStateWithoutError(uint32_t state) { return uint8_t(state & AlState::StateMask); }
inline constexpr bool AlStateHasError(uint32_t state) { return (state & AlState::Error) != 0; }
