#include "app/AppOptions.h"

#include <string_view>

const char kAppUsage[] =
    "Quarn_Test [--host-root DIR] [--adapter NAME|MAC] [--simulate] [--demo-screenshot FILE]\n"
    "  --host-root DIR         the emulated host with the driver's service key (else QUARN_HOST_ROOT,\n"
    "                          else the default host of KDXdrv_Ins)\n"
    "  --adapter NAME|MAC      choose this adapter at start instead of the first one\n"
    "  --simulate              add a simulated adapter with a simulated Quarn card, and choose it\n"
    "  --demo-screenshot FILE  search, toggle an output, save the IO page to FILE and end\n";

AppOptions ParseAppOptions(int argc, char **argv) {
  AppOptions options;
  if (argc > 0) options.rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string &into) {
      if (i + 1 >= argc) {
        options.error = std::string(arg) + " needs a value";
        return;
      }
      into = argv[++i];
    };
    if (arg == "--host-root") value(options.hostRoot);
    else if (arg == "--adapter") value(options.adapter);
    else if (arg == "--demo-screenshot") value(options.demoScreenshot);
    else if (arg == "--simulate") options.simulate = true;
    else if (arg == "--help" || arg == "-h") options.help = true;
    else options.rest.emplace_back(arg);
  }
  return options;
}
