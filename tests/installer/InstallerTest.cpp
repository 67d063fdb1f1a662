// Installing and removing the driver: files, service, status texts and buttons.
#include <filesystem>

#include "InstallerFixture.h"
#include "installer/StatusTexts.h"
#include "platform/host/FileSystem.h"
#include "platform/host/HostError.h"
#include "platform/host/Registry.h"

namespace fs = std::filesystem;
using namespace installer;

// Covers four starts in a row: fresh host, after an installation, server product with the driver
// still present, and a workstation without administrator rights.
TEST_F(InstallerFixture, StartShowsNotInstalledInstalledOrUnsupported) {
  Started();
  EXPECT_EQ(view.Status(), "");
  EXPECT_EQ(view.installText, "安装");
  EXPECT_TRUE(view.installEnabled);
  EXPECT_FALSE(view.uninstallEnabled);
  // The default host settings give this code; the 32-bit Windows 6.1 case below expects 5.
  EXPECT_EQ(logic->PlatformCode(), 0x10000009u);

  // A new logic object is started after installing, so Start must find the driver on the host
  // rather than in state kept by the previous object.
  ASSERT_TRUE(logic->InstallThread());
  Started();
  EXPECT_TRUE(logic->DriverInstalled());
  EXPECT_EQ(view.Status(), "驱动已经安装！");
  EXPECT_EQ(view.installText, "重装");
  EXPECT_TRUE(view.installEnabled);
  EXPECT_TRUE(view.uninstallEnabled);

  // The driver from the previous step is still installed here, which is why removal stays enabled
  // while installation is refused.
  SetWindows(10, 0, host::kProductServer, host::kArchitectureAmd64);
  Started();
  EXPECT_EQ(view.Status(), "此系统无法安装驱动程序！");
  EXPECT_FALSE(view.installEnabled);
  EXPECT_TRUE(view.uninstallEnabled) << "removal stays offered for an installed driver";

  // Without administrator rights the manager does not open: the driver looks absent.
  SetWindows(10, 0, host::kProductWorkstation, host::kArchitectureAmd64);
  SetAdministrator(false);
  Started();
  EXPECT_FALSE(logic->DriverInstalled());
  EXPECT_EQ(view.installText, "安装");
  EXPECT_FALSE(view.uninstallEnabled);
}

TEST_F(InstallerFixture, InstallOn64BitPlacesEveryFileNativelyAndStartsTheService) {
  Started();
  ASSERT_TRUE(logic->InstallThread());
  EXPECT_EQ(view.statuses.front(), "正在安装驱动...");
  EXPECT_EQ(view.Status(), "驱动安装完成！");
  EXPECT_EQ(view.installText, "重装");
  EXPECT_TRUE(view.installEnabled);
  EXPECT_TRUE(view.uninstallEnabled);
  EXPECT_TRUE(logic->DriverInstalled());

  // Redirection was off around every copy: nothing landed in the WOW64 folder by
  // accident, and the thread has it on again.
  EXPECT_EQ(ReadText(HostFile("System32/drivers/npf.sys")), "sys_64");
  EXPECT_EQ(ReadText(HostFile("System32/Packet.dll")), "dll_64");
  EXPECT_EQ(ReadText(HostFile("System32/wpcap.dll")), "dll_64");
  // Each expected text names the source subfolder a copy came from. The native folders get the
  // dll_64 and sys_64 files, and the WOW64 folder gets the libraries from the nested dll_64/64
  // subfolder.
  EXPECT_EQ(ReadText(HostFile("SysWOW64/Packet.dll")), "dll_64/64");
  EXPECT_EQ(ReadText(HostFile("SysWOW64/wpcap.dll")), "dll_64/64");
  EXPECT_FALSE(fs::exists(HostFile("SysWOW64/drivers/npf.sys")));
  EXPECT_FALSE(host::FileSystem::RedirectionDisabled());

  EXPECT_EQ(NpfState(), host::kServiceRunning);
  host::ServiceControlManager scm(host);
  host::ScHandle manager, service;
  ASSERT_EQ(scm.OpenSCManager(host::kScManagerAllAccess, &manager), 0u);
  ASSERT_EQ(scm.OpenService(manager, "NPF", host::kServiceAllAccess, &service), 0u);
  host::ServiceConfig config;
  ASSERT_EQ(scm.QueryServiceConfig(service, &config), 0u);
  EXPECT_EQ(config.displayName, "NetGroup Packet Filter Driver");
  EXPECT_EQ(config.type, 1u);
  EXPECT_EQ(config.startType, 2u);
  EXPECT_EQ(config.errorControl, 1u);
  EXPECT_EQ(config.binaryPath, "System32\\drivers\\npf.sys");
}

