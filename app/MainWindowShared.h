// What the window workers read of the main window while it runs: the master it holds,
// the ring position of the selected card, the index of the tab page shown and whether a
// production run has the bus to itself. The
// window thread writes them; the workers read them between transfers.
#pragma once
#include <atomic>
#include <cstdint>

struct BusMaster;

struct MainWindowShared {
  std::atomic<BusMaster *> master{nullptr}; // none until an adapter was connected
  std::atomic<int32_t> selectedSlave{-1};   // -1 until a search found cards
  std::atomic<int32_t> currentTab{-1};      // -1 before the first page is shown
  std::atomic<bool> exclusiveRun{false};    // the pages' polling waits while set
};
