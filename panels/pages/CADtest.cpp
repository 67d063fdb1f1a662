/*
 * Runs the AD stability page: a report list with an index column, one row per sample and the
 * statistics rows, plus a channel choice, read count and expected-voltage edits. The read count
 * edit sets how many sample rows both the list and table_ have. StartOrStop reads a run of samples
 * on runThread_, sharing the running and stopRequested atomics with it, then posts the result to
 * the window thread, where ShowRun adds it to table_ and as a new list column. ClearRecords
 * removes the run columns, and StopRun, also called by the destructor, ends a run and waits for
 * its thread.
 */
#include "panels/pages/CADtest.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "panels/pages/ReadNumberFromControl.h"
#include "panels/CardLink.h"
#include "panels/CardObjects.h"
#include "panels/pages/CADcfgclkDlg.h"
#include "platform/Clock.h"
#include "platform/window/EventPump.h"
#include "platform/window/MessageBox.h"
#include "platform/window/ReportList.h"

namespace {

using Align = win::ReportList::Align;
// Turns a UTF-8 std::string from the table into a QString for the list.
QString Text(const std::string &utf8) { return QString::fromStdString(utf8); }

constexpr int kIndexColumnWidth = 60;
constexpr int kRunColumnWidth = 110;

} // namespace

CADtest::CADtest(PageOwner *owner, QWidget *parent) : CMyDlg(owner, parent) {
  BuildControls();
  // Start: AD1, the list with its index column and statistics rows, then the edits (the
  // read count's change puts the sample rows above the statistics).
  ItemAs<QComboBox>(IDC_CHANNEL)->setCurrentIndex(0);
  list_->InsertColumn(0, Text(kAdIndexHeading), Align::Right, kIndexColumnWidth);
  list_->SetColumnAlign(0, Align::Right);
  for (int row = 0; row < kAdStatisticsRows; ++row) list_->InsertItem(row, Text(kAdStatisticsLabels[row]));
  // Setting the text fires textChanged, so the 20 sample rows are inserted here at rows 0 to 19,
  // pushing the statistics rows below them.
  SetItemText(IDC_READ_COUNT, QStringLiteral("20"));
  SetItemText(IDC_EXPECTED_VOLTS, QStringLiteral("1.0"));
}

CADtest::~CADtest() { StopRun(); }

void CADtest::BuildControls() {
  list_ = AddItem(IDC_LIST, new win::ReportList(this));
  auto *channel = AddItem(IDC_CHANNEL, new QComboBox(this));
  channel->addItems({QStringLiteral("AD1"), QStringLiteral("AD2")});
  auto *count = AddItem(IDC_READ_COUNT, new QLineEdit(this));
  count->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), count));
  count->setMaximumWidth(80);
  // Fires on every edit of the text, so the rows follow the count as it is typed.
  connect(count, &QLineEdit::textChanged, this, [this] { ResizeSampleRows(); });
  auto *volts = AddItem(IDC_EXPECTED_VOLTS, new QLineEdit(this));
  volts->setMaximumWidth(80);
  auto button = [this](int id, const QString &text, void (CADtest::*handler)()) {
    auto *b = AddItem(id, new QPushButton(text, this));
    b->setAutoDefault(false);
    b->setMinimumWidth(90);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };

  auto *row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("选择通道："), this));
  row->addWidget(channel);
  row->addSpacing(16);
  row->addWidget(new QLabel(QStringLiteral("读取个数："), this));
  row->addWidget(count);
  row->addSpacing(16);
  row->addWidget(new QLabel(QStringLiteral("当前输入电压："), this));
  row->addWidget(volts);
  row->addWidget(new QLabel(QStringLiteral("V"), this));
  row->addSpacing(16);
  row->addWidget(button(IDC_READ, QStringLiteral("读取"), &CADtest::StartOrStop));
  row->addWidget(button(IDC_CLEAR, QStringLiteral("清除记录"), &CADtest::ClearRecords));
  row->addStretch();
  row->addWidget(button(IDC_AD_CLOCK, QStringLiteral("修改AD时钟"), &CADtest::OpenAdClock));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(row);
}

