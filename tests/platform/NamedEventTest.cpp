// The single-instance event: a second creation, in this process or another, finds it;
// a process that dies without closing it releases it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NamedEvent.h"

namespace {

class NamedEventTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn-event-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("QUARN_LOCK_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUARN_LOCK_DIR");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

constexpr char kName[] = "__KORVAN_KDX_ECAT_EVENT__";

TEST_F(NamedEventTest, ExistsWhileItsCreatorHoldsIt) {
  bool existed = true;
  auto first = platform::NamedEvent::Create(kName, existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  bool again = false;
  auto second = platform::NamedEvent::Create(kName, again);
  EXPECT_TRUE(again);
  second.reset(); // closing the second handle leaves the first one's event in place
  EXPECT_TRUE(platform::NamedEvent::Create(kName, again) && again);
  first.reset();
  EXPECT_TRUE(platform::NamedEvent::Create(kName, again) && !again);
  // Another name is another event.
  EXPECT_TRUE(platform::NamedEvent::Create("other", again) && !again);
}

TEST_F(NamedEventTest, AnotherProcessSeesItAndItsDeathReleasesIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool existed = false;
    auto event = platform::NamedEvent::Create(kName, existed);
    const char byte = (event && !existed) ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    pause(); // held until killed
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 'y');
  bool existed = false;
  EXPECT_TRUE(platform::NamedEvent::Create(kName, existed) && existed);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(platform::NamedEvent::Create(kName, existed) && !existed);
}

// The event's lock file carries letters, digits and '-' as they are and every other
// byte as _XX, so that no name can reach outside the lock folder or clash with another:
// the characters just outside each plain range are escaped.
TEST(NamedEventName, PlainCharactersStayAndEveryOtherByteIsEscaped) {
  const struct {
    std::string name, file;
  } cases[] = {
      {"AZaz09-", "event-AZaz09-"},
      {"@[`{/:", "event-_40_5B_60_7B_2F_3A"},
      {"_.", "event-_5F_2E"},
      {"..", "event-_2E_2E"},
      {std::string("\xff\x00", 2), "event-_FF_00"},
      {"", "event-"},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::NamedEvent::LockName(c.name), c.file) << c.name;
}

} // namespace
