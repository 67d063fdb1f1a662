// The emulated Windows host: its start state, service database, privileges,
// redirection, fault injection and the safety of its store.
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "OtherUser.h"
#include "TempFolder.h"
#include "platform/host/FileSystem.h"
#include "platform/host/Host.h"
#include "platform/host/HostChoice.h"
#include "platform/host/HostError.h"
#include "platform/host/HostRoot.h"
#include "platform/host/HostStore.h"
#include "platform/host/SerialPorts.h"
#include "platform/host/Registry.h"
#include "platform/host/ServiceControlManager.h"

namespace fs = std::filesystem;
using namespace host;

namespace {

// Each test gets a fresh temporary folder. The host root is its "host" subfolder, which exists
// only once a Host is built, so tests can see what construction lays out.
class HostTest : public ::testing::Test {
protected:
  TempFolder folder;
  std::string Root() const { return folder.Path() + "/host"; }
};

// Every fsync of this test program passes here (the program's own definition wins
// over the C library's), so a test can see what an update made durable, in order.
std::vector<std::string> &SyncedPaths() {
  // A function-local static is built on first use, so the list exists whenever the first fsync
  // call arrives.
  static std::vector<std::string> paths;
  return paths;
}

} // namespace

// This definition has C linkage, so it replaces the C library's fsync for the whole test program.
// It records the descriptor's path and then makes the real call through the raw system call,
// because calling fsync here would recurse into this function.
extern "C" int fsync(int fd) {
  char path[4096];
  // readlink does not append a terminator, so only n bytes are used. The buffer keeps one byte
  // spare. On failure n is -1 and an empty path is recorded.
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  SyncedPaths().emplace_back(path, n > 0 ? size_t(n) : 0);
  return int(syscall(SYS_fsync, fd));
}

namespace {

// Only the name, display name and image path are set. The Type, Start and ErrorControl values read
// back below come from the rest of the config or from CreateService.
ServiceConfig NpfConfig() {
  ServiceConfig c;
  c.name = "NPF";
  c.displayName = "NetGroup Packet Filter Driver";
  c.binaryPath = "System32\\drivers\\npf.sys";
  return c;
}

} // namespace

// A root with no store gets the default settings and the system folders. Among the folders is
// SysWOW64, which exists because the default architecture is 64-bit.
TEST_F(HostTest, NewRootIsA64BitWindows10WorkstationWithAdministratorRights) {
  Host host(Root());
  ASSERT_EQ(host.InitError(), 0u);
  HostSettings s;
  ASSERT_EQ(host.Settings(&s), 0u);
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
  // A second Host over the same root reads the store the first one wrote. The SysWOW64 folder from
  // the 64-bit layout is no longer there.
  Host again(Root());
  HostSettings read;
  ASSERT_EQ(again.Settings(&read), 0u);
  EXPECT_EQ(read.minor, 1u);
  EXPECT_FALSE(again.Is64Bit());
  EXPECT_FALSE(fs::exists(Root() + "/C/Windows/SysWOW64"));
}

