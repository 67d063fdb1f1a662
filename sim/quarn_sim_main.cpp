// quarn-sim: serves a simulated EtherCAT segment on a named network interface, for
// end-to-end tests, benchmarks and trying the tool without hardware (over a veth pair).
// The segment is a line of Quarn cards (see QuarnCard.h), optionally followed by plain
// digital I/O terminals without mailbox. Every slave starts as a card that was just
// switched on: INIT, no station address, no mailbox set up, for the master's scan to
// configure. --start-preop starts the cards as a master would have left them instead
// (PREOP, mailboxes set up, station address 0x1001 + their position), so that SDO
// transfers work without a scan. Plain terminals start in INIT either way. The card options apply to every card; card k (from 0) has serial
// number SERIAL + k and draws its AD noise from seed SEED + k. Run with --help for the
// options; --fault POS:FAULT gives a fault to one card alone.
//
// Each card's serial port is a pseudo-terminal; its other end is registered as a COM
// port in the emulated Windows host (--host-root, else QUARN_HOST_ROOT, else the user's
// own), so that the test tool on this machine lists it and talks to the card's serial
// port through it. The registration lapses when quarn-sim ends.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "master/WireBytes.h"
#include "platform/host/HostRoot.h"
#include "sim/CardComPorts.h"
#include "sim/QuarnCard.h"
#include "sim/LinkLoss.h"
#include "sim/QuarnCardSii.h"
#include "sim/RackFaults.h"
#include "sim/RawSocketServer.h"
#include "sim/Segment.h"
#include "sim/SiiImage.h"

