// Locks, events and waits as the master's threads rely on them.
#include <atomic>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/LockFolder.h"
#include "platform/ProcessLock.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "platform/WordWait.h"
#include "../installer/OtherUser.h"

using platform::Event;
using platform::WaitResult;

namespace {

TEST(Events, AutoResetLetsOneWaitThroughManualResetStaysSignalled) {
  Event autoEvent(Event::Reset::Auto);
  Event manualEvent(Event::Reset::Manual);
  EXPECT_EQ(autoEvent.Wait(0), WaitResult::Timeout);
  autoEvent.Set();
  manualEvent.Set();
  EXPECT_EQ(autoEvent.Wait(0), WaitResult::Success);
  EXPECT_EQ(autoEvent.Wait(0), WaitResult::Timeout);
  EXPECT_EQ(manualEvent.Wait(0), WaitResult::Success);
  EXPECT_EQ(manualEvent.Wait(0), WaitResult::Success);
  manualEvent.Clear();
  EXPECT_EQ(manualEvent.Wait(0), WaitResult::Timeout);
}

TEST(Events, WaitAnyReportsTheFirstSignalledAndTimesOut) {
  Event a, b, c;
  Event *all[] = {&a, &b, &c};
  EXPECT_EQ(platform::WaitAny(all, 5).result, WaitResult::Timeout);
  c.Set();
  b.Set();
  auto r = platform::WaitAny(all, 5);
  EXPECT_EQ(r.result, WaitResult::Success);
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(platform::WaitAny(all, 5).index, 2);
}

TEST(Events, SetFromAnotherThreadWakesTheWaiter) {
  Event e;
  platform::Thread t;
  ASSERT_EQ(t.Start([&] {
              platform::SleepMs(20);
              e.Set();
            }),
            0);
  EXPECT_EQ(e.Wait(5000), WaitResult::Success);
  t.Join();
}

TEST(Events, PumpingWaitRunsThePumpUntilSignalled) {
  Event e;
  std::atomic<int> pumps{0};
  platform::Thread t;
  ASSERT_EQ(t.Start([&] {
              while (pumps.load() < 3) platform::SleepMs(1);
              e.Set();
            }),
            0);
  EXPECT_EQ(platform::WaitPumping(e, 5000, [&] { return ++pumps, true; }, 2), WaitResult::Success);
  EXPECT_GE(pumps.load(), 3);
  t.Join();
  EXPECT_EQ(platform::WaitPumping(e, 10, [] { return false; }, 2), WaitResult::Failed);
}

TEST(Mutexes, TimedWaitReportsTimeoutAndInjectedFailure) {
  platform::Mutex m;
  ASSERT_EQ(m.Lock(), WaitResult::Success);
  WaitResult other = WaitResult::Success;
  std::thread t([&] { other = m.Lock(10); });
  t.join();
  EXPECT_EQ(other, WaitResult::Timeout);
  m.Unlock();
  m.FailNextWaits(1);
  EXPECT_EQ(m.Lock(), WaitResult::Failed);
  EXPECT_EQ(m.Lock(0), WaitResult::Success);
  m.Unlock();
}

// A wait on a word lasts as long as asked, the part below a second included, unless the
// word has already changed.
TEST(WordWaits, AnUnchangedWordWaitsTheWholeTimeAChangedOneNotAtAll) {
  std::atomic<uint32_t> word{1};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::WaitWhileWord(word, 1, 250), platform::WaitResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(platform::WaitWhileWord(word, 2, 10000), platform::WaitResult::Success) << "the word is no longer 2";
}

// Failures injected for the tests of callers' failure paths fail exactly the waits asked
// for, then waits work again: a test that injects two failures exercises two.
TEST(WordWaits, InjectedFailuresFailExactlyTheNextWaits) {
  std::atomic<uint32_t> word{1};
  platform::FailNextWordWaits(2);
  EXPECT_EQ(platform::WaitWhileWord(word, 2, 0), platform::WaitResult::Failed);
  EXPECT_EQ(platform::WaitWhileWord(word, 2, 0), platform::WaitResult::Failed);
  EXPECT_EQ(platform::WaitWhileWord(word, 2, 0), platform::WaitResult::Success);
}

TEST(Clock, TickSourceCanBeDrivenAndWraps) {
  uint32_t now = 0xFFFFFFF0u;
  platform::SetTickSource([&] { return now; });
  const uint32_t start = platform::TickCount();
  now += 0x20;
  EXPECT_EQ(uint32_t(platform::TickCount() - start), 0x20u);
  platform::SetTickSource({});
  const uint32_t a = platform::TickCount();
  platform::SleepMs(5);
  EXPECT_GE(uint32_t(platform::TickCount() - a), 4u);
}

class ProcessLocks : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::unique_ptr<platform::ProcessLock> Take(const std::string &name, platform::ProcessLock::Outcome *outcome,
                                              platform::LockHolder *holder = nullptr) {
    return platform::ProcessLock::TryTake(dir, name, outcome, holder);
  }
  std::string dir;
};