TEST_F(HostTest, ServiceLifecycleAnswersWithWindowsErrors) {
  Host host(Root());
  ServiceControlManager scm(host);
  Registry registry(host);
  ScHandle manager, service, other;
  ASSERT_EQ(scm.OpenSCManager(kScManagerAllAccess, &manager), 0u);
  // Opening a service before it is created gives the Windows "does not exist" code, not a generic
  // failure.
  EXPECT_EQ(scm.OpenService(manager, "NPF", kServiceAllAccess, &other), kErrorServiceDoesNotExist);

  // CreateService also writes the service's registry key, and the values queried below are read
  // back through Registry rather than through the service manager.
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
  // A stop request for a service that was never started gives "not active".
  EXPECT_EQ(scm.ControlService(service, kServiceControlStop, &state), kErrorServiceNotActive);
  EXPECT_EQ(scm.StartService(service), kErrorFileNotFound) << "a driver starts only when its image is there";
  WriteText(Root() + "/C/Windows/System32/drivers/npf.sys", "driver");
  // Once the image exists the start succeeds, and a second start reports "already running" instead
  // of succeeding again.
  EXPECT_EQ(scm.StartService(service), 0u);
  EXPECT_EQ(scm.StartService(service), kErrorServiceAlreadyRunning);
  ASSERT_EQ(scm.QueryServiceStatus(service, &state), 0u);
  EXPECT_EQ(state, kServiceRunning);
  EXPECT_EQ(scm.ControlService(service, kServiceControlStop, &state), 0u);
  EXPECT_EQ(state, kServiceStopped);

  // Deleting the service removes its registry key too. Looking it up again by its lower-case name
  // still finds nothing.
  ASSERT_EQ(scm.DeleteService(service), 0u);
  EXPECT_EQ(registry.OpenKey(key), kErrorFileNotFound);
  EXPECT_EQ(scm.OpenService(manager, "npf", kServiceAllAccess, &other), kErrorServiceDoesNotExist);
}

// With administrator cleared, full manager access is denied but connect access is granted. The
// privilege lookup succeeds, yet enabling that privilege reports that not all privileges were
// assigned.
TEST_F(HostTest, WithoutAdministratorRightsOnlyReadingIsAllowed) {
  Host host(Root());
  HostSettings s;
  ASSERT_EQ(host.Settings(&s), 0u);
  s.administrator = false;
  ASSERT_EQ(host.WriteSettings(s), 0u);
  ServiceControlManager scm(host);
  ScHandle manager;
  EXPECT_EQ(scm.OpenSCManager(kScManagerAllAccess, &manager), kErrorAccessDenied);
  EXPECT_EQ(scm.OpenSCManager(kScManagerConnect, &manager), 0u);
  EXPECT_EQ(host.LookupPrivilegeValue("SeLoadDriverPrivilege"), 0u);
  EXPECT_EQ(host.AdjustTokenPrivileges("SeLoadDriverPrivilege"), kErrorNotAllAssigned);
}

// The second constructor argument gives a 32-bit program's view (true) or a 64-bit one (false), as
// the paths below show. Both views share one root.
TEST_F(HostTest, SystemFolderOfA32BitProgramOnA64BitHostIsRedirected) {
  Host host32(Root(), true);
  Host host64(Root(), false);
  const FileSystem files32(host32), files64(host64);
  const std::string system = Root() + "/C/Windows/System32";
  const std::string wow64 = Root() + "/C/Windows/SysWOW64";
  // For a 32-bit program on a 64-bit host, System32 maps to SysWOW64, matched without regard to
  // letter case. drivers\etc is exempt.
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\Packet.dll"), wow64 + "/Packet.dll");
  EXPECT_EQ(files32.NativePath("c:\\windows\\system32\\drivers\\npf.sys"), wow64 + "/drivers/npf.sys");
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\drivers\\etc\\hosts"), system + "/drivers/etc/hosts");
  EXPECT_EQ(files64.NativePath("C:\\Windows\\System32\\Packet.dll"), system + "/Packet.dll");
  // ".." cannot climb above the drive folder. A path that is not a drive path is kept as a native
  // path, with its backslashes turned into slashes.
  EXPECT_EQ(files32.NativePath("C:\\..\\..\\outside"), Root() + "/C/outside");
  EXPECT_EQ(files32.NativePath("/opt/prog\\KDX_Drivers\\sys_64\\npf.sys"), "/opt/prog/KDX_Drivers/sys_64/npf.sys");

  // Switching redirection off twice and reverting the inner switch leaves it off until the outer
  // one is reverted. RedirectionDisabled is static, so the switch is not held per FileSystem
  // object.
  void *outer = nullptr, *inner = nullptr;
  ASSERT_EQ(files32.Wow64DisableWow64FsRedirection(&outer), 0u);
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\Packet.dll"), system + "/Packet.dll");
  ASSERT_EQ(files32.Wow64DisableWow64FsRedirection(&inner), 0u);
  ASSERT_EQ(files32.Wow64RevertWow64FsRedirection(inner), 0u);
  EXPECT_TRUE(FileSystem::RedirectionDisabled()) << "reverting the inner switch keeps the outer one";
  ASSERT_EQ(files32.Wow64RevertWow64FsRedirection(outer), 0u);
  EXPECT_FALSE(FileSystem::RedirectionDisabled());

  HostSettings s;

  // On a 32-bit host System32 is never redirected, the switch-off call fails with invalid
  // function, and asking for the SysWOW64 folder is not implemented.
  ASSERT_EQ(host32.Settings(&s), 0u);
  s.architecture = kArchitectureIntel;
  ASSERT_EQ(host32.WriteSettings(s), 0u);
  EXPECT_EQ(files32.NativePath("C:\\Windows\\System32\\Packet.dll"), system + "/Packet.dll");
  EXPECT_EQ(files32.Wow64DisableWow64FsRedirection(&outer), kErrorInvalidFunction);
  std::string folder;
  EXPECT_EQ(files32.GetSystemWow64Directory(&folder), kErrorCallNotImplemented);
}