namespace {

// Printed to stdout only for --help; a parse error goes to stderr through Usage instead, with a
// pointer to --help rather than this text.
constexpr const char *kUsage =
    "usage: quarn-sim --interface NAME [--slaves N] [--plain K] [--sii-words N] [--start-preop] [--start-op]\n"
    "                 [--vendor-id N] [--product-code N] [--revision N] [--serial N]\n"
    "                 [--hw-version TEXT] [--sw-version TEXT] [--date YYYY-MM-DD]\n"
    "                 [--ad1 VOLTS] [--ad2 VOLTS] [--ad-noise VOLTS] [--seed N] [--no-loopback]\n"
    "                 [--object INDEX:SIZE]... [--fault [POS:]FAULT]... [--drop PERCENT [--drop-seed N]]\n"
    "                 [--host-root DIR] [--no-com-ports] [--no-modbus-device]\n"
    "                 [--no-mailbox-counter] [--no-repeat-ack]\n"
    "\n"
    "  --interface NAME     the network interface to serve the segment on (required)\n"
    "  --slaves N           slaves on the line (default 1)\n"
    "  --plain K            the last K of them are plain digital I/O terminals without mailbox\n"
    "  --sii-words N        every SII image is at least N words long\n"
    "  --start-preop        cards start configured (PREOP, station address 0x1001 + position,\n"
    "                       mailboxes set up) instead of as after power-on (INIT, none of it)\n"
    "  --start-op           cards start configured and in OP, as on a line another master runs\n"
    "  --vendor-id N, --product-code N, --revision N\n"
    "                       the cards' identity\n"
    "  --serial N           the first card's serial number; each further card counts on by one\n"
    "  --hw-version TEXT, --sw-version TEXT\n"
    "                       the version texts (at most 16 bytes)\n"
    "  --date YYYY-MM-DD    the production date\n"
    "  --ad1 VOLTS, --ad2 VOLTS\n"
    "                       a voltage source on the AD inputs instead of the loopback plug's\n"
    "                       DA1->AD1 and DA2->AD2 wires: the AD inputs measure these voltages\n"
    "  --ad-noise VOLTS     standard deviation of the noise on each AD sample\n"
    "  --seed N             seed of the noise (card k uses N + k)\n"
    "  --no-loopback        no loopback plug: inputs stay low, outputs count nothing and the\n"
    "                       AD inputs measure --ad1/--ad2 (2.5 and 7.5 V by default) instead\n"
    "                       of the DA outputs\n"
    "  --object INDEX:SIZE  every card also holds object INDEX:0 of SIZE bytes (1 to 1024),\n"
    "                       zeroed, readable and writable: for transfers of a chosen length\n"
    "  --host-root DIR      the emulated Windows host to register the cards' serial ports in\n"
    "                       as COM ports (default: $QUARN_HOST_ROOT, else the user's own)\n"
    "  --no-com-ports       register no COM ports\n"
    "  --no-modbus-device   no simulated Modbus device on the cards' serial ports: a program of\n"
    "                       your own on the COM port answers the cards' Modbus rows instead\n"
    "  --fault FAULT        a fault of every card, for proving that a test finds it (repeatable):\n"
    "                         stuck-input=N[:0|1]  IN N reads low (or high) whatever drives it\n"
    "                         shorted-inputs=N,M   IN N and IN M shorted: both high if either is\n"
    "                         dead-counter=K       counter K (1 or 2) counts nothing\n"
    "                         ad-offset=CH:VOLTS   AD CH (1 or 2) measures VOLTS too much\n"
    "  --fault POS:FAULT    the fault of the card at position POS alone (repeatable), e.g.\n"
    "                       --fault 2:dead-counter=1 --fault 5:stuck-input=3 for a rack with two\n"
    "                       faulty cards\n"
    "  --no-mailbox-counter the cards ignore the mailbox counter: a message written again after a\n"
    "                       lost answer is executed again\n"
    "  --no-repeat-ack      the cards never answer the read mailbox's repeat request: a reply\n"
    "                       whose read was lost stays lost\n"
    "  --drop PERCENT       a lossy line: loses PERCENT (0 to 100, e.g. 0.5) of the frames that\n"
    "                       come in and, drawn on its own, of the answers that go out (a frame\n"
    "                       lost on the way in never reaches the slaves; an answer lost on the\n"
    "                       way out was processed by them). The counts are printed at the end\n"
    "  --drop-seed N        seed of the loss draws (default 1), so that a run can be repeated\n"
    "Numbers are decimal or 0x-hexadecimal.\n";

// Set by OnStopSignal and handed to Serve; an atomic, so that the handler can write it while
// main's thread is inside Serve.
std::atomic<bool> stopRequested{false};

// Only stores the flag: the shutdown work, such as printing the loss counts, happens in main after
// Serve returns.
void OnStopSignal(int) { stopRequested.store(true); }

// Exit status 2 marks bad arguments, apart from 1 for an interface that cannot be opened and 0 for
// a normal end or --help.
int Usage(const std::string &reason) {
  std::fprintf(stderr, "quarn-sim: %s (quarn-sim --help lists the options)\n", reason.c_str());
  return 2;
}

// Decimal, or hexadecimal after 0x; no sign, nothing after the digits.
std::optional<uint64_t> ParseNumber(const char *text, uint64_t max) {
  // Reading text[1] is fine for a lone "0", because its terminator sits there, so "0" parses as
  // decimal zero.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *digits = hex ? text + 2 : text;
  // An empty text and a bare "0x" both fail here, although strtoull would give 0 for them.
  if (digits[0] == '\0') return std::nullopt;
  // Checking every character first refuses signs, spaces and trailing text that strtoull would
  // accept or silently stop at, e.g. "-1" or "12ab".
  for (const char *c = digits; *c != '\0'; ++c)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(*c)) : std::isdigit(static_cast<unsigned char>(*c))))
      return std::nullopt;
  // Cleared so that only an ERANGE from this call counts: a 21-digit decimal overflows 64 bits and
  // is refused even when max is UINT64_MAX.
  errno = 0;
  const unsigned long long value = std::strtoull(digits, nullptr, hex ? 16 : 10);
  // Each caller passes its own limit: "65536" with max 0xFFFF yields nothing, while "0xFFFF"
  // yields 65535.
  if (errno != 0 || value > max) return std::nullopt;
  return value;
}

