// Where the emulated host lives: the folder given with --host-root wins, then the
// environment variable QUARN_HOST_ROOT, then a folder of the user's own.
#pragma once
#include <string>

namespace host {

std::string ResolveHostRoot(const std::string &option = {});

// $XDG_DATA_HOME/quarn/host, else $HOME/.local/share/quarn/host, else a folder in /tmp
// named after the user id.
std::string DefaultHostRoot();

} // namespace host
