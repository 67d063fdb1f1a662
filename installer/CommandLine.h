// The installer's command line: "--install", "--uninstall" and "--status" run the
// window's actions without a window, print the resulting status line and exit 0 on
// success; "--host-root DIR" names the emulated host (else this machine, unless
// QUARN_HOST_ROOT names one). Without an action the window opens. Anything else is a
// usage error.
#pragma once
#include <ostream>
#include <string>
#include <string_view>

namespace installer {

enum class CommandMode { Window, Install, Uninstall, Status, Help };

struct CommandOptions {
  CommandMode mode = CommandMode::Window;
  std::string hostRoot;
  std::string error; // set when the arguments make no sense
};

CommandOptions ParseCommandLine(int argc, char **argv);

// Runs an action (not Window) on the host and prints its status line to out: 0 on
// success (for --status: the driver is installed), 1 on failure, 2 on a usage error
// or a host that cannot be opened.
int RunCommand(const CommandOptions &options, const std::string &programFolder, std::ostream &out,
               std::ostream &err);

// The status text as a terminal line: "\r\n" becomes "\n".
std::string TerminalText(std::string_view status);

} // namespace installer
