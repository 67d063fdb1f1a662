// quarn-soak: the master under random faults for a while. Simulated CoE cards on the
// in-process link inject faults drawn from a fixed, printed seed (see sim/FaultPlan.h);
// a fault thread also unplugs cards and plugs them back, reboots them and takes the
// link down. Caller threads run SdoUpload, SdoDownload and GetSlaveInfo in a loop, each
// on objects of its own on one card, and a set-up thread clears the master and builds
// it again now and then, as the window does when the user picks an adapter.
//
// Checks: every call returns within its bound with a code the interface allows; a
// successful upload returns what the card holds, a successful download is in the card;
// at the end no request is left queued or in service and every card is back in PREOP;
// the resident size did not grow. One summary line; exit status 0 when all held.
//
//   quarn-soak [--minutes M | --seconds S] [--seed N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/AlState.h"
#include "bus/BusSettled.h"
#include "bus/BusSlave.h"
#include "master/BusMaster.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "master/RequestInterface.h"
#include "master/SdoRequest.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"
#include "sim/CoeSlave.h"
#include "sim/FaultPlan.h"
#include "sim/InProcessLink.h"
#include "sim/Segment.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kCards = 3;
constexpr unsigned kCallers = 6;
constexpr size_t kLongObject = 160; // segmented both ways through 128-byte mailboxes
constexpr auto kCallBound = 20s;    // a transfer, its retries and the one queued ahead of it
constexpr auto kHangLimit = 90s;    // the watchdog gives up on the run
constexpr platform::MacAddress kMac{0x00, 0x1B, 0x21, 0x00, 0x00, 0x01};

uint16_t WordIndex(unsigned caller) { return uint16_t(0x3000 + caller); }
uint16_t LongIndex(unsigned caller) { return uint16_t(0x3100 + caller); }

bool SanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Resident size now and at its peak, in KiB.
void ResidentKiB(long &now, long &peak) {
  now = peak = 0;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) now = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
  }
}

struct Verdicts {
  std::atomic<uint64_t> calls{0}, hung{0}, badCodes{0}, corrupted{0}, lost{0}, successes{0}, staleAnswers{0};
  std::atomic<uint64_t> rebuilds{0};
};

class Soak {
public:
  Soak(uint64_t seed, Clock::duration length, const sim::FaultRates &rates, unsigned slowFaults)
      : plan_(seed, rates), link_(segment_), length_(length), slowFaults_(slowFaults) {}

  int Run();

private:
  // Card bookkeeping: where each card is (on the line, or held aside while unplugged).
  struct Card {
    sim::CoeSlave *slave = nullptr;
    std::unique_ptr<sim::SimSlave> aside; // while unplugged
  };

  void BuildCards();
  bool StartMaster();
  void Caller(unsigned caller);
  void Faults();
  void Rebuilder();
  void Watchdog();
  // The bytes the card of `caller` holds for the object, read the way the card's
  // program would see them.
  std::vector<uint8_t> CardValue(unsigned caller, uint16_t index, uint8_t subindex);
  bool Settle(Clock::duration limit);
  void Fail(const char *what, const std::string &detail);

  sim::FaultPlan plan_;
  sim::Segment segment_;
  sim::InProcessLink link_;
  Clock::duration length_;
  unsigned slowFaults_; // bit 0 unplugging, bit 1 rebooting, bit 2 the link going down
  std::mutex cardsLock_; // held while a card moves between the line and the side
  Card cards_[kCards];
  std::shared_mutex masterUse_; // callers share it; rebuilding the record takes it alone
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  Verdicts v_;
  std::mutex inFlightLock_;
  std::vector<Clock::time_point> inFlight_ = std::vector<Clock::time_point>(kCallers);
  std::mutex reportLock_;
  unsigned reported_ = 0;
  // The values the callers offered each card's objects lately (a stale answer is at most
  // 256 datagrams old): an upload that returns another value than the card holds now is
  // stale if it is made of them, corrupted if not. Segment answers carry no object, so
  // a stale one may come from another object of the same card.
  std::mutex offeredLock_;
  std::deque<std::vector<uint8_t>> offered_[kCards];
};

