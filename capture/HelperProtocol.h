// What the capture helper and its callers agree on: where the helper is installed, the
// group that may run it, and the descriptor its answer goes to.
#pragma once

namespace capture {

inline constexpr const char *kHelperName = "quarn-capture-helper";
inline constexpr const char *kCaptureGroup = "quarn";
// Looked in, in this order; fixed, so that no one can point the tool at another helper.
inline constexpr const char *kHelperFolders[] = {"/usr/libexec/quarn", "/usr/local/libexec/quarn"};
// The folder the installer puts it in from a build tree.
inline constexpr const char *kLocalHelperFolder = "/usr/local/libexec/quarn";
// The caller's end of the socket pair, in the helper.
inline constexpr int kHelperChannelFd = 3;

} // namespace capture
