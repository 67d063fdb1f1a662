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
  const char *whose = report.fault == TransferFault::LostOnLink ? "the link"
                      : report.fault == TransferFault::Local    ? "this computer"
                                                                : "the card";
  return text + "; " + whose + ": " + report.reason;
}

std::string TransferFailureText(int errorNumber, uint32_t abortCode) {
  if (abortCode == 0) return ErrorNumberText(errorNumber);
  char text[160];
  const char *meaning = AbortCodeText(abortCode);
  std::snprintf(text, sizeof text, "0x%08X %s", unsigned(abortCode), meaning ? meaning : "(unknown abort code)");
  return text;
}
