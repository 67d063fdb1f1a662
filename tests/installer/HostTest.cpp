// The emulated Windows host: its start state, service database, privileges,
// redirection, fault injection and the safety of its store.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"
#include "platform/host/FileSystem.h"
#include "platform/host/Host.h"
#include "platform/host/HostError.h"
#include "platform/host/HostRoot.h"
#include "platform/host/Registry.h"
#include "platform/host/ServiceControlManager.h"

namespace fs = std::filesystem;
using namespace host;

namespace {

class HostTest : public ::testing::Test {
protected:
  TempFolder folder;
  std::string Root() const { return folder.Path() + "/host"; }
};

ServiceConfig NpfConfig() {
  ServiceConfig c;
  c.name = "NPF";
  c.displayName = "NetGroup Packet Filter Driver";
  c.binaryPath = "System32\\drivers\\npf.sys";
  return c;
}

} // namespace

TEST_F(HostTest, NewRootIsA64BitWindows10WorkstationWithAdministratorRights) {
  Host host(Root());
  ASSERT_EQ(host.InitError(), 0u);
  const HostSettings s = host.Settings();
  EXPECT_EQ(s.major, 10u);
  EXPECT_EQ(s.minor, 0u);
  EXPECT_EQ(s.productType, kProductWorkstation);
  EXPECT_EQ(s.architecture, kArchitectureAmd64);
  EXPECT_TRUE(s.administrator);
  EXPECT_TRUE(fs::is_directory(Root() + "/C/Windows/System32/drivers"));
  EXPECT_TRUE(fs::is_directory(Root() + "/C/Windows/SysWOW64"));
  Registry registry(host);
  EXPECT_EQ(registry.OpenKey("SYSTEM\\CurrentControlSet\\Services"), 0u);
  EXPECT_EQ(registry.OpenKey("HARDWARE\\DEVICEMAP\\SERIALCOMM"), 0u); // letter case ignored
  EXPECT_EQ(registry.OpenKey("SYSTEM\\CurrentControlSet\\Services\\NPF"), kErrorFileNotFound);

  // A second opening keeps what the first changed.
  HostSettings win7 = s;
  win7.major = 6;
  win7.minor = 1;
  win7.architecture = kArchitectureIntel;
  ASSERT_EQ(host.WriteSettings(win7), 0u);
  Host again(Root());
  EXPECT_EQ(again.Settings().minor, 1u);
  EXPECT_FALSE(again.Is64Bit());
  EXPECT_FALSE(fs::exists(Root() + "/C/Windows/SysWOW64"));
}

TEST_F(HostTest, ServiceLifecycleAnswersWithWindowsErrors) {
  Host host(Root());
  ServiceControlManager scm(host);
  Registry registry(host);
  ScHandle manager, service, other;
  ASSERT_EQ(scm.OpenSCManager(kScManagerAllAccess, &manager), 0u);
  EXPECT_EQ(scm.OpenService(manager, "NPF", kServiceAllAccess, &other), kErrorServiceDoesNotExist);

  ASSERT_EQ(scm.CreateService(manager, NpfConfig(), kServiceAllAccess, &service), 0u);
  EXPECT_EQ(scm.CreateService(manager, NpfConfig(), kServiceAllAccess, &other), kErrorServiceExists);
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\NPF";
  RegValue v;
  ASSERT_EQ(registry.QueryValue(key, "Type", &v), 0u);
  EXPECT_EQ(v.dword, kServiceKernelDriver);
  ASSERT_EQ(registry.QueryValue(key, "Start", &v), 0u);
  EXPECT_EQ(v.dword, kServiceAutoStart);
  ASSERT_EQ(registry.QueryValue(key, "ErrorControl", &v), 0u);
  EXPECT_EQ(v.dword, kServiceErrorNormal);
  ASSERT_EQ(registry.QueryValue(key, "ImagePath", &v), 0u);
  EXPECT_EQ(v.text, "System32\\drivers\\npf.sys");
  ASSERT_EQ(registry.QueryValue(key, "DisplayName", &v), 0u);
  EXPECT_EQ(v.text, "NetGroup Packet Filter Driver");

  uint32_t state = 0;
  EXPECT_EQ(scm.ControlService(service, kServiceControlStop, &state), kErrorServiceNotActive);
  EXPECT_EQ(scm.StartService(service), kErrorFileNotFound) << "a driver starts only when its image is there";
  WriteText(Root() + "/C/Windows/System32/drivers/npf.sys", "driver");
  EXPECT_EQ(scm.StartService(service), 0u);
  EXPECT_EQ(scm.StartService(service), kErrorServiceAlreadyRunning);
  ASSERT_EQ(scm.QueryServiceStatus(service, &state), 0u);
  EXPECT_EQ(state, kServiceRunning);
  EXPECT_EQ(scm.ControlService(service, kServiceControlStop, &state), 0u);
  EXPECT_EQ(state, kServiceStopped);

  ASSERT_EQ(scm.DeleteService(service), 0u);
  EXPECT_EQ(registry.OpenKey(key), kErrorFileNotFound);
  EXPECT_EQ(scm.OpenService(manager, "npf", kServiceAllAccess, &other), kErrorServiceDoesNotExist);
}