void Soak::Fail(const char *what, const std::string &detail) {
  std::lock_guard guard(reportLock_);
  if (reported_++ < 20) std::fprintf(stderr, "soak: %s: %s\n", what, detail.c_str());
}

void Soak::BuildCards() {
  for (size_t p = 0; p < kCards; ++p) {
    offered_[p] = {std::vector<uint8_t>(4, 0), std::vector<uint8_t>(kLongObject, 0)};
    sim::CoeSlaveConfig config;
    config.startInInit = true; // as switched on
    auto card = sim::MakeCoeSlave(config);
    for (unsigned c = 0; c < kCallers; ++c) {
      if (c % kCards != p) continue;
      card->Dictionary().SetU32(WordIndex(c), 1, 0);
      card->Dictionary().Set(LongIndex(c), 0, std::vector<uint8_t>(kLongObject, 0));
    }
    card->SetFaultPlan(&plan_);
    cards_[p].slave = card.get();
    segment_.Plug(p, std::move(card));
  }
}

bool Soak::StartMaster() {
  if (InitMasterModule(kMac) != 0) return false;
  PacketDevice &device = ThePacketDevice();
  if (AttachDeviceToMaster(device) != 0) return false;
  BusMaster *held = nullptr;
  return RequestMaster(held) == 0;
}

std::vector<uint8_t> Soak::CardValue(unsigned caller, uint16_t index, uint8_t subindex) {
  const size_t p = caller % kCards;
  std::vector<uint8_t> value;
  std::lock_guard guard(cardsLock_);
  auto read = [&](sim::SimSlave &s) {
    if (const sim::ObjectEntry *e = dynamic_cast<sim::CoeSlave &>(s).Dictionary().Find(index, subindex)) value = e->value;
  };
  if (cards_[p].aside) {
    read(*cards_[p].aside);
    return value;
  }
  for (size_t at = 0; at < kCards; ++at)
    segment_.WithSlave(at, [&](sim::SimSlave &s) {
      if (&s == cards_[p].slave) read(s);
    });
  return value;
}

// Whether every piece of `value` that came in one mailbox message (the initiate
// response carries 112 bytes through 128-byte mailboxes, each segment up to 119) is that
// piece of a value offered earlier: what stale answers put together.
bool FromEarlierValues(const std::vector<uint8_t> &value, const std::deque<std::vector<uint8_t>> &offered) {
  for (size_t from = 0; from < value.size();) {
    const size_t to = std::min(value.size(), from == 0 ? size_t(112) : from + 119);
    bool found = false;
    for (const std::vector<uint8_t> &earlier : offered)
      found = found || (earlier.size() == value.size() && std::equal(value.begin() + std::ptrdiff_t(from),
                                                                     value.begin() + std::ptrdiff_t(to),
                                                                     earlier.begin() + std::ptrdiff_t(from)));
    if (!found) return false;
    from = to;
  }
  return true;
}

