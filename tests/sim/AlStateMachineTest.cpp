/*
 * Drives one simulated slave's AL state machine over the wire and checks the AL status and status
 * code it ends with. SimAlTest plugs a slave, with or without CoE, that starts in INIT, and gives
 * it its station address. Its helpers then write AL control, write the mailbox sync managers and
 * read status, each with one datagram through the segment. The parameterised cases replay a list
 * of steps and compare only the final status pair. The fixed tests cover configured refusals,
 * delayed changes, a silenced status register and the default CoE slave.
 */
#include <gtest/gtest.h>

#include "sim/CoeSlave.h"
#include "sim/Segment.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

// Every datagram after Start is addressed to this configured station address, so Start must set it
// before any helper runs.
constexpr uint16_t kStation = 0x1001;

// Sync managers 0 and 1 as the card's SII describes its mailboxes.
std::vector<uint8_t> MailboxSyncManagers(uint8_t writeControl = 0x26) {
  // Two 8-byte sync manager blocks: start address and length as 16-bit values, then a control byte
  // and an activate byte of 1. SM0 is the 128-byte write mailbox at 0x1000 and SM1 the 128-byte
  // read mailbox at 0x1080; only SM0's control byte can be changed by the caller.
  std::vector<uint8_t> sm(16, 0);
  wire::PutU16(sm, 0, 0x1000);
  wire::PutU16(sm, 2, 128);
  wire::PutU8(sm, 4, writeControl);
  wire::PutU8(sm, 6, 1);
  wire::PutU16(sm, 8, 0x1080);
  wire::PutU16(sm, 10, 128);
  wire::PutU8(sm, 12, 0x22);
  wire::PutU8(sm, 14, 1);
  return sm;
}

// One slave as after power-on, given its station address by the test.
class SimAlTest : public ::testing::Test {
protected:
  // startInInit makes the CoE slave begin in INIT with no mailboxes, which the default
  // MakeCoeSlave does not do (see the last test); the plain slave gets a digital I/O SII image and
  // no mailbox.
  void Start(bool coe, const sim::AlBehaviour &behaviour = {}) {
    if (coe) {
      sim::CoeSlaveConfig config;
      config.startInInit = true;
      config.slave.al = behaviour;
      segment.Plug(0, sim::MakeCoeSlave(config));
    } else {
      sim::SlaveConfig config;
      config.sii = sim::BuildSiiImage(sim::DigitalIoSii());
      config.al = behaviour;
      segment.Plug(0, std::make_unique<sim::SimSlave>(config));
    }
    // APWR to auto-increment position 0 reaches the only plugged slave before it has an address;
    // this write gives it kStation.
    Exchange({DatagramType::APWR, 0, sim::reg::kStationAddress, {uint8_t(kStation), uint8_t(kStation >> 8)}});
  }

  Dgram Exchange(const Dgram &sent) { return ExchangeOne(segment, sent); }
  void Control(uint16_t value) {
    // A working counter of 1 only shows the write was taken; whether the transition was accepted
    // is seen through Status.
    EXPECT_EQ(Exchange({DatagramType::FPWR, kStation, sim::reg::kAlControl, {uint8_t(value), uint8_t(value >> 8)}}).wkc,
              1);
  }
  void SetMailboxes(uint8_t writeControl = 0x26) {
    Exchange({DatagramType::FPWR, kStation, sim::reg::kSyncManager, MailboxSyncManagers(writeControl)});
  }
  // AL status and AL status code, as the master reads them.
  std::pair<uint16_t, uint16_t> Status() {
    // Six bytes from AL status cover the status word at offset 0 and the status code at offset 4;
    // bytes 2 and 3 are skipped.
    const Dgram back = Exchange({DatagramType::FPRD, kStation, sim::reg::kAlStatus, std::vector<uint8_t>(6, 0)});
    EXPECT_EQ(back.wkc, 1);
    return {wire::GetU16(back.data, 0), wire::GetU16(back.data, 4)};
  }

  sim::Segment segment;
};

struct AlCase {
  const char *name;
  bool coe;
  // Steps: an AL control value, or kMailboxes / kBadMailboxes to set up sync managers 0 and 1.
  std::vector<uint32_t> steps;
  uint16_t status;
  uint16_t code;
};
void PrintTo(const AlCase &c, std::ostream *os) { *os << c.name; }

// Step markers lie above 0xFFFF, so no 16-bit AL control value can be mistaken for them.
constexpr uint32_t kMailboxes = 0x10000;
constexpr uint32_t kBadMailboxes = 0x20000;

class SimAlTransitionTest : public SimAlTest, public ::testing::WithParamInterface<AlCase> {};

TEST_P(SimAlTransitionTest, EndsInStateWithCode) {
  const AlCase &c = GetParam();
  Start(c.coe);
  // Steps run in order, so a case can request a state, set up mailboxes and request again, with
  // the error indication left by the first refusal still in force.
  for (uint32_t step : c.steps) {
    if (step == kMailboxes)
      SetMailboxes();
    else if (step == kBadMailboxes)
      SetMailboxes(0x24);
    else
      Control(uint16_t(step));
  }
  // In the expected status the low nibble is the state and 0x10 the error indication; a refusal
  // from INIT therefore shows 0x11 with its code.
  EXPECT_EQ(Status(), std::make_pair(c.status, c.code));
}

