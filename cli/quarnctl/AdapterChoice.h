// Which adapter a command works on: the one named with --adapter and no other. Lists
// the adapters, finds the named one, and tells why a capture could not be opened.
#pragma once
#include <cstdint>
#include <string>

#include "cli/quarnctl/Failure.h"

struct AdapterEntry;
struct GlobalOptions;

// Lists the machine's adapters into the adapter table (nothing is opened).
void EnumerateOrFail();
// "qa 00:00:5e:00:53:01, lo" (a MAC where the adapter has one), or "none" (after EnumerateOrFail).
std::string AdapterNamesText();
// The position of the adapter named with --adapter. A missing --adapter is a usage
// failure and an unknown name a failure; both list the adapters.
uint32_t ChooseAdapter(const GlobalOptions &options);
// The failure of opening the capture on `entry`: another master holds the adapter (it
// is named), this user may not capture (with the remedy: the capture group and the
// installer), or why the capture could not be opened.
Failure CaptureFailure(const AdapterEntry &entry, const std::string &programPath);
