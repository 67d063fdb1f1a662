/*
 * Runs the production test page. The operator fills in the station fields, which are saved with
 * the shift counters to the state file. A start key or button then tests every card found on the
 * bus, inside an exclusive run granted by the owner. A RackRun tests the cards on its own threads.
 * Each hook either posts to the window thread, or first records the card's report in the CSV log
 * and the record store and then posts. The board keeps each card's tile state, and this page
 * mirrors that state in a grid of clickable tiles. A details pane shows the selected card's report
 * lines and record history.
 */
#include "panels/pages/CProductionDlg.h"

#include <QApplication>
#include <QDate>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "panels/ProductionRecords.h"
#include "records/RecordStore.h"
#include "records/ReportRecord.h"
#include "master/RequestInterface.h"
#include "panels/CardIdentity.h"
#include "panels/SelfTestDocument.h"
#include "platform/window/EventPump.h"
#include "platform/window/MessageBox.h"

namespace {

// fromStdString decodes UTF-8, which every std::string here carries.
QString Utf8(const std::string &text) { return QString::fromStdString(text); }
// Tile n sits at row n / 4, column n % 4: the sixth tile, index 5, goes to row 1, column 1.
constexpr int kTileColumns = 4;
// A verdict is read from a distance; the texts of a card without one are smaller.
constexpr int kVerdictPoints = 26;
// Point size of the state text while a card has no verdict, such as while it is being tested.
constexpr int kStatePoints = 15;

QLabel *BigLabel(QWidget *parent, int pointSize, bool bold) {
  auto *label = new QLabel(parent);
  QFont font = label->font();
  font.setPointSize(pointSize);
  font.setBold(bold);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The slaves on the bus as the master knows them, in position order. One whose identity
// the scan has not read yet counts as a card: the run reads it and skips another slave.
std::vector<BusSlaveSeen> SlavesOnBus(BusMaster &master) {
  std::vector<BusSlaveSeen> slaves;
  for (uint32_t position = 0; position <= 0xFFFF; ++position) {
    SlaveInfo info;
    if (GetSlaveInfo(master, uint16_t(position), info) != 0) break;
    slaves.push_back({uint16_t(position), !info.identityRead || IsQuarnCard(info.vendorId, info.productCode)});
  }
  return slaves;
}

} // namespace

// One card's tile: clicking it selects the card.
class ClickableFrame : public QFrame {
public:
  // Any mouse button's press, not its release, selects the card.
  ClickableFrame(QWidget *parent, std::function<void()> clicked) : QFrame(parent), clicked_(std::move(clicked)) {}

protected:
  void mousePressEvent(QMouseEvent *) override { clicked_(); }

private:
  std::function<void()> clicked_;
};

// Links a board tile, by position, to its widgets. The labels are children of the frame and go
// with it.
struct CProductionDlg::TileWidgets {
  uint16_t position = 0;
  QFrame *frame = nullptr;
  QLabel *place = nullptr, *serial = nullptr, *verdict = nullptr, *note = nullptr;
};

// The state is loaded before BuildControls, which fills the fields from it. With an empty path the
// defaults stay and SaveState never writes.
CProductionDlg::CProductionDlg(PageOwner *owner, std::string statePath, QWidget *parent)
    : CMyDlg(owner, parent), statePath_(std::move(statePath)) {
  std::string why;
  if (!statePath_.empty()) state_ = LoadProductionState(statePath_, &why);
  BuildControls();
  ShowCounters();
  ShowRecordsWaiting();
  // Told only after BuildControls, since the message label must exist.
  if (!why.empty()) Tell(QStringLiteral("产线设置读取失败：%1").arg(Utf8(why)), true);
}

// The hooks capture this, so the run is torn down while the page is still whole.
CProductionDlg::~CProductionDlg() { StopRun(); }

void CProductionDlg::BuildControls() {
  // Each field saves all four station fields when editing finishes.
  auto field = [this](int id, const std::string &text) {
    auto *edit = AddItem(id, new QLineEdit(Utf8(text), this));
    // Three bytes a character at most.
    edit->setMaxLength(int((id == IDC_LOG_FOLDER ? kLogFolderMax : kStationFieldMax) / 3));
    connect(edit, &QLineEdit::editingFinished, this, [this] {
      TakeStationFields();
      SaveState();
    });
    return edit;
  };
  const ProductionStation &s = state_.station;
  auto *stationRow = new QHBoxLayout;
  for (auto [caption, id, text] : {std::tuple{"操作员：", int(IDC_OPERATOR), s.operatorName},
                                   std::tuple{"工单：", int(IDC_WORK_ORDER), s.workOrder},
                                   std::tuple{"工位：", int(IDC_STATION), s.station},
                                   std::tuple{"日志文件夹：", int(IDC_LOG_FOLDER), s.logFolder}}) {
    stationRow->addWidget(new QLabel(QString::fromUtf8(caption), this));
    // The log folder field takes twice the width of each of the others.
    stationRow->addWidget(field(id, text), id == IDC_LOG_FOLDER ? 2 : 1);
  }

  auto *start = AddItem(IDC_START, new QPushButton(QStringLiteral("开始测试"), this));
  auto *stop = AddItem(IDC_STOP, new QPushButton(QStringLiteral("停止"), this));
  for (QPushButton *b : {start, stop}) {
    b->setAutoDefault(false);
    QFont font = b->font();
    font.setPointSize(18);
    font.setBold(true);
    b->setFont(font);
    b->setMinimumHeight(56);
  }
  start->setMinimumWidth(220);
  // Enabled only while a run is under way; OnEnded turns it off again.
  stop->setEnabled(false);
  connect(start, &QPushButton::clicked, this, [this] { StartRun(); });
  connect(stop, &QPushButton::clicked, this, &CProductionDlg::RequestStop);

  auto *counterRow = new QHBoxLayout;
  for (auto [caption, id] : {std::pair{"已测：", int(IDC_TESTED)}, std::pair{"合格：", int(IDC_PASSED)},
                             std::pair{"不合格：", int(IDC_FAILED)}, std::pair{"直通率：", int(IDC_YIELD)}}) {
    counterRow->addWidget(new QLabel(QString::fromUtf8(caption), this));
    QLabel *value = AddItem(id, BigLabel(this, 14, true));
    value->setMinimumWidth(70);
    counterRow->addWidget(value);
  }
  auto *reset = AddItem(IDC_RESET_COUNTERS, new QPushButton(QStringLiteral("计数清零"), this));
  reset->setAutoDefault(false);
  connect(reset, &QPushButton::clicked, this, &CProductionDlg::ResetCounters);
  counterRow->addWidget(reset);
  counterRow->addStretch();

  auto *keys = new QVBoxLayout;
  auto *keyRow = new QHBoxLayout;
  keyRow->addWidget(start);
  keyRow->addWidget(stop);
  keyRow->addStretch();
  keys->addLayout(keyRow);
  keys->addLayout(counterRow);

  auto *message = AddItem(IDC_MESSAGE, new QLabel(this));
  message->setWordWrap(true);
  auto *records = AddItem(IDC_RECORDS, new QLabel(this));
  records->setStyleSheet(QStringLiteral("color: #b06000; font-weight: bold;"));

  // The scroll area resizes the tile area to its width and shows no horizontal bar, so the four
  // columns shrink instead of scrolling sideways.
  tileArea_ = new QWidget(this);
  tileGrid_ = new QGridLayout(tileArea_);
  tileGrid_->setSpacing(8);
  auto *scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setWidget(tileArea_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto *details = AddItem(IDC_DETAILS, new QPlainTextEdit(this));
  details->setReadOnly(true);
  details->setMinimumWidth(300);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(8);
  details->setFont(mono);
  details->setPlaceholderText(QStringLiteral("选择一张卡查看测试报告和历史记录"));

  auto *body = new QHBoxLayout;
  // Tiles get two thirds of the width and the details one third.
  body->addWidget(scroll, 2);
  body->addWidget(details, 1);

  auto *page = new QVBoxLayout(this);
  page->addLayout(stationRow);
  page->addLayout(keys);
  page->addWidget(message);
  page->addWidget(records);
  page->addLayout(body, 1);
}

// An empty style sheet clears the red of an earlier problem.
void CProductionDlg::Tell(const QString &text, bool problem) {
  SetItemText(IDC_MESSAGE, text);
  ItemAs<QLabel>(IDC_MESSAGE)
      ->setStyleSheet(problem ? QStringLiteral("color: #c00000; font-size: 13pt; font-weight: bold;") : QString());
}

void CProductionDlg::ShowCounters() {
  const ShiftCounters &c = state_.counters;
  SetItemText(IDC_TESTED, QString::number(c.tested));
  SetItemText(IDC_PASSED, QString::number(c.passed));
  SetItemText(IDC_FAILED, QString::number(c.failed));
  SetItemText(IDC_YIELD, Utf8(YieldText(c)));
}

void CProductionDlg::TakeStationFields() {
  ProductionStation &s = state_.station;
  s.operatorName = CleanStationField(ItemText(IDC_OPERATOR).toStdString());
  s.workOrder = CleanStationField(ItemText(IDC_WORK_ORDER).toStdString());
  s.station = CleanStationField(ItemText(IDC_STATION).toStdString());
  s.logFolder = CleanStationField(ItemText(IDC_LOG_FOLDER).toStdString(), kLogFolderMax);
}

// A failed save is shown, while state_ keeps the values in memory.
void CProductionDlg::SaveState() {
  if (statePath_.empty()) return;
  if (const std::string why = SaveProductionState(statePath_, state_); !why.empty())
    Tell(QStringLiteral("产线设置无法保存：%1").arg(Utf8(why)), true);
}

void CProductionDlg::ResetCounters() {
  // Only an explicit Yes clears the counters.
  if (win::MessageBox(this, QStringLiteral("清零本班的计数？"), QStringLiteral("提示"), win::kMbYesNo) != win::kIdYes)
    return;
  state_.counters.Reset();
  ShowCounters();
  SaveState();
}

bool CProductionDlg::PreTranslateMessage(QEvent *event) {
  // Start keys are tested first; anything else falls through to the Escape handling of the base.
  return StartKeyPressed(event) || CMyDlg::PreTranslateMessage(event);
}

bool CProductionDlg::StartKeyPressed(QEvent *event) {
  if (event->type() == QEvent::KeyPress) {
    const auto *key = static_cast<QKeyEvent *>(event);
    StartKey which = StartKey::Other;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: which = StartKey::Enter; break;
    case Qt::Key_Space: which = StartKey::Space; break;
    case Qt::Key_F5: which = StartKey::F5; break;
    default: break;
    }
    // Focus in a line edit counts as typing; StartKeyStarts decides whether the key still starts a
    // run then.
    const bool typing = qobject_cast<QLineEdit *>(QApplication::focusWidget()) != nullptr;
    // Hidden pages ignore start keys, and so do keys StartKeyStarts turns down; both pass on as
    // ordinary keys.
    if (which != StartKey::Other && isVisible() && StartKeyStarts(which, typing)) {
      // A held key repeats: only its first press counts.
      if (!key->isAutoRepeat()) {
        if (typing) {
          TakeStationFields();
          SaveState();
        }
        StartRun();
      }
      // Repeats of a start key are consumed too, so they neither start a second run nor reach the
      // focused control.
      return true;
    }
  }
  return false;
}

bool CProductionDlg::StartRun() {
  // A run under way refuses a second start.
  if (board_.Running()) return false; // the second press of a run under way
  BusMaster *master = owner->Master();
  if (!master) {
    const std::string why = owner->MasterProblem();
    // The owner's reason is shown when it gives one; otherwise a generic request to choose an
    // adapter.
    Tell(why.empty() ? QStringLiteral("没有可用的网卡：请先选择网卡。") : Utf8(why), true);
    return false;
  }
  TakeStationFields();
  SaveState();
  if (!state_.station.logFolder.empty()) {
    const std::string path =
        ProductionLogPath(state_.station.logFolder, QDate::currentDate().toString(Qt::ISODate).toStdString());
    // Opened before any card is tested, so that no result is made that cannot be logged.
    if (const std::string why = log_.Open(path); !why.empty()) {
      Tell(QStringLiteral("CSV日志无法写入，没有测试：%1").arg(Utf8(why)), true);
      return false;
    }
    logOpen_ = true;
  } else {
    logOpen_ = false;
  }
  // Refused while the owner is scanning or changing adapters; nothing has been started yet.
  if (!owner->BeginExclusiveRun()) {
    Tell(QStringLiteral("正在搜索从站或更换网卡，请稍后再按开始测试。"), true);
    return false;
  }
  exclusive_ = true;
  // With no card to test, the exclusive hold is handed back at once.
  if (board_.Start(SlavesOnBus(*master)) == StartRefusal::NoCard) {
    owner->EndExclusiveRun();
    exclusive_ = false;
    Tell(QStringLiteral("总线上没有Quarn卡：请检查卡是否插好、网线是否接好，然后再按开始测试。"), true);
    return false;
  }
  adapter_ = owner->AdapterName();
  // The run keeps its own copy, so edits to the fields during a run do not change its records.
  runStation_ = state_.station;
  recordProblem_.clear();
  selected_ = -1;
  ShowTiles();
  ShowDetails();
  Tell(QStringLiteral("正在测试 %1 张卡 ……").arg(board_.CardsToTest().size()), false);
  ItemAs<QPushButton>(IDC_START)->setEnabled(false);
  ItemAs<QPushButton>(IDC_STOP)->setEnabled(true);

  RackRun::Hooks hooks;
  hooks.onCheck = [this](uint16_t position, SelfTestCheck check) {
    // Called on a card's thread; the tile update is posted to the window thread.
    win::OnWindowThread(this, [this, position, check] { OnCheck(position, check); });
  };
  // On the card's thread: its report made and recorded there, so that a slow record
  // server holds up no window; then shown on the window thread.
  hooks.onCardDone = [this](const RackCardResult &result) {
    std::vector<std::string> lines;
    std::string problem;
    if (!result.skipped) {
      const SelfTestJson document = SelfTestDocument(adapter_, result.position, result.report);
      lines = SelfTestReportLines(document, false);
      problem = Record(result.position, result.report, document);
    }
    // fetch_add returns the count before this card. With three cards, the third call returns 2, 2
    // + 1 == 3, so that card's post also ends the run.
    const bool last = slavesDone_.fetch_add(1) + 1 == runSlaves_;
    // mutable lets the closure move its copy of the lines into OnReport.
    win::OnWindowThread(this, [this, result, lines = std::move(lines), problem, last]() mutable {
      // Kept for ShowRecordsWaiting, which OnEnded calls once the run is over.
      if (!problem.empty()) recordProblem_ = problem;
      OnReport(result, std::move(lines));
      if (last) OnEnded();
    });
  };
  const std::vector<uint16_t> positions = board_.CardsToTest();
  // Set before Start, so that every hook reads the final count.
  runSlaves_ = positions.size();
  slavesDone_ = 0;
  run_ = std::make_unique<RackRun>(*master, positions, SelfTestOptions{}, std::move(hooks));
  if (const std::string why = run_->Start(); !why.empty()) {
    // OnEnded hands back the exclusive hold and resets the buttons. Its summary is then replaced
    // by the reason below.
    OnEnded();
    Tell(QStringLiteral("测试无法开始：%1").arg(Utf8(why)), true);
    return false;
  }
  return true;
}

// Called from the cards' threads; the lock keeps one card's log line and record from interleaving
// with another's.
std::string CProductionDlg::Record(uint32_t position, const SelfTestReport &report, const SelfTestJson &document) {
  const std::lock_guard<std::mutex> hold(recordLock_);
  std::string problem;
  // One timestamp serves both the CSV line and the record.
  const std::string now = UtcTimeNow();
  if (logOpen_)
    if (const std::string why = log_.Append(SelfTestLogLine(now, adapter_, position, report)); !why.empty())
      problem = "CSV日志写入失败：" + why;
  if (records::RecordStore *store = owner->Records()) {
    records::StoreSettings who;
    who.station = runStation_.station;
    who.operatorName = runStation_.operatorName;
    who.workOrder = runStation_.workOrder;
    const records::TestRecord record = records::RecordOfReport(document, records::NewRecordId(), now, who);
    try {
      const records::RecordStore::AddResult added = store->Add(record);
      // A store warning is kept only when the CSV log had no problem.
      if (problem.empty()) problem = added.warning;
    } catch (const std::exception &error) {
      // Only when the station's own file failed: the verdict still shows.
      problem = std::string("记录无法保存：") + error.what();
    }
  }
  return problem;
}

void CProductionDlg::OnCheck(uint16_t position, SelfTestCheck check) {
  board_.CheckBegan(position, check);
  // Redraws only the tile of that card.
  if (const ProductionTile *tile = board_.Tile(position)) ShowTile(*tile);
}

void CProductionDlg::OnReport(const RackCardResult &result, std::vector<std::string> lines) {
  // Results posted after StopRun or OnEnded find the board stopped and are dropped.
  if (!board_.Running()) return; // of a run already ended
  const uint16_t position = result.position;
  if (result.skipped) {
    board_.Skipped(position);
  } else {
    const TileState state = board_.Judged(position, result.report, std::move(lines));
    // The counters are redrawn only when Count reports a change for this serial number and
    // verdict.
    if (state_.counters.Count(result.report.identity.serialNumber, state)) ShowCounters();
  }
  if (const ProductionTile *tile = board_.Tile(position)) ShowTile(*tile);
  if (selected_ == position) ShowDetails();
}

void CProductionDlg::OnEnded() {
  // Guards a second call, such as a late post after StopRun.
  if (!board_.Running()) return;
  run_.reset(); // every card is done: no wait
  board_.RunEnded();
  // Handed back only when the hold was taken.
  if (exclusive_) owner->EndExclusiveRun();
  exclusive_ = false;
  // Saves the counters this run changed.
  SaveState();
  ShowTiles();
  ItemAs<QPushButton>(IDC_START)->setEnabled(true);
  ItemAs<QPushButton>(IDC_STOP)->setEnabled(false);
  const size_t passed = board_.Count(TileState::Passed), failed = board_.Count(TileState::Failed),
               link = board_.Count(TileState::LinkFault), stopped = board_.Count(TileState::Stopped);
  QString summary = QStringLiteral("测试结束：合格 %1，不合格 %2").arg(passed).arg(failed);
  if (link) summary += QStringLiteral("，链路故障 %1（请检查网线和接头后重测）").arg(link);
  if (stopped) summary += QStringLiteral("，已停止 %1").arg(stopped);
  // Shown as a problem only when a card had a link fault; failed cards alone give a plain summary.
  Tell(summary, link > 0);
  ShowRecordsWaiting();
}

// Shows one line, by precedence: the waiting count, with the last problem appended; else the
// problem alone; else why the store could not open; else nothing.
void CProductionDlg::ShowRecordsWaiting() {
  records::RecordStore *store = owner->Records();
  size_t waiting = 0;
  try {
    waiting = store ? store->Waiting() : 0;
  } catch (const std::exception &error) {
    // A failure to count becomes the shown problem, and the count stays 0.
    recordProblem_ = error.what();
  }
  if (waiting > 0) {
    QString text = QStringLiteral("记录暂存本机：%1 条等待记录服务器").arg(waiting);
    if (!recordProblem_.empty()) text += QStringLiteral("（%1）").arg(Utf8(recordProblem_));
    SetItemText(IDC_RECORDS, text);
  } else if (!recordProblem_.empty()) {
    SetItemText(IDC_RECORDS, Utf8(recordProblem_));
  } else if (const std::string why = store ? std::string() : owner->RecordsProblem(); !why.empty()) {
    SetItemText(IDC_RECORDS, QStringLiteral("测试记录库无法打开，结果只显示并写入CSV日志：%1").arg(Utf8(why)));
  } else {
    SetItemText(IDC_RECORDS, QString());
  }
}

void CProductionDlg::RequestStop() {
  // Only asks the run to stop; buttons and summary change when OnEnded runs.
  if (!board_.Running() || !run_) return;
  run_->Stop();
  Tell(QStringLiteral("正在停止：每张卡恢复原状后结束 ……"), false);
}

void CProductionDlg::StopRun() {
  // Every card is put back before the run goes; what it hands to the window after is
  // dropped (the board no longer runs).
  run_.reset();
  if (board_.Running()) {
    board_.RunEnded();
    if (exclusive_) owner->EndExclusiveRun();
    exclusive_ = false;
  }
}

QFrame *CProductionDlg::TileView(uint16_t position) const {
  // Linear search by position; nullptr when no tile shows that card.
  for (const auto &view : tileViews_)
    if (view->position == position) return view->frame;
  return nullptr;
}

std::vector<QString> CProductionDlg::TileTexts(uint16_t position) const {
  for (const auto &view : tileViews_)
    if (view->position == position)
      return {view->place->text(), view->serial->text(), view->verdict->text(), view->note->text()};
  // Empty when no tile shows that card; otherwise place, serial, verdict and note, in that order.
  return {};
}

void CProductionDlg::ShowTiles() {
  const std::vector<ProductionTile> &tiles = board_.Tiles();
  // Widgets are rebuilt only when the number of tiles changes; otherwise the existing ones are
  // reassigned to the tiles in order.
  if (tileViews_.size() != tiles.size()) {
    // Deleting a frame deletes its child labels too.
    for (auto &view : tileViews_) delete view->frame;
    tileViews_.clear();
    int index = 0;
    for (const ProductionTile &tile : tiles) {
      auto view = std::make_unique<TileWidgets>();
      view->position = tile.position;
      const uint16_t position = tile.position;
      view->frame = new ClickableFrame(tileArea_, [this, position] { SelectTile(position); });
      view->frame->setMinimumSize(150, 130);
      view->frame->setFrameShape(QFrame::Box);
      auto *box = new QVBoxLayout(view->frame);
      view->place = BigLabel(view->frame, 12, true);
      view->serial = BigLabel(view->frame, 10, false);
      view->verdict = BigLabel(view->frame, kVerdictPoints, true);
      view->note = BigLabel(view->frame, 11, true);
      view->note->setWordWrap(true);
      for (QLabel *l : {view->place, view->serial, view->verdict, view->note}) box->addWidget(l);
      tileGrid_->addWidget(view->frame, index / kTileColumns, index % kTileColumns);
      ++index;
      tileViews_.push_back(std::move(view));
    }
  } else {
    for (size_t i = 0; i < tiles.size(); ++i) tileViews_[i]->position = tiles[i].position;
  }
  // Every tile is redrawn either way.
  for (const ProductionTile &tile : tiles) ShowTile(tile);
}

void CProductionDlg::ShowTile(const ProductionTile &tile) {
  for (const auto &view : tileViews_) {
    if (view->position != tile.position) continue;
    view->place->setText(QStringLiteral("位置 %1").arg(tile.position));
    view->serial->setText(tile.quarn ? Utf8(tile.serial) : QStringLiteral("其他从站"));
    view->verdict->setText(Utf8(TileVerdictText(tile.state)));
    // Only a final verdict gets the large font; every other state uses kStatePoints.
    const bool verdict = tile.state == TileState::Passed || tile.state == TileState::Failed ||
                         tile.state == TileState::LinkFault;
    QFont font = view->verdict->font();
    font.setPointSize(verdict ? kVerdictPoints : kStatePoints);
    view->verdict->setFont(font);
    view->note->setText(Utf8(TileNote(tile)));
    const bool selected = selected_ == tile.position;
    // These states take white text; all others take black.
    const bool dark = tile.state == TileState::Passed || tile.state == TileState::Failed ||
                      tile.state == TileState::Testing;
    view->frame->setStyleSheet(QStringLiteral("QFrame { background: %1; border: %2px solid %3; } QLabel { color: %4; border: none; }")
                                   .arg(QLatin1String(TileColour(tile.state)))
                                   .arg(selected ? 4 : 1)
                                   .arg(selected ? QStringLiteral("#202020") : QStringLiteral("#808080"))
                                   .arg(dark ? QStringLiteral("white") : QStringLiteral("black")));
  }
}

void CProductionDlg::SelectTile(uint16_t position) {
  // Both the old and the new tile are redrawn, so the thick border moves. An old value of -1 means
  // no tile was selected and is skipped.
  const int32_t before = selected_;
  selected_ = position;
  for (int32_t p : {before, int32_t(position)})
    if (const ProductionTile *tile = p >= 0 ? board_.Tile(uint16_t(p)) : nullptr) ShowTile(*tile);
  ShowDetails();
}

// A non-card slave gets one line. A card gets its header, report lines and record history, or a
// read error. With nothing selected the text is empty, so the placeholder shows.
void CProductionDlg::ShowDetails() {
  const ProductionTile *tile = selected_ >= 0 ? board_.Tile(uint16_t(selected_)) : nullptr;
  QString text;
  if (tile && !tile->quarn) {
    text = QStringLiteral("位置 %1：不是Quarn卡，没有测试，也没有写入。").arg(tile->position);
  } else if (tile) {
    text = QStringLiteral("位置 %1  %2  %3\n\n").arg(tile->position).arg(Utf8(tile->serial), Utf8(TileVerdictText(tile->state)));
    for (const std::string &line : tile->reportLines) text += Utf8(line) + QLatin1Char('\n');
    // History is looked up only when a store is open and the card has a serial number.
    if (records::RecordStore *store = owner->Records(); store && !tile->serial.empty()) {
      try {
        // Newest first.
        const std::vector<records::TestRecord> earlier = store->History(tile->serial);
        CardHistory history;
        // The first record supplies the last verdict, time and failed checks.
        history.tests = uint32_t(earlier.size());
        if (!earlier.empty()) {
          history.lastVerdict = earlier.front().verdict;
          history.lastTime = earlier.front().utcTime;
          history.lastFailedChecks = earlier.front().failedChecks;
        }
        text += QLatin1Char('\n') + Utf8(HistoryText(history));
      } catch (const std::exception &error) {
        text += QStringLiteral("\n历史记录无法读取：%1").arg(Utf8(error.what()));
      }
    }
  }
  ItemAs<QPlainTextEdit>(IDC_DETAILS)->setPlainText(text);
}
