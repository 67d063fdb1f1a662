// The production page in the main window over a simulated line of cards inside the
// process (the tool's --simulate-cards), with Qt's offscreen platform: one key tests
// every card, the verdicts and the failed checks show on the tiles, another slave stays
// grey and untouched, a stop puts the cards back, the station fields and the shift's
// counters outlive the window, the other pages keep off the cards during a run, and a
// record server that is away costs no result.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QThread>

#include <gtest/gtest.h>

#include "app/CQuarn_TestDlg.h"
#include "tests/pages/OffscreenWindow.h"
#include "app/CardPollWorker.h"
#include "master/BusMaster.h"
#include "master/RequestInterface.h"
#include "platform/window/MessageBox.h"
#include "platform/window/ReportList.h"
#include "sim/CoeSlave.h"
#include "sim/QuarnCard.h"

namespace {

namespace fs = std::filesystem;
constexpr int kProductionTab = 5;

QString U(const char *utf8) { return QString::fromUtf8(utf8); }

void Press(QWidget *target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

struct Line {
  size_t cards = 8;
  std::vector<std::string> faults = {};
  std::vector<size_t> others = {};
  std::string records = {}; // "" the station's file; a connection string: a server
  std::string recordsProblem = {}; // set: no store at all, for this reason
};

class ProductionWindow : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    folder = fs::temp_directory_path() / ("quarn-production-window-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    win::SetMessageHook([this](const win::MessageRecord &m) {
      messages.push_back(m.text.toStdString());
      return int(win::kIdYes);
    });
  }
  void TearDown() override {
    window.reset();
    win::SetMessageHook(nullptr);
    fs::remove_all(folder);
  }

  // The window on a simulated line, the bus up, the production page shown.
  void Open(const Line &line) {
    line_ = line;
    CQuarn_TestDlg::Options options;
    options.simulate = true;
    options.simulatedCard.harness.analogLoopback = true;
    options.simulatedCards = line.cards;
    for (const std::string &fault : line.faults) ASSERT_EQ(options.simulatedFaults.Add(fault), "");
    options.simulatedOthers = line.others;
    options.productionStatePath = (folder / "production.conf").string();
    records::StoreSettings store;
    store.records = line.records;
    store.localFile = (folder / "records.sqlite").string();
    store.station = "test";
    if (line.recordsProblem.empty())
      options.records = records::RecordStore::Open(store);
    else
      options.recordsProblem = line.recordsProblem;
    window = std::make_unique<CQuarn_TestDlg>(options);
    window->show();
    ASSERT_TRUE(RunUntil([&] {
      BusMaster *m = window->Master();
      return m && SlaveCountOf(*m) == line.cards && !m->scanBusy;
    })) << "the simulated line did not come up";
    window->Tabs()->setCurrentIndex(kProductionTab);
    QCoreApplication::processEvents();
  }
  void Reopen() {
    window.reset();
    Open(line_);
  }

  CProductionDlg &Page() { return *window->ProductionPage(); }
  bool Finished() {
    return RunUntil([&] { return !Page().Running(); }, 60);
  }
  std::vector<QString> Tile(uint16_t position) { return Page().TileTexts(position); }
  uint64_t Executed(size_t position) {
    uint64_t executed = 0;
    window->Simulated()->Segment().WithSlave(position, [&](sim::SimSlave &s) {
      executed = dynamic_cast<sim::CoeSlave &>(s).MessagesExecuted();
    });
    return executed;
  }
  uint16_t Outputs(size_t position) {
    uint16_t outputs = 0;
    window->Simulated()->WithCard(position, [&](sim::QuarnCard &card) { outputs = card.Outputs(); });
    return outputs;
  }

  fs::path folder;
  Line line_;
  std::vector<std::string> messages;
  std::unique_ptr<CQuarn_TestDlg> window;
};

