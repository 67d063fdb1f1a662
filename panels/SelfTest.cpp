#include "panels/SelfTest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "mailbox/CoeMachine.h"
#include "bus/AlState.h"
#include "bus/AlStatusCodes.h"
#include "bus/StateText.h"
#include "master/BusMaster.h"
#include "master/MasterCounters.h"
#include "master/RequestInterface.h"
#include "master/WireBytes.h"
#include "panels/CardConversions.h"
#include "panels/CardLink.h"
#include "panels/CardObjects.h"
#include "panels/CardOutputState.h"
#include "panels/CardTexts.h"
#include "panels/CardWrites.h"
#include "panels/DigitalLoopback.h"
#include "panels/SelfTestTransfers.h"
#include "platform/Clock.h"

namespace {

// A transfer failed: the check cannot go on, and this says which and why.
struct TransferFailed {
  std::string fault;
};
// The link lost one transfer on every attempt: the test cannot go on, and what it
// measured so far says nothing about the card.
struct LinkBad {
  std::string failure;
};
// The stop flag was seen.
struct Stopped {};

std::string Format(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string TransferText(int rc, uint32_t abortCode) {
  if (abortCode == 0 && rc == -int(kLostOnLinkError)) return Format("lost on the link (error %d)", rc);
  if (abortCode == 0) return Format("error %d", rc);
  const char *meaning = AbortCodeText(abortCode);
  return Format("abort 0x%08X%s%s", unsigned(abortCode), meaning ? " " : "", meaning ? meaning : "");
}

std::string ObjectName(const CardObject &object) {
  return Format("0x%04X:%02X", unsigned(object.index), unsigned(object.subindex));
}

CardObject Channel(const CardObject &first, unsigned channel) {
  CardObject object = first;
  object.index = uint16_t(first.index + channel);
  return object;
}

// A text from the card, cut at its first NUL, with control characters made visible so
// that it cannot break a report line or a log record.
std::string CardText(const uint8_t *bytes, uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count && bytes[i] != 0; ++i)
    text += bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : char(bytes[i]);
  return text;
}

double Seconds(uint64_t counts) { return double(counts) / double(platform::PerfFrequency()); }

constexpr uint16_t kCounterLine[2] = {14, 15}; // the outputs that drive counter 1 and 2
constexpr double kAnalogVolts[] = {1.0, 5.0, 9.0};

struct PwmSetting {
  double hertz, duty;
};
constexpr PwmSetting kPwmSettings[] = {{1000.0, 0.25}, {5000.0, 0.75}};

class SelfTestRun {
public:
  SelfTestRun(BusMaster &master, uint16_t position, const SelfTestOptions &options)
      : master_(master), position_(position), direct_(master, position), options_(options),
        repeater_(options.transferAttempts, [this] { return SlaveBack(); },
                  [this](int rc, uint32_t abortCode) { return LostOnLink(rc, abortCode); }),
        card_(direct_, repeater_) {}

