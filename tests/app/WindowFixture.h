// The main window under Qt's offscreen platform on a simulated adapter with a
// simulated Quarn card in the process. Message boxes are answered by the test and
// recorded; waits keep the window's events flowing.
#pragma once
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "app/CQuarn_TestDlg.h"
#include "bus/BusSettled.h"
#include "master/BusMaster.h"
#include "platform/Clock.h"
#include "platform/window/MessageBox.h"
#include "platform/window/ReportList.h"

class WindowFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_app_window";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    win::SetMessageHook([this](const win::MessageRecord &record) {
      messages.push_back(record);
      return int(win::kIdOk);
    });
  }
  void TearDown() override {
    window.reset();
    win::SetMessageHook({});
  }

  // Opens the window on the simulated card and waits until the master has brought the
  // bus up.
  void Open(const sim::QuarnCardConfig &card = {}) {
    CQuarn_TestDlg::Options options;
    options.simulate = true;
    options.simulatedCard = card;
    window = std::make_unique<CQuarn_TestDlg>(options);
    window->show();
    ASSERT_TRUE(Pump([&] {
      BusMaster *master = window->Master();
      if (!master) return false;
      platform::MutexGuard guard(*master->masterLock);
      return BusSettled(*master);
    })) << "the simulated bus did not come up";
  }
  // Searches and waits until the info worker has filled in the serial number.
  void Search() {
    window->SearchSlaves();
    ASSERT_TRUE(Pump([&] { return Text(CQuarn_TestDlg::IDC_SERIAL) != QStringLiteral("0000000000000000"); }));
  }

  // Dispatches the window's events until `condition` holds or `limitMs` has passed.
  static bool Pump(const std::function<bool()> &condition, int limitMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > limitMs) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      platform::SleepMs(1);
    }
    return true;
  }
  static void PumpFor(int ms) {
    Pump([] { return false; }, ms);
  }

  QString Text(int id) const { return window->ItemText(id); }
  static void Click(win::Dialog *dialog, int id) { dialog->ItemAs<QAbstractButton>(id)->click(); }
  win::ReportList *IoList() const { return window->IoPage()->List(); }
  void WithCard(const std::function<void(sim::QuarnCard &)> &use) { window->Simulated()->WithCard(0, use); }
  template <typename T> T FromCard(T (sim::QuarnCard::*get)() const) {
    T value{};
    WithCard([&](sim::QuarnCard &card) { value = (card.*get)(); });
    return value;
  }
  uint16_t CardOutputs() { return FromCard(&sim::QuarnCard::Outputs); }

  std::vector<QString> MessageTexts() const {
    std::vector<QString> texts;
    for (const win::MessageRecord &m : messages) texts.push_back(m.text);
    return texts;
  }
  void Screenshot(QWidget *widget, const char *name) {
    widget->grab().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name)));
  }

  std::unique_ptr<CQuarn_TestDlg> window;
  std::vector<win::MessageRecord> messages;
};
