// quarn-sim --interface NAME [--slaves N] [--coe]
// Serves a simulated EtherCAT segment of N slaves on the named network interface, for
// end-to-end tests and benchmarks of the master over a veth pair. With --coe every slave
// is the CoE card (see QuarnCardDictionary.h): in PREOP with its mailboxes set up and
// station address 0x1001 + its position, so that SDO transfers work without a scan.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/CoeSlave.h"
#include "sim/RawSocketServer.h"
#include "sim/Segment.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnStopSignal(int) { stopRequested.store(true); }

int Usage(const char *reason) {
  std::fprintf(stderr, "quarn-sim: %s\nusage: quarn-sim --interface NAME [--slaves N] [--coe]\n", reason);
  return 2;
}

bool ParseCount(const char *text, size_t &count) {
  char *end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > 65535) return false;
  count = value;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  std::string interfaceName;
  size_t slaves = 1;
  bool coe = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--interface" && i + 1 < argc) {
      interfaceName = argv[++i];
    } else if (arg == "--slaves" && i + 1 < argc) {
      if (!ParseCount(argv[++i], slaves)) return Usage("--slaves needs a number from 0 to 65535");
    } else if (arg == "--coe") {
      coe = true;
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  if (interfaceName.empty()) return Usage("--interface is required");

  // Without SA_RESTART, so that a signal ends a blocked receive.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  sim::Segment segment(coe ? 0 : slaves);
  for (size_t p = 0; coe && p < slaves; ++p) {
    sim::CoeSlaveConfig config;
    config.stationAddress = uint16_t(0x1001 + p);
    segment.Plug(p, sim::MakeCoeSlave(config));
  }
  sim::RawSocketServer server(segment);
  if (const std::string error = server.Open(interfaceName); !error.empty()) {
    std::fprintf(stderr, "quarn-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("quarn-sim: serving %zu %sslaves on %s\n", slaves, coe ? "CoE " : "", interfaceName.c_str());
  std::fflush(stdout);
  server.Serve(stopRequested);
  return 0;
}
