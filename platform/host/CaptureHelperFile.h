// The installed capture helper as the installer and the tool's start-up check see it:
// whether the file at a path is the helper as installed (a plain root-owned file with one
// link, group of the capture group, mode 0750, exactly cap_net_raw permitted and
// effective, in a folder only root may change), checked on the open file, and whether
// this process may run it.
#pragma once
#include <string>
#include <sys/types.h>

namespace host {

struct HelperFileState {
  bool present = false;    // something is at the path
  bool installed = false;  // it is the helper as installed, every check passed
  bool mayRun = false;     // this process may run it: root, or in the file's group
  gid_t group = 0;
  std::string problem;     // why it does not count as installed
};

HelperFileState InspectHelperFile(const std::string &folder, const std::string &name, const std::string &group);

// The capture group's id; false when there is no such group.
bool CaptureGroupId(const std::string &group, gid_t *gid);

// This process is root or has gid among its groups.
bool ProcessInGroup(gid_t gid);

// Where the helper is installed for the tool: the first of the fixed folders that has
// one, its state, and the text a user gets when it is missing or closed to them (empty
// when the user may capture).
struct MachineCapture {
  std::string path;
  HelperFileState state;
  std::string refusal;
  bool notInGroup = false;
};
MachineCapture InspectMachineCapture();

} // namespace host
