#include "app/CQuarn_TestApp.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>

#include "app/CQuarn_TestDlg.h"
#include "app/DemoRun.h"
#include "app/ProductionDemo.h"
#include "records/RecordStore.h"
#include "app/DriverCheck.h"
#include "app/HostComPorts.h"
#include "platform/host/HostRoot.h"
#include "platform/NamedEvent.h"
#include "platform/window/DialogFont.h"
#include "platform/window/MessageBox.h"

namespace {
// Start-up refusals come before any window: the box carries the program's name.
void Refuse(const char16_t *text) {
  win::MessageBox(nullptr, QString::fromUtf16(text), QStringLiteral("Quarn_Test"));
}
} // namespace

int CQuarn_TestApp::InitInstance(const AppOptions &options) {
  QApplication::setFont(win::DialogFont());
  // 3. The driver.
  std::string why;
  bool notInGroup = false;
  if (!DriverInstalled(options.hostRoot, &why, &notInGroup)) {
    if (!why.empty()) std::fprintf(stderr, "Quarn_Test: %s\n", why.c_str());
    if (notInGroup)
      win::MessageBox(nullptr, QString::fromUtf16(kTextNoDriver) + QStringLiteral("\n") + QString::fromStdString(why),
                      QStringLiteral("Quarn_Test"));
    else
      Refuse(kTextNoDriver);
    return 1;
  }
  UseHostComPorts(host::ResolveHostRoot(options.hostRoot));
  // 4. One instance.
  bool existed = false;
  std::string instanceError;
  std::unique_ptr<platform::NamedEvent> instance =
      platform::NamedEvent::Create(kInstanceEventName, existed, &instanceError);
  if (!instance) std::fprintf(stderr, "Quarn_Test: the single-instance mark cannot be made: %s\n", instanceError.c_str());
  if (existed) {
    instance.reset();
    Refuse(kTextAlreadyRunning);
    return 1;
  }
  // 5-6. The main window, modally; it tears the master and the adapters down as it goes.
  int result = 0;
  {
    CQuarn_TestDlg::Options windowOptions;
    windowOptions.adapter = options.adapter;
    windowOptions.simulate = options.simulate;
    windowOptions.simulatedCards = options.simulatedCards;
    windowOptions.simulatedFaults = options.simulatedFaults;
    windowOptions.simulatedOthers = options.simulatedOthers;
    // The cards of a simulated fixture have the whole loopback plug in, so that a good
    // card passes the production test.
    if (options.simulatedCards > 1 || !options.productionScreenshot.empty())
      windowOptions.simulatedCard.harness.analogLoopback = true;
    // The production page's record store, as quarnctl test opens it. Without one the
    // verdicts still show and go to the CSV log; the page tells the operator why.
    records::StoreSettings storeSettings;
    std::string storeProblem = records::LoadStoreSettings(records::SettingsFilePath(), &storeSettings);
    if (storeProblem.empty()) {
      try {
        windowOptions.records = records::RecordStore::Open(storeSettings);
      } catch (const std::exception &error) {
        storeProblem = error.what();
      }
    }
    // Told on the production page, the one that keeps records: a box at start-up would
    // hold up every other use of the window (and any unattended run) for a store only
    // that page needs.
    windowOptions.recordsProblem = storeProblem;
    CQuarn_TestDlg dialog(windowOptions);
    DemoRun *demo = options.demoScreenshot.empty() ? nullptr : new DemoRun(dialog, options.demoScreenshot);
    ProductionDemo *production = options.productionScreenshot.empty()
                                     ? nullptr
                                     : new ProductionDemo(dialog, options.productionScreenshot);
    dialog.exec();
    if (demo) result = demo->Result();
    if (production) result = production->Result();
  }
  instance.reset();
  return result;
}

int CQuarn_TestApp::Run(int argc, char **argv) {
  const AppOptions options = ParseAppOptions(argc, argv);
  if (options.help || !options.error.empty()) {
    if (!options.error.empty()) std::fprintf(stderr, "Quarn_Test: %s\n", options.error.c_str());
    std::fputs(kAppUsage, options.help ? stdout : stderr);
    return options.help ? 0 : 2;
  }
  std::vector<char *> rest;
  for (const std::string &arg : options.rest) rest.push_back(const_cast<char *>(arg.c_str()));
  rest.push_back(nullptr);
  int restCount = int(rest.size()) - 1;
  QApplication app(restCount, rest.data());
  return InitInstance(options);
}
