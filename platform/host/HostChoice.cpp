/*
 * Decides whether the installer and the driver check work on an emulated host or on this machine,
 * and checks the capture driver on either. ChooseHost takes the --host-root value, then
 * QUARN_HOST_ROOT. CaptureDriverInstalled then opens the NPF service key on an emulated host, or
 * inspects the machine's capture helper.
 */
#include "platform/host/HostChoice.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/host/CaptureHelperFile.h"
#include "platform/host/Host.h"
#include "platform/host/HostError.h"
#include "platform/host/Registry.h"

namespace host {
namespace {

constexpr const char *kDriverKey = "SYSTEM\\CurrentControlSet\\Services\\NPF";

// Always returns false, so callers can end with return Fail(...); error may be null.
bool Fail(std::string *error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool EmulatedDriverInstalled(const std::string &root, std::string *error) {
  std::error_code ec;
  // Only a host that is there is opened: a check must not lay out a new one.
  if (!std::filesystem::exists(root + "/host.json", ec))
    return Fail(error, "no emulated host in " + root + ": the driver service key is absent");
  // Reached only when host.json exists.
  Host host(root);
  if (host.InitError() != 0) return Fail(error, HostOpenErrorText(root, host.InitError()));
  const uint32_t opened = Registry(host).OpenKey(kDriverKey);
  if (opened == kErrorFileNotFound) return Fail(error, std::string("the service key ") + kDriverKey + " is absent");
  // Any opening error other than an absent key is reported with its number.
  if (opened != 0) {
    return Fail(error, std::string("the service key ") + kDriverKey + " cannot be opened (error " +
                           std::to_string(opened) + ")");
  }
  return true;
}

bool MachineDriverInstalled(std::string *error, bool *notInGroup) {
  // Root needs no helper, so inspection is skipped and *notInGroup keeps the false set by the
  // caller.
  if (::geteuid() == 0) return true;
  const MachineCapture machine = InspectMachineCapture();
  if (notInGroup) *notInGroup = machine.notInGroup;
  if (!machine.refusal.empty()) return Fail(error, machine.refusal);
  return true;
}

} // namespace

HostChoice ChooseHost(const std::string &hostRootOption) {
  if (!hostRootOption.empty()) return {true, hostRootOption};
  // An empty variable counts as unset.
  if (const char *env = std::getenv("QUARN_HOST_ROOT"); env && *env) return {true, env};
  return {};
}

bool CaptureDriverInstalled(const HostChoice &choice, std::string *error, bool *notInGroup) {
  // Reset first so that neither path leaves a stale value.
  if (notInGroup) *notInGroup = false;
  return choice.emulated ? EmulatedDriverInstalled(choice.root, error) : MachineDriverInstalled(error, notInGroup);
}

} // namespace host
