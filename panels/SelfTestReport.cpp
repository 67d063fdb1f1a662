/*
 * Maps the test's enums to their names and derives the verdict and the list of failures from the
 * report's checks, link and restore state.
 */
#include "panels/SelfTestReport.h"

const char *SelfTestCheckName(SelfTestCheck check) {
  switch (check) {
  case SelfTestCheck::Identity: return "identity";
  case SelfTestCheck::Digital: return "digital";
  case SelfTestCheck::Counters: return "counters";
  case SelfTestCheck::Analog: return "analog";
  case SelfTestCheck::Pwm: return "pwm";
  }
  return "?";
}

const char *CheckOutcomeText(CheckOutcome outcome) {
  switch (outcome) {
  case CheckOutcome::Passed: return "PASS";
  case CheckOutcome::Failed: return "FAIL";
  case CheckOutcome::NotRun: return "SKIP";
  case CheckOutcome::Interrupted: return "STOP";
  }
  return "?";
}

const char *SelfTestVerdictText(SelfTestVerdict verdict) {
  switch (verdict) {
  case SelfTestVerdict::Pass: return "PASS";
  case SelfTestVerdict::Fail: return "FAIL";
  case SelfTestVerdict::Interrupted: return "INTERRUPTED";
  }
  return "?";
}

// Interrupted outranks everything, then an unrestored card or a bad link, then any failed check; a
// report with no passed check also fails, e.g. every check NotRun gives Fail, while Identity
// Passed with the rest NotRun gives Pass.
SelfTestVerdict SelfTestReport::Verdict() const {
  if (interrupted) return SelfTestVerdict::Interrupted;
  if (!restored || link.bad) return SelfTestVerdict::Fail;
  bool ran = false;
  for (const CheckResult &c : checks) {
    if (c.outcome == CheckOutcome::Failed) return SelfTestVerdict::Fail;
    ran = ran || c.outcome == CheckOutcome::Passed;
  }
  return ran ? SelfTestVerdict::Pass : SelfTestVerdict::Fail;
}

// Check names in stored order, then "link", then "restore".
std::vector<std::string> SelfTestReport::FailedChecks() const {
  std::vector<std::string> failed;
  for (const CheckResult &c : checks)
    if (c.outcome == CheckOutcome::Failed) failed.push_back(SelfTestCheckName(c.check));
  if (link.bad) failed.push_back("link");
  if (!restored) failed.push_back("restore");
  return failed;
}