// Taken at once or refused at once, naming the holder: in this process (a second open
// file) or another, until the holder lets go or dies.
TEST_F(ProcessLocks, ASecondTakerIsRefusedAtOnceAndToldWhoHoldsIt) {
  platform::ProcessLock::Outcome outcome;
  auto held = Take("adapter-1-2", &outcome);
  ASSERT_EQ(outcome, platform::ProcessLock::Outcome::Taken);
  platform::LockHolder holder;
  EXPECT_EQ(Take("adapter-1-2", &outcome, &holder), nullptr);
  EXPECT_EQ(outcome, platform::ProcessLock::Outcome::Held);
  EXPECT_EQ(holder.pid, getpid());
  EXPECT_EQ(platform::LockHolderText(holder),
            holder.program + " (process " + std::to_string(getpid()) + ", user " + getpwuid(geteuid())->pw_name + ")");
  EXPECT_NE(Take("adapter-1-3", &outcome), nullptr) << "another adapter is another lock";
  held.reset();
  EXPECT_NE(Take("adapter-1-2", &outcome), nullptr);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a test that failed before killing us
    platform::ProcessLock::Outcome o;
    auto mine = platform::ProcessLock::TryTake(dir, "adapter-1-2", &o);
    char one = mine ? 1 : 0;
    (void)!write(ready[1], &one, 1);
    pause(); // killed below while holding the lock
    _exit(0);
  }
  char one = 0;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  ASSERT_EQ(one, 1);
  EXPECT_EQ(Take("adapter-1-2", &outcome, &holder), nullptr);
  EXPECT_EQ(holder.pid, child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(Take("adapter-1-2", &outcome), nullptr) << "a process that dies lets go";
  close(ready[0]);
  close(ready[1]);
}

TEST_F(ProcessLocks, NamesThatLeaveTheFolderAreRefused) {
  platform::ProcessLock::Outcome outcome;
  for (const char *name : {"../x", "a/b", ".hidden", ""}) {
    EXPECT_EQ(Take(name, &outcome), nullptr) << name;
    EXPECT_EQ(outcome, platform::ProcessLock::Outcome::Failed) << name;
  }
}

