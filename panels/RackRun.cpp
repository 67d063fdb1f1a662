/*
 * Runs the self-test on several positions of one bus at once, one thread per card, and sums up the
 * results. Start may be called once: it records the master's frame counters and the clock, then
 * starts the threads. Each thread runs RunSelfTest with the run's stop flag, marks a slave found
 * not to be a Quarn card as skipped and stores its result under lock_. Whichever card takes
 * remaining_ to zero calls Finish, which records the counters and clock again and sets the event
 * that Wait blocks on. Summary counts the verdicts and the link's losses between the two records.
 */
#include "panels/RackRun.h"

#include <algorithm>
#include <cstdio>

#include "master/BusMaster.h"
#include "master/MasterCounters.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

const char *RackCardVerdictText(RackCardVerdict verdict) {
  switch (verdict) {
  case RackCardVerdict::Pass: return "PASS";
  case RackCardVerdict::Fail: return "FAIL";
  case RackCardVerdict::Interrupted: return "INTERRUPTED";
  case RackCardVerdict::Skipped: return "SKIP";
  }
  return "?";
}

RackCardVerdict RackCardResult::Verdict() const {
  if (skipped) return RackCardVerdict::Skipped;
  switch (report.Verdict()) {
  case SelfTestVerdict::Pass: return RackCardVerdict::Pass;
  case SelfTestVerdict::Fail: return RackCardVerdict::Fail;
  case SelfTestVerdict::Interrupted: return RackCardVerdict::Interrupted;
  }
  return RackCardVerdict::Fail;
}

std::vector<std::string> RackCardResult::FailedChecks() const {
  return skipped ? std::vector<std::string>{} : report.FailedChecks();
}

SelfTestVerdict RackSummary::Verdict() const {
  if (interrupted > 0) return SelfTestVerdict::Interrupted;
  // Any interruption outranks the rest; with no card counted, as when every slave was skipped, the
  // run fails. Example: 15 passed and 1 interrupted of 16 gives Interrupted.
  return cards > 0 && passed == cards ? SelfTestVerdict::Pass : SelfTestVerdict::Fail;
}

struct RackRun::Card {
  RackCardProgress progress;
  RackCardResult result;
  platform::Thread thread;
};

RackRun::RackRun(BusMaster &master, std::vector<uint16_t> positions, const SelfTestOptions &options, Hooks hooks)
    : master_(master), options_(options), hooks_(std::move(hooks)) {
  for (uint16_t p : positions) {
    auto card = std::make_unique<Card>();
    card->progress.position = p;
    card->result.position = p;
    cards_.push_back(std::move(card));
  }
  // Sorted so Progress, Results and Summary come in position order, whatever order the caller
  // gave.
  std::sort(cards_.begin(), cards_.end(), [](const auto &a, const auto &b) { return a->progress.position < b->progress.position; });
}

RackRun::~RackRun() {
  Stop();
  for (auto &card : cards_)
    if (card->thread.Running()) card->thread.Join();
}

std::string RackRun::Start() {
  if (started_) return "the run has already been started";
  started_ = true;
  const MasterCountersSnapshot before = Snapshot(master_.counters);
  before_ = {before.framesSent, before.framesReceived, before.datagramsTimedOut, before.datagramsRepeated};
  startCount_ = platform::PerfCounter();
  {
    platform::MutexGuard guard(lock_);
    // Set under the lock before any thread starts, so a quick test cannot count down first; with
    // no cards the run finishes here.
    remaining_ = cards_.size();
    if (remaining_ == 0) Finish();
  }
  for (auto &card : cards_) {
    Card *c = card.get();
    // The Card stays at its address while its thread runs: cards_ holds pointers and is not
    // changed after construction.
    if (const int error = card->thread.Start([this, c] { Test(*c); }); error != 0) {
      Stop();
      // The cards that were never started count as done, so that Wait ends.
      platform::MutexGuard guard(lock_);
      for (auto &rest : cards_)
        if (!rest->thread.Running()) {
          rest->progress.stage = RackCardProgress::Stage::Done;
          rest->result.report.interrupted = true;
          // Whichever decrement reaches zero finishes the run, with lock_ held as Finish requires.
          if (--remaining_ == 0) Finish();
        }
      return "a thread for the card at position " + std::to_string(c->progress.position) +
             " could not be started (error " + std::to_string(error) + ")";
    }
  }
  return {};
}