void Soak::Caller(unsigned caller) {
  std::mt19937 random(uint32_t(plan_.Seed() + caller));
  const uint16_t position = uint16_t(caller % kCards);

  constexpr size_t kStaleReach = 4; // calls
  std::deque<uint64_t> recentStarts; // stale answers injected when the caller's last calls began
  std::deque<std::string> history;   // the caller's last calls, for a failure report
  while (!stop_) {
    const unsigned op = random() % 5;
    std::vector<uint8_t> out, in(op >= 2 ? kLongObject : 4);
    for (uint8_t &b : in) b = uint8_t(random());
    const uint16_t index = op < 2 ? WordIndex(caller) : LongIndex(caller);
    const uint8_t subindex = op < 2 ? 1 : 0;
    int rc = 0;
    uint32_t abort = 0, count = 0;
    const auto start = Clock::now();
    recentStarts.push_back(plan_.Injected(sim::Fault::StaleAnswer));
    if (recentStarts.size() > kStaleReach) recentStarts.pop_front();
    const uint64_t staleBefore = recentStarts.front();
    {
      std::lock_guard guard(inFlightLock_);
      inFlight_[caller] = start;
    }
    {
      std::shared_lock use(masterUse_);
      BusMaster &master = *Module().master;
      switch (op) {
      case 0:
      case 2:
        out.assign(in.size(), 0);
        rc = SdoUpload(master, position, index, subindex, out.data(), uint32_t(out.size()), count, abort);
        out.resize(rc == 0 ? count : 0);
        break;
      case 1:
      case 3: {
        {
          std::lock_guard guard(offeredLock_);
          std::deque<std::vector<uint8_t>> &offered = offered_[caller % kCards];
          offered.push_back(in);
          if (offered.size() > 2048) offered.erase(offered.begin() + 2); // the two first values stay
        }
        rc = SdoDownload(master, position, index, subindex, in.data(), uint32_t(in.size()), abort);
        break;
      }
      default: {
        SlaveInfo info;
        rc = GetSlaveInfo(master, position, info);
      }
      }
    }
    const auto took = Clock::now() - start;
    // A stale answer reaches the master while a call is under way, and can explain a
    // value that is not the card's in that call or in the next few of the same caller: an
    // old "not taken" for the write of a request makes the master write it again, and
    // the card's second reply is then taken by the next transfer of the same object.
    const bool staleDuring = plan_.Injected(sim::Fault::StaleAnswer) != staleBefore;
    {
      std::lock_guard guard(inFlightLock_);
      inFlight_[caller] = {};
    }
    ++v_.calls;
    history.push_back("op" + std::to_string(op) + "/" + std::to_string(index) + "=" + std::to_string(rc) + "@" +
                      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()) + "us");
    if (history.size() > 8) history.pop_front();
    if (took > kCallBound) {
      ++v_.hung;
      Fail("call over its bound", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                                      " ms, op " + std::to_string(op));
    }
    const bool info = op == 4;
    const bool allowed = info ? (rc == 0 || rc == -4)
                              : (rc == 0 || rc == -4 || rc == -5 || rc == -67 || rc == -12 || rc == -22 || rc == -71 ||
                                 rc == -123 || rc == -139);
    if (!allowed) {
      ++v_.badCodes;
      Fail("return code not allowed", std::to_string(rc) + " from op " + std::to_string(op));
    }
    // No such card now (a rescan): wait a little, as a window would.
    if (rc == -22 || (op == 4 && rc == -4)) std::this_thread::sleep_for(1ms);
    if (rc != 0 || info) continue;
    ++v_.successes;
    const std::vector<uint8_t> held = CardValue(caller, index, subindex);
    if ((op == 0 || op == 2) && out != held) {
      // An old answer whose datagram index came round again carries the same command,
      // address and size as the one awaited: nothing on the wire tells them apart. It
      // can only hand back a value the card held before.
      bool earlier = false;
      {
        std::lock_guard guard(offeredLock_);
        earlier = FromEarlierValues(out, offered_[caller % kCards]);
      }
      if (staleDuring && earlier) {
        ++v_.staleAnswers;
        Fail("upload returned an earlier value of the card (a stale answer)", "object " + std::to_string(index));
      } else {
        ++v_.corrupted;
        auto hex = [](const std::vector<uint8_t> &b) {
          std::string t;
          char x[4];
          for (size_t i = 0; i < std::min<size_t>(b.size(), 8); ++i) t += (std::snprintf(x, sizeof x, "%02X", b[i]), x);
          return t + (b.size() > 8 ? ".." : "") + "(" + std::to_string(b.size()) + ")";
        };
        size_t at = 0;
        while (at < out.size() && at < held.size() && out[at] == held[at]) ++at;
        const std::vector<uint8_t> gotTail(out.begin() + std::ptrdiff_t(std::min(at, out.size())), out.end());
        const std::vector<uint8_t> heldTail(held.begin() + std::ptrdiff_t(std::min(at, held.size())), held.end());
        Fail("upload returned a value the card never held", "object " + std::to_string(index) + " from byte " +
                                                                std::to_string(at) + " got " + hex(gotTail) +
                                                                " card " + hex(heldTail));
      }
    }
    if ((op == 1 || op == 3) && in != held) {
      // The same blindness on a download: an old "done" for the same object, fetched
      // from the read mailbox in place of the card's refusal (an abort) of this one.
      if (staleDuring) {
        ++v_.staleAnswers;
        Fail("download reported done on an earlier answer (a stale answer)", "object " + std::to_string(index));
      } else {
        ++v_.lost;
        // Which earlier value the card holds (downloads ago), and what the caller did.
        size_t age = 0;
        {
          std::lock_guard guard(offeredLock_);
          const std::deque<std::vector<uint8_t>> &offered = offered_[caller % kCards];
          for (size_t k = offered.size(); k-- > 0 && age == 0;)
            if (offered[k] == held) age = offered.size() - k;
        }
        std::string calls;
        for (const std::string &h : history) calls += " " + h;
        Fail("download reported done is not in the card",
             "object " + std::to_string(index) + ", the card holds the value offered " +
                 (age ? std::to_string(age - 1) + " downloads before" : std::string("by no download")) +
                 "; last calls:" + calls);
      }
    }
  }
}

