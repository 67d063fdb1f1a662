// The master on the adapter the user chose: the list of adapters the window offers (the
// capture library's, then the simulated one when there is one), and building the master
// on one of them and tearing it down again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AdapterEntry;
struct BusMaster;
class SimulatedBus;

// Why the master could not be built on the chosen adapter.
enum class ConnectFailure { None, NoAdapter, SetUp, CaptureDenied, CaptureFailed, Reserve };

struct ConnectOutcome {
  BusMaster *master = nullptr; // reserved for this window; null on failure
  ConnectFailure failure = ConnectFailure::None;
  std::string adapter; // the adapter's interface name
  std::string detail;  // why the capture could not be opened, with the remedy
};

class MasterConnection {
public:
  // `simulated` (may be null) is offered as the last adapter; it must outlive this.
  explicit MasterConnection(SimulatedBus *simulated) : simulated_(simulated) {}
  ~MasterConnection();
  MasterConnection(const MasterConnection &) = delete;
  MasterConnection &operator=(const MasterConnection &) = delete;

  // Lists the adapters when the adapter table is empty; the display names follow.
  void ListAdapters();
  const std::vector<std::u16string> &Names() const { return names_; }
  int Count() const { return int(names_.size()); }
  int SimulatedIndex() const; // -1 without a simulated adapter
  // The index of the adapter with this interface name or MAC text, or -1.
  int Find(const std::string &nameOrMac) const;

  // Tears down the held master (Disconnect) and builds one on adapter `index`.
  ConnectOutcome Connect(int index);
  // Releases and clears the held master, keeping the window's events flowing.
  void Disconnect();
  BusMaster *Master() const { return master_; }

private:
  SimulatedBus *simulated_;
  std::vector<std::u16string> names_;
  BusMaster *master_ = nullptr;
  bool reserved_ = false;
};

// "no permission to capture" as the capture library tells it.
bool CaptureDenied(const AdapterEntry &entry);
