/*
 * Builds the SerialComm key from three sources kept under doc["serialPorts"]: the tty devices
 * found in a sysfs folder, the "assigned" numbers remembered for non-UART devices by their place
 * on the bus, and the "registered" ports of running processes with their pid and start time.
 * RefreshDocument does the whole rebuild on a document held under the store lock. Refresh,
 * Register, Unregister and DevicePath each run it inside one HostStore::Update, so every lookup
 * also rewrites the key. UseHostComPorts installs DevicePath as the process's COM name lookup.
 */
#include "platform/host/SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <cstdlib>
#include <unistd.h>

#include "platform/ComDevices.h"
#include "platform/host/HostError.h"
#include "platform/host/JsonField.h"
#include "platform/host/Registry.h"

namespace host {
namespace fs = std::filesystem;
namespace {

// Highest COM number handed out; LowestFree never goes past it.
constexpr unsigned kHighestPort = 255;

// The number n of a UART port ttySn, or -1.
int UartIndex(const std::string &name) {
  // Requires at least one character after "ttyS": "ttyS0" gives 0, "ttyS12" gives 12, "ttyUSB0"
  // and "ttyS" give -1; stopping once n is above 1000 keeps it from overflowing.
  if (name.size() < 5 || name.compare(0, 4, "ttyS") != 0) return -1;
  int n = 0;
  for (size_t i = 4; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 1000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// When the process started, in clock ticks since boot (field 22 of /proc/PID/stat,
// counted after the command name, which may hold spaces and parentheses). 0 when unknown.
uint64_t ProcessStartTime(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The last closing parenthesis ends the command name, so the text after it begins with field 3,
  // and reading fields 3 through 22 leaves field 22 in field. An unreadable file gives an empty
  // line and so 0.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  return std::strtoull(field.c_str(), nullptr, 10);
}

// The registering process still runs: its pid alone could be a later process's.
bool ProcessRuns(int64_t pid, const nlohmann::json *started) {
  if (pid <= 0 || pid > INT32_MAX || !started || !started->is_number_unsigned()) return false;
  // kill with signal 0 only checks: success or EPERM means some process has this pid, and the
  // start time then tells whether it is the same one.
  if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
  const uint64_t now = ProcessStartTime(pid);
  return now != 0 && now == started->get<uint64_t>();
}

nlohmann::json &Section(nlohmann::json &doc, const char *name) {
  nlohmann::json &ports = doc["serialPorts"];
  if (!ports.is_object()) ports = nlohmann::json::object();
  nlohmann::json &section = ports[name];
  if (!section.is_object()) section = nlohmann::json::object();
  return section;
}

unsigned LowestFree(const std::set<unsigned> &taken) {
  for (unsigned n = 1; n <= kHighestPort; ++n)
    if (!taken.count(n)) return n;
  return 0;
}

} // namespace

std::vector<SerialDevice> ScanSerialDevices(const std::string &sysClassTty) {
  std::vector<SerialDevice> devices;
  std::error_code ec;
  // A folder that cannot be read gives an empty list, as the iterator then starts at its end.
  for (const fs::directory_entry &entry : fs::directory_iterator(sysClassTty, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code e;
    const fs::path device = fs::canonical(entry.path() / "device", e);
    if (e) continue; // virtual terminals, pseudo-terminals, the console
    // A port of the serial core whose type is 0 has no UART behind it.
    std::ifstream typeFile(entry.path() / "type");
    int type = -1;
    // A missing or unreadable type file keeps the device; only a type read as 0 drops it.
    if (typeFile && (typeFile >> type) && type == 0) continue;
    // A USB serial port's device is named after the tty; the interface above it is
    // what stays the same when the adapter comes back.
    const fs::path place = device.filename() == name ? device.parent_path() : device;
    devices.push_back({name, "/dev/" + name, place.string()});
  }
  // Sorted by name as text, so ttyS10 comes before ttyS2.
  std::sort(devices.begin(), devices.end(), [](const SerialDevice &a, const SerialDevice &b) { return a.name < b.name; });
  return devices;
}

std::map<unsigned, std::string> SerialPorts::RefreshDocument(nlohmann::json &doc) {
  const nlohmann::json *stored = Field(doc, "serialPorts");
  const std::string sysClassTty = stored ? TextField(*stored, "sysClassTty", kSysClassTty) : kSysClassTty;
  const std::vector<SerialDevice> devices = ScanSerialDevices(sysClassTty);
  nlohmann::json &assigned = Section(doc, "assigned");
  nlohmann::json &registered = Section(doc, "registered");

  std::map<unsigned, std::string> ports;
  std::set<unsigned> taken;
  // UART ports get fixed numbers first: ttyS0 is COM1 and ttyS4 is COM5; ttyS255 and above are
  // left out, keeping numbers within kHighestPort.
  for (const SerialDevice &d : devices)
    if (const int n = UartIndex(d.name); n >= 0 && unsigned(n) < kHighestPort) {
      ports[unsigned(n) + 1] = d.path;
      taken.insert(unsigned(n) + 1);
    }
  // Every remembered number is taken, even for devices absent now, so an unplugged adapter's
  // number stays reserved.
  for (const auto &[identity, number] : assigned.items())
    if (number.is_number_unsigned()) taken.insert(number.get<unsigned>());
  // Registrations of programs that have ended, or whose device is gone, lapse.
  for (auto it = registered.begin(); it != registered.end();) {
    const std::optional<unsigned> n = platform::ComNumber(it.key());
    const std::string path = TextField(*it, "path", "");
    const nlohmann::json *pid = Field(*it, "pid");
    // A registration stays only when its name gives a COM number not already taken by a UART or a
    // remembered number, its device path exists, and its pid names a running process started at
    // the recorded time; otherwise it is erased from the store.
    const bool live = n && !taken.count(*n) && !path.empty() && ::access(path.c_str(), F_OK) == 0 && pid &&
                      pid->is_number_integer() && ProcessRuns(pid->get<int64_t>(), Field(*it, "started"));
    if (!live) {
      it = registered.erase(it);
      continue;
    }
    taken.insert(*n);
    ++it;
  }
  for (const SerialDevice &d : devices) {
    if (UartIndex(d.name) >= 0) continue;
    unsigned number = 0;
    if (const nlohmann::json *n = Field(assigned, d.identity); n && n->is_number_unsigned()) number = n->get<unsigned>();
    // A device with no remembered number, or one outside 1..255, gets the lowest free number,
    // which is then remembered; when every number is taken the device is left out.
    if (number == 0 || number > kHighestPort) {
      number = LowestFree(taken);
      if (number == 0) continue;
      assigned[d.identity] = number;
      taken.insert(number);
    }
    // emplace leaves a number already given to a UART port in place.
    ports.emplace(number, d.path);
  }
  // Each remaining registration passed the check above, so its name holds a number.
  for (const auto &[name, entry] : registered.items())
    ports.emplace(*platform::ComNumber(name), TextField(entry, "path", ""));

  // As on the system, the key is there only while the machine has serial ports.
  Registry::Delete(doc, kSerialCommKey);
  // Values are named by device path with "COMn" as text: ttyS0 and an adapter remembered as 3 give
  // /dev/ttyS0 = COM1 and /dev/ttyUSB0 = COM3.
  if (!ports.empty()) Registry::Create(doc, kSerialCommKey);
  for (const auto &[number, path] : ports)
    Registry::Set(doc, kSerialCommKey, path, RegValue::Text("COM" + std::to_string(number)));
  return ports;
}

uint32_t SerialPorts::Refresh() {
  return host_.Store().Update([](nlohmann::json &doc) {
    RefreshDocument(doc);
    return kErrorSuccess;
  });
}

uint32_t SerialPorts::Register(const std::string &devicePath, unsigned *number) {
  return host_.Store().Update([&](nlohmann::json &doc) -> uint32_t {
    // Refreshing first lets registrations of ended programs lapse and gives numbers to new devices
    // before a free number is chosen.
    const std::map<unsigned, std::string> ports = RefreshDocument(doc);
    std::set<unsigned> taken;
    for (const auto &[n, path] : ports) taken.insert(n);
    for (const auto &[identity, n] : Section(doc, "assigned").items())
      if (n.is_number_unsigned()) taken.insert(n.get<unsigned>());
    const unsigned n = LowestFree(taken);
    // All 255 numbers are in use.
    if (n == 0) return kErrorInvalidParameter;
    // The start time is stored with the pid so ProcessRuns can tell this process from a later one
    // given the same pid; the second refresh puts the new port into the key.
    Section(doc, "registered")["COM" + std::to_string(n)] = {{"path", devicePath}, {"pid", int64_t(::getpid())}, {"started", ProcessStartTime(::getpid())}};
    RefreshDocument(doc);
    *number = n;
    return kErrorSuccess;
  });
}

uint32_t SerialPorts::Unregister(unsigned number) {
  return host_.Store().Update([&](nlohmann::json &doc) -> uint32_t {
    nlohmann::json &registered = Section(doc, "registered");
    const std::string name = "COM" + std::to_string(number);
    const nlohmann::json *entry = Field(registered, name);
    // Only the registering process can take a port back; an absent entry or another process's
    // entry gives kErrorFileNotFound.
    if (!entry || U32Field(*entry, "pid", 0) != uint32_t(::getpid())) return kErrorFileNotFound;
    registered.erase(name);
    RefreshDocument(doc);
    return kErrorSuccess;
  });
}

std::string SerialPorts::DevicePath(unsigned number) {
  std::string path;
  // Runs as an update because the refresh rewrites the key; a store error leaves the path empty.
  host_.Store().Update([&](nlohmann::json &doc) {
    const std::map<unsigned, std::string> ports = RefreshDocument(doc);
    if (auto it = ports.find(number); it != ports.end()) path = it->second;
    return kErrorSuccess;
  });
  return path;
}

ComPortRegistration::ComPortRegistration(Host &host, const std::string &devicePath) : host_(host) {
  error_ = SerialPorts(host_).Register(devicePath, &number_);
  // A failed registration keeps its error in Error() and a 0 number, so the destructor unregisters
  // nothing.
  if (error_) number_ = 0;
}

ComPortRegistration::~ComPortRegistration() {
  if (number_) SerialPorts(host_).Unregister(number_);
}

void UseHostComPorts(const std::string &root) {
  // The lookup function holds the shared Host, so the Host lives as long as the lookup stays
  // installed.
  auto host = std::make_shared<Host>(root);
  platform::SetComDeviceLookup([host](unsigned number) { return SerialPorts(*host).DevicePath(number); });
}

} // namespace host