  SelfTestReport Run() {
    const uint64_t start = platform::PerfCounter();
    const MasterCountersSnapshot countersBefore = Snapshot(master_.counters);
    countersBefore_ = countersBefore;
    for (SelfTestCheck check : kSelfTestChecks) report_.checks.push_back({check, CheckOutcome::NotRun, {}, {}, {}});
    std::optional<CardOutputState> saved;
    CheckResult *current = nullptr;
    try {
      current = &report_.checks[0];
      Begin(*current);
      const bool quarnCard = Identity(*current);
      if (!quarnCard) {
        NotRun("not run: the slave is not a Quarn card");
      } else if (WantsWrites()) {
        std::string error;
        saved = ReadCardOutputState(card_, error);
        if (!saved && repeater_.LinkBad())
          throw LinkBad{"the card's outputs could not be read (" + error + ", lost on every attempt)"};
        if (!saved) NotRun("not run: the card's outputs could not be read to be put back later (" + error + ")", true);
      }
      if (saved)
        for (size_t i = 1; i < report_.checks.size(); ++i) {
          current = &report_.checks[i];
          if (!Wanted(current->check)) continue;
          Begin(*current);
          RunCheck(*current);
        }
    } catch (const Stopped &) {
      report_.interrupted = true;
      if (current) {
        current->outcome = CheckOutcome::Interrupted;
        current->summary = "stopped before the check ended";
      }
    } catch (const LinkBad &bad) {
      // Nothing measured is held against the card: the check under way and the ones
      // after it are left unjudged, and the verdict names the link.
      report_.link.bad = true;
      report_.link.failure = bad.failure;
      for (CheckResult &r : report_.checks) {
        if (&r == current) {
          r.outcome = CheckOutcome::NotRun;
          r.faults.clear();
          r.summary = "not finished: the link is bad";
        } else if (r.outcome == CheckOutcome::NotRun && Wanted(r.check)) {
          r.summary = "not run: the link is bad";
        }
      }
    }
    if (saved) {
      report_.wroteToCard = true;
      // Through the same repeats as the checks: a lost write is written again.
      report_.restoreError = RestoreCardOutputState(card_, *saved);
      // The counters counted the test's edges (and maybe the restored outputs'); a
      // counter cannot be set back, so the test leaves them cleared.
      uint32_t abort = 0;
      if (repeater_.Run([&](uint32_t &a) { return ClearCounters(master_, position_, &a); }, abort) != 0)
        report_.restoreError += std::string(report_.restoreError.empty() ? "" : "; ") + "counters not cleared";
      report_.restored = report_.restoreError.empty();
    }
    const MasterCountersSnapshot countersAfter = Snapshot(master_.counters);
    LinkReport &link = report_.link;
    link.repeatedTransfers = repeater_.Repeats();
    link.framesSent = countersAfter.framesSent - countersBefore.framesSent;
    const uint64_t received = countersAfter.framesReceived - countersBefore.framesReceived;
    link.framesLost = link.framesSent > received ? link.framesSent - received : 0;
    link.datagramsLost = countersAfter.datagramsTimedOut - countersBefore.datagramsTimedOut;
    link.datagramsRepeated = countersAfter.datagramsRepeated - countersBefore.datagramsRepeated;
    report_.elapsedMs = Seconds(platform::PerfCounter() - start) * 1000.0;
    return report_;
  }

private:
  bool Wanted(SelfTestCheck check) const {
    return options_.only.empty() || std::find(options_.only.begin(), options_.only.end(), check) != options_.only.end();
  }
  bool WantsWrites() const {
    for (size_t i = 1; i < report_.checks.size(); ++i)
      if (Wanted(report_.checks[i].check)) return true;
    return false;
  }
  // Marks the checks after identity that were asked for as not run (or failed).
  void NotRun(const std::string &why, bool failed = false) {
    for (size_t i = 1; i < report_.checks.size(); ++i) {
      CheckResult &r = report_.checks[i];
      if (!Wanted(r.check)) continue;
      r.summary = why;
      if (failed) {
        r.outcome = CheckOutcome::Failed;
        r.faults.push_back(why.substr(why.find(':') + 2));
      }
    }
  }

  void Begin(const CheckResult &r) const {
    if (options_.onCheck) options_.onCheck(r.check);
  }

  void RunCheck(CheckResult &r) {
    try {
      switch (r.check) {
      case SelfTestCheck::Identity: break;
      case SelfTestCheck::Digital: Digital(r); break;
      case SelfTestCheck::Counters: Counters(r); break;
      case SelfTestCheck::Analog: Analog(r); break;
      case SelfTestCheck::Pwm: Pwm(r); break;
      }
    } catch (const TransferFailed &failed) {
      r.faults.push_back(failed.fault);
      r.summary = "stopped: " + failed.fault;
    }
    NoteLeftState(r);
    r.outcome = r.faults.empty() ? CheckOutcome::Passed : CheckOutcome::Failed;
  }

  // The slave is there and can serve transfers, as SlaveBack waits for.
  bool SlaveReady() {
    SlaveInfo info;
    return GetSlaveInfo(master_, position_, info) == 0 && info.identityRead && !info.errorFlag &&
           !AlStateHasError(info.currentState) && AlStateWithoutError(info.currentState) != AlState::Init &&
           AlStateWithoutError(info.currentState) != AlState::Unknown;
  }
  // Whether the master lost the bus during the test (and scans it again).
  bool BusLost() const { return master_.counters.linkLosses.Load() != countersBefore_.linkLosses; }