void Soak::Faults() {
  std::mt19937 random(uint32_t(plan_.Seed() ^ 0x5A5A5A5Au));
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
    if (stop_) break;
    const size_t p = random() % kCards;
    const unsigned kind = random() % 3;
    if (!(slowFaults_ >> kind & 1)) continue;
    switch (kind) {
    case 0: { // unplugged for a while, then back at its place
      {
        std::lock_guard guard(cardsLock_);
        cards_[p].aside = segment_.Unplug(p);
      }
      plan_.Count(sim::Fault::Unplugged);
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 900));
      std::lock_guard guard(cardsLock_);
      segment_.Plug(p, std::move(cards_[p].aside));
      break;
    }
    case 1:
      segment_.WithSlave(p, [](sim::SimSlave &s) { sim::Reboot(s); });
      plan_.Count(sim::Fault::Rebooted);
      break;
    default:
      segment_.SetLinkUp(false);
      plan_.Count(sim::Fault::LinkDown);
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 450));
      segment_.SetLinkUp(true);
      break;
    }
  }
}

void Soak::Rebuilder() {
  std::mt19937 random(uint32_t(plan_.Seed() ^ 0xA5A5A5A5u));
  while (!stop_) {
    for (auto wait = std::chrono::milliseconds(3000 + random() % 5000); wait > 0ms && !stop_; wait -= 50ms)
      std::this_thread::sleep_for(50ms);
    if (stop_) break;
    // Cleared while callers are in their calls: their waits must end.
    BusMaster &master = *Module().master;
    ReleaseMaster(master);
    master.reserved = 0;
    ClearMaster(master);
    std::unique_lock alone(masterUse_);
    if (!StartMaster()) Fail("master", "could not be built again");
    ++v_.rebuilds;
  }
}

void Soak::Watchdog() {
  while (!finished_) {
    std::this_thread::sleep_for(500ms);
    std::lock_guard guard(inFlightLock_);
    for (unsigned c = 0; c < kCallers; ++c) {
      if (inFlight_[c] == Clock::time_point{} || Clock::now() - inFlight_[c] < kHangLimit) continue;
      std::fprintf(stderr, "soak: seed=%" PRIu64 " a call of caller %u has hung for %lld s: giving up\n", plan_.Seed(),
                   c, (long long)std::chrono::duration_cast<std::chrono::seconds>(kHangLimit).count());
      std::fflush(stderr);
      std::_Exit(3);
    }
  }
}