// The 64-bit sources and the dll_32/Other/64 subfolder are deleted first, so any read of them
// would make the installation fail. Success therefore shows that only 32-bit sources were read and
// that no SysWOW64 folder was made.
TEST_F(InstallerFixture, InstallOn32BitNeverReadsTheTwinFolder) {
  SetWindows(6, 1, host::kProductWorkstation, host::kArchitectureIntel);
  fs::remove_all(Source("dll_32/Other/64"));
  fs::remove_all(Source("dll_64"));
  fs::remove_all(Source("sys_64"));
  Started();
  EXPECT_EQ(logic->PlatformCode(), 5u);
  ASSERT_TRUE(logic->InstallThread()) << view.Status();
  EXPECT_EQ(ReadText(HostFile("System32/drivers/npf.sys")), "sys_32");
  EXPECT_EQ(ReadText(HostFile("System32/Packet.dll")), "dll_32/Other");
  EXPECT_EQ(ReadText(HostFile("System32/wpcap.dll")), "dll_32/Other");
  EXPECT_FALSE(fs::exists(HostFile("SysWOW64")));
}

// Pre-registers NPF with its own display name and start type 3, once stopped and once running. The
// installation must overwrite npf.sys, keep that configuration and leave the service running in
// both passes.
TEST_F(InstallerFixture, ReinstallUsesTheExistingServiceAsItIs) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    host::ServiceControlManager scm(host);
    host::ScHandle manager, service;
    ASSERT_EQ(scm.OpenSCManager(host::kScManagerAllAccess, &manager), 0u);
    host::ServiceConfig old;
    old.name = "NPF";
    old.displayName = "Older packet filter";
    old.startType = 3;
    old.binaryPath = "System32\\drivers\\npf.sys";
    ASSERT_EQ(scm.CreateService(manager, old, host::kServiceAllAccess, &service), 0u);
    WriteText(HostFile("System32/drivers/npf.sys"), "old driver");
    if (running) {
      ASSERT_EQ(scm.StartService(service), 0u);
    }

    Started();
    ASSERT_TRUE(logic->DriverInstalled());
    ASSERT_TRUE(logic->InstallThread()) << view.Status();
    EXPECT_EQ(view.Status(), "驱动安装完成！");
    EXPECT_EQ(NpfState(), host::kServiceRunning);
    EXPECT_EQ(ReadText(HostFile("System32/drivers/npf.sys")), "sys_64") << "the driver file is overwritten";
    host::ServiceConfig now;
    ASSERT_EQ(scm.QueryServiceConfig(service, &now), 0u);
    EXPECT_EQ(now.displayName, "Older packet filter");
    EXPECT_EQ(now.startType, 3u);

    // The stop's result is not checked. Only the deletion must succeed, because the next pass
    // creates NPF again under the same name.
    uint32_t state = 0;
    scm.ControlService(service, host::kServiceControlStop, &state);
    ASSERT_EQ(scm.DeleteService(service), 0u);
  }
}

