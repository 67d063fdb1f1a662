// The window workers without a window: the worker class, the device information pass,
// the poll loop and its snapshot, and the card list, against a simulated Quarn card.
// These run under ThreadSanitizer too.
#include <map>
#include <mutex>
#include <pcap/pcap.h>
#include <string>
#include <vector>

#include "app/CardList.h"
#include "app/CardPollWorker.h"
#include "app/DeviceInfoRoutine.h"
#include "app/IoSnapshot.h"
#include "master/AdapterTable.h"
#include "master/MasterModule.h"
#include "panels/CardObjects.h"
#include "panels/RackRun.h"
#include "sim/CoeSlave.h"
#include "sim/QuarnCard.h"
#include "tests/app/SimulatedCardFixture.h"

namespace {

// What the device information pass showed, as the window would receive it.
class RecordingView : public DeviceInfoView {
public:
  void ShowInfoText(int id, const std::u16string &text) override {
    std::lock_guard<std::mutex> guard(lock_);
    texts_[id] = text;
  }
  void ShowMessage(const std::u16string &text) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(text);
  }
  std::map<int, std::u16string> Texts() {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }
  std::vector<std::u16string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

private:
  std::mutex lock_;
  std::map<int, std::u16string> texts_;
  std::vector<std::u16string> messages_;
};

class Workers : public SimulatedCardFixture {
protected:
  void RunInfoPass(RecordingView &view) {
    window.selectedSlave = 0;
    StartWorker(
        worker, [&](CKDXThread &w, void *) { return DeviceInfoRoutine(w, window, info, view); }, nullptr,
        "Thread_GetSlaveInfo");
    ASSERT_TRUE(Eventually([&] { return !worker.Running(); })); // the pass ends by itself
    StopWorker(worker);
  }
  void StartPolling() {
    window.selectedSlave = 0;
    StartWorker(
        worker, [&](CKDXThread &w, void *) { return CardPollWorker(w, window, passes); }, nullptr,
        "Thread_GetSlaveReg");
  }

  DeviceInfo info;
  PollPasses passes{IoStatusPoll, {}, {}};
};

struct InfoCase {
  const char *name;
  std::string hardware, software;
  std::u16string shownHardware, shownSoftware;
};

TEST_F(Workers, DeviceInformationShowsTheCardsTextsDateAndSerial) {
  const InfoCase cases[] = {
      {"plain", "HW V1.2", "SW V2.05", u"HW V1.2", u"SW V2.05"},
      // All sixteen bytes, no terminator on the card: shown whole.
      {"sixteen bytes", "HW-0123456789ABC", "0123456789abcdef", u"HW-0123456789ABC", u"0123456789abcdef"},
      // GBK, the tool's ANSI code page: "硬件版本" and "版本3".
      {"GBK", "\xD3\xB2\xBC\xFE\xB0\xE6\xB1\xBE", "\xB0\xE6\xB1\xBE" "3", u"硬件版本", u"版本3"},
      // Not GBK: the bad bytes become replacement characters, the rest stays.
      {"broken GBK", "A\xFF\x41" "B", "\xB0", u"A\uFFFDAB", u"\uFFFD"},
  };
  for (const InfoCase &c : cases) {
    SCOPED_TRACE(c.name);
    sim::QuarnCardConfig config;
    config.hardwareVersion = c.hardware;
    config.softwareVersion = c.software;
    config.productionDate = {2025, 11, 3};
    config.serialHigh = 0x00000031;
    config.serial = 0x0000ABCD;
    Start(config);
    RecordingView view;
    RunInfoPass(view);
    std::map<int, std::u16string> texts = view.Texts();
    EXPECT_EQ(texts[kIdHardwareVersion], c.shownHardware);
    EXPECT_EQ(texts[kIdSoftwareVersion], c.shownSoftware);
    EXPECT_EQ(texts[kIdProductionDate], u"2025.11.03");
    EXPECT_EQ(texts[kIdSerialNumber], u"000000310000ABCD");
    EXPECT_TRUE(view.Messages().empty());
    TearDown();
  }
}

