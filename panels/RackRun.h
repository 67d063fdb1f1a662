// The production self-test of several Quarn cards on one line at the same time, as a
// test fixture holds them chained with their loopback plugs: each card runs its own
// sequence of checks and its own restore on a thread of its own, through the blocking
// request calls, so that the transfers of different cards meet in the master's frames
// and the cards' settling waits overlap. A slave that is not a Quarn card is skipped
// and never written to. Each card gets its own verdict; a stop ends every card's test
// and puts every card back. Used by quarnctl's test command and the production page.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panels/SelfTest.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

struct BusMaster;

enum class RackCardVerdict : uint8_t { Pass, Fail, Interrupted, Skipped };
const char *RackCardVerdictText(RackCardVerdict verdict); // "PASS", "FAIL", "INTERRUPTED", "SKIP"

struct RackCardResult {
  uint16_t position = 0;
  // The slave is not a Quarn card: it was not tested and nothing was written to it.
  bool skipped = false;
  std::string skipReason; // e.g. "not a Quarn card (vendor 0x00000002, product 0x044C2C52)"
  SelfTestReport report;  // of a card that was tested

  RackCardVerdict Verdict() const;
  std::vector<std::string> FailedChecks() const; // empty for a skipped slave
};

// Where one card's test is.
struct RackCardProgress {
  enum class Stage : uint8_t { Waiting, Testing, Done };
  uint16_t position = 0;
  Stage stage = Stage::Waiting;
  std::optional<SelfTestCheck> check; // the check under way while testing
};

// The run as a whole.
struct RackSummary {
  size_t cards = 0; // Quarn cards tested (skipped slaves not counted)
  size_t passed = 0, failed = 0, interrupted = 0, skipped = 0;
  // Cards whose transfers the link lost on every attempt (they fail as "link").
  std::vector<uint16_t> linkFailed;
  // What the master counted over the whole run: the link is shared by every card.
  uint64_t framesSent = 0, framesLost = 0, datagramsLost = 0, datagramsRepeated = 0;
  double elapsedMs = 0;

  // Pass when there was at least one card and every card passed; Interrupted when a
  // card's test was stopped; else Fail.
  SelfTestVerdict Verdict() const;
};

class RackRun {
public:
  struct Hooks {
    // Called on the card's own thread as each check begins, and once the card is done
    // (tested or skipped); may be called from several threads at once.
    std::function<void(uint16_t position, SelfTestCheck check)> onCheck;
    std::function<void(const RackCardResult &result)> onCardDone;
  };

  // `positions` each once; `options.stop` and `options.onCheck` are the run's own.
  RackRun(BusMaster &master, std::vector<uint16_t> positions, const SelfTestOptions &options, Hooks hooks = {});
  ~RackRun(); // stops the run and waits until every card is back
  RackRun(const RackRun &) = delete;
  RackRun &operator=(const RackRun &) = delete;

  // Starts every card's test. Empty, or why a card's thread could not be started (the
  // cards already started are stopped and put back then).
  std::string Start();
  // Asks every card's test to stop: each stops between two steps and is put back.
  // Safe from any thread.
  void Stop() { stop_.store(true); }
  // Waits up to `timeoutMs` for every card to be done; true when they are.
  bool Wait(uint32_t timeoutMs);

  std::vector<RackCardProgress> Progress() const;
  // In position order; complete once Wait returned true.
  std::vector<RackCardResult> Results() const;
  RackSummary Summary() const;

private:
  struct Card;
  void Test(Card &card);
  void Finish(); // under lock_, by the last card to end

  BusMaster &master_;
  SelfTestOptions options_;
  Hooks hooks_;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Card>> cards_;
  mutable platform::Mutex lock_; // the cards' progress and results, and what follows
  size_t remaining_ = 0;          // cards not yet done
  platform::Event done_{platform::Event::Reset::Manual};
  uint64_t startCount_ = 0;
  double elapsedMs_ = 0;
  struct Counters {
    uint64_t framesSent = 0, framesReceived = 0, datagramsTimedOut = 0, datagramsRepeated = 0;
  } before_, after_;
  bool started_ = false, finished_ = false;
};