namespace {

// One row per failing installation. fault and error go to host.SetFault, status is the last status
// shown, and serviceLeft is compared with whether NpfState is nonzero afterwards.
struct InstallFailure {
  const char *name;
  const char *fault; // operation[:argument]; empty: the case sets itself up
  uint32_t error;
  const char *status;
  bool serviceLeft; // the service is registered afterwards
};

// serviceLeft is true only for the two StartService rows and TwinLibraryMissing. In every other
// row no service may be registered after the failure.
const InstallFailure kInstallFailures[] = {
    {"TokenNotOpened", "OpenProcessToken", 5, "驱动安装失败！", false},
    {"PrivilegeNotHeld", "", 0, "驱动安装失败！", false},
    {"DriverNotCopied", "CopyFile:npf.sys", 5, "驱动安装失败！ 原因： \r\n\r\n无法复制驱动文件。", false},
    {"ManagerNotOpened", "OpenSCManager", 5, "驱动安装失败！ 原因： \r\n\r\n驱动管理器无法打开 。", false},
    {"ServiceNotCreated", "CreateService", 1078, "驱动安装失败！ 原因： \r\n\r\n创建驱动服务失败。", false},
    {"ExistingServiceNotOpened", "CreateService", 1073, "驱动安装失败！ 原因： \r\n\r\n驱动服务打开失败。",
     false},
    {"ServiceNotStarted", "StartService", 1058, "驱动安装失败！ 原因： \r\n\r\n启动驱动服务失败。", true},
    {"StartPending", "StartService", 997, "驱动安装失败！ 原因： \r\n\r\n驱动被占用。", true},
    {"TwinLibraryMissing", "", 0, "驱动安装失败！原因： \r\n\r\n无法复制驱动文件。", true},
    {"RedirectionSwitchNotFound", "GetProcAddress:Wow64DisableWow64FsRedirection", 127,
     "驱动安装失败！ 原因： \r\n\r\n无法复制驱动文件。", false},
    {"SystemLibraryNotLoaded", "LoadLibrary", 126, "驱动安装失败！ 原因： \r\n\r\n无法复制驱动文件。", false},
    {"RedirectionNotSwitchedOff", "Wow64DisableWow64FsRedirection", 5,
     "驱动安装失败！ 原因： \r\n\r\n无法复制驱动文件。", false},
};

// gtest finds this overload by argument-dependent lookup and prints a failing parameter by its
// name instead of its raw bytes.
void PrintTo(const InstallFailure &c, std::ostream *os) { *os << c.name; }

class InstallFailures : public InstallerFixture, public ::testing::WithParamInterface<InstallFailure> {
};

} // namespace

TEST_P(InstallFailures, ShowTheirTextAndLeaveTheDriverNotInstalled) {
  const InstallFailure &c = GetParam();
  // Rows with an empty fault are prepared here by name: PrivilegeNotHeld drops administrator
  // rights, and TwinLibraryMissing deletes the WOW64 source of Packet.dll.
  if (std::string(c.name) == "PrivilegeNotHeld") SetAdministrator(false);
  if (std::string(c.name) == "TwinLibraryMissing") fs::remove(Source("dll_64/64/Packet.dll"));
  // Dereferencing the pointer tests whether the first character is nonzero, that is, whether the
  // fault string is non-empty.
  if (*c.fault) {
    ASSERT_EQ(host.SetFault(c.fault, c.error), 0u);
  }
  Started();
  // Even in rows where the service stays registered, the window must return to its not-installed
  // state: install text, install enabled and removal disabled.
  EXPECT_FALSE(logic->InstallThread());
  EXPECT_EQ(view.Status(), c.status);
  EXPECT_FALSE(logic->DriverInstalled());
  EXPECT_EQ(view.installText, "安装");
  EXPECT_TRUE(view.installEnabled);
  EXPECT_FALSE(view.uninstallEnabled);
  EXPECT_EQ(NpfState() != 0, c.serviceLeft);
  // A missing redirection switch never lets a copy land in the WOW64 folder.
  EXPECT_FALSE(fs::exists(HostFile("SysWOW64/drivers/npf.sys")));
  if (std::string(c.name) == "TwinLibraryMissing") {
    EXPECT_TRUE(fs::exists(HostFile("System32/Packet.dll")));
    EXPECT_FALSE(fs::exists(HostFile("System32/wpcap.dll"))) << "the second library is not tried";
  }
}

