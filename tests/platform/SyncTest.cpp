// Locks, events and waits as the master's threads rely on them.
#include <atomic>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/GlobalMutex.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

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

class GlobalMutexes : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    setenv("QUARN_LOCK_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUARN_LOCK_DIR");
    std::system(("rm -rf " + dir).c_str());
  }
  std::string dir;
};

TEST_F(GlobalMutexes, NameMapsToOneSafeFileInTheLockFolder) {
  const std::string path = platform::GlobalMutex::PathForName("Global\\_KV_KDX_ECAT_DLL_MUTEX_0_");
  EXPECT_EQ(path, dir + "/quarn-Global%5C_KV_KDX_ECAT_DLL_MUTEX_0_.lock");
  EXPECT_EQ(platform::GlobalMutex::PathForName("../../etc/x"), dir + "/quarn-%2E%2E%2F%2E%2E%2Fetc%2Fx.lock");
  EXPECT_NE(platform::GlobalMutex::PathForName("a/b"), platform::GlobalMutex::PathForName("a_b"));
}

TEST_F(GlobalMutexes, ExcludesOtherThreadsAndOtherProcesses) {
  platform::GlobalMutex lock("Global\\_test_");
  ASSERT_TRUE(lock.Valid());
  ASSERT_EQ(lock.Lock(100), WaitResult::Success);

  WaitResult fromThread = WaitResult::Success;
  std::thread t([&] { fromThread = lock.Lock(20); });
  t.join();
  EXPECT_EQ(fromThread, WaitResult::Timeout);

  const pid_t child = fork();
  if (child == 0) {
    platform::GlobalMutex other("Global\\_test_");
    _exit(other.Lock(20) == WaitResult::Timeout ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process must not get the lock";
  lock.Unlock();
}

TEST_F(GlobalMutexes, AProcessThatDiesHoldingTheLockReleasesIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a test that failed before killing us
    platform::GlobalMutex held("Global\\_dies_");
    if (held.Lock(100) != WaitResult::Success) _exit(1);
    char one = 1;
    (void)!write(ready[1], &one, 1);
    pause(); // killed below while holding the lock
    _exit(0);
  }
  char one = 0;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  platform::GlobalMutex lock("Global\\_dies_");
  EXPECT_EQ(lock.Lock(20), WaitResult::Timeout);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(lock.Lock(1000), WaitResult::Success);
  lock.Unlock();
  close(ready[0]);
  close(ready[1]);
}

} // namespace
