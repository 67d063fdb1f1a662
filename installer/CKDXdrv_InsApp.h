// The installer program with its window: chooses the host (this machine, or the
// emulated one in hostRoot or $QUARN_HOST_ROOT), shows the window modally and ends
// when it closes.
#pragma once
#include <string>

class CKDXdrv_InsApp {
public:
  int Run(int argc, char **argv, const std::string &hostRoot);
};
