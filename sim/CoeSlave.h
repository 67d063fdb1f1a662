// A simulated slave whose program speaks CoE: it takes each request the master writes
// into its write mailbox, hands it to its SDO server and posts the replies, one at a
// time, in its read mailbox, each after the delay its object asks for. Emergencies and
// raw messages queue up with the replies. It also carries the mailbox faults tests
// inject. Like any SimSlave plugged into a segment, it is changed from a test only
// inside Segment::WithSlave (dynamic_cast the slave to CoeSlave there).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/CoeServer.h"
#include "sim/FaultPlan.h"
#include "sim/ObjectDictionary.h"
#include "sim/SiiImage.h"
#include "sim/SimSlave.h"

struct BusSlave;

namespace sim {

struct Emergency {
  uint16_t errorCode = 0;
  uint8_t errorRegister = 0;
  std::array<uint8_t, 5> manufacturer{};
};

// How a mailbox datagram chosen to be lost is lost. Either way the slave does not act on
// it: nothing is stored, taken, emptied or counted as a check.
enum class DatagramLoss : uint8_t {
  Frame,      // the frame that carries it gets no answer (the master sees a time-out)
  NotTaken,   // the frame comes back with the datagram's working counter unchanged
};

// How the slave's program copes with lost frames. A program that counts drops a message
// with the same non-zero counter (header byte 5, bits 4-6) as the message before it,
// without executing it: the repeat of a write whose answer was lost. One that
// acknowledges repeat requests answers a toggle of the repeat request bit of sync
// manager 1 (activate register 0x080E, bit 1) by putting its last reply back into the
// read mailbox and setting its acknowledge (PDI control 0x080F, bit 1) to the same
// value. Both are what a real slave program does; some leave either out.
struct MailboxHabits {
  bool countsMessages = true;
  bool acknowledgesRepeats = true;
};

class CoeSlave : public SimSlave {
public:
  explicit CoeSlave(const SlaveConfig &config = {});

  ObjectDictionary &Dictionary() { return dictionary_; }
  CoeFaults &Faults() { return server_.Faults(); }

  // Queues an emergency message now (shown as soon as the read mailbox is free).
  void SendEmergency(const Emergency &emergency);
  // Queues an emergency ahead of the next reply the server makes, which then waits its
  // delay behind it: the master meets the emergency while it waits for that reply.
  void SendEmergencyBeforeNextReply(const Emergency &emergency);
  // Queues `message` as it is (header included), for the master's tests of broken
  // replies. False when it does not fit the read mailbox.
  bool PutRawReply(std::vector<uint8_t> message);
  // Loses the `nth` mailbox datagram from now on (1: the next one). A mailbox datagram
  // is an access to the write or read mailbox area or a read of the read mailbox status.
  void LoseMailboxDatagram(unsigned nth, DatagramLoss how);

  // Messages made but not yet shown in the read mailbox.
  size_t PendingReplies() const { return pending_.size(); }

  void SetMailboxHabits(const MailboxHabits &habits) { habits_ = habits; }
  // Messages from the master the program acted on, and repeats it dropped by their counter.
  uint64_t MessagesExecuted() const { return executed_; }
  uint64_t RepeatsDropped() const { return repeatsDropped_; }
  // Repeat requests it answered by putting its last reply back.
  uint64_t RepeatsAcknowledged() const { return repeatsAcknowledged_; }

  // A firmware fault of the card's program: every reply it makes is handed to `rewrite`
  // with the request it answers, which may change it; false: the program posts nothing
  // (its controller still answers every datagram). Empty: replies as they are. Set it
  // through the segment's WithSlave while a master runs.
  using ReplyRewrite = std::function<bool(std::span<const uint8_t> request, std::vector<uint8_t> &reply)>;
  void SetReplyRewrite(ReplyRewrite rewrite) { rewrite_ = std::move(rewrite); }

  // Mailbox faults drawn from `plan` for every request from now on (null: none). The
  // plan must outlive its use here.
  void SetFaultPlan(FaultPlan *plan) { plan_ = plan; }
  // As after a restart: nothing to reply, no fault under way, no counter remembered.
  void ForgetReplies();

  bool Read(uint16_t offset, std::span<uint8_t> out) override;
  bool Write(uint16_t offset, std::span<const uint8_t> in) override;

protected:
  void OnAlControl(uint16_t control) override;
  void OnMailboxReceived() override;
  void OnReadMailboxEmptied() override;
  void OnMailboxCheck() override;

private:
  struct Pending {
    std::vector<uint8_t> message;
    uint32_t delayChecks = 0;
  };

  std::vector<uint8_t> EmergencyMessage(const Emergency &emergency);
  // True when this access is to be lost (and it has been dealt with).
  bool LoseIfChosen(uint16_t offset, size_t count, bool write);
  // What the plan's fault makes of `request` instead of the server's reply; true when
  // the request is not to be served.
  bool ApplyPlannedFault(std::span<const uint8_t> request);
  void ShowNext();
  void OnRepeatRequest();

  ObjectDictionary dictionary_;
  CoeServer server_{dictionary_};
  std::deque<Pending> pending_;
  std::vector<Emergency> beforeNextReply_;
  unsigned loseCountdown_ = 0;
  DatagramLoss loseHow_ = DatagramLoss::Frame;
  FaultPlan *plan_ = nullptr;
  unsigned stuckReads_ = 0; // reads of the read mailbox still refused (a fault of the plan)
  MailboxHabits habits_;
  uint8_t lastCounter_ = 0;           // of the message before
  std::vector<uint8_t> lastShown_;    // the last reply put into the read mailbox (emergencies are no reply)
  ReplyRewrite rewrite_;
  uint64_t executed_ = 0;
  uint64_t repeatsDropped_ = 0;
  uint64_t repeatsAcknowledged_ = 0;
};

struct CoeSlaveConfig {
  // Without an SII image of its own the slave carries CoeCardSii with the mailboxes below.
  SlaveConfig slave;
  uint16_t stationAddress = 0x1001;
  uint16_t writeMailboxOffset = 0x1000;
  uint16_t writeMailboxSize = 128;
  uint16_t readMailboxOffset = 0x1080;
  uint16_t readMailboxSize = 128;
  // TestCoeDictionary unless the test brings another.
  std::optional<ObjectDictionary> dictionary;
  // As after power-on: INIT, no station address, no sync manager set up.
  bool startInInit = false;
  MailboxHabits habits;
};

// The card's SII with the mailboxes of `config`.
SiiDescription CoeCardSii(const CoeSlaveConfig &config);

// A CoE slave as the scan would leave it: station address set, in PREOP, sync manager 0
// the write mailbox and sync manager 1 the read mailbox, both enabled (or, with
// startInInit, as after power-on).
std::unique_ptr<CoeSlave> MakeCoeSlave(const CoeSlaveConfig &config = {});
// Puts a freshly made slave in the start state MakeCoeSlave gives (with startInInit it
// stays as it is) with the configuration's mailbox habits, for other CoE slaves built on
// the same configuration.
void ApplyStartState(SimSlave &slave, const CoeSlaveConfig &config);

// Fills the master's record of such a slave as the bus scan would leave it (station
// address, mailbox areas, CoE, PREOP) with its request machine ready for work, so that
// tests and benchmarks of the request path can start without a scan.
void DescribeCoeSlave(BusSlave &record, const CoeSlaveConfig &config = {});

} // namespace sim
