// The main window and its IO and settings pages against the simulated card, under Qt's
// offscreen platform. Each page's picture is saved in the build folder.
#include <atomic>
#include <chrono>
#include <thread>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QThread>
#include <QTimer>

#include "app/IoSnapshot.h"
#include "master/RequestInterface.h"
#include "panels/CardObjects.h"
#include "platform/window/EventPump.h"
#include "platform/window/StateImages.h"
#include "sim/QuarnCard.h"
#include "sim/QuarnCardSii.h"
#include "tests/app/WindowFixture.h"

namespace {

using Dlg = CQuarn_TestDlg;

// Adds nothing to WindowFixture. Each test opens its own window with Open, and the fixture's
// TearDown destroys it and clears the message hook.
class MainWindow : public WindowFixture {};

// The IO page's bit tiles: 0 filled grey in a darker frame, 1 filled white in a red
// frame. Read where no digit is drawn: the frame's top edge and a corner of the inside.
TEST_F(MainWindow, BitTilesShowZeroGreyAndOneWhiteInARedFrame) {
  // The tiles are matched to cases by position: index 0 is the tile for bit value 0 and index 1
  // the tile for 1.
  const std::vector<QPixmap> tiles = win::StateImages();
  ASSERT_EQ(tiles.size(), 2u);
  const struct {
    const char *name;
    QColor frame, fill;
  } cases[] = {
      {"0", QColor(0x60, 0x60, 0x60), QColor(0x80, 0x80, 0x80)},
      {"1", QColor(0xE0, 0x00, 0x00), Qt::white},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].name);
    const QImage image = tiles[i].toImage();
    EXPECT_EQ(image.size(), QSize(win::kStateImageWidth, win::kStateImageHeight));
    EXPECT_EQ(image.pixelColor(5, 0), cases[i].frame);
    EXPECT_EQ(image.pixelColor(2, 1), cases[i].fill);
    // This sample is three columns from the right and two rows from the bottom, so it checks that
    // the fill reaches the far inner corner as well.
    EXPECT_EQ(image.pixelColor(win::kStateImageWidth - 3, win::kStateImageHeight - 2), cases[i].fill);
  }
}

