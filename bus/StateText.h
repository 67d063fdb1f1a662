// Diagnostic text of an application-layer state byte, e.g. "PREOP + ERROR", or for the
// OR of several slaves' states, "INIT, PREOP".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// With `multiple` the state is read as a set of state bits (INIT, PREOP, SAFEOP, OP)
// joined by ", "; otherwise as one state. Writes at most outSize - 1 characters and
// always terminates (unless outSize is 0); returns the number of characters written.
size_t StateToText(uint8_t state, char *out, size_t outSize, bool multiple);

std::string StateToText(uint8_t state, bool multiple);
