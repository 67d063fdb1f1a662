// What a production self-test of one card found: the card's identity and device
// information, one result per check with every value it measured and the faults it
// names, whether the card was put back as it was, and how long it all took.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class SelfTestCheck : uint8_t { Identity, Digital, Counters, Analog, Pwm };
inline constexpr SelfTestCheck kSelfTestChecks[] = {SelfTestCheck::Identity, SelfTestCheck::Digital,
                                                    SelfTestCheck::Counters, SelfTestCheck::Analog,
                                                    SelfTestCheck::Pwm};
// "identity", "digital", "counters", "analog", "pwm": the names --only takes.
const char *SelfTestCheckName(SelfTestCheck check);

enum class CheckOutcome : uint8_t {
  Passed,
  Failed,
  NotRun,      // not asked for, or the card is not one the test may write to
  Interrupted, // the run was stopped before the check ended
};
const char *CheckOutcomeText(CheckOutcome outcome); // "PASS", "FAIL", "SKIP", "STOP"

// One value a check measured. `unit` "word" is a 16-bit pattern and "id" a 32-bit
// identity (both shown in hex), "count" a count; "V", "Hz" and "%" are what they say.
struct Measurement {
  std::string name;
  std::string unit;
  double expected = 0;
  double measured = 0;
  bool ok = true;
};

struct CheckResult {
  SelfTestCheck check = SelfTestCheck::Identity;
  CheckOutcome outcome = CheckOutcome::NotRun;
  std::string summary;             // one line: what was measured
  std::vector<std::string> faults; // what is wrong, in a line worker's words
  std::vector<Measurement> measurements;
};

struct CardIdentity {
  uint32_t vendorId = 0, productCode = 0, revision = 0;
  std::string hardwareVersion, softwareVersion;
  std::string productionDate; // "YYYY.MM.DD"; empty when it could not be read
  std::string serialNumber;   // 16 hex digits; empty when it could not be read
};

// How the link to the card fared during the test. A transfer the link lost is repeated;
// when one was lost on every attempt the link is bad, the test stops, and its verdict
// says so instead of blaming the card.
struct LinkReport {
  bool bad = false;
  std::string failure; // what could not be done, e.g. "could not read the identity of slave 0"
  uint32_t repeatedTransfers = 0; // attempts made again after the link lost one
  // What the master counted over the test.
  uint64_t framesSent = 0;
  uint64_t framesLost = 0; // sent and never answered
  uint64_t datagramsLost = 0;
  uint64_t datagramsRepeated = 0; // by the master's machines, before a transfer failed
};

enum class SelfTestVerdict : uint8_t { Pass, Fail, Interrupted };
const char *SelfTestVerdictText(SelfTestVerdict verdict); // "PASS", "FAIL", "INTERRUPTED"

struct SelfTestReport {
  CardIdentity identity;
  std::vector<CheckResult> checks; // in the order of kSelfTestChecks
  // The outputs, analog outputs, PWM and settings written back as they were read before
  // the first write, and the counters cleared; `restoreError` says what could not be
  // done when not.
  bool wroteToCard = false; // whether any check wrote to the card (and restoring was due)
  bool notQuarnCard = false; // the slave's identity was read and is another's: nothing was written
  bool restored = true;
  std::string restoreError;
  bool interrupted = false;
  LinkReport link;
  double elapsedMs = 0; // the whole test, restoring included
  double settleMs = 0;  // of that, waiting for the card's inputs to settle

  // Pass when every check that ran passed, the link held and the card was restored.
  SelfTestVerdict Verdict() const;
  // The names of the checks that failed, "link" when the link was bad, and "restore"
  // when the card was not put back.
  std::vector<std::string> FailedChecks() const;
};
