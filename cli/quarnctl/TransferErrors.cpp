#include "cli/quarnctl/TransferErrors.h"

#include <cstdio>

#include "mailbox/CoeMachine.h"

std::string ErrorNumberText(int errorNumber) {
  const char *text = "failed";
  switch (errorNumber) {
  case -4: text = "the request was not served (lock or wait failed, or the master stopped)"; break;
  case -5: text = "I/O or protocol failure"; break;
  case -12: text = "out of memory"; break;
  case -22: text = "invalid argument"; break;
  case -67: text = "lost on the link: no answer after every send (check the cable and the adapter)"; break;
  case -71: text = "bad mailbox reply"; break;
  case -123: text = "the slave has no CoE"; break;
  case -139: text = "the object is too large"; break;
  default: break;
  }
  return std::string(text) + " (error " + std::to_string(errorNumber) + ")";
}

std::string TransferFailureText(int errorNumber, uint32_t abortCode, const TransferReport &report) {
  std::string text = TransferFailureText(errorNumber, abortCode);
  if (report.fault == TransferFault::None || report.reason.empty() || abortCode != 0) return text;
  // Whose the failure is, for the one who reads it: a request the master did not serve
  // (stopping, busy) and a position with no slave behind it (a lost bus, a bus shorter
  // than the user thought) are not the card's.
  const char *whose = "the card";
  if (report.fault == TransferFault::LostOnLink) whose = "the link";
  else if (report.fault == TransferFault::Local) whose = "this computer";
  else if (report.fault == TransferFault::NotServed && errorNumber == -4) whose = "the master";
  else if (report.fault == TransferFault::NotServed && errorNumber == -22) whose = "the bus";
  return text + "; " + whose + ": " + report.reason;
}

std::string TransferFailureText(int errorNumber, uint32_t abortCode) {
  if (abortCode == 0) return ErrorNumberText(errorNumber);
  char text[160];
  const char *meaning = AbortCodeText(abortCode);
  std::snprintf(text, sizeof text, "0x%08X %s", unsigned(abortCode), meaning ? meaning : "(unknown abort code)");
  return text;
}
