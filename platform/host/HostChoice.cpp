#include "platform/host/HostChoice.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/host/FileCapabilities.h"
#include "platform/host/Host.h"
#include "platform/host/HostError.h"
#include "platform/host/ModulePath.h"
#include "platform/host/Registry.h"

namespace host {
namespace {

constexpr const char *kDriverKey = "SYSTEM\\CurrentControlSet\\Services\\NPF";

bool Fail(std::string *error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool EmulatedDriverInstalled(const std::string &root, std::string *error) {
  std::error_code ec;
  // Only a host that is there is opened: a check must not lay out a new one.
  if (!std::filesystem::exists(root + "/host.json", ec))
    return Fail(error, "no emulated host in " + root + ": the driver service key is absent");
  Host host(root);
  if (host.InitError() != 0) return Fail(error, HostOpenErrorText(root, host.InitError()));
  const uint32_t opened = Registry(host).OpenKey(kDriverKey);
  if (opened == kErrorFileNotFound) return Fail(error, std::string("the service key ") + kDriverKey + " is absent");
  if (opened != 0) {
    return Fail(error, std::string("the service key ") + kDriverKey + " cannot be opened (error " +
                           std::to_string(opened) + ")");
  }
  return true;
}

bool MachineDriverInstalled(const std::string &programOption, std::string *error) {
  if (::geteuid() == 0) return true;
  const std::string program = programOption.empty() ? ModulePath() : programOption;
  if (program.empty()) return Fail(error, "the running program cannot be found");
  ProgramFile file;
  const ProgramFile::Open opened = ProgramFile::OpenPath(program, &file);
  if (opened != ProgramFile::Open::Ok) return Fail(error, program + " cannot be opened to read its capabilities");
  bool both = false;
  if (const int failed = file.ReadCapture(&both))
    return Fail(error, "the capabilities of " + program + " cannot be read (errno " + std::to_string(failed) + ")");
  if (!both)
    return Fail(error, program + " lacks the capture capabilities (" + kCaptureCapabilityNames +
                           ") and does not run as root");
  return true;
}

} // namespace

HostChoice ChooseHost(const std::string &hostRootOption) {
  if (!hostRootOption.empty()) return {true, hostRootOption};
  if (const char *env = std::getenv("QUARN_HOST_ROOT"); env && *env) return {true, env};
  return {};
}

bool CaptureDriverInstalled(const HostChoice &choice, std::string *error, const std::string &program) {
  return choice.emulated ? EmulatedDriverInstalled(choice.root, error) : MachineDriverInstalled(program, error);
}

} // namespace host
