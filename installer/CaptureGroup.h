// The system group whose members may run the capture helper: created by the
// installation, which also adds the user who ran it with sudo. The system's own tools
// do the work, run with fixed paths and no environment.
#pragma once
#include <string>

namespace installer {

// Creates the group as a system group when it is missing. False when it cannot.
bool EnsureGroup(const std::string &group);

// The user who ran the installer with sudo: SUDO_USER when it names an account that is
// not root and whose id is SUDO_UID. Empty otherwise (run by root directly).
std::string SudoUser();

// Whether the account is listed as a member of the group (not whether a running login
// of theirs has it yet).
bool ListedMember(const std::string &user, const std::string &group);

// Adds the account to the group. False when it cannot.
bool AddToGroup(const std::string &user, const std::string &group);

} // namespace installer
