// quarn-sim --interface NAME [--slaves N] [--coe] [--sii-words N] [--start-init]
// Serves a simulated EtherCAT segment of N slaves on the named network interface, for
// end-to-end tests and benchmarks of the master over a veth pair. Without --coe the
// slaves are digital I/O terminals without mailbox. With --coe every slave is the CoE card
// (see QuarnCardDictionary.h): in PREOP with its mailboxes set up and station address
// 0x1001 + its position, so that SDO transfers work without a scan; --start-init leaves
// it as after power-on instead (INIT, no station address, no mailbox set up), for the
// scan to configure. --sii-words makes every SII image at least N words long.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/CoeSlave.h"
#include "sim/RawSocketServer.h"
#include "sim/Segment.h"
#include "sim/SiiImage.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnStopSignal(int) { stopRequested.store(true); }

int Usage(const char *reason) {
  std::fprintf(stderr, "quarn-sim: %s\nusage: quarn-sim --interface NAME [--slaves N] [--coe] [--sii-words N] [--start-init]\n", reason);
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
  bool startInit = false;
  size_t siiWords = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--interface" && i + 1 < argc) {
      interfaceName = argv[++i];
    } else if (arg == "--slaves" && i + 1 < argc) {
      if (!ParseCount(argv[++i], slaves)) return Usage("--slaves needs a number from 0 to 65535");
    } else if (arg == "--coe") {
      coe = true;
    } else if (arg == "--start-init") {
      startInit = true;
    } else if (arg == "--sii-words" && i + 1 < argc) {
      if (!ParseCount(argv[++i], siiWords)) return Usage("--sii-words needs a number from 0 to 65535");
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

  sim::Segment segment;
  for (size_t p = 0; p < slaves; ++p) {
    if (coe) {
      sim::CoeSlaveConfig config;
      config.stationAddress = uint16_t(0x1001 + p);
      config.startInInit = startInit;
      sim::SiiDescription sii = sim::CoeCardSii(config);
      sii.serial = uint32_t(p + 1);
      sii.minWords = siiWords;
      config.slave.sii = sim::BuildSiiImage(sii);
      segment.Plug(p, sim::MakeCoeSlave(config));
    } else {
      // Plain slaves start in INIT without station address either way.
      sim::SlaveConfig config;
      sim::SiiDescription sii = sim::DigitalIoSii();
      sii.serial = uint32_t(p + 1);
      sii.minWords = siiWords;
      config.sii = sim::BuildSiiImage(sii);
      segment.Plug(p, std::make_unique<sim::SimSlave>(config));
    }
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
