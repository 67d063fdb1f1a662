/*
 * Runs the Modbus test page. The constructor builds and fills the controls and the sixteen-row
 * list, and each button handler checks for a selected card before it sends one request through a
 * short-lived MasterCardLink. While the tab is shown, the poll worker runs WorkerPass. That pass
 * fills modbusSnapshot through ModbusPoll. A self-rearming timer on the window thread copies that
 * snapshot into latestRows and writes only the cells that differ from shownRows. Showing the page
 * also switches the selected card's serial port to Modbus mode.
 */
#include "panels/pages/CModbusDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "panels/AdStability.h"
#include "panels/CardLink.h"
#include "panels/CardSerial.h"
#include "platform/window/MessageBox.h"
#include "platform/window/ReportList.h"

namespace {

using Align = win::ReportList::Align;
// Caption of every message box this page raises.
const QString kCaption = QStringLiteral("提示");

// The card behind a poll pass, whose reads also tell ModbusPoll when the worker has
// been asked to stop.
class WorkerCard : public CardLink {
public:
  // Passes each transfer straight to a MasterCardLink for the card at `position`. After the
  // transfer returns, it copies the worker's stop request into `quit`.
  WorkerCard(const std::function<bool()> &quit, BusMaster &master, uint16_t position) : quit_(quit), card_(master, position) {}
  int Upload(uint16_t index, uint8_t subindex, std::span<uint8_t> buffer, uint32_t &count) override {
    const int rc = card_.Upload(index, subindex, buffer, count);
    // Sampled after the transfer, so a stop asked for during a read is seen only once that read
    // has finished.
    quit = quit_();
    return rc;
  }
  int Download(uint16_t index, uint8_t subindex, std::span<const uint8_t> bytes) override {
    const int rc = card_.Download(index, subindex, bytes);
    quit = quit_();
    return rc;
  }
  // The flag handed to ModbusPoll. It is true once the worker has been asked to stop.
  std::atomic<bool> quit{false};

private:
  // Held by reference. WorkerPass builds the card inside the call that receives `quit`, so the
  // function outlives the card.
  const std::function<bool()> &quit_;
  MasterCardLink card_;
};

} // namespace

// BuildControls runs first: every ItemAs below and list_ depend on the controls it registers.
CModbusDlg::CModbusDlg(PageOwner *owner, QWidget *parent) : CMyDlg(owner, parent) {
  BuildControls();
  // 1-2. The lists and their first entries.
  ItemAs<QComboBox>(IDC_REG_TYPE)->setCurrentIndex(0);
  ItemAs<QComboBox>(IDC_OPERATION)->setCurrentIndex(0);
  auto *slave = ItemAs<QComboBox>(IDC_SLAVE_ID);
  // Slave addresses 1 to 247, each item carrying its number as data. ConfigureRow reads the data,
  // so index 0 gives slave 1.
  for (int n = 1; n <= 247; ++n) slave->addItem(QString::number(n), n);
  slave->setCurrentIndex(0);
  FillBitCounts(BitCountItems(false));
  auto *regId = ItemAs<QComboBox>(IDC_REG_ID);
  // Item text equals its index, and the handlers send the index as the row number.
  for (int n = 0; n < kModbusRowsPerFamily; ++n) regId->addItem(QString::number(n));
  regId->setCurrentIndex(0);
  // 3. The edits.
  SetItemText(IDC_REG_ADDR, QStringLiteral("0"));
  SetItemText(IDC_REG_DATA, QStringLiteral("0"));
  SetItemText(IDC_INTERVAL, QStringLiteral("2"));
  SetItemText(IDC_TIMEOUT, QStringLiteral("10"));
  // 4. The list: its columns, the sixteen rows' names, then every value cell.
  for (int c = 0; c < kModbusColumnCount; ++c)
    list_->InsertColumn(c, QString::fromUtf8(kModbusColumns[c].heading), Align::Right, kModbusColumns[c].width);
  // Only the two name columns are written here; ResetModbusList fills every value cell from the
  // zeroed rows.
  for (int row = 0; row < kModbusRowCount; ++row) {
    list_->InsertItem(row, QString::fromStdString(ModbusCellText(shownRows, row, 0)));
    list_->SetItemText(row, 1, QString::fromStdString(ModbusCellText(shownRows, row, 1)));
  }
  ResetModbusList();
}

