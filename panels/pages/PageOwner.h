// What a tab page reaches of the window that hosts it: the master, the selected card,
// what the window's poll worker last read for the IO page, and the serial ports the
// host offers. The main window implements it; a page knows nothing else of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "panels/pages/IoPageValues.h"

struct BusMaster;

class PageOwner {
public:
  // None until an adapter was connected.
  virtual BusMaster *Master() const = 0;
  // Ring position of the selected card; negative while none is selected.
  virtual int32_t SelectedSlave() const = 0;
  // The card's IO objects as the poll worker last read them.
  virtual IoPageValues IoValues() const = 0;
  // The host's serial ports ("COMn"), in the order of its serial device map.
  virtual std::vector<std::string> ComPorts() const = 0;

protected:
  ~PageOwner() = default;
};