  // What the link lost is repeated: datagrams without answer, and a transfer refused
  // because the slave is being scanned again after the bus was lost. A card that left
  // its state on its own is the card's.
  bool LostOnLink(int rc, uint32_t abortCode) {
    if (rc == 0) return false;
    if (IsLinkFailure(rc, abortCode)) return true;
    return abortCode == 0 && BusLost() && !SlaveReady();
  }

  // The card's state when it differs from the one it had when the test began (and the
  // master did not lose the bus meanwhile): "the card left PREOP: it is in INIT + ERROR,
  // AL status code 0x0011 (...)".
  std::optional<std::string> LeftState() {
    if (!startState_ || BusLost()) return std::nullopt;
    SlaveInfo info;
    if (GetSlaveInfo(master_, position_, info) != 0 || info.currentState == startState_) return std::nullopt;
    const char *code = AlStatusCodeText(info.alStatusCode);
    return Format("the card left %s: it is in %s, AL status code 0x%04X%s%s%s",
                  StateToText(startState_, false).c_str(), StateToText(info.currentState, false).c_str(),
                  unsigned(info.alStatusCode), code ? " (" : "", code ? code : "", code ? ")" : "");
  }
  void NoteLeftState(CheckResult &r) {
    const std::optional<std::string> left = LeftState();
    if (!left || std::find(r.faults.begin(), r.faults.end(), *left) != r.faults.end()) return;
    r.faults.push_back(*left);
    if (r.summary.empty() || r.summary.rfind("stopped: ", 0) != 0) r.summary = *left;
  }

  void Poll() const {
    if (options_.stop && options_.stop->load()) throw Stopped{};
  }

  // Whether the slave is there, scanned and able to serve transfers (a lost frame may
  // have had the master scan the bus again); waits a bounded time for it. Never throws:
  // restoring the card after a stop waits the same way.
  bool SlaveBack() {
    const uint32_t start = platform::TickCount();
    for (;;) {
      SlaveInfo info;
      if (GetSlaveInfo(master_, position_, info) == 0 && info.identityRead && !info.errorFlag &&
          !AlStateHasError(info.currentState) && AlStateWithoutError(info.currentState) != AlState::Init &&
          AlStateWithoutError(info.currentState) != AlState::Unknown)
        return true;
      if (platform::TickCount() - start >= options_.slaveBackMs) return false;
      platform::SleepMs(5);
    }
  }

  // A transfer that failed: on the link after every repeat, or by the card (its answer,
  // or its leaving the state it was in).
  [[noreturn]] void Failed(const std::string &what, const std::string &why) {
    if (repeater_.LinkBad()) throw LinkBad{what + " (lost on every attempt)"};
    if (const std::optional<std::string> left = LeftState()) throw TransferFailed{what + ": " + *left};
    throw TransferFailed{what + ": " + why};
  }
  // The same for a read or write of one object, in the words of what the card did:
  // "the card answered the read of inputs (0x2000:00) with a download response".
  [[noreturn]] void ObjectFailed(const char *access, const std::string &what, const CardObject &object,
                                 const std::string &failedText, int rc) {
    const TransferReport &report = card_.LastReport();
    const std::string named = what + " (" + ObjectName(object) + ")";
    if (!repeater_.LinkBad() && !LeftState()) {
      if (report.fault == TransferFault::WrongReply)
        throw TransferFailed{Format("the card answered the %s of ", access) + named + " with " + report.reason};
      if (report.fault == TransferFault::NoReply)
        throw TransferFailed{Format("the card did not reply to the %s of ", access) + named + ": " + report.reason};
      if (report.fault == TransferFault::NotServed) Failed(named + " " + failedText, report.reason);
    }
    Failed(named + " " + failedText, TransferText(rc, card_.LastAbortCode()));
  }
  void Settle(uint32_t ms) {
    Poll();
    const uint64_t start = platform::PerfCounter();
    platform::SleepMs(ms);
    report_.settleMs += Seconds(platform::PerfCounter() - start) * 1000.0;
    Poll();
  }

