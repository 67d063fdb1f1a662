// The AD stability, AD clock, serial and Modbus pages in the main window, against a
// simulated Quarn card inside the process (the tool's --simulate), with Qt's offscreen
// platform. The serial page's PC side opens the card's own serial port, which the window
// enters in the host's serial device map as a COM port, so text typed on one side of the
// page arrives on the other through the card.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTabBar>
#include <QThread>

#include <gtest/gtest.h>

#include "app/CQuarn_TestDlg.h"
#include "tests/pages/OffscreenWindow.h"
#include "app/HostComPorts.h"
#include "master/BusMaster.h"
#include "panels/pages/CADcfgclkDlg.h"
#include "platform/AnsiText.h"
#include "platform/window/MessageBox.h"
#include "platform/window/ReportList.h"
#include "sim/QuarnCardModbus.h"

namespace {

namespace fs = std::filesystem;

void Screenshot(QWidget &widget, const std::string &name) {
  const fs::path dir = QUARN_SCREENSHOT_DIR;
  fs::create_directories(dir);
  widget.grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}

QString Gbk(const char *utf8) { return QString::fromUtf8(utf8); }

class PagesWindow : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    hostRoot = fs::temp_directory_path() / ("quarn-pages-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(hostRoot);
    UseHostComPorts(hostRoot.string());
    win::SetMessageHook([this](const win::MessageRecord &m) {
      messages.push_back(m.text.toStdString());
      return int(win::kIdOk);
    });
  }
  void TearDown() override {
    window.reset();
    win::SetMessageHook(nullptr);
    fs::remove_all(hostRoot);
  }

  // The window on a simulated card, its card searched and selected.
  void Open(sim::QuarnCardConfig card = {}) {
    CQuarn_TestDlg::Options options;
    options.simulate = true;
    options.simulatedCard = card;
    window = std::make_unique<CQuarn_TestDlg>(options);
    window->show();
    ASSERT_TRUE(RunUntil([&] {
      BusMaster *m = window->Master();
      return m && SlaveCountOf(*m) == 1 && !m->scanBusy;
    })) << "the simulated card was not found";
    window->SearchSlaves();
    ASSERT_EQ(window->SelectedSlave(), 0);
  }
  void ShowTab(int tab) {
    window->Tabs()->setCurrentIndex(tab);
    QCoreApplication::processEvents();
  }
  void WithCard(const std::function<void(sim::QuarnCard &)> &use) {
    ASSERT_TRUE(window->Simulated()->WithCard(0, use));
  }
  static void Click(win::Dialog &d, int id) { d.ItemAs<QPushButton>(id)->click(); }
  static void Choose(win::Dialog &d, int id, int index) {
    auto *c = d.ItemAs<QComboBox>(id);
    c->setCurrentIndex(index);
    emit c->activated(index);
  }

  fs::path hostRoot;
  std::vector<std::string> messages;
  std::unique_ptr<CQuarn_TestDlg> window;
};

