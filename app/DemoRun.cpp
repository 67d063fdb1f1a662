/*
 * Drives the window through the demo on a 50 ms timer, with no user input. Each tick moves the
 * current step forward or waits. Every step change resets the tick counter, so each step gets 300
 * ticks (15 s) before the run gives up. Giving up saves a picture of the window and ends with
 * status 1. The Toggle step keeps one budget for both outputs.
 */
#include "app/DemoRun.h"

#include <cstdio>

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include "app/CQuarn_TestDlg.h"
#include "bus/BusSettled.h"
#include "master/BusMaster.h"
#include "platform/window/ReportList.h"

namespace {
constexpr int kTickMs = 50;
constexpr int kStepLimitTicks = 15000 / kTickMs;
constexpr uint16_t kDemoOutputs = 0x0009; // OUT0 and OUT3
} // namespace

// Gives false when there is no master or when its lock cannot be taken; otherwise BusSettled
// decides, while the lock is held.
bool MasterSettled(BusMaster *master) {
  if (!master) return false;
  platform::MutexGuard guard(*master->masterLock);
  return guard.Locked() && BusSettled(*master);
}

// The timer belongs to this object and this object belongs to the window, so both end with the
// window. Ticking starts as soon as the object is built.
DemoRun::DemoRun(CQuarn_TestDlg &window, std::string screenshot)
    : QObject(&window), window_(window), screenshot_(std::move(screenshot)), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, &DemoRun::Tick);
  timer_->start(kTickMs);
}

// Stops the timer first so that no further tick runs. Status 0 accepts the dialog and any other
// status rejects it: 1 means a timeout or an unsaved picture, 2 means an empty search. The flush
// makes the message appear before the program exits.
void DemoRun::Finish(int result, const QString &message) {
  timer_->stop();
  step_ = Step::Done;
  result_ = result;
  std::printf("%s\n", message.toUtf8().constData());
  std::fflush(stdout);
  window_.done(result == 0 ? QDialog::Accepted : QDialog::Rejected);
}

void DemoRun::Tick() {
  if (++ticks_ > kStepLimitTicks) {
    // What the window showed when the demo gave up, for finding out why.
    window_.grab().save(QString::fromStdString(screenshot_));
    Finish(1, QStringLiteral("demo: gave up waiting (step %1); the window as it was: %2")
                  .arg(int(step_))
                  .arg(QString::fromStdString(screenshot_)));
    return;
  }
  switch (step_) {
  case Step::WaitForBus: {
    if (!MasterSettled(window_.Master())) return;
    window_.SearchSlaves();
    if (window_.SelectedSlave() < 0) {
      Finish(2, QStringLiteral("demo: the search found no card"));
      return;
    }
    step_ = Step::WaitForInfo;
    ticks_ = 0;
    return;
  }
  case Step::WaitForInfo:
    if (window_.ItemText(CQuarn_TestDlg::IDC_SERIAL) == QStringLiteral("0000000000000000")) return;
    step_ = Step::Toggle;
    ticks_ = 0;
    return;
  case Step::Toggle: {
    // One output at a time: a toggle starts from the polled outputs, so the next one
    // waits until the page has seen the last.
    const uint16_t seen = window_.IoPage()->latest.outputs;
    while (nextOutput_ < 16 && !(kDemoOutputs & (1u << nextOutput_))) ++nextOutput_;
    // With 0x0009 the loop above visits bit 0, then skips bits 1 and 2 and stops at bit 3. Once
    // bit 3 shows in the polled outputs, it runs to 16 and the step ends.
    if (nextOutput_ >= 16) {
      step_ = Step::WaitForInputs;
      ticks_ = 0;
      return;
    }
    if (seen & (1u << nextOutput_)) {
      ++nextOutput_;
      clicked_ = false;
      return;
    }
    // Each output is clicked only once. If the page never shows its bit, the step runs out of
    // ticks rather than clicking again.
    if (!clicked_) {
      window_.IoPage()->ItemAs<QPushButton>(CIOdlg::IDC_OUT0 + nextOutput_)->click();
      clicked_ = true;
    }
    return;
  }
  case Step::WaitForInputs: {
    win::ReportList *list = window_.IoPage()->List();
    const bool in0 = list->ItemImage(0, 1) == 1, in3 = list->ItemImage(3, 1) == 1;
    // Both list rows must show image 1 in column 1 before the picture is taken; until then the
    // tick just waits.
    if (!in0 || !in3) return;
    const bool saved = window_.grab().save(QString::fromStdString(screenshot_));
    if (!saved) {
      Finish(1, QStringLiteral("demo: cannot save %1").arg(QString::fromStdString(screenshot_)));
      return;
    }
    Finish(0, QStringLiteral("Screenshot of the IO page: %1").arg(QString::fromStdString(screenshot_)));
    return;
  }
  case Step::Done: return;
  }
}