// A fault named "CopyFile:WPCAP.dll" hits only copies of wpcap.dll, matched without regard to
// letter case. It returns the given code (32) without writing the target, while the copy of
// Packet.dll succeeds.
TEST_F(HostTest, InjectedFaultsHitTheNamedOperationAndArgumentOnly) {
  Host host(Root());
  const FileSystem files(host);
  WriteText(folder.Path() + "/src/Packet.dll", "p");
  WriteText(folder.Path() + "/src/wpcap.dll", "w");
  ASSERT_EQ(host.SetFault("CopyFile:WPCAP.dll", 32), 0u);
  EXPECT_EQ(files.CopyFile(folder.Path() + "/src/Packet.dll", "C:\\Windows\\System32\\Packet.dll", false), 0u);
  EXPECT_EQ(files.CopyFile(folder.Path() + "/src/wpcap.dll", "C:\\Windows\\System32\\wpcap.dll", false), 32u);
  EXPECT_FALSE(fs::exists(Root() + "/C/Windows/System32/wpcap.dll"));
  // With fail-if-exists set, copying over the Packet.dll just written gives "file exists".
  EXPECT_EQ(files.CopyFile(folder.Path() + "/src/Packet.dll", "C:\\Windows\\System32\\Packet.dll", true),
            kErrorFileExists);
  EXPECT_EQ(files.DeleteFile("C:\\Windows\\System32\\wpcap.dll"), kErrorFileNotFound);

  // A fault named by operation alone hits every call of it until ClearFaults removes it.
  ASSERT_EQ(host.SetFault("OpenSCManager", kErrorAccessDenied), 0u);
  ScHandle manager;
  EXPECT_EQ(ServiceControlManager(host).OpenSCManager(kScManagerAllAccess, &manager), kErrorAccessDenied);
  ASSERT_EQ(host.ClearFaults(), 0u);
  EXPECT_EQ(ServiceControlManager(host).OpenSCManager(kScManagerAllAccess, &manager), 0u);
}

// Four forked children each open their own Host on the same root and add 25 values. Names are
// w*100+i, so 0..24, 100..124 and so on, and none collide. The count comes to 100 only if no
// update overwrote another process's write.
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
      // _exit leaves the child without running the test framework's or the C library's exit
      // handlers, which belong to the parent.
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