// Work for the window's thread runs at once when asked from that thread, and is handed
// over (the asking thread waiting for it) when asked from a worker.
TEST_F(MainWindow, WorkForTheWindowThreadRunsThereWhoeverAsks) {
  // The context lives on the test's thread, which is the one where SetUpTestSuite created the
  // QApplication, so it counts as the window thread.
  QObject context;
  bool ranAtOnce = false;
  // Called from the context's own thread, the work runs inside the call, so ranAtOnce is true
  // without dispatching any events.
  win::OnWindowThread(&context, [&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce) << "asked on the window's thread";
  std::atomic<bool> ran{false};
  std::atomic<bool> onWindowThread{false};
  // The final argument true makes the worker wait until the handed-over work has run on the
  // context's thread.
  std::thread worker([&] {
    win::OnWindowThread(
        &context,
        [&] {
          onWindowThread = QThread::currentThread() == context.thread();
          ran = true;
        },
        true);
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30); // a hang guard only
  while (!ran && std::chrono::steady_clock::now() < giveUp) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onWindowThread);
}

TEST_F(MainWindow, SearchListsTheCardAndShowsItsDeviceInformation) {
  sim::QuarnCardConfig card;
  card.hardwareVersion = "HW-0123456789ABC";        // sixteen bytes: shown whole
  card.softwareVersion = "\xB0\xE6\xB1\xBE" "2.1"; // GBK "版本2.1"
  card.productionDate = {2024, 5, 17};
  card.serialHigh = 0x12;
  card.serial = 0x00C0FFEE;
  Open(card);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarn卡测试工具"));
  EXPECT_GE(window->minimumWidth(), Dlg::kMinWidth);
  EXPECT_GE(window->minimumHeight(), Dlg::kMinHeight);
  const QStringList tabs = {QStringLiteral("IO测试"), QStringLiteral("串口(自定义协议)测试"),
                            QStringLiteral("串口(Modbus协议)测试"), QStringLiteral("AD稳定性测试"),
                            QStringLiteral("设置"), QStringLiteral("产线测试")};
  ASSERT_EQ(window->Tabs()->count(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(window->Tabs()->tabText(i), tabs[i]);
  // Before any search the information fields show their placeholders and no card is selected (-1).
  EXPECT_EQ(Text(Dlg::IDC_HW_VERSION), QStringLiteral("00000"));
  EXPECT_EQ(Text(Dlg::IDC_DATE), QStringLiteral("0000.00.00"));
  EXPECT_EQ(window->SelectedSlave(), -1);
  // The status timer shows 1105 while the first scan runs; it is gone within a tick
  // after the scan.
  EXPECT_TRUE(Pump([&] { return !window->Item(Dlg::IDC_SCANNING)->isVisibleTo(window.get()); }));
  EXPECT_FALSE(window->Item(Dlg::IDC_DISCONNECTED)->isVisibleTo(window.get()));

  // Search waits only for the serial to leave all zeros; the other fields are filled by the same
  // pass.
  Search();
  auto *cards = window->ItemAs<QComboBox>(Dlg::IDC_CARD_LIST);
  ASSERT_EQ(cards->count(), 1);
  // The entry shows the position in brackets and the VID and PID as eight hex digits each; the
  // item data holds the slave position, 0.
  EXPECT_EQ(cards->itemText(0), QStringLiteral("(0) Quarn card(VID:00005154, PID:00001610)"));
  EXPECT_EQ(cards->itemData(0).toInt(), 0);
  EXPECT_EQ(window->SelectedSlave(), 0);
  EXPECT_EQ(Text(Dlg::IDC_HW_VERSION), QStringLiteral("HW-0123456789ABC"));
  EXPECT_EQ(Text(Dlg::IDC_SW_VERSION), QStringLiteral("版本2.1"));
  EXPECT_EQ(Text(Dlg::IDC_DATE), QStringLiteral("2024.05.17"));
  // The serial joins serialHigh and serial as two eight-digit hex halves: 0x12 gives 00000012 and
  // 0x00C0FFEE gives 00C0FFEE.
  EXPECT_EQ(Text(Dlg::IDC_SERIAL), QStringLiteral("0000001200C0FFEE"));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(window->PollWorker().Running());
}

TEST_F(MainWindow, StatusTimerShowsTheSelectedCardGoneAndBack) {
  Open();
  Search();
  QWidget *gone = window->Item(Dlg::IDC_DISCONNECTED);
  // Unplug hands the card back, so the same card can be plugged in again at position 0 below.
  std::unique_ptr<sim::SimSlave> card = window->Simulated()->Segment().Unplug(0);
  EXPECT_TRUE(Pump([&] { return gone->isVisibleTo(window.get()); }));
  Screenshot(window.get(), "quarn-test-card-gone");
  window->Simulated()->Segment().Plug(0, std::move(card));
  EXPECT_TRUE(Pump([&] { return !gone->isVisibleTo(window.get()); }));
}

TEST_F(MainWindow, TabsShowOnePageAndOnlyCardPagesArePolled) {
  Open();
  Search();
  // Column 9 holds the raw reading. Waiting until row 0 shows something other than "0" means a
  // poll has reached the page before the screenshot is taken.
  ASSERT_TRUE(Pump([&] { return window->IoPage()->List()->ItemText(0, 9) != QStringLiteral("0"); }));
  Screenshot(window.get(), "quarn-test-io-page");
  // The names are indexed by tab number; tab 0's name is used above, before the loop.
  const char *shots[] = {"quarn-test-io-page", "quarn-test-serial-page", "quarn-test-modbus-page",
                         "quarn-test-ad-page", "quarn-test-settings-page"};
  // Tab 0 is left out of the loop and chosen again at the end. The visibility check covers pages 0
  // to 4 only, and exactly one of them must be shown.
  for (int tab : {4, 3, 1, 2}) {
    SCOPED_TRACE(tab);
    window->Tabs()->setCurrentIndex(tab);
    EXPECT_EQ(window->CurrentTab(), tab);
    for (int other = 0; other < 5; ++other)
      EXPECT_EQ(window->Page(other)->isVisibleTo(window.get()), other == tab) << other;
    Screenshot(window.get(), shots[tab]);
    if (tab == 3 || tab == 4) {
      // The poll worker reads nothing here: the snapshot keeps the old outputs.
      PumpFor(300); // a pass that was running goes on to its end
      const uint16_t before = TheIoSnapshot().value2300;
      // The complement differs in every bit, so any read by the poll worker after the write would
      // change value2300.
      uint8_t word[2] = {uint8_t(~before), uint8_t(~before >> 8)};
      uint32_t abortCode = 0;
      // Slave 0, subindex 0, two little-endian bytes.
      ASSERT_EQ(SdoDownload(*window->Master(), 0, OBJ_DIGITAL_OUTPUTS.index, 0, word, 2, abortCode), 0);
      PumpFor(100);
      EXPECT_EQ(TheIoSnapshot().value2300.load(), before);
    }
  }
  window->Tabs()->setCurrentIndex(0);
  // Back on tab 0 polling resumes, and latest.outputs catches up with the complemented outputs the
  // card now holds.
  EXPECT_TRUE(window->IoPage()->isShown);
  const uint16_t outputs = CardOutputs();
  EXPECT_TRUE(Pump([&] { return window->IoPage()->latest.outputs == outputs; }));
}

TEST_F(MainWindow, IoPageCellsFollowTheCardAndTheOutputButtons) {
  Open();
  Search();
  win::ReportList *list = IoList();
  // Bit n of a word shows in row n mod 8. For bits 0 to 7, column 1 holds the input image and
  // column 5 the output image; for bits 8 to 15, columns 3 and 7.
  ASSERT_EQ(list->ItemCount(), 8);
  ASSERT_EQ(list->ColumnCount(), 13);
  EXPECT_EQ(list->horizontalHeaderItem(10)->text(), QStringLiteral("模拟值(换算)"));
  EXPECT_EQ(list->ItemText(4, 8), QStringLiteral("PWM1freq:"));
  EXPECT_EQ(list->ItemText(2, 11), QStringLiteral("ENC:"));
  CIOdlg *io = window->IoPage();

  // OUT3: the loopback plug brings it back on IN3.
  Click(io, CIOdlg::IDC_OUT0 + 3);
  // CardOutputs reads the simulated card directly and is checked right after the click, with no
  // pumping, so the write has reached the card when the click returns.
  EXPECT_EQ(CardOutputs(), 0x0008);
  EXPECT_TRUE(Pump([&] { return list->ItemImage(3, 5) == 1 && list->ItemImage(3, 1) == 1; }));
  // Row 2, column 5 (OUT2) stays 0, so only the clicked bit was set.
  EXPECT_EQ(list->ItemImage(2, 5), 0);
  // OUT12 toggles from the polled state, keeping OUT3.
  Click(io, CIOdlg::IDC_OUT0 + 12);
  // 0x1000 for bit 12 plus 0x0008 for bit 3: the toggle starts from the polled word, not from
  // zero.
  EXPECT_EQ(CardOutputs(), 0x1008);
  EXPECT_TRUE(Pump([&] { return list->ItemImage(4, 7) == 1 && list->ItemImage(4, 3) == 1; }));

  // A word that does not change leaves its images alone; one changed bit rewrites all.
  list->SetItemImage(0, 1, -1);
  PumpFor(50);
  EXPECT_EQ(list->ItemImage(0, 1), -1);
  Click(io, CIOdlg::IDC_ALL_ON);
  // ALL_ON changes the word, so every image is rewritten, including the cell marked -1.
  EXPECT_EQ(CardOutputs(), 0xFFFF);
  EXPECT_TRUE(Pump([&] { return list->ItemImage(0, 1) == 1 && list->ItemImage(7, 3) == 1; }));
  // The outputs' read-back may come one poll after the inputs: wait for it in the picture.
  Pump([&] { return list->ItemImage(0, 3) == 1 && list->ItemImage(7, 7) == 1; });
  Screenshot(window.get(), "quarn-test-io-page-outputs-on");
  Click(io, CIOdlg::IDC_ALL_OFF);
  EXPECT_EQ(CardOutputs(), 0x0000);
  EXPECT_TRUE(Pump([&] { return list->ItemImage(7, 7) == 0; }));

  // Analog inputs, counters and encoder as the card has them. (OUT14 and OUT15 also run
  // to the counters' inputs, so the toggles above may have counted already.)
  int32_t counted1 = 0, counted2 = 0;
  WithCard([&](sim::QuarnCard &card) {
    // The counters are read under the same card access as the pulses, so counts already made by
    // OUT14 and OUT15 are part of the expected values.
    counted1 = card.Counter(1) + 3;
    counted2 = card.Counter(2) + 5;
    card.SetAdNoise(0);
    // With the noise at 0, 5.0 V on AD2 reads as code 2048 in row 1, column 9, and converts back
    // to 5.000 in column 10.
    card.SetAdVolts(2, 5.0);
    card.TurnEncoder(-7);
    card.PulseCounter(1, 3);
    card.PulseCounter(2, 5);
  });
  EXPECT_TRUE(Pump([&] { return list->ItemText(1, 9) == QStringLiteral("2048"); }));
  EXPECT_EQ(list->ItemText(1, 10), QStringLiteral("5.000"));
  EXPECT_TRUE(Pump([&] { return list->ItemText(2, 12) == QStringLiteral("-7"); }));
  EXPECT_EQ(list->ItemText(0, 12), QString::number(counted1));
  EXPECT_EQ(list->ItemText(1, 12).toStdString(), std::to_string(counted2));
  // Clearing sets both counter cells back to "0".
  Click(io, CIOdlg::IDC_CLEAR_COUNTERS);
  EXPECT_TRUE(Pump([&] {
    return list->ItemText(0, 12) == QStringLiteral("0") && list->ItemText(1, 12) == QStringLiteral("0");
  }));

  // The analog and PWM outputs as the card holds them, whoever wrote them.
  struct Output {
    // DA codes span 10 V over 4096 steps: 4095 gives 9.998 and 2048 gives 5.000. PWM frequencies
    // are 16.16 fixed point: 1000<<16 is 65536000, and 0x05DC8000 is 1500 plus 0x8000/65536, so
    // 1500.500. Duty 0x8000/65536 is 50.000% and 0xFFFF is 99.998%.
    const char *name;
    uint16_t index;
    // code is the raw value and size is the byte count written: 2 for the DA outputs, 4 for PWM.
    uint32_t code, size;
    int row;
    const char *raw, *converted;
  } outputs[] = {
      {"DA1", OBJ_DA1.index, 4095, 2, 2, "4095", "9.998"},
      {"DA2", OBJ_DA2.index, 2048, 2, 3, "2048", "5.000"},
      {"PWM1 frequency", OBJ_PWM1_FREQUENCY.index, 1000u << 16, 4, 4, "65536000", "1000.000"},
      {"PWM2 frequency", OBJ_PWM2_FREQUENCY.index, 0x05DC8000, 4, 5, "98336768", "1500.500"},
      {"PWM1 duty", OBJ_PWM1_DUTY.index, 0x8000, 4, 6, "32768", "50.000%"},
      {"PWM2 duty", OBJ_PWM2_DUTY.index, 0xFFFF, 4, 7, "65535", "99.998%"},
  };
  for (const Output &o : outputs) {
    SCOPED_TRACE(o.name);
    // Little-endian; for the two-byte outputs only the first two bytes are sent.
    uint8_t bytes[4] = {uint8_t(o.code), uint8_t(o.code >> 8), uint8_t(o.code >> 16), uint8_t(o.code >> 24)};
    uint32_t abortCode = 0;
    ASSERT_EQ(SdoDownload(*window->Master(), 0, o.index, 0, bytes, o.size, abortCode), 0);
    // The wait's result is not checked, so the next line reports the text actually shown.
    Pump([&] { return list->ItemText(o.row, 9) == QString::fromLatin1(o.raw); });
    EXPECT_EQ(list->ItemText(o.row, 9).toStdString(), o.raw);
    EXPECT_EQ(list->ItemText(o.row, 10).toStdString(), o.converted);
  }
  EXPECT_TRUE(messages.empty());
  Screenshot(window.get(), "quarn-test-io-page-live");
}

TEST_F(MainWindow, AnalogAndPwmWritesAndTheirRefusals) {
  Open();
  Search();
  CIOdlg *io = window->IoPage();
  struct Case {
    const char *name;
    int edit1, edit2; // edits filled before the click (0: none)
    const char *text1, *text2;
    int button;
    bool refused;
    // onCard runs after refused cases too. The cases share one card in order, so a refused DA
    // write must leave the code from the case before it, 4095 or 2048.
    std::function<bool(sim::QuarnCard &)> onCard;
  } cases[] = {
      {"10 V", CIOdlg::IDC_DA1, 0, "10", nullptr, CIOdlg::IDC_WRITE_DA1, false,
       [](sim::QuarnCard &c) { return c.DaCode(1) == 4095; }},
      {"5 V on DA2", CIOdlg::IDC_DA2, 0, "5", nullptr, CIOdlg::IDC_WRITE_DA2, false,
       [](sim::QuarnCard &c) { return c.DaCode(2) == 2048; }},
      {"10.5 V", CIOdlg::IDC_DA1, 0, "10.5", nullptr, CIOdlg::IDC_WRITE_DA1, true,
       [](sim::QuarnCard &c) { return c.DaCode(1) == 4095; }},
      {"-1 V", CIOdlg::IDC_DA2, 0, "-1", nullptr, CIOdlg::IDC_WRITE_DA2, true,
       [](sim::QuarnCard &c) { return c.DaCode(2) == 2048; }},
      {"PWM1 1000 Hz 50 %", CIOdlg::IDC_PWM1_FREQ, CIOdlg::IDC_PWM1_DUTY, "1000.0", "50", CIOdlg::IDC_WRITE_PWM1,
       false, [](sim::QuarnCard &c) { return c.PwmFrequency(1) == 0x03E80000 && c.PwmDuty(1) == 0x8000; }},
      // The frequency is written, then the duty is refused.
      {"PWM2 duty 150 %", CIOdlg::IDC_PWM2_FREQ, CIOdlg::IDC_PWM2_DUTY, "250", "150", CIOdlg::IDC_WRITE_PWM2, true,
       [](sim::QuarnCard &c) { return c.PwmFrequency(2) == 250u << 16 && c.PwmDuty(2) == 0; }},
      // No code for 40000 Hz: nothing written for it, the duty still is.
      {"PWM1 40000 Hz", CIOdlg::IDC_PWM1_FREQ, CIOdlg::IDC_PWM1_DUTY, "40000", "100", CIOdlg::IDC_WRITE_PWM1, true,
       [](sim::QuarnCard &c) { return c.PwmFrequency(1) == 0x03E80000 && c.PwmDuty(1) == 0xFFFF; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    // edit1 is always filled; edit2 only when it is not 0.
    io->SetItemText(c.edit1, QString::fromLatin1(c.text1));
    if (c.edit2) io->SetItemText(c.edit2, QString::fromLatin1(c.text2));
    Click(io, c.button);
    // A refusal shows exactly one box, even when part of the write went through, as in the PWM
    // cases.
    if (c.refused) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, QStringLiteral("设置失败！"));
      EXPECT_EQ(messages[0].caption, QStringLiteral("提示"));
    } else {
      EXPECT_TRUE(messages.empty());
    }
    bool ok = false;
    WithCard([&](sim::QuarnCard &card) { ok = c.onCard(card); });
    EXPECT_TRUE(ok);
  }
}

TEST_F(MainWindow, WithoutASelectedCardEveryButtonSaysSoAndWritesNothing) {
  Open(); // no search: no card selected
  CIOdlg *io = window->IoPage();
  CSetDlg *settings = window->SettingsPage();
  const std::pair<win::Dialog *, int> buttons[] = {
      {io, CIOdlg::IDC_OUT0},          {io, CIOdlg::IDC_ALL_ON},          {io, CIOdlg::IDC_WRITE_DA1},
      {io, CIOdlg::IDC_WRITE_PWM2},    {io, CIOdlg::IDC_CLEAR_COUNTERS},  {io, CIOdlg::IDC_AUTO_TEST},
      {settings, CSetDlg::IDC_PWM1},   {settings, CSetDlg::IDC_DIRECTION2},
  };
  // Each button is clicked alone and must raise exactly one box; the hook answers it with OK.
  for (const auto &[page, id] : buttons) {
    messages.clear();
    Click(page, id);
    ASSERT_EQ(messages.size(), 1u) << id;
    EXPECT_EQ(messages[0].text, QStringLiteral("没有选择从站"));
    EXPECT_EQ(messages[0].caption, QStringLiteral("提示"));
  }
  // The outputs stay 0 and the button keeps its start label, so nothing was written and no test
  // started.
  EXPECT_EQ(CardOutputs(), 0);
  EXPECT_EQ(io->ItemText(CIOdlg::IDC_AUTO_TEST), QStringLiteral("一键测试"));
}

TEST_F(MainWindow, AutomaticTestAlternatesTheOutputsAndRampsTheAnalogOutputs) {
  Open();
  Search();
  CIOdlg *io = window->IoPage();
  // Periods are in seconds: outputs toggle every 0.05 s and the DA steps every 0.1 s, by 1 V.
  io->SetItemText(CIOdlg::IDC_TEST_DO_PERIOD, QStringLiteral("0.05"));
  io->SetItemText(CIOdlg::IDC_TEST_DA_PERIOD, QStringLiteral("0.1"));
  io->SetItemText(CIOdlg::IDC_TEST_DA_STEP, QStringLiteral("1"));
  Click(io, CIOdlg::IDC_AUTO_TEST);
  EXPECT_EQ(io->ItemText(CIOdlg::IDC_AUTO_TEST), QStringLiteral("停止测试"));
  // Starting writes 0xAAAA at once, along with the first 1 V step on DA1.
  EXPECT_EQ(CardOutputs(), 0xAAAA);
  uint16_t da1 = 0;
  WithCard([&](sim::QuarnCard &c) { da1 = c.DaCode(1); });
  EXPECT_EQ(da1, 409); // 1.0 V
  // The outputs then alternate between 0x5555 and 0xAAAA on the output timer.
  EXPECT_TRUE(Pump([&] { return CardOutputs() == 0x5555; }));
  EXPECT_TRUE(Pump([&] { return CardOutputs() == 0xAAAA; }));
  // Each step starts from the read-back code: 1 V, then just under 2 V, and so on.
  EXPECT_TRUE(Pump([&] {
    uint16_t code = 0;
    WithCard([&](sim::QuarnCard &c) { code = c.DaCode(2); });
    // A range rather than one code, because each step adds to the code read back from the card.
    return code >= 800 && code < 820;
  }));
  Click(io, CIOdlg::IDC_AUTO_TEST);
  EXPECT_EQ(io->ItemText(CIOdlg::IDC_AUTO_TEST), QStringLiteral("一键测试"));
  const uint16_t stopped = CardOutputs();
  // 150 ms is three output periods; the outputs must not change once the test is stopped.
  PumpFor(150);
  EXPECT_EQ(CardOutputs(), stopped);
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, AutomaticTestPeriodsGiveTimersNoFasterThanTenMilliseconds) {
  Open();
  Search();
  CIOdlg *io = window->IoPage();
  struct Case {
    // Empty, zero, negative or unreadable text is kept as 0. 0.001 s becomes 1 ms, 0.25 s becomes
    // 250 ms, and 1e12 s is capped at 0x7FFFFFFF. The kept value can be below 10 ms while the
    // timers actually running are not.
    const char *text;
    uint32_t intervalMs; // as the page keeps it
  } cases[] = {
      {"0", 0}, {"", 0}, {"-1", 0}, {"-0.5", 0}, {"abc", 0}, {"-nan", 0}, {"0.001", 1}, {"0.25", 250},
      {"1e12", 0x7FFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    io->SetItemText(CIOdlg::IDC_TEST_DA_PERIOD, QString::fromLatin1(c.text));
    io->SetItemText(CIOdlg::IDC_TEST_DO_PERIOD, QString::fromLatin1(c.text));
    // Each case starts the test here and stops it at the end of the loop, so every case starts
    // fresh.
    Click(io, CIOdlg::IDC_AUTO_TEST);
    EXPECT_EQ(io->daIntervalMs, c.intervalMs);
    EXPECT_EQ(io->doIntervalMs, c.intervalMs);
    // Both timers run even when the kept interval is 0.
    EXPECT_TRUE(io->TimerActive(CIOdlg::kDaStepTimer));
    EXPECT_TRUE(io->TimerActive(CIOdlg::kOutputTimer));
    // Every active QTimer under the page is checked, not only the two above.
    for (QTimer *timer : io->findChildren<QTimer *>()) {
      if (!timer->isActive()) continue;
      EXPECT_GE(timer->interval(), 10);
    }
    Click(io, CIOdlg::IDC_AUTO_TEST);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, AfterASearchTheIoPageRefreshesOnceEvenWhenHidden) {
  Open();
  CIOdlg *io = window->IoPage();
  // Tab 3 hides the IO page.
  window->Tabs()->setCurrentIndex(3);
  // Hidden, the page lets its refresh timer end at the next tick.
  ASSERT_TRUE(Pump([&] { return !io->TimerActive(CIOdlg::kRefreshTimer); }));
  // The search restarts the refresh timer right away although the page is hidden, and isShown
  // stays false.
  window->SearchSlaves();
  EXPECT_TRUE(io->TimerActive(CIOdlg::kRefreshTimer));
  EXPECT_FALSE(io->isShown);
}

TEST_F(MainWindow, ChoosingAnotherCardShowsOnlyThatCardsInformation) {
  sim::QuarnCardConfig first;
  first.hardwareVersion = "HW-FIRST";
  first.softwareVersion = "SW-FIRST";
  first.productionDate = {2021, 1, 11};
  first.serialHigh = 0x11111111;
  first.serial = 0x11111111;
  Open(first);
  sim::QuarnCardConfig second;
  second.hardwareVersion = "HW-SECOND";
  second.softwareVersion = "SW-SECOND";
  second.productionDate = {2022, 2, 22};
  second.serialHigh = 0x22222222;
  second.serial = 0x22222222;
  // A second card is plugged in at position 1 while the window runs. The wait holds the master
  // lock until the master counts two slaves and the bus has settled.
  window->Simulated()->Segment().Plug(1, sim::MakeQuarnCard(second));
  ASSERT_TRUE(Pump([&] {
    platform::MutexGuard guard(*window->Master()->masterLock);
    return window->Master()->slaveCount == 2 && BusSettled(*window->Master());
  }));
  window->SearchSlaves(); // starts the pass for the first card
  auto *cards = window->ItemAs<QComboBox>(Dlg::IDC_CARD_LIST);
  ASSERT_EQ(cards->count(), 2);
  cards->setCurrentIndex(1);
  // Selecting card 1 while the first card's pass runs sets all four fields back to their
  // placeholders right away.
  window->SelectCard(); // while that pass still runs
  EXPECT_EQ(window->SelectedSlave(), 1);
  const std::pair<int, const char *> unread[] = {{Dlg::IDC_HW_VERSION, "00000"},
                                                 {Dlg::IDC_SW_VERSION, "0000"},
                                                 {Dlg::IDC_DATE, "0000.00.00"},
                                                 {Dlg::IDC_SERIAL, "0000000000000000"}};
  for (const auto &[id, text] : unread) EXPECT_EQ(Text(id).toStdString(), text) << id;
  ASSERT_TRUE(Pump([&] { return !window->InfoWorker().Running(); }));
  PumpFor(20); // what the pass handed to the window thread
  const std::pair<int, const char *> shown[] = {{Dlg::IDC_HW_VERSION, "HW-SECOND"},
                                                {Dlg::IDC_SW_VERSION, "SW-SECOND"},
                                                {Dlg::IDC_DATE, "2022.02.22"},
                                                {Dlg::IDC_SERIAL, "2222222222222222"}};
  // Only the second card's values appear; the earlier pass does not overwrite them.
  for (const auto &[id, text] : shown) EXPECT_EQ(Text(id).toStdString(), text) << id;
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, EscapeClosesAMessageBoxThatAPageOpens) {
  Open(); // no search: each button below tells that there is no card
  const std::pair<win::Dialog *, int> buttons[] = {
      {window->IoPage(), CIOdlg::IDC_OUT0},
      {window->SettingsPage(), CSetDlg::IDC_PWM1},
      {window->AdPage(), CADtest::IDC_AD_CLOCK},
  };
  // With the hook cleared, real QMessageBox windows open and Click blocks in their modal loop.
  win::SetMessageHook({}); // real boxes
  for (const auto &[page, id] : buttons) {
    SCOPED_TRACE(id);
    bool boxSeen = false, closedByEscape = false;
    // The 0 ms timer is queued before the click and fires inside the box's modal loop, since Click
    // does not return while the box is open.
    QTimer::singleShot(0, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box) return;
      boxSeen = true;
      QWidget *focus = box->focusWidget() ? box->focusWidget() : box;
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(focus, &escape);
      closedByEscape = !box->isVisible();
      // done(0) closes a box that Escape left open, so the click returns and the loop can go on.
      if (!closedByEscape) box->done(0);
    });
    Click(page, id);
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(closedByEscape);
    // Escape must not hide the page that opened the box. Only the IO page, the current tab, is
    // visible to the window.
    EXPECT_EQ(page->isVisibleTo(window.get()), page == window->IoPage());
  }
  EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindow, ClosingWhileADeviceInformationPassFailsShowsNoBox) {
  Open();
  Search();
  std::unique_ptr<sim::SimSlave> card = window->Simulated()->Segment().Unplug(0);
  // The wait lasts until the master counts no slaves, so the passes below fail.
  ASSERT_TRUE(Pump([&] { return SlaveCountOf(*window->Master()) == 0; }));
  auto failingPass = [&] {
    window->Shared().selectedSlave = -1; // so that the selection below starts a pass
    window->SelectCard();
  };
  // While the window is open, the pass tells that the card is gone.
  messages.clear();
  failingPass();
  // The box comes from the worker by way of the window thread, so events must be pumped before it
  // appears.
  ASSERT_TRUE(Pump([&] { return !messages.empty(); }));
  EXPECT_EQ(MessageTexts(), std::vector<QString>{QStringLiteral("没有从站!")});
  // Closed before the window thread got to the box: none is shown.
  messages.clear();
  failingPass();
  // The window is destroyed right after the pass starts, before any events are dispatched.
  window.reset();
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, SettingsBitsAreWrittenAsThePageShowsThem) {
  Open();
  Search();
  const uint16_t start = 0x8421 | 0x0003; // some bits of our own, PWM polarities set
  uint8_t word[2] = {uint8_t(start), uint8_t(start >> 8)};
  uint32_t abortCode = 0;
  // 0x8421 | 0x0003 is 0x8423.
  ASSERT_EQ(SdoDownload(*window->Master(), 0, OBJ_IO_SETTINGS.index, 0, word, 2, abortCode), 0);
  CSetDlg *page = window->SettingsPage();
  window->Tabs()->setCurrentIndex(4);
  // The lists start at "递增", "高电平或上升沿有效" and "高电平有效".
  EXPECT_EQ(page->ItemText(CSetDlg::IDC_DIRECTION), QStringLiteral("递增"));
  EXPECT_EQ(page->ItemText(CSetDlg::IDC_COUNTER_POLARITY), QStringLiteral("高电平或上升沿有效"));
  EXPECT_EQ(page->ItemText(CSetDlg::IDC_PWM_POLARITY), QStringLiteral("高电平有效"));
  struct Case {
    // Each expected word is built from the one before it, so the cases depend on their order. Bit
    // 13 is direction, bit 0 is PWM1 polarity and bit 9 is counter 2 polarity, giving 0xA423,
    // 0xA422, 0xA622 and 0x8622.
    int list, selection, button;
    uint16_t expected;
  } cases[] = {
      {CSetDlg::IDC_DIRECTION, 1, CSetDlg::IDC_DIRECTION2, uint16_t(start | 1u << 13)},
      {CSetDlg::IDC_PWM_POLARITY, 0, CSetDlg::IDC_PWM1, uint16_t((start | 1u << 13) & ~1u)},
      {CSetDlg::IDC_COUNTER_POLARITY, 1, CSetDlg::IDC_POLARITY2, uint16_t(((start | 1u << 13) & ~1u) | 1u << 9)},
      {CSetDlg::IDC_DIRECTION, 0, CSetDlg::IDC_DIRECTION2, uint16_t(((start & ~1u) | 1u << 9))},
  };
  for (const Case &c : cases) {
    page->ItemAs<QComboBox>(c.list)->setCurrentIndex(c.selection);
    // Each button changes only its own bit, so the bits of start that the page does not show
    // survive every write.
    Click(page, c.button);
    EXPECT_EQ(FromCard(&sim::QuarnCard::IoSettings), c.expected) << c.button;
  }
  EXPECT_TRUE(messages.empty());
  Screenshot(window.get(), "quarn-test-settings-page");
}

TEST_F(MainWindow, EscapeOnAPageLeavesThePageAndTheWindowOpen) {
  Open();
  auto *edit = window->IoPage()->ItemAs<QLineEdit>(CIOdlg::IDC_DA1);
  edit->setFocus();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape is sent to the focused edit as a press and then a release.
  QApplication::sendEvent(edit, &escape);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(edit, &release);
  PumpFor(20);
  EXPECT_TRUE(window->IoPage()->isVisibleTo(window.get()));
  EXPECT_TRUE(window->isVisible());
  // Other keys reach the control as before.
  QKeyEvent seven(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
  QApplication::sendEvent(edit, &seven);
  // The edit already held "5" with the cursor at its end, so typing 7 gives "57".
  EXPECT_EQ(edit->text(), QStringLiteral("57"));
}

TEST_F(MainWindow, ChoosingTheAdapterAgainRebuildsTheMasterAndEmptiesTheList) {
  Open();
  Search();
  // The timer is queued before ChooseAdapter opens its modal dialog and fires inside it. Combo
  // 1011 must show the current adapter, and clicking the button with id 1 lets ChooseAdapter go
  // on.
  QTimer::singleShot(0, [&] {
    auto *dialog = qobject_cast<win::Dialog *>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    Screenshot(dialog, "quarn-test-adapter-dialog");
    EXPECT_EQ(dialog->ItemAs<QComboBox>(1011)->currentIndex(), window->SelectedAdapter());
    Click(dialog, 1);
  });
  window->ChooseAdapter();
  // The card list is emptied as soon as the adapter is chosen. After the rebuilt master settles, a
  // new search lists the card again.
  EXPECT_EQ(window->ItemAs<QComboBox>(Dlg::IDC_CARD_LIST)->count(), 0);
  ASSERT_NE(window->Master(), nullptr);
  ASSERT_TRUE(Pump([&] {
    platform::MutexGuard guard(*window->Master()->masterLock);
    return BusSettled(*window->Master());
  }));
  window->SearchSlaves();
  EXPECT_EQ(window->ItemAs<QComboBox>(Dlg::IDC_CARD_LIST)->count(), 1);
}

TEST_F(MainWindow, ClosingWhileTransfersAreInFlightEndsCleanly) {
  Open();
  Search();
  // Slow answers: the poll worker and a new device information pass are mid-transfer.
  window->Simulated()->Link().DelayAnswers(std::chrono::milliseconds(20));
  window->Shared().selectedSlave = -1; // so that the selection below starts a pass
  window->ItemAs<QComboBox>(Dlg::IDC_CARD_LIST)->setCurrentIndex(0);
  window->SelectCard();
  EXPECT_TRUE(window->InfoWorker().Running());
  // After reject, destroying the window must stop the poll worker and the info worker while they
  // are mid-transfer; the 5 s limit catches a hang.
  window->reject();
  QElapsedTimer timer;
  timer.start();
  window.reset();
  EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace
