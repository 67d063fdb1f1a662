// Texts of what the request calls (SDO upload and download) report: their negative
// error numbers and the abort codes of the slave.
#pragma once
#include <cstdint>
#include <string>

#include "master/RequestInterface.h"

// e.g. "I/O or protocol failure (error -5)".
std::string ErrorNumberText(int errorNumber);
// "0x%08X text" for an abort code; for a failure without one, ErrorNumberText.
std::string TransferFailureText(int errorNumber, uint32_t abortCode);
// The same with who failed and why: "...; the card: a download response".
std::string TransferFailureText(int errorNumber, uint32_t abortCode, const TransferReport &report);
