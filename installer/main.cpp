#include <iostream>

#include "installer/CKDXdrv_InsApp.h"
#include "installer/CommandLine.h"
#include "installer/Platform.h"

int main(int argc, char **argv) {
  const installer::CommandOptions options = installer::ParseCommandLine(argc, argv);
  if (options.mode != installer::CommandMode::Window || !options.error.empty())
    return installer::RunCommand(options, installer::ProgramFolder(), std::cout, std::cerr);

  // The window toolkit gets no arguments of its own (its settings come from the
  // environment, e.g. QT_QPA_PLATFORM).
  char *toolkitArgs[] = {argv[0], nullptr};
  int toolkitCount = 1;
  return CKDXdrv_InsApp().Run(toolkitCount, toolkitArgs, options.hostRoot);
}
