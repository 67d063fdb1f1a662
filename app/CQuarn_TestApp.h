// The test tool's application object: checks that the packet-capture driver is
// installed and that no other instance runs, shows the main window modally and ends
// when it closes.
#pragma once
#include "app/AppOptions.h"

inline constexpr char kInstanceEventName[] = "__KORVAN_KDX_ECAT_EVENT__";
inline constexpr char16_t kTextNoDriver[] = u"没有安装驱动程序！";
inline constexpr char16_t kTextAlreadyRunning[] = u"已有KDX主站在运行！";

class CQuarn_TestApp {
public:
  // Runs the program on an existing application object: the refusals, or the main
  // window until it closes. Returns the exit status.
  int InitInstance(const AppOptions &options);
  // main(): the application object, then InitInstance.
  int Run(int argc, char **argv);
};
