// The application-layer state machine of a slave controller: the master requests a state
// through AL control 0x0120, the slave answers in AL status 0x0130 (state, bit 4 the
// error indication) and its code 0x0134. A refused request leaves the slave in its state
// with the error indication raised; the indication holds the state until the master
// acknowledges it (AL control with bit 4). The state lives in the AL status register
// itself, so that a test may put the slave into any state through its memory.
//
// Transitions: INIT from anywhere; PREOP from INIT when sync managers 0 and 1 are the
// mailboxes the SII describes (else 0x0016), and from SAFEOP or OP; BOOT from INIT only,
// when the SII describes a bootstrap mailbox (else 0x0013) and sync managers 0 and 1 are
// set up as it (else 0x0015); SAFEOP from PREOP (the process data set-up is not checked)
// and from OP; OP from SAFEOP. Anything else is refused with 0x0011, an unknown state
// with 0x0012.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

enum class AlState : uint8_t;

// A transition the slave refuses with `code`, whatever the rules above say.
struct AlRefusal {
  AlState from;
  AlState to;
  uint16_t code = 0;
};

struct AlBehaviour {
  std::vector<AlRefusal> refusals;
  // How many reads of AL status still show the old state after a request that changes
  // it (the slave's program takes its time); 0 shows the outcome at once.
  unsigned delayReads = 0;
  // A fault the slave's program cannot clear: the error indication stays however often
  // the master acknowledges it.
  bool errorPersists = false;
};

// AL status codes the slave itself produces.
namespace al_code {
inline constexpr uint16_t kInvalidStateChange = 0x0011;
inline constexpr uint16_t kUnknownState = 0x0012;
inline constexpr uint16_t kBootstrapNotSupported = 0x0013;
inline constexpr uint16_t kInvalidBootMailbox = 0x0015;
inline constexpr uint16_t kInvalidMailbox = 0x0016;
} // namespace al_code

inline constexpr uint8_t kAlErrorIndication = 0x10;
inline constexpr uint16_t kAlAcknowledge = 0x0010;

class AlStateMachine {
public:
  AlStateMachine(std::span<uint8_t> memory, std::span<const uint16_t> sii, AlBehaviour behaviour);

  // The master wrote AL control (the value is already stored).
  void OnControl(uint16_t control);
  // The master is about to read AL status: the slave's program may finish a change.
  void BeforeStatusRead();

private:
  struct Outcome {
    uint8_t state = 0;
    bool error = false;
    uint16_t code = 0;
  };

  Outcome Decide(uint8_t current, uint8_t requested) const;
  bool MailboxesMatch(uint16_t siiWord) const;
  void Show(const Outcome &outcome);

  std::span<uint8_t> memory_;
  std::span<const uint16_t> sii_;
  AlBehaviour behaviour_;
  std::optional<Outcome> pending_;
  unsigned readsLeft_ = 0;
};

} // namespace sim