TEST_F(HostTest, WithoutAdministratorRightsOnlyReadingIsAllowed) {
  Host host(Root());
  HostSettings s = host.Settings();
  s.administrator = false;
  ASSERT_EQ(host.WriteSettings(s), 0u);
  ServiceControlManager scm(host);
  ScHandle manager;
  EXPECT_EQ(scm.OpenSCManager(kScManagerAllAccess, &manager), kErrorAccessDenied);
  EXPECT_EQ(scm.OpenSCManager(kScManagerConnect, &manager), 0u);
  EXPECT_EQ(host.LookupPrivilegeValue("SeLoadDriverPrivilege"), 0u);
  EXPECT_EQ(host.AdjustTokenPrivileges("SeLoadDriverPrivilege"), kErrorNotAllAssigned);
}

TEST_F(HostTest, SystemFolderOfA32BitProgramOnA64BitHostIsRedirected) {
  Host host32(Root(), true);
  Host host64(Root(), false);
  const FileSystem files32(host32), files64(host64);
  const std::string system = Root() + "/C/Windows/System32";
  const std::string wow64 = Root() + "/C/Windows/SysWOW64";
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\Packet.dll"), wow64 + "/Packet.dll");
  EXPECT_EQ(files32.NativePath("c:\\windows\\system32\\drivers\\npf.sys"), wow64 + "/drivers/npf.sys");
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\drivers\\etc\\hosts"), system + "/drivers/etc/hosts");
  EXPECT_EQ(files64.NativePath("C:\\Windows\\System32\\Packet.dll"), system + "/Packet.dll");
  EXPECT_EQ(files32.NativePath("C:\\..\\..\\outside"), Root() + "/C/outside");
  EXPECT_EQ(files32.NativePath("/opt/prog\\KDX_Drivers\\sys_64\\npf.sys"), "/opt/prog/KDX_Drivers/sys_64/npf.sys");

  void *outer = nullptr, *inner = nullptr;
  ASSERT_EQ(files32.Wow64DisableWow64FsRedirection(&outer), 0u);
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\Packet.dll"), system + "/Packet.dll");
  ASSERT_EQ(files32.Wow64DisableWow64FsRedirection(&inner), 0u);
  ASSERT_EQ(files32.Wow64RevertWow64FsRedirection(inner), 0u);
  EXPECT_TRUE(FileSystem::RedirectionDisabled()) << "reverting the inner switch keeps the outer one";
  ASSERT_EQ(files32.Wow64RevertWow64FsRedirection(outer), 0u);
  EXPECT_FALSE(FileSystem::RedirectionDisabled());

  HostSettings s = host32.Settings();
  s.architecture = kArchitectureIntel;
  ASSERT_EQ(host32.WriteSettings(s), 0u);
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\Packet.dll"), system + "/Packet.dll");
  EXPECT_EQ(files32.Wow64DisableWow64FsRedirection(&outer), kErrorInvalidFunction);
  std::string folder;
  EXPECT_EQ(files32.GetSystemWow64Directory(&folder), kErrorCallNotImplemented);
}

