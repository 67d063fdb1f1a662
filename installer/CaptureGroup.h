// The system group whose members may run the capture helper: created by the
// installation, which also adds the user who ran it with sudo. The system's own tools
// do the work, run with fixed paths and no environment.
#pragma once
#include <string>

namespace installer {

// Accounts and groups the system's tools make for people (as opposed to system ones):
// ids 1000 to 59999.
inline constexpr unsigned kFirstPersonId = 1000;
inline constexpr unsigned kLastPersonId = 59999;

// Creates the group as a system group when it is missing. False when it cannot, or when
// a group of that name is there already as an ordinary one (a person's own group, whose
// members would get the capture): *why says which.
bool EnsureGroup(const std::string &group, std::string *why = nullptr);

// The user who ran the installer with sudo: SUDO_USER when it names a person's account
// (an id from kFirstPersonId to kLastPersonId) whose id is SUDO_UID. Empty otherwise (run
// by root directly, or on behalf of a system account).
std::string SudoUser();

// Whether the account is listed as a member of the group (not whether a running login
// of theirs has it yet).
bool ListedMember(const std::string &user, const std::string &group);

// Adds the account to the group. False when it cannot.
bool AddToGroup(const std::string &user, const std::string &group);

} // namespace installer