// PC text to the card and card text to the PC, Chinese included. The PC text is longer
// than a card block and has a double-byte character across the first block boundary.
TEST_F(PagesWindow, SerialTextTravelsBothWaysThroughTheCard) {
  Open();
  ShowTab(1);
  CUsartDlg &page = *window->SerialPage();
  auto *ports = page.ItemAs<QComboBox>(CUsartDlg::IDC_PC_PORT);
  // The simulated card's port is listed beside the machine's own serial ports.
  std::string cardPort;
  for (const ComPortEntry &entry : HostComPorts())
    if (entry.device.rfind("/dev/pts/", 0) == 0) cardPort = entry.port;
  ASSERT_FALSE(cardPort.empty());
  const int item = ports->findText(QString::fromStdString(cardPort));
  ASSERT_GE(item, 0);
  ports->setCurrentIndex(item);
  Click(page, CUsartDlg::IDC_OPEN);
  ASSERT_TRUE(page.port.IsOpen()) << (messages.empty() ? "" : messages.back());
  EXPECT_EQ(page.ItemText(CUsartDlg::IDC_OPEN).toStdString(), "关闭串口");

  const QString pcText = Gbk("A串口测试：电脑发送的中文到达卡的接收框。end");
  ASSERT_EQ(platform::TextToAnsi(pcText.toStdU16String()).size() % 2, 0u); // 'A' puts a character across byte 32
  page.SetItemText(CUsartDlg::IDC_PC_TEXT, pcText);
  Click(page, CUsartDlg::IDC_PC_SEND);
  EXPECT_TRUE(RunUntil([&] { return page.ItemText(CUsartDlg::IDC_CARD_RECEIVED) == pcText; }))
      << page.ItemText(CUsartDlg::IDC_CARD_RECEIVED).toStdString();

  const QString cardText = Gbk("卡发送：\n你好，PC！"); // its line break arrives as CR LF, shown as one
  page.SetItemText(CUsartDlg::IDC_CARD_TEXT, cardText);
  Click(page, CUsartDlg::IDC_CARD_SEND);
  EXPECT_TRUE(RunUntil([&] { return page.ItemText(CUsartDlg::IDC_PC_RECEIVED) == cardText; }))
      << page.ItemText(CUsartDlg::IDC_PC_RECEIVED).toStdString();

  // Hex on both sides: the card's box follows its own check box.
  page.ItemAs<QCheckBox>(CUsartDlg::IDC_PC_HEX)->setChecked(true);
  page.ItemAs<QCheckBox>(CUsartDlg::IDC_CARD_HEX)->setChecked(true);
  Click(page, CUsartDlg::IDC_PC_CLEAR);
  Click(page, CUsartDlg::IDC_CARD_CLEAR);
  page.SetItemText(CUsartDlg::IDC_PC_TEXT, Gbk("好Z")); // GBK BA C3, then Z
  Click(page, CUsartDlg::IDC_PC_SEND);
  page.SetItemText(CUsartDlg::IDC_CARD_TEXT, QStringLiteral("AB"));
  Click(page, CUsartDlg::IDC_CARD_SEND);
  EXPECT_TRUE(RunUntil([&] {
    return page.ItemText(CUsartDlg::IDC_CARD_RECEIVED) == "BA C3 5A " && page.ItemText(CUsartDlg::IDC_PC_RECEIVED) == "41 42 ";
  })) << page.ItemText(CUsartDlg::IDC_CARD_RECEIVED).toStdString() << " | "
      << page.ItemText(CUsartDlg::IDC_PC_RECEIVED).toStdString();
  // A line break of either send box goes out as CR LF.
  Click(page, CUsartDlg::IDC_PC_CLEAR);
  Click(page, CUsartDlg::IDC_CARD_CLEAR);
  page.SetItemText(CUsartDlg::IDC_PC_TEXT, QStringLiteral("1\n2"));
  Click(page, CUsartDlg::IDC_PC_SEND);
  page.SetItemText(CUsartDlg::IDC_CARD_TEXT, QStringLiteral("3\n4"));
  Click(page, CUsartDlg::IDC_CARD_SEND);
  EXPECT_TRUE(RunUntil([&] {
    return page.ItemText(CUsartDlg::IDC_CARD_RECEIVED) == "31 0D 0A 32 " &&
           page.ItemText(CUsartDlg::IDC_PC_RECEIVED) == "33 0D 0A 34 ";
  })) << page.ItemText(CUsartDlg::IDC_CARD_RECEIVED).toStdString() << " | "
      << page.ItemText(CUsartDlg::IDC_PC_RECEIVED).toStdString();
  Screenshot(*window, "page-1-serial");

  Click(page, CUsartDlg::IDC_OPEN);
  EXPECT_TRUE(RunUntil([&] { return !page.port.IsOpen(); }));
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// The last byte the card offered opens a double-byte character: once a poll finds
// nothing more, it is shown all the same.
TEST_F(PagesWindow, SerialPageShowsAByteHeldForACharacterWhenNothingMoreComes) {
  Open();
  ShowTab(1);
  CUsartDlg &page = *window->SerialPage();
  WithCard([](sim::QuarnCard &c) { ASSERT_EQ(::write(c.SerialLine().PeerFd(), "AB\xD6", 3), 3); });
  const QString expected = QStringLiteral("AB") + QString::fromStdU16String(platform::TextFromAnsi("\xD6"));
  EXPECT_TRUE(RunUntil([&] { return page.ItemText(CUsartDlg::IDC_CARD_RECEIVED) == expected; }))
      << page.ItemText(CUsartDlg::IDC_CARD_RECEIVED).toStdString();
}

TEST_F(PagesWindow, SerialPageRefusesWithoutPortOrCard) {
  std::vector<int> icons;
  win::SetMessageHook([&](const win::MessageRecord &m) {
    messages.push_back(m.text.toStdString());
    icons.push_back(m.icon);
    return int(win::kIdOk);
  });
  CQuarn_TestDlg::Options options;
  options.simulate = true;
  window = std::make_unique<CQuarn_TestDlg>(options);
  CUsartDlg &page = *window->SerialPage();
  Click(page, CUsartDlg::IDC_PC_SEND);
  Click(page, CUsartDlg::IDC_CARD_SEND);
  Click(page, CUsartDlg::IDC_CARD_SET);
  EXPECT_EQ(messages, (std::vector<std::string>{"串口没有打开！", "没有选择从站", "没有选择从站"}));
  EXPECT_EQ(icons, (std::vector<int>{win::kMbIconNone, win::kMbIconNone, win::kMbIconNone}));
  // A port that cannot be opened: the port's own report, with the error icon.
  auto *ports = page.ItemAs<QComboBox>(CUsartDlg::IDC_PC_PORT);
  ports->addItem(QStringLiteral("COM250"), 250);
  ports->setCurrentIndex(ports->count() - 1);
  Click(page, CUsartDlg::IDC_OPEN);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[3].starts_with("警告:  打开串口 失败! ")) << messages[3];
  EXPECT_EQ(icons[3], win::kMbIconError);
}

