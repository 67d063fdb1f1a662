/*
 * Records why a request failed, and gives each fault a lower-case name for messages.
 */
#include "master/SdoRequest.h"

#include <cstdio>

void SetRequestFault(SdoRequest &r, TransferFault fault, const char *reason) {
  r.fault = fault;
  // A null reason is stored as empty text, and snprintf cuts a longer one to fit the fixed buffer.
  std::snprintf(r.reason, sizeof r.reason, "%s", reason ? reason : "");
}

const char *TransferFaultName(TransferFault fault) {
  switch (fault) {
  case TransferFault::None: return "none";
  case TransferFault::LostOnLink: return "lost on the link";
  case TransferFault::NoReply: return "no reply";
  case TransferFault::WrongReply: return "wrong reply";
  case TransferFault::Aborted: return "aborted";
  case TransferFault::NotServed: return "not served";
  case TransferFault::Local: return "refused here";
  }
  return "?";
}