// When the table refuses the new count the list is left as it is. Rows are removed from the end,
// so lower indexes stay valid: going from 20 to 5 deletes rows 19 down to 5, going from 5 to 8
// inserts rows 5, 6 and 7 with the table's labels. Redrawing is held off so the list repaints
// once.
void CADtest::ResizeSampleRows() {
  const int n = ParseReadCount(ItemText(IDC_READ_COUNT).toStdString());
  if (!table_.ResizeSampleRows(n)) return;
  list_->SetRedraw(false);
  // Existing run columns keep the cells of the rows that stay.
  while (sampleRows > n) list_->DeleteItem(--sampleRows);
  while (sampleRows < n) {
    list_->InsertItem(sampleRows, Text(table_.RowLabel(sampleRows)));
    ++sampleRows;
  }
  list_->SetRedraw(true);
}

void CADtest::StartOrStop() {
  // A second press only raises the flag; the run's thread ends through RunAdStability, and ShowRun
  // then clears running and the button text.
  if (running) {
    stopRequested = true;
    return;
  }
  // A thread of an earlier run has ended; take it back before starting another.
  runThread_.Join();
  stopRequested = false;
  running = 1;
  SetItemText(IDC_READ, QStringLiteral("停止"));
  const int channel = ItemAs<QComboBox>(IDC_CHANNEL)->currentIndex();
  const int count = sampleRows; // the run keeps the row count it started with
  BusMaster *master = owner ? owner->Master() : nullptr;
  const int32_t selected = owner ? owner->SelectedSlave() : -1;
  // master and selected are taken on the window thread and copied into the thread, which builds
  // its own card link. With a count of 0 no reads happen, the run stays empty and ShowRun only
  // resets the button.
  const int started = runThread_.Start([this, master, selected, channel, count] {
    AdRun run;
    if (count > 0) {
      std::optional<MasterCardLink> card;
      if (master && selected >= 0) card.emplace(*master, uint16_t(selected));
      // Channel position 1 reads AD2, any other position AD1.
      const CardObject &input = channel == 1 ? OBJ_AD2 : OBJ_AD1;
      run = RunAdStability(
          [&]() -> std::optional<uint16_t> {
            if (card)
              if (const std::optional<uint32_t> code = card->Read(input.index, input.subindex, input.readSize))
                return uint16_t(*code);
            // A read that failed at once is not repeated at once: no card must not
            // keep a core busy until the user stops the run.
            platform::SleepMs(1);
            return std::nullopt;
          },
          count, stopRequested);
    }
    // The run is copied into the posted call, so ShowRun works on its own copy on the window
    // thread, the only thread that touches the list and table_.
    win::OnWindowThread(this, [this, run] { ShowRun(run); });
  });
  // A non-zero result means no thread started, so the page goes back to idle at once.
  if (started != 0) {
    running = 0;
    SetItemText(IDC_READ, QStringLiteral("获取"));
  }
}

// A run without samples adds nothing. The expected voltage is read when the run is shown, not when
// it started. Column 0 is the index column, so the run's number is its column: the first run goes
// into column 1, the third into column 3, and every row, samples and statistics alike, gets its
// cell.
void CADtest::ShowRun(const AdRun &run) {
  if (!run.samples.empty()) {
    const double expected = ReadNumberFromControl(*this, IDC_EXPECTED_VOLTS);
    list_->SetRedraw(false);
    table_.AddRun(run, expected);
    runCount = table_.RunCount();
    list_->InsertColumn(runCount, Text(AdStabilityTable::RunHeading(runCount)), Align::Right, kRunColumnWidth);
    for (int row = 0; row < table_.RowCount(); ++row) list_->SetItemText(row, runCount, Text(table_.Cell(runCount, row)));
    list_->SetRedraw(true);
  }
  running = 0;
  SetItemText(IDC_READ, QStringLiteral("获取"));
}

void CADtest::ClearRecords() {
  // Deletes from the highest column down so the lower indexes stay valid; with three runs, columns
  // 3, 2 and 1 go and the index column stays.
  for (int column = runCount; column >= 1; --column) list_->DeleteColumn(column);
  table_.ClearRuns();
  runCount = 0;
}

// Opens the clock dialog modally only when a card is selected; the dialog reads the card's
// settings in its constructor.
void CADtest::OpenAdClock() {
  if (!owner || owner->SelectedSlave() < 0) {
    win::MessageBox(this, QStringLiteral("没有从站!"), QStringLiteral("提示"));
    return;
  }
  CADcfgclkDlg dialog(owner, this);
  dialog.exec();
}

// Join returns only after the run's thread has ended, so once this returns the thread no longer
// uses the page.
void CADtest::StopRun() {
  stopRequested = true;
  runThread_.Join();
}
