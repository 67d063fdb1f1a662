#include "installer/CommandLine.h"

#include "installer/DriverInstaller.h"
#include "installer/InstallerView.h"
#include "installer/StatusTexts.h"
#include "platform/host/Host.h"
#include "platform/host/HostRoot.h"

namespace installer {
namespace {

constexpr const char *kUsage = "usage: KDXdrv_Ins [--install | --uninstall | --status] [--host-root DIR]\n"
                               "Without an action the installer window opens.\n"
                               "The emulated host is DIR, else $QUARN_HOST_ROOT, else a folder of the user's own.\n";

// Keeps only the latest status line; the buttons mean nothing without a window.
class ConsoleView : public InstallerView {
public:
  void SetStatus(std::string_view text) override { status = text; }
  void SetInstallText(std::string_view) override {}
  void EnableInstall(bool) override {}
  void EnableUninstall(bool) override {}
  std::string status;
};

} // namespace

std::string TerminalText(std::string_view status) {
  std::string out;
  for (size_t i = 0; i < status.size(); ++i) {
    if (status[i] == '\r' && i + 1 < status.size() && status[i + 1] == '\n') continue;
    out += status[i];
  }
  return out;
}

CommandOptions ParseCommandLine(int argc, char **argv) {
  CommandOptions o;
  auto setMode = [&o](CommandMode mode) {
    if (o.mode != CommandMode::Window && o.mode != mode) o.error = "only one of --install, --uninstall, --status";
    o.mode = mode;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--install") {
      setMode(CommandMode::Install);
    } else if (arg == "--uninstall") {
      setMode(CommandMode::Uninstall);
    } else if (arg == "--status") {
      setMode(CommandMode::Status);
    } else if (arg == "--help" || arg == "-h") {
      setMode(CommandMode::Help);
    } else if (arg == "--host-root") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        o.error = "--host-root needs a folder";
      } else {
        o.hostRoot = argv[++i];
      }
    } else if (arg.rfind("--host-root=", 0) == 0) {
      o.hostRoot = arg.substr(12);
      if (o.hostRoot.empty()) o.error = "--host-root needs a folder";
    } else {
      o.rest.push_back(arg);
    }
  }
  if (o.mode != CommandMode::Window && !o.rest.empty() && o.error.empty())
    o.error = "unknown argument " + o.rest.front();
  return o;
}

int RunCommand(const CommandOptions &options, const std::string &programFolder, std::ostream &out,
               std::ostream &err) {
  if (!options.error.empty()) {
    err << "KDXdrv_Ins: " << options.error << "\n" << kUsage;
    return 2;
  }
  if (options.mode == CommandMode::Help || options.mode == CommandMode::Window) {
    out << kUsage;
    return 0;
  }
  // The installer is a 32-bit program: WOW64 redirection applies to it.
  host::Host host(host::ResolveHostRoot(options.hostRoot), true);
  if (host.InitError() != 0) {
    err << "KDXdrv_Ins: cannot open the host in " << host.Root() << " (error " << host.InitError() << ")\n";
    return 2;
  }
  ConsoleView view;
  view.status = kStatusReady;
  DriverInstaller installer(host, programFolder, view);
  installer.Start();
  bool ok = false;
  switch (options.mode) {
  case CommandMode::Install: ok = installer.Supported() && installer.InstallThread(); break;
  case CommandMode::Uninstall: ok = installer.UninstallDriver(); break;
  case CommandMode::Status: ok = installer.DriverInstalled(); break;
  default: break;
  }
  out << TerminalText(view.status) << "\n";
  return ok ? 0 : 1;
}

} // namespace installer