TEST_F(Workers, DeviceInformationFailuresAreToldOnce) {
  // A CoE slave without the card's objects: the first read fails and nothing is shown.
  Start({}, [](sim::Segment &segment) {
    segment.Unplug(0);
    sim::CoeSlaveConfig plain;
    plain.startInInit = true;
    segment.Plug(0, sim::MakeCoeSlave(plain));
  });
  RecordingView view;
  RunInfoPass(view);
  EXPECT_EQ(view.Messages(), std::vector<std::u16string>{kTextInfoFailed});
  EXPECT_TRUE(view.Texts().empty());

  // A selection beyond the bus.
  RecordingView beyond;
  StartWorker(
      worker,
      [&](CKDXThread &w, void *) {
        window.selectedSlave = 5;
        return DeviceInfoRoutine(w, window, info, beyond);
      },
      nullptr, "Thread_GetSlaveInfo");
  StopWorker(worker);
  EXPECT_EQ(beyond.Messages(), std::vector<std::u16string>{kTextNoSlave});
}

TEST_F(Workers, ShortDateAndSerialAnswersReplaceOnlyTheLowBytesHeld) {
  struct Case {
    const char *name;
    CardObject object;
    std::vector<uint8_t> answer;
    int id;
    std::u16string shown;
  } cases[] = {
      {"date, two bytes", OBJ_PRODUCTION_DATE, {0x03, 0x11}, kIdProductionDate, u"2024.11.03"},
      {"date, one byte", OBJ_PRODUCTION_DATE, {0x09}, kIdProductionDate, u"2024.05.09"},
      {"first serial half, two bytes", OBJ_SERIAL_NUMBER_HIGH, {0xEF, 0xBE}, kIdSerialNumber, u"1234BEEF0000ABCD"},
      {"second serial half, three bytes", OBJ_SERIAL_NUMBER_LOW, {1, 2, 3}, kIdSerialNumber, u"000000319A030201"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::QuarnCardConfig config;
    config.serialHigh = 0x00000031;
    config.serial = 0x0000ABCD;
    Start(config, [&](sim::Segment &segment) {
      segment.WithSlave(0, [&](sim::SimSlave &slave) {
        dynamic_cast<sim::QuarnCard &>(slave).Dictionary().Set(c.object.index, c.object.subindex, c.answer,
                                                               sim::ObjectAccess::ReadOnly);
      });
    });
    // What an earlier pass read.
    info.dateValue = 0x20240517;
    info.serialFirst = 0x12345678;
    info.serialSecond = 0x9ABCDEF0;
    RecordingView view;
    RunInfoPass(view);
    EXPECT_EQ(view.Texts()[c.id], c.shown);
    EXPECT_TRUE(view.Messages().empty());
    TearDown();
  }
}

TEST_F(Workers, PollingFollowsTheCardOnTheIoPageOnly) {
  Start();
  StartPolling();
  window.currentTab = 0;
  IoSnapshot &s = TheIoSnapshot();
  // The loopback plug brings the outputs back on the inputs.
  ASSERT_EQ(Write16(OBJ_DIGITAL_OUTPUTS.index, 0x0102), 0);
  EXPECT_TRUE(Eventually([&] { return s.value2300 == 0x0102 && s.value2000 == 0x0102; }));
  ASSERT_EQ(Write16(OBJ_DA2.index, 2048), 0);
  EXPECT_TRUE(Eventually([&] { return s.value2311 == 2048; }));
  EXPECT_NEAR(s.value2010.load(), 1024, 8); // 2.5 V with a little noise

  // Pages that show no card values: the worker reads nothing, so the snapshot stands.
  for (int tab : {1, 2, 3, 4}) {
    SCOPED_TRACE(tab);
    window.currentTab = tab;
    platform::SleepMs(300); // a pass that was running goes on to its end
    const uint16_t before = s.value2300;
    ASSERT_EQ(Write16(OBJ_DIGITAL_OUTPUTS.index, uint16_t(before + 1)), 0);
    platform::SleepMs(60);
    EXPECT_EQ(s.value2300.load(), before);
  }
  window.currentTab = 0;
  const uint16_t expected = s.value2300 + 0; // unchanged so far
  EXPECT_TRUE(Eventually([&] { return s.value2300 != expected; }));
}

TEST_F(Workers, PollingFollowsANewSelectionAndEndsWithoutACard) {
  Start();
  window.selectedSlave = 3; // not on the bus: the loop ends at once
  StartWorker(
      worker, [&](CKDXThread &w, void *) { return CardPollWorker(w, window, passes); }, nullptr, "Thread_GetSlaveReg");
  EXPECT_TRUE(Eventually([&] { return !worker.Running(); }));
  EXPECT_TRUE(worker.Quit());
}

TEST_F(Workers, CardListNamesEachSlaveWithItsIds) {
  Start({}, [](sim::Segment &segment) {
    sim::SlaveConfig unnamed; // a digital terminal whose SII has no name
    segment.Plug(1, std::make_unique<sim::SimSlave>(unnamed));
  });
  ASSERT_TRUE(Eventually([&] { return SlaveCountOf(Master()) == 2; }));
  const std::vector<CardListEntry> entries = ListCards(Master());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, u"(0) Quarn card(VID:00005154, PID:00001610)");
  EXPECT_EQ(entries[0].position, 0);
  EXPECT_EQ(entries[1].text.substr(0, 10), u"(1) Slave ");
  EXPECT_EQ(entries[1].position, 1);
}

