// A folder for an emulated host even when none is named: the folder given with
// --host-root wins, then the environment variable QUARN_HOST_ROOT, then a folder of the
// user's own. The installer and the driver check do not use it: with no root named
// they work on this machine (ChooseHost in HostChoice.h).
#pragma once
#include <string>

namespace host {

std::string ResolveHostRoot(const std::string &option = {});

// $XDG_DATA_HOME/quarn/host, else $HOME/.local/share/quarn/host, else a folder in /tmp
// named after the user id.
std::string DefaultHostRoot();

} // namespace host
