// A master whose slave record 0 is a CoE slave of the simulated segment, set up as the
// scan would leave it (mailboxes configured, PREOP). Passes are run by the test.
#pragma once
#include "bus/AlState.h"
#include "bus/SlaveRequestMachine.h"
#include "mailbox/MailboxMachine.h"
#include "master/Allocation.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/SdoRequest.h"
#include "sim/CoeSlave.h"
#include "tests/master/MasterFixture.h"

class CoeBus : public MasterFixture {
protected:
  CoeBus() : MasterFixture(0) {}

  void SetUp() override {
    MasterFixture::SetUp();
    segment.Plug(0, sim::MakeCoeSlave());
    Bind();
    MakeSlaves(1);
    sim::DescribeCoeSlave(Slave());
    // The master machine counts the slave it already knows: no rescan, just its walk.
    master->masterMachine.respondingCount = 1;
    master->masterMachine.linkWasUp = 1;
  }

  BusSlave &Slave() { return master->slaves[0]; }

  sim::CoeSlave &Card() {
    sim::CoeSlave *card = nullptr;
    segment.WithSlave(0, [&](sim::SimSlave &s) { card = dynamic_cast<sim::CoeSlave *>(&s); });
    return *card;
  }

  // Queues a request as a caller would (under the master lock).
  void Queue(SdoRequest &r, SdoDirection direction, uint16_t index, uint8_t subindex,
             std::vector<uint8_t> value = {}) {
    r.direction = direction;
    r.index = index;
    r.subindex = subindex;
    if (!value.empty()) {
      r.data = AllocateBytes(value.size());
      r.memSize = uint32_t(value.size());
      std::copy(value.begin(), value.end(), r.data);
      r.dataSize = uint32_t(value.size());
    }
    r.state = RequestState::Queued;
    Slave().requestQueue.PushBack(r.link);
  }

  // Runs passes until the request has ended (or a generous number of passes went by).
  void RunUntilDone(const SdoRequest &r, int maxPasses = 500) {
    for (int i = 0; i < maxPasses && (r.state == RequestState::Queued || r.state == RequestState::Busy); ++i)
      Passes(1);
  }

  // Drives a machine on the master's own datagram, as the master machine does.
  template <typename Step> void DriveOnMasterDatagram(Step step, int maxPasses = 2000) {
    Datagram &d = master->fsmDatagram;
    for (int i = 0; i < maxPasses; ++i) {
      if (!step(d)) return;
      master->ioLock->Lock();
      QueueDatagram(*master, d);
      SendStep(*master);
      ReceiveStep(*master);
      master->ioLock->Unlock();
    }
    FAIL() << "the machine did not end";
  }
};