// The window's simulated line of several cards, as the production page tests them: each
// card its own serial number, and a fault given to one position on that card alone.
TEST_F(Workers, TheSimulatedLineHoldsSeveralCardsEachWithItsOwnFaults) {
  sim::RackFaults faults;
  ASSERT_EQ(faults.Add("1:stuck-input=3"), "");
  Start({}, {}, 3, faults);
  SelfTestOptions options;
  options.only = {SelfTestCheck::Digital};
  options.digitalSettleMs = 0;
  RackRun rack(Master(), {0, 1, 2}, options);
  ASSERT_EQ(rack.Start(), "");
  ASSERT_TRUE(rack.Wait(30000));
  std::vector<std::string> seen;
  for (const RackCardResult &r : rack.Results())
    seen.push_back(r.report.identity.serialNumber + " " + RackCardVerdictText(r.Verdict()));
  EXPECT_EQ(seen, (std::vector<std::string>{"0000002600000101 PASS", "0000002600000102 FAIL", "0000002600000103 PASS"}));
}

TEST(WorkerThread, OneRunAtATimeAndAStopWaitsForIt) {
  CKDXThread worker;
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  auto routine = [&](CKDXThread &w, void *) {
    ++runs;
    while (!release && !w.Quit()) platform::SleepMs(1);
    return 0;
  };
  StartWorker(worker, routine, nullptr, "first");
  StartWorker(worker, routine, nullptr, "second"); // a run is active: nothing happens
  EXPECT_TRUE(worker.Running());
  EXPECT_EQ(worker.Name(), "first");
  StopWorker(worker);
  EXPECT_FALSE(worker.Running());
  EXPECT_TRUE(worker.Quit());
  EXPECT_EQ(runs, 1);

  // Stopped right after its start, a run is still waited for; then it can start again.
  StartWorker(worker, routine, nullptr, "again");
  StopWorker(worker);
  EXPECT_FALSE(worker.Running());
  release = true;
  StartWorker(worker, routine, nullptr, "once more");
  EXPECT_TRUE(Eventually([&] { return !worker.Running(); }));
  EXPECT_EQ(runs, 3);
}

TEST(WorkerThread, StopKeepsTheWindowsEventsFlowingForARoutineThatWaitsOnThem) {
  // The routine needs the window to handle something before it can end, as the device
  // information pass does with its message box; the stop must dispatch it.
  CKDXThread worker;
  std::atomic<bool> handledByWindow{false};
  std::atomic<bool> asked{false};
  Module().messagePump = [&] {
    if (asked) handledByWindow = true;
    return true;
  };
  StartWorker(
      worker,
      [&](CKDXThread &, void *) {
        asked = true;
        while (!handledByWindow) platform::SleepMs(1);
        return 0;
      },
      nullptr, "waits for the window");
  Eventually([&] { return asked.load(); });
  StopWorker(worker);
  EXPECT_TRUE(handledByWindow);
  Module().messagePump = nullptr;
}

TEST(CaptureFailure, PermissionIsToldApartFromOtherFailures) {
  struct Case {
    int error;
    const char *text;
    bool denied;
  } cases[] = {
      {kCaptureNotPermitted, "capturing needs membership of the group \"quarn\"", true},
      {kCaptureInUse, "the adapter qa is in use by another master: quarnctl (process 7)", true},
      {0, "cannot open the capture on qa: binding to the interface: Network is down", false},
      {PCAP_ERROR_NO_SUCH_DEVICE, "qa: No such device exists", false},
      {0, "", false},
  };
  for (const Case &c : cases) {
    AdapterEntry entry;
    entry.captureError = c.error;
    entry.captureErrorText = c.text;
    EXPECT_EQ(CaptureDenied(entry), c.denied) << c.text;
  }
}

} // namespace