TEST_F(PagesWindow, ModbusRowsShowTheDeviceBehindTheCardsPort) {
  Open();
  ShowTab(2);
  CModbusDlg &page = *window->ModbusPage();
  WithCard([](sim::QuarnCard &c) {
    c.Modbus().Device().SetHoldingRegister(3, 10, 0x0001);
    c.Modbus().Device().SetHoldingRegister(3, 11, 0x0002);
  });
  // Interval 2 ms, time-out 50 ms.
  page.SetItemText(CModbusDlg::IDC_TIMEOUT, QStringLiteral("500"));
  Click(page, CModbusDlg::IDC_SET_TIMES);
  // Rx row 1: two holding registers of slave 3 from 10.
  Choose(page, CModbusDlg::IDC_SLAVE_ID, 2);
  Choose(page, CModbusDlg::IDC_OPERATION, 0);
  Choose(page, CModbusDlg::IDC_REG_ID, 1);
  page.SetItemText(CModbusDlg::IDC_REG_ADDR, QStringLiteral("10"));
  Choose(page, CModbusDlg::IDC_REG_TYPE, 3);
  ASSERT_EQ(page.ItemAs<QComboBox>(CModbusDlg::IDC_BIT_COUNT)->count(), 2);
  Choose(page, CModbusDlg::IDC_BIT_COUNT, 1); // 32
  Click(page, CModbusDlg::IDC_CONFIGURE);
  // Tx row 1: 4242 into holding register 20 of slave 3 (the data goes in before the row).
  page.SetItemText(CModbusDlg::IDC_REG_DATA, QStringLiteral("4242"));
  Click(page, CModbusDlg::IDC_CHANGE_DATA);
  Choose(page, CModbusDlg::IDC_OPERATION, 1);
  page.SetItemText(CModbusDlg::IDC_REG_ADDR, QStringLiteral("20"));
  Choose(page, CModbusDlg::IDC_BIT_COUNT, 0); // 16
  Click(page, CModbusDlg::IDC_CONFIGURE);
  ASSERT_TRUE(messages.empty()) << messages.front();

  win::ReportList &list = *page.List();
  const auto row = [&](int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < kModbusColumnCount; ++c) cells.push_back(list.ItemText(r, c).toStdString());
    return cells;
  };
  using Cells = std::vector<std::string>;
  const Cells rx1 = {"Rx", "1", "3", "10", "32", "保持寄存器", "65538", "1(启用)", "0x0001", "0"};
  const Cells tx1 = {"Tx", "1", "3", "20", "16", "保持寄存器", "4242", "1(启用)", "0x0001", "0"};
  EXPECT_TRUE(RunUntil([&] { return row(1) == rx1 && row(9) == tx1; }));
  EXPECT_EQ(row(1), rx1);
  EXPECT_EQ(row(9), tx1);
  EXPECT_EQ(row(0), (Cells{"Rx", "0", "0", "0", "0", "无", "0", "0(禁用)", "0x0000", "0"}));
  uint16_t written = 0;
  WithCard([&](sim::QuarnCard &c) { written = c.Modbus().Device().HoldingRegister(3, 20); });
  EXPECT_EQ(written, 4242);
  Screenshot(*window, "page-2-modbus");
}