TEST_F(ProductionWindow, OneKeyJudgesEveryCardAndASecondPressDoesNothing) {
  Open({8, {"2:stuck-input=5", "6:dead-counter=1"}});
  Page().SetItemText(CProductionDlg::IDC_LOG_FOLDER, QString::fromStdString(folder.string()));
  Press(&Page(), Qt::Key_Return);
  ASSERT_TRUE(Page().Running()) << Page().ItemText(CProductionDlg::IDC_MESSAGE).toStdString();
  Press(&Page(), Qt::Key_Return); // the second press of the same run
  Press(window->Tabs(), Qt::Key_F5); // a key the window sees while the page is shown
  ASSERT_TRUE(Finished());

  for (uint16_t p = 0; p < 8; ++p) {
    SCOPED_TRACE(p);
    const std::vector<QString> texts = Tile(p);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], U("位置 %1").arg(p));
    EXPECT_EQ(texts[1], QStringLiteral("00000026%1").arg(0x101 + p, 8, 16, QLatin1Char('0')).toUpper());
    const char *note = p == 2 ? "digital" : p == 6 ? "counters" : "";
    EXPECT_EQ(texts[2], U(*note ? "不合格" : "合格"));
    EXPECT_EQ(texts[3], U(note));
  }
  // Counted once each: the presses while running started nothing.
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_TESTED), "8");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_PASSED), "6");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_FAILED), "2");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_YIELD), "75.0 %");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_RECORDS), "");

  // The failed card's report and its history from the records.
  Page().SelectTile(2);
  const QString details = Page().ItemAs<QPlainTextEdit>(CProductionDlg::IDC_DETAILS)->toPlainText();
  EXPECT_TRUE(details.contains(QStringLiteral("FAIL  digital"))) << details.toStdString();
  EXPECT_TRUE(details.contains(U("tested 1 time; last: 不合格 "))) << details.toStdString();
  EXPECT_TRUE(details.contains(QStringLiteral(" digital\n")) || details.endsWith(QStringLiteral(" digital")));
  EXPECT_EQ(window->Records()->History("0000002600000103").size(), 1u);

  // Every result in the day's CSV log, below its header.
  size_t lines = 0;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".csv") {
      std::ifstream log(entry.path());
      for (std::string line; std::getline(log, line);) ++lines;
    }
  EXPECT_EQ(lines, 9u);

  // Space in a station field types a space; F5 starts a second run, which counts again
  // (the yield keeps each card's first verdict).
  Page().Item(CProductionDlg::IDC_OPERATOR)->setFocus();
  if (QApplication::focusWidget() == Page().Item(CProductionDlg::IDC_OPERATOR)) {
    Press(Page().Item(CProductionDlg::IDC_OPERATOR), Qt::Key_Space);
    EXPECT_FALSE(Page().Running());
  }
  Press(&Page(), Qt::Key_F5);
  ASSERT_TRUE(Page().Running());
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_TESTED), "16");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_YIELD), "75.0 %");
  Page().SelectTile(6);
  EXPECT_TRUE(Page().ItemAs<QPlainTextEdit>(CProductionDlg::IDC_DETAILS)->toPlainText().contains(U("tested 2 times")));
}

TEST_F(ProductionWindow, AnotherSlaveStaysGreyAndUntouched) {
  Open({3, {}, {1}});
  const uint64_t before = Executed(1);
  ASSERT_TRUE(Page().StartRun());
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Tile(1), (std::vector<QString>{U("位置 1"), U("其他从站"), U("非Quarn卡"), QString()}));
  EXPECT_EQ(Page().Board().Tile(1)->state, TileState::NotQuarn);
  EXPECT_EQ(Executed(1), before);
  EXPECT_EQ(Tile(0)[2], U("合格"));
  EXPECT_EQ(Tile(2)[2], U("合格"));
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_TESTED), "2");
}

