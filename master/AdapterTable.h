// The machine's network adapters as the capture library lists them, each with its MAC
// address, its open capture (the EtherCAT socket of capture/) and, while it is open, the
// lock that keeps every other master off the adapter.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessLock.h"
#include "platform/NetAdapter.h"

struct pcap_if;

// Why the last open of a capture failed, beside the capture library's codes.
inline constexpr int kCaptureNotPermitted = -8; // the library's PCAP_ERROR_PERM_DENIED
inline constexpr int kCaptureInUse = -1000;     // another master holds the adapter

struct AdapterEntry {
  int captureFd = -1; // the open EtherCAT socket
  uint32_t openCount = 0;
  platform::MacAddress mac{}; // all zero when it could not be read
  // Held from the first open to the last close: one master per adapter, across processes
  // and users. There is no lock per read: no other master reads this adapter.
  std::unique_ptr<platform::ProcessLock> masterLock;
  std::vector<uint8_t> receiveBuffer; // the last received frame
  uint32_t receiveLimitMs = 10;
  bool incomingOnly = false; // the open capture delivers incoming frames only
  bool linkUp = false;       // up with carrier when the adapters were listed
  std::string name;        // the capture library's name of the interface
  std::string description; // never empty
  // Why the last open of the capture failed, for the message to the user:
  // kCaptureNotPermitted, kCaptureInUse or 0 when another step failed, and the text
  // that says what is wrong and what to do. Cleared when an open starts.
  int captureError = 0;
  std::string captureErrorText;
};

struct AdapterTable {
  pcap_if *list = nullptr; // kept until the next enumeration; entries hold only some of it
  uint32_t count = 0;
  std::vector<AdapterEntry> entries;
  // Performance-counter start and frequency, taken when an adapter is chosen; the
  // receive time limit is measured against them.
  uint64_t perfStart = 0;
  uint64_t perfFrequency = 1;
};

AdapterTable &Adapters();

// Name of the lock of the interface with this index in this network namespace: the
// interface's identity, which neither its position in a list nor a rename changes.
std::string AdapterLockName(int interfaceIndex);

// Whether an interface the capture library lists can carry EtherCAT: an Ethernet
// interface that is not a loopback. `hardwareType` as platform::InterfaceHardwareType
// gives it; `captureFlags` the capture library's flags of the interface.
bool CarriesEthernetFrames(unsigned captureFlags, int hardwareType);

// Lists the interfaces that carry Ethernet frames, each with its MAC and link state.
// 0, or 5 when the capture library cannot list the adapters.
int EnumerateAdapters();
// Non-zero when the MAC of the adapter at `position` was read.
int ReadAdapterMac(uint32_t position, platform::MacAddress &mac);
void CloseAllAdapters();
// Takes the performance-counter start and frequency (done each time an adapter is chosen).
void MarkAdapterChosen();
// Position of the adapter with this interface name or MAC text, or -1.
int FindAdapter(const std::string &nameOrMac);