// The example of a run: 2048, 2048, 2050, 2046 with 5.0 V expected.
TEST_F(PagesWindow, AdRunsAddColumnsWithTheirStatistics) {
  Open();
  ShowTab(3);
  // The poll worker reads nothing on this tab, but an IO pass it was running goes on to
  // its end: stopped, it takes none of the samples meant for the run.
  StopWorker(window->PollWorker());
  CADtest &page = *window->AdPage();
  WithCard([](sim::QuarnCard &c) {
    auto codes = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t>{2048, 2048, 2050, 2046});
    auto next = std::make_shared<size_t>(0);
    c.Dictionary().Find(0x2010, 0)->read = [codes, next] {
      const uint16_t code = (*codes)[(*next)++ % codes->size()];
      return std::vector<uint8_t>{uint8_t(code), uint8_t(code >> 8)};
    };
    c.SetAdNoise(0);
    c.SetAdVolts(2, 2.5);
  });
  page.SetItemText(CADtest::IDC_READ_COUNT, QStringLiteral("4"));
  page.SetItemText(CADtest::IDC_EXPECTED_VOLTS, QStringLiteral("5.0"));
  win::ReportList &list = *page.List();
  const auto column = [&](int c) {
    std::vector<std::string> cells;
    for (int r = 0; r < list.ItemCount(); ++r) cells.push_back(list.ItemText(r, c).toStdString());
    return cells;
  };
  using Cells = std::vector<std::string>;
  EXPECT_EQ(column(0), (Cells{"1：", "2：", "3：", "4：", "平均值：", "输入值：", "差值：", "最大值：", "最小值："}));

  const auto run = [&] {
    Click(page, CADtest::IDC_READ);
    EXPECT_EQ(page.ItemText(CADtest::IDC_READ).toStdString(), "停止");
    EXPECT_TRUE(RunUntil([&] { return page.running == 0; }));
    EXPECT_EQ(page.ItemText(CADtest::IDC_READ).toStdString(), "获取");
  };
  run();
  EXPECT_EQ(list.horizontalHeaderItem(1)->text().toStdString(), "第1次");
  EXPECT_EQ(column(1), (Cells{"2048(5.000V)", "2048(5.000V)", "2050(5.005V)", "2046(4.995V)", "2048.00(5.000V)",
                              "2048.00(5.000V)", "0.00(0.000V)", "2050(5.005V)", "2046(4.995V)"}));
  // AD2 reads object 0x2011: 2.5 V.
  Choose(page, CADtest::IDC_CHANNEL, 1);
  run();
  EXPECT_EQ(list.horizontalHeaderItem(2)->text().toStdString(), "第2次");
  EXPECT_EQ(column(2)[0], "1024(2.500V)");
  EXPECT_EQ(column(2)[6], "-1024.00(-2.500V)");
  // Fewer rows: the statistics move up, the runs keep their remaining samples.
  page.SetItemText(CADtest::IDC_READ_COUNT, QStringLiteral("2"));
  EXPECT_EQ(column(0), (Cells{"1：", "2：", "平均值：", "输入值：", "差值：", "最大值：", "最小值："}));
  EXPECT_EQ(column(1)[1], "2048(5.000V)");
  EXPECT_EQ(column(1)[2], "2048.00(5.000V)");
  for (const char *ignored : {"0", "-3", "x"}) {
    page.SetItemText(CADtest::IDC_READ_COUNT, QString::fromUtf8(ignored));
    EXPECT_EQ(list.ItemCount(), 7) << ignored;
  }
  page.SetItemText(CADtest::IDC_READ_COUNT, QStringLiteral("2"));
  Screenshot(*window, "page-3-ad");

  Click(page, CADtest::IDC_CLEAR);
  EXPECT_EQ(list.ColumnCount(), 1);
  run();
  EXPECT_EQ(list.horizontalHeaderItem(1)->text().toStdString(), "第1次");

  // A run stopped early: the slots it did not read stay empty, the statistics are those
  // of the samples read.
  page.SetItemText(CADtest::IDC_READ_COUNT, QStringLiteral("5000"));
  Click(page, CADtest::IDC_READ);
  QThread::msleep(20); // far less than 5000 reads take, even at wire speed
  Click(page, CADtest::IDC_READ);
  ASSERT_TRUE(RunUntil([&] { return page.running == 0; }));
  const Cells stopped = column(2);
  ASSERT_EQ(stopped.size(), 5005u);
  EXPECT_EQ(stopped[4999], "");
  EXPECT_EQ(stopped[0], "1024(2.500V)");
  EXPECT_EQ(stopped[5000], "1024.00(2.500V)");
  EXPECT_TRUE(messages.empty()) << messages.front();
}