// acknowledge_with_request, traced: 0x02 is refused without mailboxes (0x11, 0x0016), kMailboxes
// sets them up, and 0x12 both acknowledges the error and asks for PREOP, which is now granted, so
// 0x02 with code 0.
const AlCase kAlCases[] = {
    {"preop_without_mailboxes_refused", true, {0x02}, 0x11, 0x0016},
    {"preop_with_wrong_mailbox_control_refused", true, {kBadMailboxes, 0x02}, 0x11, 0x0016},
    {"preop_with_mailboxes", true, {kMailboxes, 0x02}, 0x02, 0},
    // The error indication holds the state: a new request is ignored until acknowledged.
    {"request_ignored_until_acknowledged", true, {0x02, kMailboxes, 0x02}, 0x11, 0x0016},
    {"acknowledge_clears_error", true, {0x02, 0x11}, 0x01, 0},
    {"acknowledge_with_request", true, {0x02, kMailboxes, 0x12}, 0x02, 0},
    {"up_to_op_and_back", true, {kMailboxes, 0x02, 0x04, 0x08, 0x04, 0x02, 0x01}, 0x01, 0},
    {"op_from_preop_refused", true, {kMailboxes, 0x02, 0x08}, 0x12, 0x0011},
    {"safeop_from_init_refused", true, {0x04}, 0x11, 0x0011},
    {"unknown_state_refused", true, {0x05}, 0x11, 0x0012},
    {"same_state_accepted", true, {0x01}, 0x01, 0},
    {"boot_from_init", true, {kMailboxes, 0x03}, 0x03, 0},
    {"boot_without_mailboxes_refused", true, {0x03}, 0x11, 0x0015},
    {"boot_from_preop_refused", true, {kMailboxes, 0x02, 0x03}, 0x12, 0x0011},
    {"preop_from_boot_refused", true, {kMailboxes, 0x03, 0x02}, 0x13, 0x0011},
    {"init_from_boot", true, {kMailboxes, 0x03, 0x01}, 0x01, 0},
    // A slave without mailbox has nothing to check for PREOP and no bootstrap.
    {"plain_preop", false, {0x02}, 0x02, 0},
    {"plain_boot_not_supported", false, {0x03}, 0x11, 0x0013},
};

INSTANTIATE_TEST_SUITE_P(Transitions, SimAlTransitionTest, ::testing::ValuesIn(kAlCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimAlTest, ConfiguredRefusalUsesItsCode) {
  // The behaviour lists one refused transition, PREOP to SAFEOP with code 0x001D, and a status
  // delay of 0 reads.
  Start(true, {{{sim::AlState::PreOp, sim::AlState::SafeOp, 0x001D}}, 0});
  SetMailboxes();
  Control(0x02);
  Control(0x04);
  EXPECT_EQ(Status(), std::make_pair(uint16_t(0x12), uint16_t(0x001D)));
  // Acknowledging with 0x12 clears the error and keeps PREOP, so the status returns to 0x02 with
  // code 0.
  Control(0x12);
  EXPECT_EQ(Status(), std::make_pair(uint16_t(0x02), uint16_t(0)));
}

TEST_F(SimAlTest, DelayedChangeShowsAfterStatusReads) {
  // With a delay of 2, a requested change is only seen by the third status read after it.
  Start(true, {{}, 2});
  Control(0x02); // refused, but only seen after the delay
  EXPECT_EQ(Status().first, 0x01);
  EXPECT_EQ(Status().first, 0x01);
  EXPECT_EQ(Status(), std::make_pair(uint16_t(0x11), uint16_t(0x0016)));
  // Acknowledging and asking for the current state are not delayed.
  Control(0x11);
  EXPECT_EQ(Status(), std::make_pair(uint16_t(0x01), uint16_t(0)));
  SetMailboxes();
  Control(0x02);
  Control(0x01); // a new request replaces the pending one
  // The refused PREOP request was replaced by the request for INIT, the current state, so no error
  // ever appears, however many reads pass.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Status().first, 0x01);
}

TEST_F(SimAlTest, SilentStatusIsNotTaken) {
  Start(false);
  segment.WithSlave(0, [](sim::SimSlave &s) { s.SetAlStatusSilent(true); });
  // AL status is not answered while DL status still is, so only the AL status register has been
  // silenced.
  EXPECT_EQ(Exchange({DatagramType::FPRD, kStation, sim::reg::kAlStatus, {0, 0}}).wkc, 0);
  EXPECT_EQ(Exchange({DatagramType::FPRD, kStation, sim::reg::kDlStatus, {0, 0}}).wkc, 1);
}

TEST_F(SimAlTest, MakeCoeSlaveStillStartsReadyInPreop) {
  // Without startInInit the CoE slave starts in PREOP with its mailboxes set, so SAFEOP can be
  // requested at once.
  segment.Plug(0, sim::MakeCoeSlave());
  EXPECT_EQ(Status(), std::make_pair(uint16_t(0x02), uint16_t(0)));
  Control(0x04);
  EXPECT_EQ(Status().first, 0x04);
}

} // namespace
