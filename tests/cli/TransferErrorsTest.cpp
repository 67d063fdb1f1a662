// Whose a failed transfer is, as quarnctl prints it: the party named must be the one the
// user has to turn to.
#include <cstring>

#include <gtest/gtest.h>

#include "cli/quarnctl/TransferErrors.h"

namespace {

// One failure as the caller reports it: the error number, the abort code, and the fault kind the
// transfer recorded.
struct Case {
  const char *what;
  int errorNumber;
  uint32_t abortCode;
  TransferFault fault;
  const char *ends; // the text ends so
};

// Only the text's end is compared. For NotServed the party comes from the error number: -5 names
// the card, -4 the master and -22 the bus. An abort is described from its code, and with no fault
// only the number is shown.
TEST(TransferFailureText, NamesThePartyThatFailed) {
  const Case cases[] = {
      {"a datagram lost on every send", -67, 0, TransferFault::LostOnLink, "; the link: why"},
      {"a reply of the wrong kind", -5, 0, TransferFault::WrongReply, "; the card: why"},
      {"no reply from the card's program", -5, 0, TransferFault::NoReply, "; the card: why"},
      {"a slave in INIT or without CoE", -5, 0, TransferFault::NotServed, "; the card: why"},
      {"the master stopping", -4, 0, TransferFault::NotServed, "; the master: why"},
      {"no slave at the position (a lost bus)", -22, 0, TransferFault::NotServed, "; the bus: why"},
      {"memory or arguments", -12, 0, TransferFault::Local, "; this computer: why"},
      {"an abort: its code says it all", -5, 0x06020000, TransferFault::Aborted, "does not exist in the object directory"},
      {"no fault recorded", -5, 0, TransferFault::None, "(error -5)"},
  };
  for (const Case &c : cases) {
    TransferReport report;
    report.fault = c.fault;
    report.reason = "why";
    const std::string text = TransferFailureText(c.errorNumber, c.abortCode, report);
    // The size is checked first so that a text shorter than the expected ending fails, instead of
    // the start position wrapping around.
    EXPECT_TRUE(text.size() >= std::strlen(c.ends) && text.compare(text.size() - std::strlen(c.ends), std::string::npos, c.ends) == 0)
        << c.what << ": " << text;
  }
}

} // namespace
