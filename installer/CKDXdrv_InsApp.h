// The installer program with its window: opens the host, shows the window modally
// and ends when it closes.
#pragma once
#include <string>

class CKDXdrv_InsApp {
public:
  int Run(int argc, char **argv, const std::string &hostRoot);
};
