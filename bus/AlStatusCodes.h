// Texts of the AL status codes a slave reports in register 0x0134 (diagnostics only).
#pragma once
#include <cstdint>

// The text of `code`, or nullptr when the code is not in the table.
const char *AlStatusCodeText(uint16_t code);
