// What a tab page reaches of the window that hosts it: the master, the selected card,
// what the window's poll worker last read for the IO page, the serial ports the host
// offers, and for the production page the bus to itself and the record store. The main
// window implements it; a page knows nothing else of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "panels/pages/IoPageValues.h"

struct BusMaster;
namespace records {
class RecordStore;
}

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

  // The interface name of the adapter the master runs on; empty without a master.
  virtual std::string AdapterName() const { return {}; }
  // Why there is no master, in the operator's words (no adapter, no permission to
  // capture, ...); empty when there is one.
  virtual std::string MasterProblem() const { return {}; }
  // A run that needs every card to itself begins: until EndExclusiveRun the other pages
  // poll nothing, run no automatic test and write to no card, and a search or a change
  // of adapter is refused. False (and nothing changed) while the window cannot give the
  // bus away, e.g. during a search or an adapter change.
  virtual bool BeginExclusiveRun() { return true; }
  virtual void EndExclusiveRun() {}
  // Where test results are kept; null when nowhere.
  virtual records::RecordStore *Records() { return nullptr; }
  // Why there is no record store (its file or folder cannot be made, a wrong settings
  // file), for the operator; empty when there is one or none was asked for.
  virtual std::string RecordsProblem() const { return {}; }

protected:
  ~PageOwner() = default;
};
