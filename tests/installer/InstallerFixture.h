// A host root and a program folder with its own driver tree for one test, and a
// view that remembers what the installer showed.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "installer/DriverInstaller.h"
#include "installer/InstallerView.h"
#include "platform/host/Host.h"
#include "platform/host/ServiceControlManager.h"

// Test double for the installer's view. statuses keeps every status in the order it was set, while
// each other field holds only the last value. Their starting values match a fresh window, so a
// test can tell whether Start changed them.
struct RecordingView : installer::InstallerView {
  void SetStatus(std::string_view text) override { statuses.emplace_back(text); }
  void SetInstallText(std::string_view text) override { installText = text; }
  void EnableInstall(bool enabled) override { installEnabled = enabled; }
  void EnableUninstall(bool enabled) override { uninstallEnabled = enabled; }
  // Returns the latest status, or an empty string when none was set, so a Start that reports
  // nothing compares equal to "".
  std::string Status() const { return statuses.empty() ? std::string() : statuses.back(); }

  std::vector<std::string> statuses;
  std::string installText = "安装";
  bool installEnabled = true;
  bool uninstallEnabled = false;
};

class InstallerFixture : public ::testing::Test {
protected:
  // folder is declared before host, so its path exists when host is built over the "host"
  // subfolder. The program folder gets its driver source tree before any test body runs.
  InstallerFixture() : host(folder.Path() + "/host", true) { MakeDriverTree(Program()); }

  std::string Program() const { return folder.Path() + "/prog"; }
  std::string HostFile(const std::string &relative) const { return folder.Path() + "/host/C/Windows/" + relative; }
  std::string Source(const std::string &relative) const { return Program() + "/KDX_Drivers/" + relative; }

  // Reads the host settings, changes only version, product type and architecture, and writes them
  // back. A failed ASSERT returns from this helper only, not from the calling test.
  void SetWindows(uint32_t major, uint32_t minor, uint8_t product, uint16_t architecture) {
    host::HostSettings s;
    ASSERT_EQ(host.Settings(&s), 0u);
    s.major = major;
    s.minor = minor;
    s.productType = product;
    s.architecture = architecture;
    ASSERT_EQ(host.WriteSettings(s), 0u);
  }
  void SetAdministrator(bool administrator) {
    host::HostSettings s;
    ASSERT_EQ(host.Settings(&s), 0u);
    s.administrator = administrator;
    ASSERT_EQ(host.WriteSettings(s), 0u);
  }

  // A new installer window's logic, started as the window starts it.
  installer::DriverInstaller &Started() {
    // Resetting view and replacing logic gives each call a fresh window, so repeated calls in one
    // test see only what the newest Start shows.
    view = RecordingView();
    logic = std::make_unique<installer::DriverInstaller>(host, Program(), view);
    logic->Start();
    return *logic;
  }

  // 0 when the service "NPF" is absent, else its run state.
  uint32_t NpfState() {
    host::ServiceControlManager scm(host);
    host::ScHandle manager, service;
    uint32_t state = 0;
    // A failure to open either the manager or the service gives 0, the same value as an absent
    // service.
    if (scm.OpenSCManager(host::kScManagerConnect, &manager) != 0) return 0;
    if (scm.OpenService(manager, "NPF", host::kServiceQueryStatus, &service) != 0) return 0;
    scm.QueryServiceStatus(service, &state);
    return state;
  }

  TempFolder folder;
  host::Host host;
  RecordingView view;
  std::unique_ptr<installer::DriverInstaller> logic;
};