// Under lock_: the last card is done.
void RackRun::Finish() {
  // Counter ticks to milliseconds: 4,100,000 ticks at 10,000,000 per second give 410 ms.
  elapsedMs_ = double(platform::PerfCounter() - startCount_) * 1000.0 / double(platform::PerfFrequency());
  const MasterCountersSnapshot after = Snapshot(master_.counters);
  after_ = {after.framesSent, after.framesReceived, after.datagramsTimedOut, after.datagramsRepeated};
  finished_ = true;
  done_.Set();
}

bool RackRun::Wait(uint32_t timeoutMs) {
  // Before Start there is nothing to wait for, so it returns false at once; a timeout also gives
  // false.
  if (!started_) return false;
  return done_.Wait(timeoutMs) == platform::WaitResult::Success;
}

void RackRun::Test(Card &card) {
  const uint16_t position = card.progress.position;
  RackCardResult result;
  result.position = position;
  {
    platform::MutexGuard guard(lock_);
    card.progress.stage = RackCardProgress::Stage::Testing;
  }
  SelfTestOptions options = options_;
  options.stop = &stop_;
  options.onCheck = [&](SelfTestCheck check) {
    {
      platform::MutexGuard guard(lock_);
      card.progress.check = check;
    }
    // The hook is called after the guard is released, on the card's thread.
    if (hooks_.onCheck) hooks_.onCheck(position, check);
  };
  // The test writes to no slave but a Quarn card; one whose identity it read and found
  // another's is listed as skipped (one whose identity it could not read fails as the
  // link's, never as "not a Quarn card").
  result.report = RunSelfTest(master_, position, options);
  if (result.report.notQuarnCard) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "not a Quarn card (vendor 0x%08X, product 0x%08X)",
                  unsigned(result.report.identity.vendorId), unsigned(result.report.identity.productCode));
    result.skipped = true;
    result.skipReason = reason;
  }
  // The hook sees the result before it is stored, so Results called from it does not yet show this
  // card.
  if (hooks_.onCardDone) hooks_.onCardDone(result);
  platform::MutexGuard guard(lock_);
  card.result = std::move(result);
  card.progress.stage = RackCardProgress::Stage::Done;
  card.progress.check.reset();
  if (--remaining_ == 0) Finish();
}

std::vector<RackCardProgress> RackRun::Progress() const {
  platform::MutexGuard guard(lock_);
  std::vector<RackCardProgress> progress;
  // Copied under the lock, so the caller gets one consistent view while tests go on.
  for (const auto &card : cards_) progress.push_back(card->progress);
  return progress;
}

std::vector<RackCardResult> RackRun::Results() const {
  platform::MutexGuard guard(lock_);
  std::vector<RackCardResult> results;
  for (const auto &card : cards_) results.push_back(card->result);
  return results;
}

RackSummary RackRun::Summary() const {
  platform::MutexGuard guard(lock_);
  RackSummary summary;
  for (const auto &card : cards_) {
    const RackCardResult &r = card->result;
    switch (r.Verdict()) {
    case RackCardVerdict::Pass: ++summary.passed; break;
    case RackCardVerdict::Fail: ++summary.failed; break;
    case RackCardVerdict::Interrupted: ++summary.interrupted; break;
    // A skipped slave is counted apart, not among the cards, and its link is not looked at.
    case RackCardVerdict::Skipped: ++summary.skipped; continue;
    }
    ++summary.cards;
    if (r.report.link.bad) summary.linkFailed.push_back(r.position);
  }
  summary.framesSent = after_.framesSent - before_.framesSent;
  const uint64_t received = after_.framesReceived - before_.framesReceived;
  // The loss is 0, not a wrapped difference, when more frames came in than went out.
  summary.framesLost = summary.framesSent > received ? summary.framesSent - received : 0;
  summary.datagramsLost = after_.datagramsTimedOut - before_.datagramsTimedOut;
  summary.datagramsRepeated = after_.datagramsRepeated - before_.datagramsRepeated;
  summary.elapsedMs = elapsedMs_;
  return summary;
}
