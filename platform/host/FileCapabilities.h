// File capabilities on this machine: the capture helper's cap_net_raw in the file's
// permitted and effective sets, so that it may open the raw socket without running as
// root. Read and written through libcap on a descriptor of the file itself, which the
// caller opened inside a folder and never through a symbolic link.
#pragma once
#include <string>

namespace host {

// The capture helper's capability on an open file: cap_net_raw, permitted and
// effective, and nothing else. 0 or the errno; *exact: that and only that; *any: the
// file carries capabilities at all.
int ReadHelperCapability(int fd, bool *exact, bool *any);
int ReadHelperCapabilityOfPath(const std::string &path, bool *exact, bool *any);
int SetHelperCapability(int fd);
// Takes every capability off the open file (of whatever owner and link count).
int ClearCapabilities(int fd);
inline constexpr const char *kHelperCapabilityText = "cap_net_raw=ep";

// The process may set file capabilities: it runs as root or holds cap_setfcap.
bool MaySetFileCapabilities();

} // namespace host
