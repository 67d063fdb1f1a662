/*
 * Runs a worker thread that sends one broadcast-read frame through the in-process link 2000 times,
 * polling Receive up to four times after each send, while the main thread cycles through six fault
 * changes until the worker sets done. Afterwards it checks that every answer taken had the sent
 * frame's length and the segment still counts three slaves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/InProcessLink.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

// The master's worker thread uses the link while a test changes the faults; under
// ThreadSanitizer this shows any state the two share without the locks.
TEST(SimThreads, FaultsChangeWhileTheLinkIsInUse) {
  sim::Segment segment(3);
  sim::InProcessLink link(segment);
  link.Open();
  const std::vector<uint8_t> frame = BuildFrame({{DatagramType::BRD, 0, 0, {0, 0}}});
  std::atomic<bool> done{false};
  std::atomic<unsigned> badAnswers{0};

  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      link.Send(frame);
      for (int attempt = 0; attempt < 4; ++attempt) {
        const uint8_t *bytes = nullptr;
        uint32_t length = 0;
        if (link.Receive(&bytes, &length) != 1) continue;
        if (length != frame.size()) ++badAnswers;
      }
    }
    done = true;
  });

  for (unsigned step = 0; !done; ++step) {
    switch (step % 6) {
    case 0: segment.DropFrames(1); break;
    // Takes the link down at steps 1, 13, 25… and up at 7, 19, 31…, alternating.
    case 1: segment.SetLinkUp(step % 12 != 1); break;
    case 2: segment.Plug(1, segment.Unplug(0)); break;
    case 3: link.HoldAnswers(step % 2); break;
    case 4: link.SetEchoOwnFrames(step % 4 == 0); break;
    case 5: segment.WithSlave(0, [](sim::SimSlave &s) { s.Memory()[0x1000] ^= 1; }); break;
    }
    std::this_thread::yield();
  }
  worker.join();
  // The loop can end with the link down, so restore it before the checks.
  segment.SetLinkUp(true);
  EXPECT_EQ(badAnswers, 0u);
  EXPECT_EQ(segment.SlaveCount(), 3u);
}

} // namespace