// A finite decimal number (volts, a percentage).
std::optional<double> ParseDecimal(const char *text) {
  char *end = nullptr;
  // Cleared so that an overflow or underflow of this call refuses the value, e.g. "1e999".
  errno = 0;
  const double value = std::strtod(text, &end);
  // Unlike ParseNumber this allows a sign, leading spaces and exponents ("-1.5", "5e-1"); end ==
  // text catches no number at all, *end != '\0' trailing text, and isfinite drops "inf" and "nan".
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// YYYY-MM-DD, a date that exists.
std::optional<sim::CardDate> ParseDate(const std::string &text) {
  // Only the exact shape YYYY-MM-DD passes: "2024-2-9" is 8 characters long and fails before any
  // digit is read.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  // After the digit check stoul cannot throw, and four digits always fit the uint16_t year below.
  const unsigned year = unsigned(std::stoul(text.substr(0, 4)));
  const unsigned month = unsigned(std::stoul(text.substr(5, 2)));
  const unsigned day = unsigned(std::stoul(text.substr(8, 2)));
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  // February gains a day in leap years: 2024-02-29 passes, 2023-02-29 fails on day > 28.
  const unsigned days = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  if (day < 1 || day > days) return std::nullopt;
  return sim::CardDate{uint16_t(year), uint8_t(month), uint8_t(day)};
}

// A card on the test bench: the loopback plug wires the analog outputs to the analog
// inputs too.
sim::QuarnCardConfig PluggedCard() {
  // The default of Options::card; --no-loopback and --ad1/--ad2 clear analogLoopback again.
  sim::QuarnCardConfig card;
  card.harness.analogLoopback = true;
  return card;
}

// The defaults are what the program runs with when an option is absent: one card, no plain
// terminals, no loss and the loopback plug in place.
struct Options {
  std::string interfaceName;
  size_t slaves = 1;
  size_t plain = 0;
  size_t siiWords = 0;
  bool startPreop = false;
  bool startOp = false;
  std::string hostRoot;
  bool comPorts = true;
  sim::QuarnCardConfig card = PluggedCard();
  sim::RackFaults faults;
  // Each entry becomes a zero-filled object INDEX:00 of that many bytes in every card; repeated
  // indexes are kept in the order given.
  std::vector<std::pair<uint16_t, size_t>> extraObjects; // index, size
  // At 0 the loss object is never attached in main, so --drop-seed alone has no effect.
  double dropPercent = 0;
  uint64_t dropSeed = 1;
};

// Empty when the arguments are good, else the one-line reason. Sets `help` for --help.
std::string Parse(int argc, char **argv, Options &o, bool &help) {
  // Counts share the 16-bit limit, so --slaves, --plain and --sii-words take at most 65535.
  constexpr uint64_t kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Parsing ends at once, so arguments after --help are not checked and --interface is not
    // required, but an error in an argument before it is still reported.
    if (arg == "--help") {
      help = true;
      return {};
    }
    if (arg == "--start-preop") {
      o.startPreop = true;
      continue;
    }
    // --start-op implies --start-preop: the cards start configured, and main also writes OP into
    // their AL registers.
    if (arg == "--start-op") {
      o.startPreop = o.startOp = true;
      continue;
    }
    if (arg == "--no-modbus-device") {
      o.card.harness.modbusDevice = false;
      continue;
    }
    if (arg == "--no-mailbox-counter") {
      o.card.coe.habits.countsMessages = false;
      continue;
    }
    if (arg == "--no-repeat-ack") {
      o.card.coe.habits.acknowledgesRepeats = false;
      continue;
    }
    if (arg == "--no-com-ports") {
      o.comPorts = false;
      continue;
    }
    // Removes every wire of the plug; --ad1 or --ad2 also clear analogLoopback, so their order
    // relative to this flag does not matter.
    if (arg == "--no-loopback") {
      o.card.harness.digitalLoopback = false;
      o.card.harness.counterInputFromOutput = {-1, -1};
      o.card.harness.analogLoopback = false;
      continue;
    }
    const bool takesValue = arg == "--interface" || arg == "--slaves" || arg == "--plain" || arg == "--sii-words" ||
                            arg == "--vendor-id" || arg == "--product-code" || arg == "--revision" ||
                            arg == "--serial" || arg == "--hw-version" || arg == "--sw-version" || arg == "--date" ||
                            arg == "--ad1" || arg == "--ad2" || arg == "--ad-noise" || arg == "--seed" ||
                            arg == "--object" || arg == "--host-root" || arg == "--fault" ||
                            arg == "--drop" || arg == "--drop-seed";
    // Any other text is refused, so each value must follow its option directly.
    if (!takesValue) return "unexpected argument " + arg;
    if (i + 1 >= argc) return arg + " needs a value";
    // The value is consumed whatever it looks like, so "--interface --slaves" names the interface
    // "--slaves".
    const char *value = argv[++i];

    // These lambdas write the target only on success and return the error text, which is empty
    // when the value was taken.
    const auto count = [&](size_t &out) {
      const auto n = ParseNumber(value, kU16);
      if (n) out = size_t(*n);
      return n ? std::string{} : arg + " needs a number from 0 to 65535";
    };
    const auto word = [&](uint32_t &out) {
      const auto n = ParseNumber(value, kU32);
      if (n) out = uint32_t(*n);
      return n ? std::string{} : arg + " needs a number from 0 to 0xFFFFFFFF";
    };
    // Stores the text even when it is too long, but the error then ends parsing, so that value is
    // never used.
    const auto text = [&](std::string &out) {
      out = value;
      return out.size() <= 16 ? std::string{} : arg + " takes at most 16 bytes";
    };
    // least is -HUGE_VAL for --ad1/--ad2 (any finite voltage, negative ones too) and 0 for
    // --ad-noise, the only case whose message adds "of 0 or more".
    const auto volts = [&](double &out, double least) {
      const auto v = ParseDecimal(value);
      if (!v || *v < least) return arg + " needs a voltage" + (least > -HUGE_VAL ? " of 0 or more" : "");
      out = *v;
      return std::string{};
    };

    std::string error;
    if (arg == "--interface") o.interfaceName = value;
    else if (arg == "--host-root") o.hostRoot = value;
    else if (arg == "--slaves") error = count(o.slaves);
    else if (arg == "--plain") error = count(o.plain);
    else if (arg == "--sii-words") error = count(o.siiWords);
    else if (arg == "--vendor-id") error = word(o.card.vendorId);
    else if (arg == "--product-code") error = word(o.card.productCode);
    else if (arg == "--revision") error = word(o.card.revision);
    else if (arg == "--serial") error = word(o.card.serial);
    else if (arg == "--seed") error = word(o.card.seed);
    else if (arg == "--hw-version") error = text(o.card.hardwareVersion);
    else if (arg == "--sw-version") error = text(o.card.softwareVersion);
    else if (arg == "--ad1" || arg == "--ad2") {
      error = volts(o.card.adVolts[arg == "--ad1" ? 0 : 1], -HUGE_VAL);
      // A voltage source replaces the analog loopback: setting either voltage unplugs the DA-to-AD
      // wires of both inputs.
      o.card.harness.analogLoopback = false;
    }
    else if (arg == "--fault") {
      // RackFaults takes both FAULT and POS:FAULT here; positions are checked against the card
      // count only after all arguments are read.
      error = o.faults.Add(value);
      if (!error.empty()) error = "--fault " + std::string(value) + ": " + error;
    }
    else if (arg == "--drop") {
      const auto percent = ParseDecimal(value);
      // ParseDecimal has already refused nan, so this range test holds for every value that
      // reaches it; 0 is accepted and keeps the line lossless.
      if (percent && *percent >= 0 && *percent <= 100) o.dropPercent = *percent;
      else error = "--drop needs a percentage from 0 to 100";
    }
    else if (arg == "--drop-seed") {
      const auto n = ParseNumber(value, UINT64_MAX);
      if (n) o.dropSeed = *n;
      else error = "--drop-seed needs a number";
    }
    else if (arg == "--ad-noise") error = volts(o.card.adNoiseVolts, 0);
    else if (arg == "--object") {
      const std::string text = value;
      const size_t colon = text.find(':');
      // Both parts fail without a colon; 1024 is passed as ParseNumber's max, and a size of 0,
      // which it lets through, is refused on the next line.
      const auto index = colon == std::string::npos ? std::nullopt : ParseNumber(text.substr(0, colon).c_str(), kU16);
      const auto size = colon == std::string::npos ? std::nullopt : ParseNumber(text.substr(colon + 1).c_str(), 1024);
      if (index && size && *size > 0) o.extraObjects.emplace_back(uint16_t(*index), size_t(*size));
      else error = "--object needs INDEX:SIZE with a size from 1 to 1024";
    }
    else if (arg == "--date") {
      const auto date = ParseDate(value);
      if (date) o.card.productionDate = *date;
      else error = "--date needs a date as YYYY-MM-DD";
    }
    if (!error.empty()) return error;
  }
  // Checked after the loop, so options may come in any order.
  if (o.interfaceName.empty()) return "--interface is required";
  // This must come before the next check: o.slaves - o.plain is unsigned and would otherwise wrap
  // to a huge card count.
  if (o.plain > o.slaves) return "--plain cannot exceed --slaves";
  if (std::string error = o.faults.Check(o.slaves - o.plain); !error.empty()) return "--fault: " + error;
  return {};
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  bool help = false;
  // A parse error exits with status 2 before anything is opened.
  if (const std::string error = Parse(argc, argv, options, help); !error.empty()) return Usage(error);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Without SA_RESTART, so that a signal ends a blocked receive.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  sim::Segment segment;
  // Positions 0 to cards - 1 are cards and the plain terminals follow, e.g. --slaves 5 --plain 2
  // puts cards at 0 to 2 and terminals at 3 and 4.
  const size_t cards = options.slaves - options.plain;
  for (size_t p = 0; p < options.slaves; ++p) {
    if (p < cards) {
      sim::QuarnCardConfig config = options.card;
      config.coe.stationAddress = uint16_t(0x1001 + p);
      config.coe.startInInit = !options.startPreop;
      // The per-card fields go onto a copy of the shared card options: with --serial 100 --seed 7,
      // card 2 gets serial 102, seed 9 and station address 0x1003; the uint32_t casts wrap past
      // 0xFFFFFFFF.
      config.serial = uint32_t(options.card.serial + p);
      config.seed = uint32_t(options.card.seed + p);
      // RackFaults picks, from position p, which of the --fault entries this card's copy gets.
      options.faults.ApplyTo(p, config.faults);
      // The SII image is built only after the per-card fields are set, so it comes from this
      // card's own config; --sii-words then sets its least length.
      sim::SiiDescription sii = sim::QuarnCardSii(config);
      sii.minWords = options.siiWords;
      config.coe.slave.sii = sim::BuildSiiImage(sii);
      auto card = sim::MakeQuarnCard(config);
      // Extra objects are added after the card is made, through its dictionary, as zero-filled
      // byte vectors of the given size.
      for (const auto &[index, size] : options.extraObjects) card->Dictionary().Set(index, 0, std::vector<uint8_t>(size));
      if (options.startOp) {
        // What a running line's master leaves: the card in OP (AL control and status alike).
        wire::PutU16(card->Memory(), sim::reg::kAlControl, uint16_t(sim::AlState::Op));
        wire::PutU16(card->Memory(), sim::reg::kAlStatus, uint16_t(sim::AlState::Op));
      }
      segment.Plug(p, std::move(card));
    } else {
      // A default SlaveConfig: it has no CoE part, so none of the card options apply to the
      // terminal.
      sim::SlaveConfig config;
      sim::SiiDescription sii = sim::DigitalIoSii();
      // Plain terminals take their serial from their position on the whole line, counted from 1,
      // independent of --serial: the terminal at position 3 gets 4.
      sii.serial = uint32_t(p + 1);
      sii.minWords = options.siiWords;
      config.sii = sim::BuildSiiImage(sii);
      segment.Plug(p, std::make_unique<sim::SimSlave>(config));
    }
  }
  sim::RawSocketServer server(segment);
  // The loss object is always made but attached only for a positive percentage, so --drop 0 runs
  // without loss draws.
  sim::LinkLoss loss(options.dropPercent, options.dropSeed);
  if (options.dropPercent > 0) server.SetLoss(&loss);
  // An interface that cannot be opened exits with status 1, before any COM port is registered.
  if (const std::string error = server.Open(options.interfaceName); !error.empty()) {
    std::fprintf(stderr, "quarn-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("quarn-sim: serving %zu slaves (%zu Quarn cards, %zu plain) on %s\n", options.slaves, cards,
              options.plain, options.interfaceName.c_str());
  // Both live until main returns, so the COM port registrations last as long as the segment is
  // served.
  std::unique_ptr<host::Host> host;
  std::unique_ptr<sim::CardComPorts> comPorts;
  // Without cards (all slaves plain, or --slaves 0) there is no serial port to register.
  if (options.comPorts && cards > 0) {
    host = std::make_unique<host::Host>(host::ResolveHostRoot(options.hostRoot));
    comPorts = std::make_unique<sim::CardComPorts>(*host, segment);
    for (const sim::CardComPorts::Port &port : comPorts->Ports()) {
      // A port number of 0 marks a failed registration: it is reported on stderr with its error,
      // and serving goes on without it.
      if (port.number)
        std::printf("quarn-sim: card %zu's serial port is COM%u (%s)%s\n", port.position, port.number, port.path.c_str(),
                    options.card.harness.modbusDevice ? ", simulated Modbus device plugged in" : "");
      else
        std::fprintf(stderr, "quarn-sim: card %zu's serial port %s could not be registered in %s (error %u)\n",
                     port.position, port.path.c_str(), host->Root().c_str(), port.error);
    }
  }
  // Flushed before Serve blocks, so a caller reading stdout through a pipe sees these lines while
  // the segment is being served.
  std::fflush(stdout);
  server.Serve(stopRequested);
  if (options.dropPercent > 0) {
    using sim::LinkDirection;
    // Each direction reads as lost of all: 3 lost and 597 carried print as "3 of 600".
    const auto share = [&](LinkDirection d) {
      const uint64_t lost = loss.Lost(d), all = lost + loss.Carried(d);
      return std::to_string(lost) + " of " + std::to_string(all);
    };
    std::printf("quarn-sim: lost %s frames coming in and %s answers going out (--drop %g, --drop-seed %llu)\n",
                share(LinkDirection::ToSlaves).c_str(), share(LinkDirection::ToMaster).c_str(), options.dropPercent,
                static_cast<unsigned long long>(options.dropSeed));
  }
  // A stop by signal also ends here, with status 0.
  return 0;
}
