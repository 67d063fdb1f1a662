/*
 * Keeps one process-wide table of the adapters libpcap lists, filtered to non-loopback Ethernet
 * interfaces, each with its name, MAC, link state and description. EnumerateAdapters first empties
 * the table through CloseAllAdapters. That call closes open capture sockets, drops the master
 * locks and frees the pcap list kept since the last listing. FindAdapter then looks entries up by
 * name or by MAC text.
 */
#include "master/AdapterTable.h"

#include <cstdio>
#include <pcap/pcap.h>
#include <unistd.h>

#include "platform/Clock.h"

AdapterTable &Adapters() {
  static AdapterTable table;
  return table;
}

std::string AdapterLockName(int interfaceIndex) {
  return "adapter-" + std::to_string(platform::NetworkNamespaceId()) + "-" + std::to_string(interfaceIndex);
}

bool CarriesEthernetFrames(unsigned captureFlags, int hardwareType) {
  // A loopback is excluded even when its hardware type reports Ethernet.
  return hardwareType == platform::kHardwareEthernet && !(captureFlags & PCAP_IF_LOOPBACK);
}

int EnumerateAdapters() {
  CloseAllAdapters(); // leaves the table empty, also when the listing below fails
  AdapterTable &table = Adapters();
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t *list = nullptr;
  if (pcap_findalldevs(&list, error) == -1) return 5;
  table.list = list;
  std::vector<pcap_if_t *> listed;
  for (pcap_if_t *it = list; it; it = it->next)
    if (it->name && CarriesEthernetFrames(it->flags, platform::InterfaceHardwareType(it->name))) listed.push_back(it);
  table.entries = std::vector<AdapterEntry>(listed.size());
  table.count = uint32_t(listed.size());
  for (uint32_t i = 0; i < table.count; ++i) {
    AdapterEntry &entry = table.entries[i];
    entry.name = listed[i]->name;
    // Needs entry.name set on the line before, since ReadAdapterMac looks the name up in the
    // table. On failure the MAC stays all zero, and the description below is built from that MAC.
    ReadAdapterMac(i, entry.mac);
    entry.linkUp = platform::InterfaceLinkUp(entry.name);
    entry.description = platform::AdapterDescription(entry.name, listed[i]->description, entry.mac);
  }
  return 0;
}

int ReadAdapterMac(uint32_t position, platform::MacAddress &mac) {
  const AdapterTable &table = Adapters();
  if (position >= table.entries.size() || table.entries[position].name.empty()) return 0;
  platform::MacAddress read{};
  if (!platform::ReadInterfaceMac(table.entries[position].name, read)) return 0;
  mac = read;
  return 1;
}

void CloseAllAdapters() {
  AdapterTable &table = Adapters();
  for (AdapterEntry &entry : table.entries) {
    if (entry.captureFd >= 0) {
      entry.openCount = 0;
      ::close(entry.captureFd);
      entry.captureFd = -1;
    }
    entry.masterLock.reset();
  }
  table.entries.clear();
  table.count = 0;
  if (table.list) pcap_freealldevs(table.list);
  table.list = nullptr;
}

void MarkAdapterChosen() {
  AdapterTable &table = Adapters();
  table.perfFrequency = platform::PerfFrequency();
  table.perfStart = platform::PerfCounter();
}

int FindAdapter(const std::string &nameOrMac) {
  const AdapterTable &table = Adapters();
  for (uint32_t i = 0; i < table.count; ++i) {
    const AdapterEntry &entry = table.entries[i];
    if (entry.name == nameOrMac) return int(i);
    // Entries whose MAC could not be read are matched by name only.
    if (entry.mac != platform::MacAddress{} && platform::MacToText(entry.mac) == nameOrMac) return int(i);
  }
  return -1;
}
