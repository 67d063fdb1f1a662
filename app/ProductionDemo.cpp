/*
 * Runs the production page unattended on a 50 ms timer. It waits for the bus, starts a run, waits
 * until the run has ended, then picks the first failed tile, saves a picture of the window and
 * ends the dialog. Each step may take up to 60 s before the run gives up with status 1.
 */
#include "app/ProductionDemo.h"

#include <cstdio>

#include <QTabBar>
#include <QTimer>

#include "app/CQuarn_TestDlg.h"
#include "app/DemoRun.h"

namespace {
constexpr int kTickMs = 50;
// 60000 / 50 gives 1200 ticks per step. The counter is reset when the run starts.
constexpr int kStepLimitTicks = 60000 / kTickMs; // a rack's tests run side by side
constexpr int kProductionTab = 5;
} // namespace

ProductionDemo::ProductionDemo(CQuarn_TestDlg &window, std::string screenshot)
    : QObject(&window), window_(window), screenshot_(std::move(screenshot)), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, &ProductionDemo::Tick);
  timer_->start(kTickMs);
}

void ProductionDemo::Finish(int result, const QString &message) {
  timer_->stop();
  step_ = Step::Done;
  result_ = result;
  std::printf("%s\n", message.toUtf8().constData());
  std::fflush(stdout);
  window_.done(result == 0 ? QDialog::Accepted : QDialog::Rejected);
}

void ProductionDemo::Tick() {
  // The page is looked up again on every tick.
  CProductionDlg *page = window_.ProductionPage();
  if (++ticks_ > kStepLimitTicks) {
    window_.grab().save(QString::fromStdString(screenshot_));
    Finish(1, QStringLiteral("production demo: gave up waiting (step %1); the window as it was: %2")
                  .arg(int(step_))
                  .arg(QString::fromStdString(screenshot_)));
    return;
  }
  switch (step_) {
  case Step::WaitForBus:
    if (!MasterSettled(window_.Master())) return;
    // Room for two rows of four tiles beside the report.
    window_.resize(1200, 820);
    window_.Tabs()->setCurrentIndex(kProductionTab);
    // When no run starts, the page's message text becomes the failure message.
    if (!page->StartRun()) {
      Finish(1, QStringLiteral("production demo: no run: %1").arg(page->ItemText(CProductionDlg::IDC_MESSAGE)));
      return;
    }
    step_ = Step::WaitForVerdicts;
    ticks_ = 0;
    return;
  case Step::WaitForVerdicts: {
    // Keeps waiting while the run goes on. Every verdict is in once Running is false.
    if (page->Running()) return;
    const ProductionBoard &board = page->Board();
    // Only the first failed tile is selected, so that its report shows. If no card failed, nothing
    // is selected.
    for (const ProductionTile &tile : board.Tiles())
      if (tile.state == TileState::Failed) {
        page->SelectTile(tile.position);
        break;
      }
    if (!window_.grab().save(QString::fromStdString(screenshot_))) {
      Finish(1, QStringLiteral("production demo: cannot save %1").arg(QString::fromStdString(screenshot_)));
      return;
    }
    // Status 0 comes only after the picture is saved, and the message reports how many tiles
    // passed and how many failed.
    Finish(0, QStringLiteral("Screenshot of the production page: %1 (%2 passed, %3 failed)")
                  .arg(QString::fromStdString(screenshot_))
                  .arg(board.Count(TileState::Passed))
                  .arg(board.Count(TileState::Failed)));
    return;
  }
  case Step::Done: return;
  }
}
