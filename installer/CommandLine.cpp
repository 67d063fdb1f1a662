/*
 * Turns the arguments into CommandOptions and runs one window action without a window.
 * ParseCommandLine keeps only the first error and allows one action. RunCommand picks a
 * DriverInstaller for an emulated host or a CapabilityInstaller for this machine, both writing
 * into a ConsoleView that keeps only the last status. It calls Start and then the action, and
 * prints that status plus the lines only the machine installer provides. The exit code is 0 for
 * success, 1 for failure and 2 for usage or host errors.
 */
#include "installer/CommandLine.h"

#include <memory>

#include "installer/CapabilityInstaller.h"
#include "installer/DriverInstaller.h"
#include "installer/InstallerView.h"
#include "installer/StatusTexts.h"
#include "platform/host/Host.h"
#include "platform/host/HostChoice.h"
#include "platform/host/HostError.h"

namespace installer {
namespace {

constexpr const char *kUsage =
    "usage: KDXdrv_Ins [--install | --uninstall | --status] [--host-root DIR]\n"
    "Without an action the installer window opens.\n"
    "On this machine the driver is the capture helper: installed (with sudo) from beside the\n"
    "installer into /usr/local/libexec/quarn with cap_net_raw alone, for the group quarn,\n"
    "which the user running sudo joins; --status tells whether you may capture.\n"
    "With --host-root DIR, else $QUARN_HOST_ROOT, the emulated Windows host in that folder.\n";

// Keeps only the latest status line; the buttons mean nothing without a window.
class ConsoleView : public InstallerView {
public:
  // Each call overwrites the text, so only the status left after the action is printed.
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
    // Only the '\r' of a "\r\n" pair is dropped, so "a\r\nb" becomes "a\nb", while a lone '\r' is
    // kept.
    if (status[i] == '\r' && i + 1 < status.size() && status[i + 1] == '\n') continue;
    out += status[i];
  }
  return out;
}

CommandOptions ParseCommandLine(int argc, char **argv) {
  CommandOptions o;
  // Later errors are ignored, so the message names the first problem found.
  auto fail = [&o](std::string error) {
    if (o.error.empty()) o.error = std::move(error);
  };
  auto setMode = [&](CommandMode mode) {
    // Repeating the same action is allowed. A different second action is an error, and --help
    // counts as an action, so "--help --status" fails.
    if (o.mode != CommandMode::Window && o.mode != mode) fail("only one of --install, --uninstall, --status");
    o.mode = mode;
  };
  // A folder named like an option is far more likely a forgotten folder: "--host-root
  // --install" must not install into a folder called "--install".
  auto setRoot = [&](const std::string &folder) {
    // Also rejects "--host-root=" with nothing after it.
    if (folder.empty() || folder[0] == '-')
      fail("--host-root needs a folder");
    else
      o.hostRoot = folder;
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
      // A following argument that starts with '-' is not taken as the folder; the loop reads it as
      // an option on its next turn, but the error recorded here still decides the outcome.
      if (i + 1 < argc && argv[i + 1][0] != '-')
        setRoot(argv[++i]);
      else
        fail("--host-root needs a folder");
    } else if (arg.rfind("--host-root=", 0) == 0) {
      // The prefix "--host-root=" is 12 characters, so "--host-root=/tmp/h" yields "/tmp/h".
      setRoot(arg.substr(12));
    } else {
      fail("unknown argument " + arg);
    }
  }
  return o;
}

int RunCommand(const CommandOptions &options, const std::string &programFolder, std::ostream &out,
               std::ostream &err) {
  // Errors are checked before the mode, so "--install --bogus" returns 2 without installing
  // anything.
  if (!options.error.empty()) {
    err << "KDXdrv_Ins: " << options.error << "\n" << kUsage;
    return 2;
  }
  // Reaching here in Window mode prints the usage and succeeds.
  if (options.mode == CommandMode::Help || options.mode == CommandMode::Window) {
    out << kUsage;
    return 0;
  }
  const host::HostChoice choice = host::ChooseHost(options.hostRoot);
  std::unique_ptr<host::Host> emulated;
  if (choice.emulated) {
    // The installer is a 32-bit program: WOW64 redirection applies to it.
    emulated = std::make_unique<host::Host>(choice.root, true);
    host::HostSettings settings;
    // InitError is checked first, and settings are read only when it is zero; either non-zero code
    // ends with 2 before any installer is made.
    if (const uint32_t error = emulated->InitError() ? emulated->InitError() : emulated->Settings(&settings)) {
      err << "KDXdrv_Ins: " << host::HostOpenErrorText(emulated->Root(), error) << "\n";
      return 2;
    }
  }
  ConsoleView view;
  // When neither Start nor the action sets a status, this ready text is what gets printed.
  view.status = kStatusReady;
  std::unique_ptr<Installer> installer;
  // Stays null on the emulated host and gates the machine-only output below.
  CapabilityInstaller *machine = nullptr;
  if (emulated) {
    installer = std::make_unique<DriverInstaller>(*emulated, programFolder, view);
  } else {
    auto onMachine = std::make_unique<CapabilityInstaller>(programFolder, view);
    machine = onMachine.get();
    installer = std::move(onMachine);
  }
  installer->Start();
  bool ok = false;
  switch (options.mode) {
  // An unsupported host fails with 1 without running InstallThread.
  case CommandMode::Install: ok = installer->Supported() && installer->InstallThread(); break;
  case CommandMode::Uninstall: ok = installer->UninstallDriver(); break;
  // For --status, the exit code is only the installed state that Start found.
  case CommandMode::Status: ok = installer->DriverInstalled(); break;
  default: break;
  }
  out << TerminalText(view.status) << "\n";
  if (machine && options.mode == CommandMode::Status)
    for (const std::string &line : machine->Report()) out << line << "\n";
  if (machine && ok && options.mode == CommandMode::Install && !machine->AddedUser().empty())
    out << machine->AddedUser() << " is now in the group quarn and may capture after logging in again\n";
  if (machine && !ok && options.mode == CommandMode::Install && !machine->FailureReason().empty())
    err << "KDXdrv_Ins: " << machine->FailureReason() << "\n";
  // A refusal is recognised by the final status being exactly one of the two privilege failure
  // texts; the sudo hint is printed only for this machine.
  const bool refused = view.status == InstallFailureText(InstallResult::PrivilegeNotObtained) ||
                       view.status == RemoveFailureText(RemoveResult::PrivilegeNotObtained);
  if (!emulated && refused) err << "KDXdrv_Ins: installing or removing the capture helper needs root (sudo)\n";
  return ok ? 0 : 1;
}

} // namespace installer