// The last argument names each instance after its row, so row names must be unique and usable in a
// test name.
INSTANTIATE_TEST_SUITE_P(Install, InstallFailures, ::testing::ValuesIn(kInstallFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// The first installation succeeds. Deleting the WOW64 source of wpcap.dll then makes the
// reinstallation fail, and the failure must remove the service and npf.sys installed before, not
// just report the error.
TEST_F(InstallerFixture, FailedLibraryCopyOnAReinstallRemovesTheInstalledDriver) {
  Started();
  ASSERT_TRUE(logic->InstallThread());
  fs::remove(Source("dll_64/64/wpcap.dll"));
  EXPECT_FALSE(logic->InstallThread());
  EXPECT_EQ(view.Status(), "驱动安装失败！原因： \r\n\r\n无法复制驱动文件。");
  EXPECT_FALSE(logic->DriverInstalled());
  EXPECT_EQ(view.installText, "安装");
  EXPECT_FALSE(view.uninstallEnabled);
  EXPECT_EQ(NpfState(), 0u);
  EXPECT_FALSE(fs::exists(HostFile("System32/drivers/npf.sys")));
}

// In the second pass the four library copies are deleted beforehand, and removal must still
// succeed because missing libraries count as deleted.
TEST_F(InstallerFixture, UninstallRemovesEverythingAndMissingLibrariesCountAsDeleted) {
  for (const bool librariesGone : {false, true}) {
    SCOPED_TRACE(librariesGone ? "libraries already gone" : "all files present");
    Started();
    ASSERT_TRUE(logic->InstallThread());
    if (librariesGone)
      for (const char *f : {"System32/Packet.dll", "System32/wpcap.dll", "SysWOW64/Packet.dll", "SysWOW64/wpcap.dll"})
        fs::remove(HostFile(f));
    Started();
    ASSERT_TRUE(logic->UninstallDriver());
    // Index 0 holds the installed status from Start, so index 1 is the first text the removal
    // itself sets.
    EXPECT_EQ(view.statuses.at(1), "正在卸载驱动...");
    EXPECT_EQ(view.Status(), "驱动已成功卸载！");
    EXPECT_EQ(view.installText, "安装");
    EXPECT_FALSE(view.uninstallEnabled);
    EXPECT_FALSE(logic->DriverInstalled());
    EXPECT_EQ(NpfState(), 0u);
    EXPECT_EQ(host::Registry(host).OpenKey("SYSTEM\\CurrentControlSet\\Services\\NPF"), host::kErrorFileNotFound);
    for (const char *f : {"System32/drivers/npf.sys", "System32/Packet.dll", "System32/wpcap.dll",
                          "SysWOW64/Packet.dll", "SysWOW64/wpcap.dll"})
      EXPECT_FALSE(fs::exists(HostFile(f))) << f;
  }
  // After the loop the driver is already gone, so removal through the same logic object returns
  // false.
  EXPECT_FALSE(logic->UninstallDriver()) << "nothing to remove";
}

namespace {

// One row per failing removal: fault and error go to host.SetFault, and status is the last status
// shown.
struct RemoveFailure {
  const char *name;
  const char *fault; // empty: the case sets itself up
  uint32_t error;
  const char *status;
};

// Each row is applied only after a good installation. ServiceAlreadyStopped expects the stop
// failure text because the test stops the service itself first.
const RemoveFailure kRemoveFailures[] = {
    {"LibraryInUse", "DeleteFile:wpcap.dll", 32,
     "驱动卸载失败！\r\n\r\n无法删除驱动文件，请确认是否还有程序在使用设备。"},
    {"PrivilegeNotHeld", "", 0, "驱动卸载失败！\r\n\r\n无法获得权限！"},
    {"DriverInUse", "DeleteFile:npf.sys", 32, "驱动卸载失败！\r\n\r\n无法删除驱动文件，请确认是否有程序在使用设备。"},
    {"ManagerNotOpened", "OpenSCManager", 5, "驱动卸载失败！\r\n\r\n驱动管理器无法打开。"},
    {"ServiceNotOpened", "OpenService", 5, "驱动卸载失败！\r\n\r\n驱动服务打开失败。"},
    {"ServiceAlreadyStopped", "", 0, "驱动卸载失败！\r\n\r\n停止驱动程序失败，请确认是否有程序在使用设备。"},
    {"ServiceNotDeleted", "DeleteService", 1072, "驱动卸载失败！\r\n\r\n"},
    {"RedirectionNotSwitchedOff", "Wow64DisableWow64FsRedirection", 5,
     "驱动卸载失败！\r\n\r\n无法删除驱动文件，请确认是否还有程序在使用设备。"},
};

void PrintTo(const RemoveFailure &c, std::ostream *os) { *os << c.name; }

class RemoveFailures : public InstallerFixture, public ::testing::WithParamInterface<RemoveFailure> {
};

} // namespace

TEST_P(RemoveFailures, ShowTheirTextAndKeepTheDriverInstalled) {
  const RemoveFailure &c = GetParam();
  Started();
  ASSERT_TRUE(logic->InstallThread());
  // Rights are dropped only after the installation ran with them, so only the removal lacks them.
  if (std::string(c.name) == "PrivilegeNotHeld") SetAdministrator(false);
  if (std::string(c.name) == "ServiceAlreadyStopped") {
    host::ServiceControlManager scm(host);
    host::ScHandle manager, service;
    uint32_t state = 0;
    ASSERT_EQ(scm.OpenSCManager(host::kScManagerAllAccess, &manager), 0u);
    ASSERT_EQ(scm.OpenService(manager, "NPF", host::kServiceAllAccess, &service), 0u);
    ASSERT_EQ(scm.ControlService(service, host::kServiceControlStop, &state), 0u);
  }
  if (*c.fault) {
    ASSERT_EQ(host.SetFault(c.fault, c.error), 0u);
  }
  // The logic object was started before the fault was set, so only the removal meets it.
  // Afterwards the window must still show the driver as installed.
  EXPECT_FALSE(logic->UninstallDriver());
  EXPECT_EQ(view.Status(), c.status);
  EXPECT_TRUE(logic->DriverInstalled());
  EXPECT_EQ(view.installText, "重装");
  EXPECT_TRUE(view.uninstallEnabled);
  if (std::string(c.name) == "ServiceAlreadyStopped") {
    EXPECT_EQ(NpfState(), host::kServiceStopped);
  }
}

INSTANTIATE_TEST_SUITE_P(Remove, RemoveFailures, ::testing::ValuesIn(kRemoveFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// The NetWkstaGetInfo fault with 53 makes the version unreadable. Start then reports an
// unsupported system and disables install, yet removal must still delete the files from System32.
TEST_F(InstallerFixture, RemovalOnAHostWithUnreadableVersionStillReachesTheNativeFolder) {
  Started();
  ASSERT_TRUE(logic->InstallThread());
  ASSERT_EQ(host.SetFault("NetWkstaGetInfo", 53), 0u);
  Started();
  EXPECT_EQ(view.Status(), "此系统无法安装驱动程序！");
  EXPECT_FALSE(view.installEnabled);
  ASSERT_TRUE(logic->UninstallDriver()) << view.Status();
  EXPECT_FALSE(fs::exists(HostFile("System32/drivers/npf.sys")));
  EXPECT_FALSE(fs::exists(HostFile("System32/Packet.dll")));
}