bool Soak::Settle(Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    BusMaster &master = *Module().master;
    bool settled = false;
    {
      platform::MutexGuard guard(*master.masterLock);
      settled = guard.Locked() && master.slaveCount == kCards && BusSettled(master);
      // A slave the master gave up on during the faults keeps its error flag until the
      // next scan; what counts is the state it is in.
      for (uint32_t i = 0; settled && i < master.slaveCount; ++i)
        settled = master.slaves[i].currentState == AlState::PreOp;
    }
    if (settled) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

int Soak::Run() {
  const double minutes = std::chrono::duration<double>(length_).count() / 60.0;
  long rssStart = 0, peakStart = 0;
  ResidentKiB(rssStart, peakStart);
  std::printf("soak: seed=%" PRIu64 " minutes=%.2f; replay with ./quarn.sh soak --seed %" PRIu64 "\n", plan_.Seed(),
              minutes, plan_.Seed());
  std::fflush(stdout);

  plan_.SetActive(false);
  BuildCards();
  link_.Fill(ThePacketDevice(), kMac);
  link_.SetFaultPlan(&plan_);
  if (!StartMaster() || !Settle(30s)) {
    std::printf("soak: seed=%" PRIu64 " the bus did not come up without faults\n", plan_.Seed());
    return 1;
  }
  long rssBase = 0, peakBase = 0;
  ResidentKiB(rssBase, peakBase);
  std::printf("soak: resident %ld KiB, peak %ld KiB at the start\n", rssBase, peakBase);
  std::fflush(stdout);

  plan_.SetActive(true);
  std::thread watchdog([this] { Watchdog(); });
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < kCallers; ++c) threads.emplace_back([this, c] { Caller(c); });
  threads.emplace_back([this] { Faults(); });
  threads.emplace_back([this] { Rebuilder(); });
  std::this_thread::sleep_for(length_);
  stop_ = true;
  for (std::thread &t : threads) t.join();

  // Faults end; the line is whole again and the bus must come back by itself.
  plan_.SetActive(false);
  segment_.SetLinkUp(true);
  const bool settled = Settle(60s);
  unsigned pending = 0, notPreop = 0;
  {
    BusMaster &master = *Module().master;
    platform::MutexGuard guard(*master.masterLock);
    for (uint32_t i = 0; i < master.slaveCount; ++i) {
      const BusSlave &s = master.slaves[i];
      if (!s.requestQueue.Empty() || s.requestMachine.currentRequest) ++pending;
    }
  }
  for (size_t p = 0; p < kCards; ++p)
    segment_.WithSlave(p, [&](sim::SimSlave &s) {
      if (s.AlStatus() == uint8_t(sim::AlState::PreOp)) return;
      ++notPreop;
      Fail("card not in PREOP", "position " + std::to_string(p) + " AL status " +
                                    std::to_string(wire::GetU16(s.Memory(), 0x0130)) + " station " +
                                    std::to_string(s.StationAddress()));
    });
  if (!settled) {
    notPreop = std::max(notPreop, 1u);
    BusMaster &master = *Module().master;
    platform::MutexGuard guard(*master.masterLock);
    std::string states = "slaves " + std::to_string(master.slaveCount) + ":";
    for (uint32_t i = 0; i < master.slaveCount; ++i)
      states += " state " + std::to_string(master.slaves[i].currentState) + " error " +
                std::to_string(master.slaves[i].errorFlag) + (master.slaves[i].scanErrorKept ? " (scan failed)" : "") +
                (master.slaves[i].scanFailed ? " (scan cut short)" : "") + ";";
    states += " phase " + std::to_string(int(master.phase.load())) + " scan " + std::to_string(master.scanBusy) +
              " config " + std::to_string(master.configBusy) + ";";
    for (size_t p = 0; p < kCards; ++p)
      segment_.WithSlave(p, [&](sim::SimSlave &s) { states += " card " + std::to_string(s.AlStatus()); });
    Fail("the bus did not settle after the faults", states);
  }

  BusMaster &master = *Module().master;
  ReleaseMaster(master);
  master.reserved = 0;
  ClearMaster(master);
  finished_ = true;
  watchdog.join();

  long rssEnd = 0, peakEnd = 0;
  ResidentKiB(rssEnd, peakEnd);
  // Growth beyond what a few more allocator arenas of the threads explain.
  const bool sanitized = SanitizedBuild();
  const bool grew = !sanitized && rssEnd > rssBase + 16 * 1024;
  std::printf("soak: resident %ld KiB, peak %ld KiB at the end\n", rssEnd, peakEnd);
  std::printf("soak: faults %s; master rebuilt %" PRIu64 " times; %" PRIu64 " calls succeeded\n",
              plan_.Summary().c_str(), v_.rebuilds.load(), v_.successes.load());
  const bool pass = v_.hung == 0 && v_.badCodes == 0 && v_.corrupted == 0 && v_.lost == 0 && pending == 0 &&
                    notPreop == 0 && !grew;
  std::printf("soak: seed=%" PRIu64 " minutes=%.2f calls=%" PRIu64 " faults=%" PRIu64 " hung=%" PRIu64
              " bad-codes=%" PRIu64 " corrupted=%" PRIu64 " stale-answers=%" PRIu64 " lost=%" PRIu64
              " pending=%u not-preop=%u growth=%s peak-rss=%ldKiB..%ldKiB %s\n",
              plan_.Seed(), minutes, v_.calls.load(), plan_.InjectedTotal(), v_.hung.load(), v_.badCodes.load(),
              v_.corrupted.load(), v_.staleAnswers.load(), v_.lost.load(), pending, notPreop,
              sanitized ? "n/a(sanitizer:leak check)" : (grew ? "yes" : "no"), peakBase, peakEnd,
              pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr, "usage: quarn-soak [--minutes M | --seconds S] [--seed N] [--only FAULT]...\n");
  return 2;
}