  uint32_t Read(const CardObject &object, const std::string &what) {
    Poll();
    uint8_t bytes[4] = {};
    uint32_t count = 0;
    const int rc = card_.Upload(object.index, object.subindex, std::span<uint8_t>(bytes, object.readSize), count);
    if (rc != 0) ObjectFailed("read", what, object, "could not be read", rc);
    if (count != object.readSize)
      throw TransferFailed{Format("%s (%s) answered %u byte(s), not %u", what.c_str(), ObjectName(object).c_str(),
                                  unsigned(count), unsigned(object.readSize))};
    return object.readSize == 2 ? wire::GetU16(bytes, 0) : wire::GetU32(bytes, 0);
  }
  void Write(const CardObject &object, uint32_t value, const std::string &what) {
    Poll();
    const int rc = card_.Write(object.index, object.subindex, value, object.writeSize);
    if (rc != 0) ObjectFailed("write", what, object, "was not taken", rc);
  }
  // One of the shared write operations (a whole operation is repeated: each is the same
  // when done twice).
  void Took(const std::function<int(uint32_t &abortCode)> &operation, const std::string &what) {
    Poll();
    uint32_t abortCode = 0;
    const int rc = repeater_.Run(operation, abortCode);
    if (rc != 0) Failed(what + " was not taken", TransferText(rc, abortCode));
    Poll();
  }

  // Waits until the scan has read the slave's identity (a lost frame may have cut it
  // short; the master scans the slave again); false when it was not read in time.
  bool IdentityRead(SlaveInfo &info) {
    const uint32_t start = platform::TickCount();
    for (;;) {
      Poll();
      if (GetSlaveInfo(master_, position_, info) == 0 && info.identityRead) return true;
      if (platform::TickCount() - start >= options_.identityWaitMs) return false;
      platform::SleepMs(5);
    }
  }

  bool Identity(CheckResult &r) {
    SlaveInfo info;
    if (GetSlaveInfo(master_, position_, info) != 0) {
      r.faults.push_back(Format("no slave at position %u", unsigned(position_)));
      r.outcome = CheckOutcome::Failed;
      r.summary = r.faults.back();
      return false;
    }
    // Never judge a slave by the zeros of an identity that was not read. A scan cut
    // short by lost frames is the link's; with nothing lost, the scan could not read the
    // slave's SII: the slave's.
    if (!info.identityRead && !IdentityRead(info)) {
      const std::string unread = Format("could not read the identity of slave %u (its scan was cut short and not "
                                        "done again within %u ms)",
                                        unsigned(position_), unsigned(options_.identityWaitMs));
      if (master_.counters.datagramsTimedOut.Load() != countersBefore_.datagramsTimedOut) throw LinkBad{unread};
      r.faults.push_back(unread + "; no frame was lost meanwhile");
      r.outcome = CheckOutcome::Failed;
      r.summary = r.faults.back();
      return false;
    }
    startState_ = uint8_t(info.currentState);
    CardIdentity &id = report_.identity;
    id.vendorId = info.vendorId;
    id.productCode = info.productCode;
    id.revision = info.revisionNumber;
    const bool quarn = IsQuarnCard(info.vendorId, info.productCode); // the test writes to no other slave
    r.measurements.push_back({"vendor id", "id", double(kQuarnVendorId), double(info.vendorId),
                              info.vendorId == kQuarnVendorId});
    r.measurements.push_back({"product code", "id", double(kQuarnProductCode), double(info.productCode),
                              info.productCode == kQuarnProductCode});
    if (!quarn) {
      report_.notQuarnCard = true;
      r.faults.push_back(Format("not a Quarn card: vendor 0x%08X, product 0x%08X (a Quarn card has 0x%08X, 0x%08X)",
                                unsigned(info.vendorId), unsigned(info.productCode), unsigned(kQuarnVendorId),
                                unsigned(kQuarnProductCode)));
      r.summary = r.faults.back() + "; nothing was written to it";
      r.outcome = CheckOutcome::Failed;
      return false;
    }
    // Each piece of device information on its own, so that one unreadable object does
    // not hide the others.
    const auto piece = [&](auto read) {
      try {
        read();
      } catch (const TransferFailed &failed) {
        r.faults.push_back(failed.fault);
      }
    };
    for (auto [object, into, what] : {std::tuple{OBJ_HARDWARE_VERSION, &id.hardwareVersion, "hardware version"},
                                      std::tuple{OBJ_SOFTWARE_VERSION, &id.softwareVersion, "software version"}})
      piece([&, object = object, into = into, what = what] {
        Poll();
        uint8_t bytes[kVersionTextMax] = {};
        uint32_t count = 0;
        const int rc = card_.Upload(object.index, object.subindex, bytes, count);
        if (rc != 0) ObjectFailed("read", what, object, "could not be read", rc);
        *into = CardText(bytes, std::min<uint32_t>(count, sizeof bytes));
      });
    piece([&] { id.productionDate = ProductionDateText(Read(OBJ_PRODUCTION_DATE, "production date")); });
    piece([&] {
      const uint32_t high = Read(OBJ_SERIAL_NUMBER_HIGH, "serial number, first half");
      id.serialNumber = SerialNumberText(high, Read(OBJ_SERIAL_NUMBER_LOW, "serial number, second half"));
    });
    NoteLeftState(r);
    r.summary = Format("vendor 0x%08X product 0x%08X rev 0x%08X, %s, %s, made %s, serial %s", unsigned(info.vendorId),
                       unsigned(info.productCode), unsigned(info.revisionNumber), id.hardwareVersion.c_str(),
                       id.softwareVersion.c_str(), id.productionDate.empty() ? "?" : id.productionDate.c_str(),
                       id.serialNumber.empty() ? "?" : id.serialNumber.c_str());
    r.outcome = r.faults.empty() ? CheckOutcome::Passed : CheckOutcome::Failed;
    return true;
  }