struct ClockCase {
  int m, n, p;
  const char *refusal; // nullptr: written
};

TEST_F(PagesWindow, AdClockDialogChecksThePll2BeforeWriting) {
  // Without a card the AD page does not open the dialog.
  {
    CQuarn_TestDlg::Options options;
    options.simulate = true;
    window = std::make_unique<CQuarn_TestDlg>(options);
    Click(*window->AdPage(), CADtest::IDC_AD_CLOCK);
    EXPECT_EQ(messages, std::vector<std::string>{"没有从站!"});
    messages.clear();
    window.reset();
  }
  Open();
  ShowTab(3);
  CADcfgclkDlg dialog(window.get(), window.get());
  // The card's settings at start: the 25 MHz clock, PLL 5/64/5, sampling 64.5, divider 4.
  EXPECT_EQ(dialog.ItemText(CADcfgclkDlg::IDC_SOURCE).toStdString(), "CKPER=25M");
  EXPECT_EQ(dialog.ItemText(CADcfgclkDlg::IDC_PLLN).toStdString(), "64");
  EXPECT_EQ(dialog.ItemText(CADcfgclkDlg::IDC_SAMPLE_TIME).toStdString(), "64.5");
  EXPECT_EQ(dialog.ItemText(CADcfgclkDlg::IDC_ADCLK).toStdString(), "64.000 M");
  EXPECT_EQ(dialog.ItemText(CADcfgclkDlg::IDC_RATE).toStdString(), "0.001 M");
  Choose(dialog, CADcfgclkDlg::IDC_SOURCE, 1);

  const ClockCase cases[] = {
      {3, 20, 2, "PLL2时钟频率超过80M"}, {5, 81, 5, "PLL2时钟频率超过80M"}, {0, 80, 5, "PLLM设置值超出范围(1 ~ 63)"},
      {5, 513, 5, "PLLN设置值超出范围(4 ~ 512)"}, {5, 80, 129, "PLLP设置值超出范围(1 ~ 128)"}, {5, 80, 5, nullptr},
  };
  for (const ClockCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.n) + "/" + std::to_string(c.p));
    messages.clear();
    dialog.SetItemText(CADcfgclkDlg::IDC_PLLM, QString::number(c.m));
    dialog.SetItemText(CADcfgclkDlg::IDC_PLLN, QString::number(c.n));
    dialog.SetItemText(CADcfgclkDlg::IDC_PLLP, QString::number(c.p));
    Click(dialog, CADcfgclkDlg::IDC_WRITE);
    sim::AdcClock active;
    WithCard([&](sim::QuarnCard &card) { active = card.ActiveAdcClock(); });
    if (c.refusal) {
      EXPECT_EQ(messages, std::vector<std::string>{c.refusal});
      EXPECT_EQ(active.source, 0u);
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(active, (sim::AdcClock{1, 5, 80, 5, 64, 4}));
    }
  }
  // 83.333 M shown for 3/20/2; M = 0 gives no clock and no rate, never a broken number.
  for (auto [m, adclk, rate] : {std::tuple{3, "83.333 M", "0.002 M"}, std::tuple{0, "0 M", "0 M"}}) {
    dialog.SetItemText(CADcfgclkDlg::IDC_PLLM, QString::number(m));
    dialog.SetItemText(CADcfgclkDlg::IDC_PLLN, QStringLiteral("20"));
    dialog.SetItemText(CADcfgclkDlg::IDC_PLLP, QStringLiteral("2"));
    Click(dialog, CADcfgclkDlg::IDC_COMPUTE);
    EXPECT_EQ(dialog.ItemText(CADcfgclkDlg::IDC_ADCLK).toStdString(), adclk);
    EXPECT_EQ(dialog.ItemText(CADcfgclkDlg::IDC_RATE).toStdString(), rate);
  }
  dialog.SetItemText(CADcfgclkDlg::IDC_PLLM, QStringLiteral("5"));
  dialog.SetItemText(CADcfgclkDlg::IDC_PLLN, QStringLiteral("80"));
  dialog.SetItemText(CADcfgclkDlg::IDC_PLLP, QStringLiteral("5"));
  Click(dialog, CADcfgclkDlg::IDC_COMPUTE);
  dialog.show();
  QCoreApplication::processEvents();
  Screenshot(dialog, "dialog-ad-clock");
}