// Only the kinds of fault named (each --only adds one), at a higher rate: for finding
// which faults a failure needs.
bool OnlyFault(const std::string &name, sim::FaultRates &rates, unsigned &slow, bool first) {
  sim::FaultRates none = first ? sim::FaultRates{0, 0, 0, 0, 0, 0, 0, 0, 0} : rates;
  const double p = 0.02;
  if (first) slow = 0;
  if (name == "dropped") none.droppedFrame = p;
  else if (name == "late") none.lateAnswer = p;
  else if (name == "duplicated") none.duplicatedAnswer = p;
  else if (name == "stale") none.staleAnswer = p;
  else if (name == "corrupted") none.corruptedFrame = p;
  else if (name == "mailbox-full") none.stuckReadMailbox = 0.05;
  else if (name == "abort") none.sdoAbort = 0.1;
  else if (name == "emergency") none.emergency = 0.1;
  else if (name == "mailbox-error") none.mailboxErrorReply = 0.1;
  else if (name == "unplugged") slow |= 1;
  else if (name == "rebooted") slow |= 2;
  else if (name == "link-down") slow |= 4;
  else if (name != "none") return false;
  rates = none;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  double seconds = 60;
  uint64_t seed = uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
  sim::FaultRates rates;
  unsigned slow = 7;
  bool firstOnly = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    char *end = nullptr;
    const char *value = argv[++i];
    if (arg == "--only") {
      if (!OnlyFault(value, rates, slow, firstOnly)) return Usage();
      firstOnly = false;
      continue;
    }
    if (arg == "--minutes") seconds = std::strtod(value, &end) * 60;
    else if (arg == "--seconds") seconds = std::strtod(value, &end);
    else if (arg == "--seed") seed = std::strtoull(value, &end, 10);
    else return Usage();
    if (!end || *end != '\0' || seconds <= 0) return Usage();
  }
  Soak soak(seed, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)), rates, slow);
  return soak.Run();
}