// Whatever a member of the group puts under a lock's name in the shared folder (sticky,
// open to the group) to block the adapter: another user is refused, told whose it is;
// root removes it, takes the lock, and leaves what it pointed to as it was.
TEST_F(ProcessLocks, SquattedEntriesAreRemovedByRootAndNamedToOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "another account's entries need root";
  chmod(dir.c_str(), 01777);
  constexpr uid_t kSquatter = 1; // an account other than the one refused
  ASSERT_NE(getpwuid(kSquatter), nullptr);
  const std::string target = dir + "/target";
  const struct Case {
    const char *name;
    std::function<void(const std::string &)> plant;
    const char *toldAs; // what the refusal calls the entry
  } cases[] = {
      {"a file no one else may open", [](const std::string &at) { close(open(at.c_str(), O_CREAT | O_WRONLY, 0)); },
       "a file of the user "},
      {"a folder", [](const std::string &at) { mkdir(at.c_str(), 0700); }, "a folder of the user "},
      {"a symbolic link", [&](const std::string &at) { symlink(target.c_str(), at.c_str()); },
       "a symbolic link of the user "},
      {"a hard link", [&](const std::string &at) { link(target.c_str(), at.c_str()); }, "a file of the user "},
      {"a named pipe", [](const std::string &at) { mkfifo(at.c_str(), 0600); }, "a special file of the user "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = dir + "/adapter-7-1.lock";
    close(open(target.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(chown(target.c_str(), kSquatter, kSquatter), 0);
    c.plant(at);
    ASSERT_EQ(lchown(at.c_str(), kSquatter, kSquatter), 0);
    const int other = RunAsOrdinaryUser([&] {
      platform::ProcessLock::Outcome o;
      std::string error;
      const bool refused = !platform::ProcessLock::TryTake(dir, "adapter-7-1", &o, nullptr, &error) &&
                           o == platform::ProcessLock::Outcome::Failed;
      return refused && error.find(std::string(c.toldAs) + getpwuid(kSquatter)->pw_name) != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(other, 0);
    platform::ProcessLock::Outcome outcome;
    auto taken = Take("adapter-7-1", &outcome);
    EXPECT_EQ(outcome, platform::ProcessLock::Outcome::Taken);
    struct stat st {};
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 07777) == 0644);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "what a link pointed to keeps its mode";
    taken.reset();
    unlink(at.c_str());
    unlink(target.c_str());
  }
}

// A squatted file that a process holds is that process's: root names it and leaves it.
TEST_F(ProcessLocks, RootLeavesAnEntryThatAProcessHolds) {
  if (geteuid() != 0) GTEST_SKIP() << "another account's entries need root";
  const std::string at = dir + "/adapter-7-2.lock";
  const int held = open(at.c_str(), O_CREAT | O_RDONLY, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  platform::ProcessLock::Outcome outcome;
  platform::LockHolder holder;
  EXPECT_EQ(Take("adapter-7-2", &outcome, &holder), nullptr);
  EXPECT_EQ(outcome, platform::ProcessLock::Outcome::Held);
  EXPECT_EQ(holder.pid, getpid());
  close(held);
}

// A lock file made under a narrow umask is still open to every member.
TEST_F(ProcessLocks, ALockFileIsReadableByAllWhateverTheUmask) {
  const mode_t old = umask(077);
  platform::ProcessLock::Outcome outcome;
  auto taken = Take("adapter-7-3", &outcome);
  umask(old);
  ASSERT_EQ(outcome, platform::ProcessLock::Outcome::Taken);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/adapter-7-3.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A user's own lock folder is used only when it is theirs and no one else may write it.
TEST_F(ProcessLocks, AUserFolderThatIsNotTheUsersOwnIsNotUsed) {
  const std::string mine = dir + "/mine";
  setenv("QUARN_LOCK_DIR", mine.c_str(), 1);
  EXPECT_EQ(platform::UserLockFolder(), mine) << "made 0700 when missing";
  chmod(mine.c_str(), 0777);
  std::string why;
  EXPECT_EQ(platform::UserLockFolder(&why), "");
  EXPECT_NE(why.find("may write it"), std::string::npos) << why;
  if (geteuid() == 0) {
    chmod(mine.c_str(), 0700);
    ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::UserLockFolder(), "") << "pre-created by another user";
  }
  unsetenv("QUARN_LOCK_DIR");
}

// Where a user's own locks go when there is no shared folder for them: never a folder
// in /tmp, where another account could make it first.
TEST_F(ProcessLocks, AUsersOwnFolderIsNeverOneAnotherAccountCouldMakeFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another account";
  const std::string squatted = "/tmp/quarn-" + std::to_string(kNobody);
  const bool made = mkdir(squatted.c_str(), 0700) == 0; // by root, before nobody comes
  const std::string runtime = dir + "/runtime";
  mkdir(runtime.c_str(), 0700);
  ASSERT_EQ(chown(runtime.c_str(), kNobody, kNobody), 0);
  chmod(dir.c_str(), 0755);
  const int found = RunAsOrdinaryUser([&] {
    unsetenv("QUARN_LOCK_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    std::string why;
    // nobody has neither a runtime folder nor a home of its own.
    if (!platform::UserLockFolder(&why).empty() || why.empty()) return 1;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return platform::UserLockFolder() == runtime + "/quarn" ? 0 : 2;
  });
  EXPECT_EQ(found, 0);
  if (made) rmdir(squatted.c_str());
}

// The test setting would end one master per adapter between users: with the capture
// helper installed it is refused.
TEST_F(ProcessLocks, TheTestFolderSettingIsRefusedWhenTheHelperIsInstalled) {
  setenv("QUARN_LOCK_DIR", dir.c_str(), 1);
  std::string why;
  EXPECT_EQ(platform::SharedLockFolder(false), dir);
  EXPECT_EQ(platform::SharedLockFolder(true, &why), "");
  EXPECT_NE(why.find("QUARN_LOCK_DIR"), std::string::npos) << why;
  unsetenv("QUARN_LOCK_DIR");
}

} // namespace