void CModbusDlg::BuildControls() {
  // Every combo and edit is registered under its template id, so the handlers find it through
  // ItemAs and ItemText.
  auto combo = [this](int id, std::initializer_list<const char *> items = {}) {
    auto *c = AddItem(id, new QComboBox(this));
    for (const char *item : items) c->addItem(QString::fromUtf8(item));
    c->setMinimumWidth(100);
    return c;
  };
  auto edit = [this](int id) {
    auto *e = AddItem(id, new QLineEdit(this));
    // Digits only, as the template's edits take them; a minus sign is not typed.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setMaximumWidth(100);
    return e;
  };
  auto button = [this](int id, const QString &text, void (CModbusDlg::*handler)()) {
    auto *b = AddItem(id, new QPushButton(text, this));
    // Keeps Enter in an edit from clicking the first button of the page.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };
  auto label = [this](const char *text) { return new QLabel(QString::fromUtf8(text), this); };

  list_ = AddItem(IDC_LIST, new win::ReportList(this));
  auto *type = combo(IDC_REG_TYPE, {kRegisterTypeItems[0], kRegisterTypeItems[1], kRegisterTypeItems[2],
                                    kRegisterTypeItems[3]});
  // activated fires only on a choice by the user, so the constructor's setCurrentIndex(0) does not
  // refill the bit counts.
  connect(type, &QComboBox::activated, this, &CModbusDlg::TypeChanged);

  auto *grid = new QGridLayout;
  grid->addWidget(label("操作类型："), 0, 0);
  grid->addWidget(combo(IDC_OPERATION, {"Rx", "Tx"}), 0, 1);
  grid->addWidget(label("Reg ID："), 0, 2);
  grid->addWidget(combo(IDC_REG_ID), 0, 3);
  grid->addWidget(label("Slave ID："), 0, 4);
  grid->addWidget(combo(IDC_SLAVE_ID), 0, 5);
  grid->addWidget(label("寄存器地址："), 1, 0);
  grid->addWidget(edit(IDC_REG_ADDR), 1, 1);
  grid->addWidget(label("寄存器类型："), 1, 2);
  grid->addWidget(type, 1, 3);
  grid->addWidget(label("寄存器Bit数："), 1, 4);
  grid->addWidget(combo(IDC_BIT_COUNT), 1, 5);
  grid->addWidget(button(IDC_CONFIGURE, QStringLiteral("设置"), &CModbusDlg::ConfigureRow), 1, 6);
  grid->addWidget(label("寄存器Data："), 2, 0);
  grid->addWidget(edit(IDC_REG_DATA), 2, 1);
  grid->addWidget(button(IDC_CHANGE_DATA, QStringLiteral("修改"), &CModbusDlg::ChangeData), 2, 2);
  grid->addWidget(label("间隔时间："), 3, 0);
  auto *interval = new QHBoxLayout;
  interval->addWidget(edit(IDC_INTERVAL));
  interval->addWidget(label("ms"));
  grid->addLayout(interval, 3, 1);
  grid->addWidget(label("超时时间："), 3, 2);
  auto *timeout = new QHBoxLayout;
  timeout->addWidget(edit(IDC_TIMEOUT));
  timeout->addWidget(label("0.1ms"));
  grid->addLayout(timeout, 3, 3);
  grid->addWidget(button(IDC_SET_TIMES, QStringLiteral("设置时间"), &CModbusDlg::SetTimes), 3, 4);
  grid->addWidget(button(IDC_CLEAR_TIMEOUTS, QStringLiteral("清零超时次数"), &CModbusDlg::ClearTimeouts), 3, 5);
  // Kept from the template, hidden.
  auto *countLabel = label("通信超时次数：");
  // Hidden, yet ResetModbusList still writes 0 into it.
  auto *count = AddItem(IDC_TIMEOUT_COUNT, label("0"));
  countLabel->hide();
  count->hide();
  // Columns 0 to 6 hold controls; the stretch past them keeps the grid packed to the left.
  grid->setColumnStretch(7, 1);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(grid);
}

// Replaces the bit-count choices and selects the first. ConfigureRow sends the chosen item's data,
// not its text.
void CModbusDlg::FillBitCounts(const std::vector<BitCountItem> &items) {
  auto *list = ItemAs<QComboBox>(IDC_BIT_COUNT);
  list->clear();
  for (const BitCountItem &item : items) list->addItem(QString::fromStdString(item.text), item.data);
  list->setCurrentIndex(0);
}

// Zeroes both copies, so the next Refresh compares the snapshot against zeros, and writes the
// zeroed values into the list.
void CModbusDlg::ResetModbusList() {
  SetItemText(IDC_TIMEOUT_COUNT, QStringLiteral("0"));
  shownRows = {};
  latestRows = {};
  for (const ModbusCellChange &cell : ModbusListCells(shownRows))
    list_->SetItemText(cell.row, cell.column, QString::fromStdString(cell.text));
}

// Same steps as a refresh tick, without touching the timer.
void CModbusDlg::Refresh() {
  latestRows = modbusSnapshot.Copy();
  for (const ModbusCellChange &cell : UpdateModbusList(latestRows, shownRows))
    list_->SetItemText(cell.row, cell.column, QString::fromStdString(cell.text));
}

// Refresh runs as a one-shot chain: killed on each tick and armed again only while isShown, so
// hiding the page stops it after at most one more tick.
void CModbusDlg::OnTimer(int id) {
  if (id != kRefreshTimer) return;
  KillTimer(kRefreshTimer);
  latestRows = modbusSnapshot.Copy();
  if (isShown) SetTimer(kRefreshTimer, kRefreshMs);
  for (const ModbusCellChange &cell : UpdateModbusList(latestRows, shownRows))
    list_->SetItemText(cell.row, cell.column, QString::fromStdString(cell.text));
}

// Hiding only clears isShown; the pending tick sees that and does not rearm.
void CModbusDlg::OnShowChanged(bool nowShown) {
  if (!nowShown) {
    isShown = 0;
    return;
  }
  isShown = 1;
  SetTimer(kRefreshTimer, kRefreshMs);
  // Without a master, the page still refreshes from the snapshot but the card's port mode is left
  // as it is.
  if (BusMaster *master = owner ? owner->Master() : nullptr) {
    MasterCardLink card(*master, uint16_t(owner->SelectedSlave()));
    SetCardSerialMode(card, kSerialModeModbus);
  }
}

// RefillBitCountList is given the previous type choice; the list is refilled only when it returns
// a new set of items.
void CModbusDlg::TypeChanged(int index) {
  if (const std::optional<std::vector<BitCountItem>> items = RefillBitCountList(index, lastTypeSelection))
    FillBitCounts(*items);
}

// Every button handler calls this first, so the dereference of owner->Master() that follows finds
// a master.
bool CModbusDlg::CardSelected() {
  if (owner && owner->SelectedSlave() >= 0 && owner->Master()) return true;
  win::MessageBox(this, QStringLiteral("没有选择从站"), kCaption);
  return false;
}

// The edits accept only digits, so the text reaching ParseReadCount has no sign; it may be empty.
int32_t CModbusDlg::Number(int id) const { return ParseReadCount(ItemText(id).toStdString()); }

void CModbusDlg::ConfigureRow() {
  if (!CardSelected()) return;
  const auto combo = [this](int id) { return ItemAs<QComboBox>(id); };
  const auto slave = uint8_t(combo(IDC_SLAVE_ID)->currentData().toInt());
  // Type codes start at 1: the third item, index 2, is sent as code 3.
  const auto typeCode = uint8_t(combo(IDC_REG_TYPE)->currentIndex() + 1);
  const auto bitCount = uint8_t(combo(IDC_BIT_COUNT)->currentData().toInt());
  // Item 0 (Rx) and item 1 (Tx) map to the enum by index.
  const auto operation = ModbusOperation(combo(IDC_OPERATION)->currentIndex());
  const int regId = combo(IDC_REG_ID)->currentIndex();
  MasterCardLink card(*owner->Master(), uint16_t(owner->SelectedSlave()));
  if (ConfigureModbusRow(card, operation, regId, slave, Number(IDC_REG_ADDR), bitCount, typeCode) != 0)
    win::MessageBox(this, QStringLiteral("设置失败！"), kCaption);
}

void CModbusDlg::ChangeData() {
  if (!CardSelected()) return;
  MasterCardLink card(*owner->Master(), uint16_t(owner->SelectedSlave()));
  // The data goes to the row chosen in the Reg ID list, whichever operation is chosen.
  if (ChangeModbusData(card, ItemAs<QComboBox>(IDC_REG_ID)->currentIndex(), Number(IDC_REG_DATA)) != 0)
    win::MessageBox(this, QStringLiteral("修改失败！"), kCaption);
}

void CModbusDlg::SetTimes() {
  if (!CardSelected()) return;
  MasterCardLink card(*owner->Master(), uint16_t(owner->SelectedSlave()));
  // The interval is in milliseconds. The label beside the time-out gives its unit as 0.1 ms, so
  // the default 10 stands for 1 ms.
  if (SetModbusTimes(card, Number(IDC_INTERVAL), Number(IDC_TIMEOUT)) != 0)
    win::MessageBox(this, QStringLiteral("设置失败！"), kCaption);
}

void CModbusDlg::ClearTimeouts() {
  if (!CardSelected()) return;
  MasterCardLink card(*owner->Master(), uint16_t(owner->SelectedSlave()));
  // The result is not checked, and no message follows.
  ClearModbusTimeouts(card);
}

// Captures nothing, so it never touches the page from the worker thread; the only link to the page
// is modbusSnapshot, which the page copies on its timer.
PagePollPass CModbusDlg::WorkerPass() {
  return [](const std::function<bool()> &quit, BusMaster &master, uint16_t position) {
    WorkerCard card(quit, master, position);
    ModbusPoll(card, modbusSnapshot, card.quit);
  };
}
