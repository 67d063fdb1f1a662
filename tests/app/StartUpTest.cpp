// Start-up of the program: the driver check and the single-instance check come before
// any window, each with its message; with both passed the window runs (here the
// unattended demo run, which ends it).
#include <cstdlib>
#include <filesystem>

#include "app/AppOptions.h"
#include "app/CQuarn_TestApp.h"
#include "app/DriverCheck.h"
#include "platform/NamedEvent.h"
#include "platform/host/Host.h"
#include "platform/host/Registry.h"
#include "tests/app/WindowFixture.h"

namespace {

// Each test gets its own temporary folder. It serves as QUARN_LOCK_DIR and as the parent of the
// host roots that HostRoot builds, so no two runs share either.
class StartUp : public WindowFixture {
protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // mkdtemp writes the unique name over the trailing XXXXXX and creates the folder, so the
    // pattern must be a writable array rather than a string literal.
    char pattern[] = "/tmp/quarn-start-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The overwrite flag 1 replaces any value the variable already holds in the environment.
    setenv("QUARN_LOCK_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    WindowFixture::TearDown();
    unsetenv("QUARN_LOCK_DIR");
    // remove_all also deletes the host-driver and host-bare trees that HostRoot made beneath the
    // folder.
    std::filesystem::remove_all(folder_);
  }
  // Builds one of two host trees and returns its path for AppOptions::hostRoot: host-driver holds
  // the NPF services key and host-bare holds nothing. Asking twice for the same kind reuses the
  // same root.
  std::string HostRoot(bool withDriver) {
    const std::string root = folder_ + (withDriver ? "/host-driver" : "/host-bare");
    host::Host h(root);
    // Whether this key exists decides the driver check; without it the run ends with
    // kTextNoDriver.
    if (withDriver) host::Registry(h).CreateKey("SYSTEM\\CurrentControlSet\\Services\\NPF");
    return root;
  }
  std::string folder_;
};

TEST_F(StartUp, RefusesWithoutTheDriverOrBesideAnotherInstance) {
  struct Case {
    bool driver, otherInstance;
    const char16_t *message;
  } cases[] = {
      {false, false, kTextNoDriver},
      {false, true, kTextNoDriver}, // the driver check comes first
      {true, true, kTextAlreadyRunning},
  };
  for (const Case &c : cases) {
    messages.clear();
    bool existed = false;
    std::unique_ptr<platform::NamedEvent> other;
    // The event held in `other` makes the app find an instance already running. It is released
    // when `other` leaves scope, so the next case starts without it.
    if (c.otherInstance) other = platform::NamedEvent::Create(kInstanceEventName, existed);
    AppOptions options;
    options.hostRoot = HostRoot(c.driver);
    options.simulate = true;
    // A refusal returns 1; a window that ran returns 0, as in the next test.
    EXPECT_EQ(CQuarn_TestApp().InitInstance(options), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QString::fromUtf16(c.message));
    // This passes when no top-level widget exists or none of them is the main dialog, so each
    // refusal must come before the window is built.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget *w) { return qobject_cast<CQuarn_TestDlg *>(w) != nullptr; }));
  }
}

TEST_F(StartUp, RunsTheWindowAndReleasesTheInstanceWhenItEnds) {
  AppOptions options;
  options.hostRoot = HostRoot(true);
  options.simulate = true;
  options.demoScreenshot = std::string(SCREENSHOT_DIR) + "/quarn-test-demo.png";
  std::filesystem::remove(options.demoScreenshot);
  // While it runs, a second instance would be refused.
  bool secondRefused = false;
  // The timer fires 200 ms into InitInstance's event loop, while the app holds the instance event,
  // so creating the event again reports that it existed.
  QTimer::singleShot(200, [&] {
    bool existed = false;
    auto probe = platform::NamedEvent::Create(kInstanceEventName, existed);
    secondRefused = existed;
  });
  // With demoScreenshot set the run is unattended and InitInstance returns on its own.
  EXPECT_EQ(CQuarn_TestApp().InitInstance(options), 0);
  EXPECT_TRUE(secondRefused);
  EXPECT_TRUE(std::filesystem::exists(options.demoScreenshot));
  EXPECT_TRUE(messages.empty());
  bool existed = true;
  // existed starts as true, so this holds only if Create returns an event and reports that none
  // was there: the app released the instance when it ended.
  EXPECT_TRUE(platform::NamedEvent::Create(kInstanceEventName, existed) && !existed);
}

// The simulated line's options: a count of cards and faults by position, each implying
// --simulate; anything else is refused with a reason before a window opens.
TEST(AppOptionsSimulate, CardsAndFaultsOrARefusal) {
  struct Case {
    std::vector<const char *> args;
    size_t cards;
    const char *refusal; // a part of the error, nullptr when taken
  };
  const Case cases[] = {
      {{"--simulate"}, 1, nullptr},
      {{"--simulate-cards", "16"}, 16, nullptr},
      {{"--simulate-cards", "64", "--simulate-fault", "63:dead-counter=2"}, 64, nullptr},
      {{"--simulate-fault", "stuck-input=3"}, 1, nullptr},
      {{"--simulate-cards", "0"}, 1, "--simulate-cards needs a number from 1 to 64"},
      {{"--simulate-cards", "65"}, 1, "--simulate-cards needs a number from 1 to 64"},
      {{"--simulate-cards", "x"}, 1, "--simulate-cards needs a number"},
      {{"--simulate-cards"}, 1, "--simulate-cards needs a value"},
      {{"--simulate-cards", "2", "--simulate-fault", "2:dead-counter=1"}, 2, "a fault for position 2, but the Quarn cards are at positions 0 to 1"},
      {{"--simulate-fault", "melted"}, 1, "unknown fault 'melted'"},
  };
  for (const Case &c : cases) {
    // argv[0] is a program name, as on a real command line.
    std::vector<char *> argv{const_cast<char *>("Quarn_Test")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    const AppOptions options = ParseAppOptions(int(argv.size()), argv.data());
    // Each case ends in a different argument, so the last one is enough to tell the cases apart in
    // a failure.
    SCOPED_TRACE(c.args.back());
    if (c.refusal) {
      // The match is on a substring, so the expected refusal only needs to be part of the error;
      // the full error is streamed for the failure message.
      EXPECT_NE(options.error.find(c.refusal), std::string::npos) << options.error;
      continue;
    }
    EXPECT_EQ(options.error, "");
    // Every accepted case implies simulate, including the one that gives only a fault and keeps
    // one card.
    EXPECT_TRUE(options.simulate);
    EXPECT_EQ(options.simulatedCards, c.cards);
  }
}

} // namespace