// Fields of the wrong type fall back to defaults: the text major gives 10, minor -1 gives 0, and
// administrator 1 is taken as true. An empty services table means no service exists even though
// its registry key is there.
TEST_F(HostTest, OddFieldsFallBackButNumbersTooLargeForTheirFieldAreRefused) {
  Host host(Root());
  ScHandle manager, service;
  // The manager handle is opened before the store is overwritten; the later OpenService uses this
  // handle.
  ASSERT_EQ(ServiceControlManager(host).OpenSCManager(kScManagerAllAccess, &manager), 0u);
  WriteText(Root() + "/host.json",
            R"({"windows": {"major": "ten", "minor": -1}, "administrator": 1, "faults": [], "services": {},
                "registry": {"HKEY_LOCAL_MACHINE": {"SYSTEM\\CurrentControlSet\\Services\\NPF":
                  {"Type": {"type": "REG_DWORD", "data": "one"}}}}})");
  HostSettings s;
  ASSERT_EQ(host.Settings(&s), 0u);
  EXPECT_EQ(s.major, 10u);
  EXPECT_EQ(s.minor, 0u);
  EXPECT_TRUE(s.administrator);
  EXPECT_EQ(host.Fault("CopyFile"), 0u);
  EXPECT_EQ(ServiceControlManager(host).OpenService(manager, "NPF", kServiceAllAccess, &service),
            kErrorServiceDoesNotExist);

  // 257 would wrap to 1, a workstation; 65545 to 9, an x64 processor.
  for (const char *windows : {R"({"major": 10, "minor": 0, "productType": 257})",
                              R"({"major": 10, "minor": 0, "productType": 300})",
                              R"({"major": 10, "minor": 0, "architecture": 65545})"}) {
    // Each document puts a number out of range for its field: 257 and 300 for the product type,
    // 65545 for the architecture. Every settings read must give "registry corrupt" rather than
    // wrap the number.
    SCOPED_TRACE(windows);
    WriteText(Root() + "/host.json", std::string(R"({"services": {}, "windows": )") + windows + "}");
    EXPECT_EQ(host.Settings(&s), kErrorRegistryCorrupt);
    uint8_t productType = 0;
    EXPECT_EQ(host.GetVersionEx(&productType), kErrorRegistryCorrupt);
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(host.NetWkstaGetInfo(&major, &minor), kErrorRegistryCorrupt);
    EXPECT_EQ(ServiceControlManager(host).OpenSCManager(kScManagerAllAccess, &manager), kErrorRegistryCorrupt);
  }
}

namespace {

// A named store text and the error that every operation must return on it.
struct BadStore {
  const char *name;
  const char *text;
  bool unreadable; // the file is there but its owner alone may read it
  uint32_t error;
};

// A store that cannot be read gives the I/O error. Text that is not a JSON object, including an
// empty file, gives "corrupt".
const BadStore kBadStores[] = {
    {"Unreadable", R"({"format": 1, "services": {}, "registry": {}})", true, kErrorRegistryIoFailed},
    {"NotJson", "{\"registry\": [1, 2", false, kErrorRegistryCorrupt},
    {"NotAnObject", "[1, 2]", false, kErrorRegistryCorrupt},
    {"EmptyFile", "", false, kErrorRegistryCorrupt},
};

// GoogleTest calls this to print a parameter, so failure messages show the case name instead of
// raw bytes.
void PrintTo(const BadStore &c, std::ostream *os) { *os << c.name; }

class BadStores : public HostTest, public ::testing::WithParamInterface<BadStore> {};

// The first operation that did not fail with error, or 0 when every one did.
int FirstOperationNotRefused(const std::string &root, uint32_t error) {
  Host host(root);
  if (host.InitError() != error) return 1;
  HostSettings settings;
  if (host.Settings(&settings) != error) return 2;
  if (host.Fault("CopyFile") != error) return 3;
  if (host.SetFault("CopyFile", 5) != error) return 4;
  if (host.WriteSettings(HostSettings{}) != error) return 5;
  Registry registry(host);
  if (registry.CreateKey("SOFTWARE\\Quarn") != error) return 6;
  if (registry.SetValue(kServicesKey, "x", RegValue::Number(1)) != error) return 7;
  if (registry.DeleteTree(kServicesKey) != error) return 8;
  ServiceControlManager scm(host);
  ScHandle manager, service;
  if (scm.OpenSCManager(kScManagerAllAccess, &manager) != error) return 9;
  // The handle is built directly instead of coming from OpenSCManager, which failed above, so
  // CreateService is reached and must refuse on its own.
  if (scm.CreateService({true, true, {}, kScManagerAllAccess}, NpfConfig(), kServiceAllAccess, &service) != error)
    return 10;
  if (FileSystem(host).FindFirstFile("C:\\Windows") != error) return 11;
  return 0;
}

} // namespace