  void Digital(CheckResult &r) {
    std::vector<PatternReading> readings;
    size_t wrong = 0;
    for (uint16_t pattern : DigitalLoopbackPatterns()) {
      Write(OBJ_DIGITAL_OUTPUTS, pattern, Format("outputs 0x%04X", pattern));
      Settle(options_.digitalSettleMs);
      PatternReading reading{pattern, uint16_t(Read(OBJ_DIGITAL_OUTPUTS, "outputs")),
                             uint16_t(Read(OBJ_DIGITAL_INPUTS, "inputs"))};
      readings.push_back(reading);
      const std::string name = Format("pattern 0x%04X", pattern);
      r.measurements.push_back({name + ": outputs", "word", double(pattern), double(reading.outputs),
                                reading.outputs == pattern});
      r.measurements.push_back({name + ": inputs", "word", double(pattern), double(reading.inputs),
                                reading.inputs == pattern});
      wrong += reading.outputs != pattern || reading.inputs != pattern;
    }
    r.faults = DiagnoseDigitalLoopback(readings);
    const std::string patterns = Format("%zu patterns (walking 1, walking 0, 0xAAAA, 0x5555)", readings.size());
    r.summary = wrong == 0 ? patterns + ": outputs hold them, inputs follow"
                           : Format("%zu of ", wrong) + patterns + " wrong: " + Joined(r.faults);
  }