// Every page in the window, for looking at.
// The serial page's settings stand in one column on each side, one below the other: a
// combo put in another cell of its grid would stand out of line with the rest.
TEST_F(PagesWindow, SerialSettingsStandInOneColumnOnEachSide) {
  Open();
  ShowTab(1);
  RunUntil([] { return false; }, 0);
  QCoreApplication::processEvents();
  CUsartDlg &page = *window->SerialPage();
  const std::vector<std::vector<int>> sides = {
      {CUsartDlg::IDC_PC_PORT, CUsartDlg::IDC_PC_BAUD, CUsartDlg::IDC_PC_DATA_BITS, CUsartDlg::IDC_PC_STOP_BITS,
       CUsartDlg::IDC_PC_PARITY},
      {CUsartDlg::IDC_CARD_BAUD, CUsartDlg::IDC_CARD_DATA_BITS, CUsartDlg::IDC_CARD_STOP_BITS,
       CUsartDlg::IDC_CARD_PARITY},
  };
  for (const auto &side : sides) {
    const QRect first = page.ItemAs<QComboBox>(side[0])->geometry();
    int bottom = first.top() - 1;
    for (int id : side) {
      SCOPED_TRACE(id);
      const QRect r = page.ItemAs<QComboBox>(id)->geometry();
      EXPECT_EQ(r.left(), first.left()) << "in the column of the side's first setting";
      EXPECT_GT(r.top(), bottom) << "below the setting before it";
      bottom = r.bottom();
    }
  }
}

TEST_F(PagesWindow, ScreenshotsOfEveryPage) {
  Open();
  const char *names[] = {"page-0-io", "page-1-serial", "page-2-modbus", "page-3-ad", "page-4-settings"};
  for (int tab = 0; tab < 5; ++tab) {
    ShowTab(tab);
    RunUntil([] { return false; }, 0);
    QThread::msleep(100);
    QCoreApplication::processEvents();
    Screenshot(*window, std::string(names[tab]) + "-start");
  }
}

} // namespace
