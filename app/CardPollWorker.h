// The poll worker's routine: while it runs, it reads the card objects of the page shown
// into the program-wide snapshots, one pass after another. The IO page's pass is here;
// the serial and Modbus pages bring their own passes.
#pragma once
#include <cstdint>
#include <functional>

#include "app/CKDXThread.h"
#include "app/MainWindowShared.h"

struct BusMaster;

// One pass of the loop for one page; it ends early when the worker's Quit() is set.
using PollPass = std::function<void(CKDXThread &worker, BusMaster &master, uint16_t position)>;

// The pass for each tab index; an empty pass sleeps 1 ms instead.
struct PollPasses {
  PollPass io;     // tab 0
  PollPass serial; // tab 1
  PollPass modbus; // tab 2
};

// The shortest time one IO pass takes. Thirteen reads cost the process about 1.5 ms of
// CPU at wire speed, so a pass every 5 ms (the page's refresh period) would keep a
// third of a core busy; fifty passes a second keep it near a tenth, and an input change
// still shows within about 30 ms.
inline constexpr uint32_t kIoPassPeriodMs = 20;

// Runs passes until the worker is asked to quit; ends at once when the selected card is
// not on the bus. Returns 0.
int CardPollWorker(CKDXThread &worker, MainWindowShared &window, const PollPasses &passes);

// Reads the thirteen IO objects into TheIoSnapshot(); a failed read keeps the old value.
void IoStatusPoll(CKDXThread &worker, BusMaster &master, uint16_t position);

// The number of slaves on the bus, read under the master's lock (0 without the lock).
uint32_t SlaveCountOf(BusMaster &master);