// Each damaged store must stop every operation, and its text and modification time must stay
// unchanged, which shows nothing rewrote it.
TEST_P(BadStores, StopEveryOperationAndAreLeftAsTheyAre) {
  const BadStore &c = GetParam();
  // The Host is built first so the folders and the lock file exist; the store is then overwritten
  // with the bad text.
  Host layout(Root()); // the folders and the lock file
  WriteText(Root() + "/host.json", c.text);
  // An ordinary user must reach the root to find the store unreadable.
  fs::permissions(folder.Path(), fs::perms::all);
  fs::permissions(Root(), fs::perms::all);
  fs::permissions(Root() + "/host.lock", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  // With no permission bits only root can read the file. The unreadable case therefore runs as an
  // ordinary user, for whom the read fails.
  if (c.unreadable) fs::permissions(Root() + "/host.json", fs::perms::none);
  const auto mtime = fs::last_write_time(Root() + "/host.json");

  const int notRefused =
      c.unreadable ? RunAsOrdinaryUser([&] { return FirstOperationNotRefused(Root(), c.error); })
                   : FirstOperationNotRefused(Root(), c.error);
  EXPECT_EQ(notRefused, 0) << "operation " << notRefused << " did not fail with " << c.error;
  EXPECT_EQ(ReadText(Root() + "/host.json"), c.text);
  EXPECT_EQ(fs::last_write_time(Root() + "/host.json"), mtime);
}

// Names each instance after its case, for example
// Store/BadStores.StopEveryOperationAndAreLeftAsTheyAre/NotJson.
INSTANTIATE_TEST_SUITE_P(Store, BadStores, ::testing::ValuesIn(kBadStores),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostTest, ServiceOperationsOnAStoreWithoutItsRunStateTableGiveAnError) {
  const struct {
    const char *name;
    nlohmann::json services; // null: the member is removed
  } cases[] = {{"Missing", nullptr}, {"Array", nlohmann::json::array({1})}, {"Text", "running"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so it starts from a freshly laid out host with the service
    // created.
    TempFolder own;
    Host host(own.Path());
    ServiceControlManager scm(host);
    ScHandle manager, service;
    ASSERT_EQ(scm.OpenSCManager(kScManagerAllAccess, &manager), 0u);
    ASSERT_EQ(scm.CreateService(manager, NpfConfig(), kServiceAllAccess, &service), 0u);
    WriteText(own.Path() + "/C/Windows/System32/drivers/npf.sys", "driver");
    auto doc = nlohmann::json::parse(ReadText(own.Path() + "/host.json"));
    if (c.services.is_null())
      doc.erase("services");
    else
      doc["services"] = c.services;
    WriteText(own.Path() + "/host.json", doc.dump());

    // Every service operation must refuse with "corrupt". Nothing may be deleted from the
    // registry, and the store text must stay exactly as written.
    uint32_t state = 0;
    EXPECT_EQ(scm.DeleteService(service), kErrorRegistryCorrupt);
    EXPECT_EQ(scm.StartService(service), kErrorRegistryCorrupt);
    EXPECT_EQ(scm.ControlService(service, kServiceControlStop, &state), kErrorRegistryCorrupt);
    EXPECT_EQ(scm.QueryServiceStatus(service, &state), kErrorRegistryCorrupt);
    EXPECT_EQ(Registry(host).OpenKey("SYSTEM\\CurrentControlSet\\Services\\NPF"), 0u) << "nothing was deleted";
    EXPECT_EQ(ReadText(own.Path() + "/host.json"), doc.dump());
  }
}

// One update must sync exactly the temporary document and then the root folder, in that order.
TEST_F(HostTest, UpdateSyncsTheDocumentAndThenItsFolder) {
  Host host(Root());
  // The list is cleared after the Host is built, so only the syncs of the CreateKey update are
  // counted.
  SyncedPaths().clear();
  ASSERT_EQ(Registry(host).CreateKey("SOFTWARE\\Quarn"), 0u);
  // The paths are canonical because the /proc descriptor links name the resolved path, for example
  // when the temporary folder lies under a symbolic link.
  const std::vector<std::string> expected = {fs::canonical(Root()).string() + "/host.json.tmp",
                                             fs::canonical(Root()).string()};
  EXPECT_EQ(SyncedPaths(), expected);
}

// An explicit option beats the environment variable, which beats the per-user default. The
// variable's earlier value is saved and restored afterwards.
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

// An empty option and an empty variable both count as not naming a root. Only a named root selects
// the emulated host.
TEST(HostChoice, ANamedRootSelectsTheEmulatedHostElseThisMachine) {
  const char *saved = std::getenv("QUARN_HOST_ROOT");
  const std::string keep = saved ? saved : "";
  const struct {
    const char *option;
    const char *env; // null: unset
    bool emulated;
    const char *root;
  } cases[] = {
      {"/tmp/from-option", "/tmp/from-env", true, "/tmp/from-option"},
      {"", "/tmp/from-env", true, "/tmp/from-env"},
      {"", "", false, ""},
      {"", nullptr, false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.option) + " | " + (c.env ? c.env : "(unset)"));
    if (c.env)
      setenv("QUARN_HOST_ROOT", c.env, 1);
    else
      unsetenv("QUARN_HOST_ROOT");
    const HostChoice choice = ChooseHost(c.option);
    EXPECT_EQ(choice.emulated, c.emulated);
    EXPECT_EQ(choice.root, c.root);
  }
  if (saved)
    setenv("QUARN_HOST_ROOT", keep.c_str(), 1);
  else
    unsetenv("QUARN_HOST_ROOT");
}

// Reading a root where no host exists fails with "no emulated host" and lays nothing out. A host
// without the service key reports it as absent. Once the key exists the check succeeds and leaves
// host.json untouched.
TEST_F(HostTest, DriverCheckOnTheEmulatedHostLooksForTheServiceKeyAndWritesNothing) {
  const HostChoice choice{true, Root()};
  std::string error;
  EXPECT_FALSE(CaptureDriverInstalled(choice, &error));
  EXPECT_NE(error.find("no emulated host"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(Root())) << "a check lays out no host";

  Host host(Root());
  EXPECT_FALSE(CaptureDriverInstalled(choice, &error));
  EXPECT_NE(error.find("is absent"), std::string::npos) << error;

  ASSERT_EQ(Registry(host).CreateKey("SYSTEM\\CurrentControlSet\\Services\\NPF"), 0u);
  const auto written = fs::last_write_time(Root() + "/host.json");
  EXPECT_TRUE(CaptureDriverInstalled(choice, &error)) << error;
  EXPECT_EQ(fs::last_write_time(Root() + "/host.json"), written);

  // A fault on opening keys turns into a failure whose text carries the error code.
  ASSERT_EQ(host.SetFault("RegOpenKey", kErrorAccessDenied), 0u);
  EXPECT_FALSE(CaptureDriverInstalled(choice, &error));
  EXPECT_NE(error.find("error 5"), std::string::npos) << error;

  // A truncated store is reported as damaged rather than as a missing driver.
  WriteText(Root() + "/host.json", "{\"registry\"");
  EXPECT_FALSE(CaptureDriverInstalled(choice, &error));
  EXPECT_NE(error.find("host.json is damaged"), std::string::npos) << error;
}

namespace {

// Whoever may read a host may lock it for reading: root's lock file does not shut its
// owner out, root makes no file in a folder of another user, and a lock held elsewhere
// gives a clear error after a bounded wait instead of hanging.
TEST_F(HostTest, TheStoreLockSharesReadingAndNeverWaitsWithoutBound) {
  // Acting as a second user needs root. Without it the test is skipped rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  // 0755 lets the ordinary user reach and read root's root folder and store.
  fs::permissions(folder.Path(), fs::perms(0755));
  { Host made(Root()); ASSERT_EQ(made.InitError(), 0u); }
  fs::permissions(Root(), fs::perms(0755));
  fs::permissions(Root() + "/host.json", fs::perms(0644));
  const std::string root = Root();
  // Reading as the ordinary user must succeed through root's lock file, so a reader must not need
  // to create or write that file.
  EXPECT_EQ(RunAsOrdinaryUser([&] {
              nlohmann::json doc;
              return int(HostStore(root).Read(&doc));
            }),
            0)
      << "another user reads root's host through root's lock file";

  // The folder belongs to nobody. root's Update must be refused with "access denied" and leave
  // neither the lock file nor the store there.
  const std::string users = folder.Path() + "/users-host";
  fs::create_directories(users);
  ASSERT_EQ(chown(users.c_str(), kNobody, kNobody), 0);
  nlohmann::json doc;
  EXPECT_EQ(HostStore(users).Update([](nlohmann::json &d) { d["x"] = 1; return 0u; }), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(users + "/host.lock")) << "root made a file in another user's folder";
  EXPECT_FALSE(fs::exists(users + "/host.json"));

  // The pipe makes the parent wait until the child actually holds the exclusive lock before it
  // tries to read.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    // The child opens the lock file read-only; flock takes an exclusive lock on a read-only
    // descriptor as well.
    const int fd = open((root + "/host.lock").c_str(), O_RDONLY);
    char one = flock(fd, LOCK_EX) == 0 ? 1 : 0;
    (void)!write(ready[1], &one, 1);
    pause(); // holds the store until killed
    _exit(0);
  }
  char one = 0;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  ASSERT_EQ(one, 1);
  // With the lock held elsewhere, Read gives up with a timeout instead of blocking, and the error
  // text says the store stayed locked.
  EXPECT_EQ(HostStore(root).Read(&doc), kErrorTimeout);
  EXPECT_NE(HostOpenErrorText(root, kErrorTimeout).find("stayed locked"), std::string::npos);
  // Killing the holder closes its descriptor, which releases the flock, so the next Read succeeds.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(HostStore(root).Read(&doc), 0u);
  close(ready[0]);
  close(ready[1]);
}

// A registration lapses with the process that made it, also when another process has
// come to use its number since.
TEST_F(HostTest, AComPortRegisteredByAnEndedProcessLapsesThoughItsPidIsInUse) {
  // A COM port is registered for /dev/null. The stored start time of its entry is then bumped, so
  // the entry looks as if a reused pid had made it.
  Host host(Root());
  ASSERT_EQ(host.InitError(), 0u);
  unsigned number = 0;
  ASSERT_EQ(SerialPorts(host).Register("/dev/null", &number), 0u);
  EXPECT_EQ(SerialPorts(host).DevicePath(number), "/dev/null");
  // The same pid (ours, still running) with another start time: a reused pid.
  ASSERT_EQ(HostStore(Root()).Update([&](nlohmann::json &doc) {
              auto &entry = doc["serialPorts"]["registered"]["COM" + std::to_string(number)];
              if (!entry.is_object()) return kErrorFileNotFound;
              entry["started"] = entry["started"].get<uint64_t>() + 1;
              return 0u;
            }),
            0u);
  // The entry's pid is still running, but its start time no longer matches, so the registration
  // counts as lapsed and the port has no path.
  EXPECT_EQ(SerialPorts(host).DevicePath(number), "") << "taken for the process that registered it";
}

} // namespace
