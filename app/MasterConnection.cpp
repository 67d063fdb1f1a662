/*
 * Builds a master on the adapter the user picks and keeps it reserved for the window until
 * Disconnect. The display names come from the capture library's adapter table, with the simulated
 * bus added last. Connect first tears down any held master, then initialises the module, opens the
 * adapter or attaches the simulated link, and reserves the master. Any failure after the module
 * starts clears the built master.
 */
#include "app/MasterConnection.h"


#include "app/SimulatedBus.h"
#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"

namespace {

// Decodes by the lead byte into 1 to 4 bytes. An unknown lead byte, or a sequence cut off by the
// end of the text, gives U+FFFD and uses one byte. For example, U+1F600 minus 0x10000 is 0xF600,
// which becomes the pair 0xD83D and 0xDE00.
std::u16string FromUtf8(const std::string &text) {
  // Adapter descriptions come from the system in UTF-8.
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = uint8_t(text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) cp = c;
    else if ((c >> 5) == 6 && i + 1 < text.size()) cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F), len = 2;
    else if ((c >> 4) == 14 && i + 2 < text.size())
      cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F), len = 3;
    else if ((c >> 3) == 30 && i + 3 < text.size())
      cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F),
      len = 4;
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

constexpr char16_t kSimulatedName[] = u"模拟网卡：进程内的Quarn卡 (simulated)";

} // namespace

bool CaptureDenied(const AdapterEntry &entry) {
  return entry.captureError == kCaptureNotPermitted || entry.captureError == kCaptureInUse;
}

MasterConnection::~MasterConnection() { Disconnect(); }

// Enumerates only when the table is empty. The simulated name goes last, which is the index
// SimulatedIndex reports.
void MasterConnection::ListAdapters() {
  AdapterTable &table = Adapters();
  if (table.count == 0) EnumerateAdapters();
  names_.clear();
  for (uint32_t i = 0; i < table.count; ++i) names_.push_back(FromUtf8(table.entries[i].description));
  if (simulated_) names_.push_back(kSimulatedName);
}

int MasterConnection::SimulatedIndex() const { return simulated_ ? int(names_.size()) - 1 : -1; }

int MasterConnection::Find(const std::string &nameOrMac) const { return FindAdapter(nameOrMac); }

// Does nothing without a master. It releases the reservation before clearing the master.
void MasterConnection::Disconnect() {
  if (!master_) return;
  if (reserved_) {
    ReleaseMaster(*master_);
    reserved_ = false;
  }
  ClearMaster(*master_);
  master_ = nullptr;
}

// Count() is the number of display names, so before ListAdapters has run every index fails with
// NoAdapter.
ConnectOutcome MasterConnection::Connect(int index) {
  ConnectOutcome outcome;
  AdapterTable &table = Adapters();
  if (table.count == 0) EnumerateAdapters();
  if (index < 0 || index >= Count()) {
    outcome.failure = ConnectFailure::NoAdapter;
    return outcome;
  }
  // The old master is torn down even when the new build then fails.
  Disconnect();
  MarkAdapterChosen();
  const bool simulated = index == SimulatedIndex();
  AdapterEntry *entry = simulated ? nullptr : &table.entries[size_t(index)];
  const platform::MacAddress mac = simulated ? SimulatedBus::kMac : entry->mac;
  outcome.adapter = simulated ? "simulated" : entry->name;
  if (InitMasterModule(mac) != 0) {
    outcome.failure = ConnectFailure::SetUp;
    return outcome;
  }
  BusMaster *built = Module().master;
  int rc;
  if (simulated) {
    PacketDevice &device = ThePacketDevice();
    device = PacketDevice{};
    simulated_->Fill(device);
    rc = AttachDeviceToMaster(device);
  } else {
    rc = OpenAdapterForMaster(*entry, uint32_t(index));
  }
  if (rc != 0) {
    // Return code 6 from opening a real adapter is reported as a capture failure. CaptureDenied
    // splits it into denied or failed, and the adapter's own text is kept as the detail.
    if (entry && rc == 6) {
      outcome.failure = CaptureDenied(*entry) ? ConnectFailure::CaptureDenied : ConnectFailure::CaptureFailed;
      outcome.detail = entry->captureErrorText;
    } else {
      outcome.failure = ConnectFailure::SetUp;
    }
    ClearMaster(*built);
    return outcome;
  }
  BusMaster *reservedMaster = nullptr;
  if (RequestMaster(reservedMaster) != 0 || !reservedMaster) {
    outcome.failure = ConnectFailure::Reserve;
    ClearMaster(*built);
    return outcome;
  }
  master_ = reservedMaster;
  // Setting this flag makes Disconnect and the destructor release the reservation.
  reserved_ = true;
  outcome.master = master_;
  return outcome;
}
