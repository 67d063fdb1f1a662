// Where this user's files go and what names the machine and the user: the data folder
// ($XDG_DATA_HOME/quarn, else ~/.local/share/quarn), the settings folder
// ($XDG_CONFIG_HOME/quarn, else ~/.config/quarn), the host name and the login name.
#pragma once
#include <string>

namespace platform {

std::string UserDataFolder();
std::string UserConfigFolder();
// Makes `path` and its parents, the last one readable by this user alone. Empty when it
// is there, else the reason.
std::string MakeFolder(const std::string &path);
std::string HostName();
std::string LoginName();

} // namespace platform
