// The four controls of the installer window as its logic sees them: button 1
// (install), button 1001 (uninstall), and the status line 1000. The window, the
// command line and the tests each show them their own way. The installation thread
// calls these too: a window must carry the calls over to its own thread.
#pragma once
#include <string_view>

namespace installer {

class InstallerView {
public:
  virtual ~InstallerView() = default;
  virtual void SetStatus(std::string_view text) = 0;
  virtual void SetInstallText(std::string_view text) = 0;
  virtual void EnableInstall(bool enabled) = 0;
  virtual void EnableUninstall(bool enabled) = 0;
};

} // namespace installer