  static std::string Joined(const std::vector<std::string> &parts) {
    std::string text;
    for (const std::string &p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
  }

  void Counters(CheckResult &r) {
    const CardObject counters[2] = {OBJ_COUNTER1, OBJ_COUNTER2};
    Write(OBJ_DIGITAL_OUTPUTS, 0, "outputs 0x0000");
    struct Mode {
      bool down, rising;
    };
    const Mode modes[] = {{false, true}, {true, false}};
    const auto readBoth = [&](const char *what) {
      return std::array<int32_t, 2>{int32_t(Read(counters[0], Format("counter 1 %s", what))),
                                    int32_t(Read(counters[1], Format("counter 2 %s", what)))};
    };
    const auto fault = [&](const std::string &text) {
      if (std::find(r.faults.begin(), r.faults.end(), text) == r.faults.end()) r.faults.push_back(text);
    };
    const uint32_t pulses = options_.pulses;
    // Per counter: in how many modes it counted its own line's pulses, and how much it
    // counted of the other line's.
    std::array<unsigned, 2> countedOwn{};
    std::array<int32_t, 2> countedOther{};
    for (unsigned c = 0; c < 2; ++c) {
      const unsigned other = 1 - c, line = kCounterLine[c];
      for (const Mode &mode : modes) {
        const std::string how = Format("counting %s on %s edges", mode.down ? "down" : "up",
                                       mode.rising ? "rising" : "falling");
        Took([&](uint32_t &abort) {
          return SetIoSettingsBit(master_, position_, IoSettingsFamily::CounterDirection, int(c), mode.down, &abort);
        }, Format("counter %u direction", c + 1));
        Took([&](uint32_t &abort) {
          return SetIoSettingsBit(master_, position_, IoSettingsFamily::CounterPolarity, int(c), mode.rising, &abort);
        }, Format("counter %u input polarity", c + 1));
        Took([&](uint32_t &abort) { return ClearCounters(master_, position_, &abort); }, "counter clear");
        Settle(options_.digitalSettleMs);
        // Whole pulses and one more rising edge: a counter of rising edges counts one
        // more than a counter of falling edges.
        for (uint32_t k = 0; k < pulses; ++k) {
          Write(OBJ_DIGITAL_OUTPUTS, 1u << line, Format("OUT%u on", line));
          Write(OBJ_DIGITAL_OUTPUTS, 0, Format("OUT%u off", line));
        }
        Write(OBJ_DIGITAL_OUTPUTS, 1u << line, Format("OUT%u on", line));
        Settle(options_.digitalSettleMs);
        const auto counted = readBoth("after the pulses");
        const int32_t edges = int32_t(mode.rising ? pulses + 1 : pulses);
        const int32_t expected = mode.down ? -edges : edges;
        const std::string pulsesText = Format("%u pulses and a rising edge on OUT%u", pulses, line);
        r.measurements.push_back({Format("counter %u, ", c + 1) + pulsesText + ", " + how, "count", double(expected),
                                  double(counted[c]), counted[c] == expected});
        r.measurements.push_back({Format("counter %u during ", other + 1) + pulsesText, "count", 0.0,
                                  double(counted[other]), counted[other] == 0});
        if (counted[c] != 0) {
          ++countedOwn[c];
          if (counted[c] != expected)
            fault(Format("counter %u counted %d, not %d (%s)", c + 1, counted[c], expected, how.c_str()));
        }
        if (counted[other] != 0 && countedOther[other] == 0) countedOther[other] = counted[other];
        Write(OBJ_DIGITAL_OUTPUTS, 0, Format("OUT%u off", line));
        Took([&](uint32_t &abort) { return ClearCounters(master_, position_, &abort); }, "counter clear");
        Settle(options_.digitalSettleMs);
        const auto cleared = readBoth("after clearing");
        for (unsigned k = 0; k < 2; ++k) {
          r.measurements.push_back({Format("counter %u cleared", k + 1), "count", 0.0, double(cleared[k]),
                                    cleared[k] == 0});
          if (cleared[k] != 0) fault(Format("counter %u reads %d after clearing", k + 1, cleared[k]));
        }
      }
    }
    for (unsigned c = 0; c < 2; ++c) {
      const unsigned own = kCounterLine[c], foreign = kCounterLine[1 - c];
      if (countedOwn[c] == 0 && countedOther[c] == 0)
        fault(Format("counter %u dead: counted none of the pulses on OUT%u", c + 1, own));
      else if (countedOwn[c] == 0)
        fault(Format("counter %u counts the pulses on OUT%u, not on OUT%u (inputs swapped?)", c + 1, foreign, own));
      else if (countedOther[c] != 0)
        fault(Format("counter %u also counted %d on OUT%u, which drives counter %u", c + 1, countedOther[c], foreign,
                     2 - c));
      else if (countedOwn[c] < std::size(modes))
        fault(Format("counter %u counted nothing in %u of %zu modes", c + 1, unsigned(std::size(modes)) - countedOwn[c],
                     std::size(modes)));
    }
    r.summary = r.faults.empty()
                    ? Format("counter 1 (OUT14) and counter 2 (OUT15): %u pulses and a rising edge counted %d up "
                             "on rising edges and %d down on falling edges, 0 after clearing",
                             pulses, int(pulses + 1), -int(pulses))
                    : Joined(r.faults);
  }

  void Analog(CheckResult &r) {
    std::string values;
    double worst = 0;
    for (unsigned c = 0; c < 2; ++c) {
      const CardObject ad = Channel(OBJ_AD1, c);
      std::string line;
      double channelWorst = 0;
      bool channelOk = true;
      std::vector<double> measuredVolts;
      for (double volts : kAnalogVolts) {
        Took([&](uint32_t &abort) { return WriteAnalogOutput(master_, position_, volts, int(c), &abort); },
             Format("DA%u = %g V", c + 1, volts));
        Settle(options_.analogSettleMs);
        double sum = 0;
        const unsigned samples = std::max(1u, options_.adSamples);
        for (unsigned k = 0; k < samples; ++k) sum += Read(ad, Format("AD%u", c + 1));
        // The average code, in volts.
        const double measured = sum / samples * AdCodeToVolts(1);
        const double error = measured - volts;
        const bool ok = std::fabs(error) <= options_.toleranceVolts;
        r.measurements.push_back({Format("AD%u at DA%u = %g V", c + 1, c + 1, volts), "V", volts, measured, ok});
        channelOk = channelOk && ok;
        measuredVolts.push_back(measured);
        if (std::fabs(error) > std::fabs(channelWorst)) channelWorst = error;
        line += Format("%s%g V: %.3f V", line.empty() ? "" : ", ", volts, measured);
      }
      // An input that barely moves while its output sweeps 8 V is not wired to it.
      const auto [low, high] = std::minmax_element(measuredVolts.begin(), measuredVolts.end());
      if (!channelOk && *high - *low < 1.0)
        r.faults.push_back(Format("AD%u does not follow DA%u (%s; analog wire of the loopback plug missing?)", c + 1,
                                  c + 1, line.c_str()));
      else if (!channelOk)
        r.faults.push_back(Format("AD%u off by %+.3f V from DA%u (%s; tolerance %.3f V)", c + 1, channelWorst, c + 1,
                                  line.c_str(), options_.toleranceVolts));
      values += Format("%sAD%u %s", values.empty() ? "" : ", ", c + 1, line.c_str());
      worst = std::max(worst, std::fabs(channelWorst));
    }
    r.summary = r.faults.empty() ? Format("largest error %.3f V (tolerance %.3f V): ", worst, options_.toleranceVolts) + values
                                 : Joined(r.faults);
  }

  void Pwm(CheckResult &r) {
    std::string taken;
    for (unsigned c = 0; c < 2; ++c) {
      for (const PwmSetting &s : kPwmSettings) {
        const uint32_t frequencyCode = uint32_t(*PwmFrequencyToCode(s.hertz));
        Write(Channel(OBJ_PWM1_FREQUENCY, c), frequencyCode, Format("PWM%u frequency %g Hz", c + 1, s.hertz));
        Took([&](uint32_t &abort) { return WritePwmDuty(master_, position_, s.duty, int(c), &abort); },
             Format("PWM%u duty %g %%", c + 1, s.duty * 100));
        const uint32_t frequency = Read(Channel(OBJ_PWM1_FREQUENCY, c), Format("PWM%u frequency", c + 1));
        const uint16_t duty = uint16_t(Read(Channel(OBJ_PWM1_DUTY, c), Format("PWM%u duty", c + 1)));
        const uint16_t dutyCode = *PwmDutyToCode(s.duty);
        r.measurements.push_back({Format("PWM%u frequency", c + 1), "Hz", PwmFrequencyCodeToHz(frequencyCode),
                                  PwmFrequencyCodeToHz(frequency), frequency == frequencyCode});
        r.measurements.push_back({Format("PWM%u duty", c + 1), "%", PwmDutyCodeToPercent(dutyCode),
                                  PwmDutyCodeToPercent(duty), duty == dutyCode});
        if (frequency != frequencyCode)
          r.faults.push_back(Format("PWM%u took %.3f Hz for %g Hz", c + 1, PwmFrequencyCodeToHz(frequency), s.hertz));
        if (duty != dutyCode)
          r.faults.push_back(Format("PWM%u took a duty of %.2f %% for %g %%", c + 1, PwmDutyCodeToPercent(duty),
                                    s.duty * 100));
      }
    }
    r.summary = r.faults.empty() ? "PWM1 and PWM2 took 1000 Hz at 25 % and 5000 Hz at 75 %" : Joined(r.faults);
  }

  BusMaster &master_;
  uint16_t position_;
  MasterCardLink direct_;
  const SelfTestOptions &options_;
  TransferRepeater repeater_;
  RepeatingCardLink card_;
  SelfTestReport report_;
  MasterCountersSnapshot countersBefore_{};
  uint8_t startState_ = 0; // the card's AL state when its identity was read (0: not yet)
};

} // namespace

SelfTestReport RunSelfTest(BusMaster &master, uint16_t position, const SelfTestOptions &options) {
  return SelfTestRun(master, position, options).Run();
}
