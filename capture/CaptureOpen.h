// How Quarn_Test and quarnctl get the EtherCAT socket of an interface without holding
// any privilege: as root they open it themselves; anyone else has the installed capture
// helper open it and hand it over. A user outside the capture group is told how to get in.
#pragma once
#include <string>

namespace capture {

enum class CaptureFailure {
  None,
  NotInstalled, // no trustworthy helper in the fixed folders
  NotInGroup,   // the helper is there but this user may not run it
  Refused,      // the interface was refused or the socket could not be opened
  Failed,       // the helper could not be run or did not answer
};

struct OpenedCapture {
  int fd = -1; // the socket, close-on-exec; the caller owns it
  CaptureFailure failure = CaptureFailure::None;
  std::string message; // for the user: what is wrong and what to do
};

OpenedCapture OpenCapture(const std::string &interfaceName);

// Runs the helper at path for the interface (OpenCapture runs only the installed one;
// tests run the one they built).
OpenedCapture RunHelper(const std::string &path, const std::string &interfaceName);

// Where the helper is (the first of the fixed folders that has one), or empty.
std::string InstalledHelperPath();

// The remedy for a user outside the capture group, and for a machine without the helper.
std::string NotInGroupMessage();
std::string NotInstalledMessage();

} // namespace capture
