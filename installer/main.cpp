#include <iostream>
#include <vector>

#include "installer/CKDXdrv_InsApp.h"
#include "installer/CommandLine.h"
#include "installer/Platform.h"

int main(int argc, char **argv) {
  const installer::CommandOptions options = installer::ParseCommandLine(argc, argv);
  if (options.mode != installer::CommandMode::Window || !options.error.empty())
    return installer::RunCommand(options, installer::ProgramFolder(), std::cout, std::cerr);

  // The window toolkit gets the arguments the installer did not take.
  std::vector<char *> rest{argv[0]};
  for (const std::string &arg : options.rest) rest.push_back(const_cast<char *>(arg.c_str()));
  rest.push_back(nullptr);
  int restCount = int(rest.size()) - 1;
  return CKDXdrv_InsApp().Run(restCount, rest.data(), options.hostRoot);
}