TEST_F(ProductionWindow, AStopPutsTheCardsBack) {
  Open({2});
  for (uint16_t p = 0; p < 2; ++p) {
    const uint8_t word[2] = {0x34, 0x12};
    uint32_t abort = 0;
    ASSERT_EQ(SdoDownload(*window->Master(), p, 0x2300, 0, word, 2, abort), 0);
  }
  ASSERT_TRUE(Page().StartRun());
  // As soon as a card's test writes, the operator stops.
  ASSERT_TRUE(RunUntil([&] { return Page().Board().Count(TileState::Testing) > 0; }));
  Page().ItemAs<QPushButton>(CProductionDlg::IDC_STOP)->click();
  ASSERT_TRUE(Finished());
  for (uint16_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Tile(p)[2], U("已停止"));
    EXPECT_EQ(Outputs(p), 0x1234);
  }
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_TESTED), "0"); // a stop judges no card
  EXPECT_TRUE(Page().ItemAs<QPushButton>(CProductionDlg::IDC_START)->isEnabled());
  EXPECT_FALSE(Page().ItemAs<QPushButton>(CProductionDlg::IDC_STOP)->isEnabled());
}

TEST_F(ProductionWindow, StationFieldsAndCountersOutliveTheWindow) {
  Open({2, {"1:stuck-input=0"}});
  const struct {
    int id;
    const char *text;
  } fields[] = {{CProductionDlg::IDC_OPERATOR, "张三"},
                {CProductionDlg::IDC_WORK_ORDER, "WO-118"},
                {CProductionDlg::IDC_STATION, "线2-工位3"}};
  for (const auto &f : fields) Page().SetItemText(f.id, U(f.text));
  ASSERT_TRUE(Page().StartRun());
  ASSERT_TRUE(Finished());
  // The record carries the station fields.
  const std::vector<records::TestRecord> history = window->Records()->History("0000002600000101");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].operatorName, "张三");
  EXPECT_EQ(history[0].workOrder, "WO-118");
  EXPECT_EQ(history[0].station, "线2-工位3");

  Reopen();
  for (const auto &f : fields) EXPECT_EQ(Page().ItemText(f.id), U(f.text));
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_TESTED), "2");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_FAILED), "1");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_YIELD), "50.0 %");

  Page().ItemAs<QPushButton>(CProductionDlg::IDC_RESET_COUNTERS)->click(); // answered yes
  Reopen();
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_TESTED), "0");
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_YIELD), U("—"));
  EXPECT_EQ(Page().ItemText(CProductionDlg::IDC_OPERATOR), U("张三"));
}

TEST_F(ProductionWindow, TheOtherPagesKeepOffTheCardsDuringARunAndTheIoPageGoesOnAfter) {
  Open({2});
  window->SearchSlaves();
  ASSERT_EQ(window->SelectedSlave(), 0);
  // The IO page's automatic test runs, from its page, before the production run.
  window->Tabs()->setCurrentIndex(0);
  window->IoPage()->ItemAs<QPushButton>(CIOdlg::IDC_AUTO_TEST)->click();
  ASSERT_TRUE(window->IoPage()->TimerActive(CIOdlg::kOutputTimer));
  window->Tabs()->setCurrentIndex(kProductionTab);

  ASSERT_TRUE(Page().StartRun());
  EXPECT_TRUE(window->ExclusiveRun());
  EXPECT_FALSE(window->IoPage()->TimerActive(CIOdlg::kOutputTimer));
  EXPECT_FALSE(window->IoPage()->TimerActive(CIOdlg::kDaStepTimer));
  for (int tab = 0; tab < kProductionTab; ++tab) EXPECT_FALSE(window->Tabs()->isTabEnabled(tab)) << tab;
  window->SearchSlaves();
  window->ChooseAdapter();
  EXPECT_EQ(messages, (std::vector<std::string>{"产线测试正在进行，不能搜索从站！", "产线测试正在进行，不能更换网卡！"}));
  ASSERT_TRUE(Finished());

  EXPECT_FALSE(window->ExclusiveRun());
  for (int tab = 0; tab < kProductionTab; ++tab) EXPECT_TRUE(window->Tabs()->isTabEnabled(tab)) << tab;
  EXPECT_TRUE(window->IoPage()->TimerActive(CIOdlg::kOutputTimer));
  // Stopped by the user, then the IO page's polling shows what the card's inputs do.
  window->Tabs()->setCurrentIndex(0);
  window->IoPage()->ItemAs<QPushButton>(CIOdlg::IDC_AUTO_TEST)->click();
  const uint64_t before = Executed(0);
  ASSERT_TRUE(RunUntil([&] { return Executed(0) > before + 20; })) << "the IO page does not poll again";
}

