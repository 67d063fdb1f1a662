// libFuzzer target: the emulated host's store (host.json) as a program finds it on
// disk, hand-edited or damaged. The installer's start, installation and removal and
// the test tool's driver check run on it, with the host calls they do not make
// themselves. Nothing may crash, throw or hang, and a store that cannot be parsed
// must come out of the run byte for byte as it went in.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "installer/DriverInstaller.h"
#include "installer/InstallerView.h"
#include "platform/host/FileSystem.h"
#include "platform/host/Host.h"
#include "platform/host/HostChoice.h"
#include "platform/host/Registry.h"
#include "platform/host/ServiceControlManager.h"

namespace fs = std::filesystem;

namespace {

struct Silent : installer::InstallerView {
  void SetStatus(std::string_view) override {}
  void SetInstallText(std::string_view) override {}
  void EnableInstall(bool) override {}
  void EnableUninstall(bool) override {}
};

// Removed with everything in them when the run ends.
struct Places {
  std::string top;
  std::string root;
  std::string program;
  ~Places() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

// A host root and a program folder with a driver tree, in memory where possible: the
// store syncs every update.
const Places &Folders() {
  static const Places places = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path top = base / ("quarn-hostfuzz-" + std::to_string(getpid()));
    const fs::path drivers = top / "prog" / "KDX_Drivers";
    for (const char *folder : {"sys_32", "sys_64"}) {
      fs::create_directories(drivers / folder);
      std::ofstream(drivers / folder / "npf.sys") << folder;
    }
    for (const char *folder : {"dll_32/XP", "dll_32/XP/64", "dll_32/Other", "dll_64", "dll_64/64"}) {
      fs::create_directories(drivers / folder);
      for (const char *name : {"Packet.dll", "wpcap.dll"}) std::ofstream(drivers / folder / name) << folder;
    }
    return Places{top.string(), (top / "host").string(), (top / "prog").string()};
  }();
  return places;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Injected delays stand for a slow system; honouring them would only stall the run.
bool AsksForDelays(const nlohmann::json &doc) {
  const auto faults = doc.find("faults");
  if (faults == doc.end() || !faults->is_object()) return false;
  for (const auto &fault : *faults) {
    const auto delay = fault.is_object() ? fault.find("delayMs") : fault.end();
    if (delay != fault.end() && delay->is_number_unsigned() && delay->get<uint64_t>() != 0) return true;
  }
  return false;
}

void RunHostCalls(host::Host &host) {
  host::HostSettings settings;
  host.Settings(&settings);
  host.Is64Bit();
  uint32_t major = 0, minor = 0;
  uint8_t productType = 0;
  uint16_t architecture = 0;
  host.NetWkstaGetInfo(&major, &minor);
  host.GetVersionEx(&productType);
  host.NativeArchitecture(&architecture);
  host.Fault("CopyFile", "C:\\Windows\\System32\\wpcap.dll");

  host::Registry registry(host);
  host::RegValue value;
  std::vector<std::pair<std::string, host::RegValue>> values;
  registry.OpenKey("SYSTEM\\CurrentControlSet\\Services\\NPF");
  registry.QueryValue("SYSTEM\\CurrentControlSet\\Services\\NPF", "ImagePath", &value);
  registry.EnumValues("Hardware\\DeviceMap\\SerialComm", &values);
  registry.EnumValues("SYSTEM\\CurrentControlSet\\Services\\NPF", &values);
  registry.SetValue("Hardware\\DeviceMap\\SerialComm", "\\Device\\Serial0", host::RegValue::Text("COM1"));

  host::ServiceControlManager scm(host);
  host::ScHandle manager, service;
  if (scm.OpenSCManager(host::kScManagerConnect, &manager) == 0 &&
      scm.OpenService(manager, "NPF", host::kServiceQueryStatus | host::kServiceQueryConfig, &service) == 0) {
    uint32_t state = 0;
    host::ServiceConfig config;
    scm.QueryServiceStatus(service, &state);
    scm.QueryServiceConfig(service, &config);
  }
  const host::FileSystem files(host);
  std::string wow64;
  files.GetSystemWow64Directory(&wow64);
  files.NativePath("C:\\Windows\\System32\\drivers\\npf.sys");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object() && AsksForDelays(parsed)) return -1;
  const bool damaged = parsed.is_discarded() || !parsed.is_object();

  const Places &places = Folders();
  std::error_code ec;
  fs::remove_all(places.root, ec); // each input starts on a host of its own
  fs::create_directories(places.root);
  std::ofstream(places.root + "/host.json", std::ios::binary) << text;

  std::string error;
  host::CaptureDriverInstalled(host::HostChoice{true, places.root}, &error);
  {
    host::Host host(places.root, true);
    RunHostCalls(host);
    Silent view;
    installer::DriverInstaller logic(host, places.program, view);
    logic.Start();
    logic.InstallThread();
    logic.Start();
    logic.UninstallDriver();
  }
  host::CaptureDriverInstalled(host::HostChoice{true, places.root}, &error);

  if (damaged && ReadFile(places.root + "/host.json") != text) __builtin_trap(); // the store was overwritten
  return 0;
}