TEST_F(HostTest, InjectedFaultsHitTheNamedOperationAndArgumentOnly) {
  Host host(Root());
  const FileSystem files(host);
  WriteText(folder.Path() + "/src/Packet.dll", "p");
  WriteText(folder.Path() + "/src/wpcap.dll", "w");
  ASSERT_EQ(host.SetFault("CopyFile:WPCAP.dll", 32), 0u);
  EXPECT_EQ(files.CopyFile(folder.Path() + "/src/Packet.dll", "C:\\Windows\\System32\\Packet.dll", false), 0u);
  EXPECT_EQ(files.CopyFile(folder.Path() + "/src/wpcap.dll", "C:\\Windows\\System32\\wpcap.dll", false), 32u);
  EXPECT_FALSE(fs::exists(Root() + "/C/Windows/System32/wpcap.dll"));
  EXPECT_EQ(files.CopyFile(folder.Path() + "/src/Packet.dll", "C:\\Windows\\System32\\Packet.dll", true),
            kErrorFileExists);
  EXPECT_EQ(files.DeleteFile("C:\\Windows\\System32\\wpcap.dll"), kErrorFileNotFound);

  ASSERT_EQ(host.SetFault("OpenSCManager", kErrorAccessDenied), 0u);
  ScHandle manager;
  EXPECT_EQ(ServiceControlManager(host).OpenSCManager(kScManagerAllAccess, &manager), kErrorAccessDenied);
  ASSERT_EQ(host.ClearFaults(), 0u);
  EXPECT_EQ(ServiceControlManager(host).OpenSCManager(kScManagerAllAccess, &manager), 0u);
}

TEST_F(HostTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  // (Not the serial device map: the host makes that key itself whenever it is read.)
  const std::string kKey = "SOFTWARE\\Quarn\\Writers";
  Host host(Root());
  ASSERT_EQ(Registry(host).CreateKey(kKey), 0u);
  constexpr int kWriters = 4, kValuesEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Host child(Root());
      Registry registry(child);
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i)
        failures += registry.SetValue(kKey,
                                      "Value" + std::to_string(w * 100 + i),
                                      RegValue::Text("COM" + std::to_string(w * 100 + i))) != 0;
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::pair<std::string, RegValue>> values;
  ASSERT_EQ(Registry(host).EnumValues(kKey, &values), 0u);
  EXPECT_EQ(values.size(), size_t(kWriters * kValuesEach));
}

TEST_F(HostTest, DamagedStoreIsRefusedAndOddFieldsFallBack) {
  Host host(Root());
  WriteText(Root() + "/host.json", "{\"registry\": [1, 2");
  EXPECT_EQ(Registry(host).OpenKey("SYSTEM"), kErrorRegistryCorrupt);
  ScHandle manager, service;
  ASSERT_EQ(ServiceControlManager(host).OpenSCManager(kScManagerAllAccess, &manager), 0u);
  EXPECT_EQ(ServiceControlManager(host).OpenService(manager, "NPF", kServiceAllAccess, &service),
            kErrorRegistryCorrupt);

  WriteText(Root() + "/host.json",
            R"({"windows": {"major": "ten", "minor": -1}, "administrator": 1, "faults": [],
                "registry": {"HKEY_LOCAL_MACHINE": {"SYSTEM\\CurrentControlSet\\Services\\NPF":
                  {"Type": {"type": "REG_DWORD", "data": "one"}}}}})");
  const HostSettings s = host.Settings();
  EXPECT_EQ(s.major, 10u);
  EXPECT_EQ(s.minor, 0u);
  EXPECT_TRUE(s.administrator);
  EXPECT_EQ(host.Fault("CopyFile"), 0u);
  EXPECT_EQ(ServiceControlManager(host).OpenService(manager, "NPF", kServiceAllAccess, &service),
            kErrorServiceDoesNotExist);
}

TEST(HostRoot, OptionWinsOverEnvironmentWhichWinsOverTheUserDefault) {
  const char *saved = std::getenv("QUARN_HOST_ROOT");
  const std::string keep = saved ? saved : "";
  setenv("QUARN_HOST_ROOT", "/tmp/from-env", 1);
  EXPECT_EQ(ResolveHostRoot("/tmp/from-option"), "/tmp/from-option");
  EXPECT_EQ(ResolveHostRoot(), "/tmp/from-env");
  unsetenv("QUARN_HOST_ROOT");
  EXPECT_EQ(ResolveHostRoot(), DefaultHostRoot());
  EXPECT_NE(DefaultHostRoot().find("quarn"), std::string::npos);
  if (saved) setenv("QUARN_HOST_ROOT", keep.c_str(), 1);
}