TEST_F(ProductionWindow, TheCardPollWorkerReadsNothingWhileARunHasTheBus) {
  Open({1});
  window->SearchSlaves();
  window->Tabs()->setCurrentIndex(0);
  uint64_t before = Executed(0);
  ASSERT_TRUE(RunUntil([&] { return Executed(0) > before + 10; }));
  ASSERT_TRUE(window->BeginExclusiveRun());
  // The IO page cannot stay shown; the pass under way ends, then nothing is read.
  EXPECT_NE(window->CurrentTab(), 0);
  ASSERT_TRUE(RunUntil([&] {
    const uint64_t now = Executed(0);
    RunUntil([] { return false; }, 1);
    return Executed(0) == now;
  }));
  before = Executed(0);
  RunUntil([] { return false; }, 1);
  EXPECT_EQ(Executed(0), before);
  window->EndExclusiveRun();
  window->Tabs()->setCurrentIndex(0);
  ASSERT_TRUE(RunUntil([&] { return Executed(0) > before + 10; }));
}

TEST_F(ProductionWindow, ARecordServerAwayKeepsEveryResultOnTheStation) {
  Open({2, {}, {}, "postgresql://quarn@127.0.0.1:1/quarn?connect_timeout=2"});
  ASSERT_TRUE(Page().StartRun());
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Tile(0)[2], U("合格"));
  EXPECT_EQ(Tile(1)[2], U("合格"));
  const QString waiting = Page().ItemText(CProductionDlg::IDC_RECORDS);
  EXPECT_TRUE(waiting.startsWith(U("记录暂存本机：2 条"))) << waiting.toStdString();
  EXPECT_EQ(window->Records()->Waiting(), 2u);
}

TEST_F(ProductionWindow, AStoreThatCannotBeOpenedIsToldOnThePageWithoutHoldingUpTheWindow) {
  Open({1, {}, {}, "", "the record store /x/records.sqlite cannot be made"});
  EXPECT_TRUE(messages.empty()) << messages.front(); // no box to click away
  EXPECT_TRUE(Page().ItemText(CProductionDlg::IDC_RECORDS).contains(U("测试记录库无法打开")));
  ASSERT_TRUE(Page().StartRun());
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Tile(0)[2], U("合格"));
  EXPECT_TRUE(Page().ItemText(CProductionDlg::IDC_RECORDS).contains(U("/x/records.sqlite")));
}

TEST_F(ProductionWindow, WithoutACardOrAnAdapterTheOperatorIsToldWhatToDo) {
  Open({1, {}, {0}});
  EXPECT_FALSE(Page().StartRun());
  EXPECT_TRUE(Page().ItemText(CProductionDlg::IDC_MESSAGE).startsWith(U("总线上没有Quarn卡")));
  EXPECT_FALSE(window->ExclusiveRun());

  window.reset();
  CQuarn_TestDlg::Options options; // no simulated adapter, and the test host has none
  options.adapter = "quarn-no-such-adapter";
  options.productionStatePath.clear();
  window = std::make_unique<CQuarn_TestDlg>(options);
  if (window->Master()) GTEST_SKIP() << "an adapter of this machine took the master";
  window->Tabs()->setCurrentIndex(kProductionTab);
  EXPECT_FALSE(Page().StartRun());
  EXPECT_FALSE(Page().ItemText(CProductionDlg::IDC_MESSAGE).isEmpty());
}

} // namespace
