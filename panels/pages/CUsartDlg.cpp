/*
 * Drives two separate serial paths. The PC half opens a CSerialPort with the lists' settings; each
 * byte its monitor reports reaches received_ through OnSerialMessage, and a repeating timer ticks
 * that assembler and shows each block it returns. The card half writes through a MasterCardLink to
 * the selected slave, while the poll worker's pass fetches the card's received blocks and posts
 * them to ShowCardBlock, which keeps a character split between blocks in cardText_. Text from
 * either send box goes out in the ANSI code page with CR LF breaks.
 */
#include "panels/pages/CUsartDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "panels/CardLink.h"
#include "platform/AnsiText.h"
#include "platform/window/EventPump.h"
#include "platform/window/MessageBox.h"

namespace {

const QString kCaption = QStringLiteral("提示");
// Each OnTimer call is one Tick of received_, so the timer runs at the assembler's tick constant.
constexpr unsigned kReceivePeriodMs = kQuietLineTickMs;

// Each byte that does not form a valid ANSI character comes out as one U+FFFD, and conversion goes
// on after it.
QString FromAnsi(std::span<const uint8_t> bytes) {
  return QString::fromStdU16String(platform::TextFromAnsi(bytes.data(), bytes.size()));
}

// A character with no ANSI form, or a lone surrogate, becomes '?'.
std::string ToAnsi(const QString &text) { return platform::TextToAnsi(text.toStdU16String()); }

// A line break of the send boxes goes out as a multi-line edit control gives it: CR LF.
QString WithCrLf(const QString &text) {
  QString out;
  // At most one CR is added per LF, so this reserve covers the largest output. For example, "a\nb"
  // becomes "a\r\nb", while "a\r\nb" stays as it is.
  out.reserve(text.size() + text.count(u'\n'));
  for (const QChar c : text) {
    if (c == u'\n' && (out.isEmpty() || out.back() != u'\r')) out += u'\r';
    out += c;
  }
  return out;
}

std::span<const uint8_t> Bytes(const std::string &s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

void FillBaudRates(QComboBox *list) {
  // Each item carries its rate as data, which is read back with toUInt when the port is opened or
  // the card's rate is set.
  for (const uint32_t baud : kBaudRates) list->addItem(QString::number(baud), QVariant::fromValue(baud));
}

} // namespace

CUsartDlg::CUsartDlg(PageOwner *owner, QWidget *parent) : CMyDlg(owner, parent) {
  BuildControls();
  // Error reports of the port are message boxes like every other of the tool's.
  CSerialPort::SetMessageBox([](const std::string &text, const std::string &caption) {
    win::MessageBox(nullptr, QString::fromStdString(text), QString::fromStdString(caption), win::kMbOk | win::kMbIconError);
  });
  // Start: the ports, the lists' defaults, the texts to send.
  RefreshPortList();
  FillBaudRates(ItemAs<QComboBox>(IDC_PC_BAUD));
  FillBaudRates(ItemAs<QComboBox>(IDC_CARD_BAUD));
  // These are indices into the lists BuildControls made: for the PC, data bits 3 is "8" of 5 to 8,
  // stop bits 0 is "1", and parity 0 is "None".
  const struct {
    int id, index;
  } selections[] = {{IDC_PC_BAUD, kDefaultBaudIndex}, {IDC_PC_DATA_BITS, 3},  {IDC_PC_STOP_BITS, 0},
                    {IDC_PC_PARITY, 0},               {IDC_CARD_BAUD, kDefaultBaudIndex}, {IDC_CARD_DATA_BITS, 0},
                    {IDC_CARD_STOP_BITS, 0},          {IDC_CARD_PARITY, 0}};
  for (const auto &s : selections) ItemAs<QComboBox>(s.id)->setCurrentIndex(s.index);
  SetItemText(IDC_PC_TEXT, QStringLiteral("PC serial port test characters."));
  SetItemText(IDC_CARD_TEXT, QStringLiteral("KDX serial port test characters."));
}

CUsartDlg::~CUsartDlg() {
  KillAllTimers();
  // The port's destructor ends its monitor; it never waits for this window's thread.
}

void CUsartDlg::BuildControls() {
  auto combo = [this](int id, std::initializer_list<const char *> items = {}) {
    auto *c = AddItem(id, new QComboBox(this));
    for (const char *item : items) c->addItem(QString::fromUtf8(item));
    c->setMinimumWidth(110);
    return c;
  };
  auto button = [this](int id, const QString &text, auto handler) {
    auto *b = AddItem(id, new QPushButton(text, this));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };
  auto received = [this](int id) {
    auto *box = AddItem(id, new QTextEdit(this));
    box->setReadOnly(true);
    box->setAcceptRichText(false);
    return box;
  };
  auto textToSend = [this](int id) {
    auto *edit = AddItem(id, new QPlainTextEdit(this));
    edit->setMaximumHeight(70);
    return edit;
  };
  auto label = [this](const char16_t *text) { return new QLabel(QString::fromUtf16(text), this); };

  // The PC's port.
  auto *pcSettings = new QGridLayout;
  pcSettings->addWidget(label(u"电脑串口："), 0, 0);
  pcSettings->addWidget(combo(IDC_PC_PORT), 0, 1);
  pcSettings->addWidget(button(IDC_REFRESH, QStringLiteral("刷新串口"), &CUsartDlg::RefreshPortList), 0, 2);
  pcSettings->addWidget(label(u"波特率："), 1, 0);
  pcSettings->addWidget(combo(IDC_PC_BAUD), 1, 1);
  pcSettings->addWidget(button(IDC_OPEN, QStringLiteral("打开串口"), &CUsartDlg::OpenOrClose), 1, 2);
  pcSettings->addWidget(label(u"数据位："), 2, 0);
  pcSettings->addWidget(combo(IDC_PC_DATA_BITS, {"5", "6", "7", "8"}), 2, 1);
  pcSettings->addWidget(label(u"停止位："), 3, 0);
  pcSettings->addWidget(combo(IDC_PC_STOP_BITS, {"1", "1.5", "2"}), 3, 1);
  pcSettings->addWidget(label(u"校验位："), 4, 0);
  pcSettings->addWidget(combo(IDC_PC_PARITY, {"None", "Odd", "Even", "Mark", "Space"}), 4, 1);
  pcSettings->setColumnStretch(3, 1);
  auto *pcHex = AddItem(IDC_PC_HEX, new QCheckBox(QStringLiteral("HEX显示"), this));
  connect(pcHex, &QCheckBox::toggled, this, [this](bool on) { pcHexDisplay = on ? 1 : 0; });
  auto *pcReceiveRow = new QHBoxLayout;
  pcReceiveRow->addWidget(label(u"接收数据："));
  pcReceiveRow->addStretch();
  pcReceiveRow->addWidget(pcHex);
  pcReceiveRow->addWidget(button(IDC_PC_CLEAR, QStringLiteral("清空"), [this] { SetItemText(IDC_PC_RECEIVED, QString()); }));
  auto *pcSendRow = new QHBoxLayout;
  pcSendRow->addWidget(label(u"发送数据："));
  pcSendRow->addStretch();
  pcSendRow->addWidget(button(IDC_PC_SEND, QStringLiteral("发送"), &CUsartDlg::SendOnPc));
  auto *pc = new QVBoxLayout;
  pc->addWidget(label(u"从PC上的串口发送数据。"));
  pc->addLayout(pcSettings);
  pc->addLayout(pcSendRow);
  pc->addWidget(textToSend(IDC_PC_TEXT));
  pc->addLayout(pcReceiveRow);
  pc->addWidget(received(IDC_PC_RECEIVED), 1);

  // The card's port.
  auto *cardSettings = new QGridLayout;
  cardSettings->addWidget(label(u"波特率："), 0, 0);
  cardSettings->addWidget(combo(IDC_CARD_BAUD), 0, 1);
  cardSettings->addWidget(button(IDC_CARD_SET, QStringLiteral("设置IO卡的串口"), &CUsartDlg::SetCardBaudRate), 0, 2);
  cardSettings->addWidget(label(u"数据位："), 1, 0);
  cardSettings->addWidget(combo(IDC_CARD_DATA_BITS, {"8"}), 1, 1);
  cardSettings->addWidget(label(u"停止位："), 2, 0);
  cardSettings->addWidget(combo(IDC_CARD_STOP_BITS, {"1", "2"}), 2, 1);
  cardSettings->addWidget(label(u"校验位："), 3, 0);
  cardSettings->addWidget(combo(IDC_CARD_PARITY, {"None", "Odd", "Even"}), 3, 1);
  cardSettings->setColumnStretch(3, 1);
  // Only the baud rate is ever sent to the card, so these three lists just show the fixed framing.
  for (int id : {IDC_CARD_DATA_BITS, IDC_CARD_STOP_BITS, IDC_CARD_PARITY}) Item(id)->setEnabled(false);
  auto *cardHex = AddItem(IDC_CARD_HEX, new QCheckBox(QStringLiteral("HEX显示"), this));
  connect(cardHex, &QCheckBox::toggled, this, [this](bool on) { cardHexDisplay = on ? 1 : 0; });
  auto *cardReceiveRow = new QHBoxLayout;
  cardReceiveRow->addWidget(label(u"接收数据："));
  cardReceiveRow->addStretch();
  cardReceiveRow->addWidget(cardHex);
  cardReceiveRow->addWidget(button(IDC_CARD_CLEAR, QStringLiteral("清空"), [this] { SetItemText(IDC_CARD_RECEIVED, QString()); }));
  auto *cardSendRow = new QHBoxLayout;
  cardSendRow->addWidget(label(u"发送数据："));
  cardSendRow->addStretch();
  cardSendRow->addWidget(button(IDC_CARD_SEND, QStringLiteral("发送"), &CUsartDlg::SendThroughCard));
  auto *card = new QVBoxLayout;
  card->addWidget(label(u"设置IO卡上的串口："));
  card->addLayout(cardSettings);
  card->addWidget(label(u"传输数据到IO卡，然后从IO卡上的串口发送数据。"));
  card->addLayout(cardSendRow);
  card->addWidget(textToSend(IDC_CARD_TEXT));
  card->addLayout(cardReceiveRow);
  card->addWidget(received(IDC_CARD_RECEIVED), 1);

  // A line between the halves, as high as the page.
  auto *divider = AddItem(IDC_DIVIDER, new QFrame(this));
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Sunken);
  auto *layout = new QHBoxLayout(this);
  layout->addLayout(pc, 1);
  layout->addWidget(divider);
  layout->addLayout(card, 1);
}

void CUsartDlg::RefreshPortList() {
  auto *list = ItemAs<QComboBox>(IDC_PC_PORT);
  // Each item's data is the number ComPortNumber derives from the port name. With no ports, the
  // list stays empty and has no current item.
  list->clear();
  for (const std::string &port : owner->ComPorts())
    list->addItem(QString::fromStdString(port), ComPortNumber(port));
  list->setCurrentIndex(0);
}

void CUsartDlg::OpenOrClose() {
  // Closing only asks the monitor to stop and halts the display timer; received_ is cleared on the
  // next successful open.
  if (port.IsOpen()) {
    port.RequestStop();
    SetItemText(IDC_OPEN, QStringLiteral("打开串口"));
    KillTimer(kReceiveTimer);
    return;
  }
  const auto data = [this](int id) { return ItemAs<QComboBox>(id)->currentData(); };
  const auto index = [this](int id) { return ItemAs<QComboBox>(id)->currentIndex(); };
  // An empty port list has no current data, so port number 0 is passed to OpenPort.
  const unsigned number = data(IDC_PC_PORT).isValid() ? data(IDC_PC_PORT).toUInt() : 0;
  const uint32_t baud = data(IDC_PC_BAUD).toUInt();
  // Data bits are the index plus 5, so index 3 gives 8; parity and stop bits pass their index
  // unchanged. The monitor starts only after the open succeeded, and either failure leaves the key
  // reading "open".
  if (port.OpenPort(this, number, baud, uint8_t(index(IDC_PC_PARITY)), uint8_t(index(IDC_PC_DATA_BITS) + 5),
                    uint8_t(index(IDC_PC_STOP_BITS))) &&
      port.StartMonitor()) {
    SetItemText(IDC_OPEN, QStringLiteral("关闭串口"));
    received_.Reset();
    SetTimer(kReceiveTimer, kReceivePeriodMs);
  } else {
    SetItemText(IDC_OPEN, QStringLiteral("打开串口"));
  }
}

void CUsartDlg::SendOnPc() {
  const QString text = ItemText(IDC_PC_TEXT);
  // An unopened port is reported before the text is looked at; empty text on an open port is
  // silently ignored.
  if (!port.IsOpen()) {
    win::MessageBox(this, QStringLiteral("串口没有打开！"), kCaption);
    return;
  }
  if (text.isEmpty()) return;
  const std::string bytes = ToAnsi(WithCrLf(text));
  port.QueueWrite(reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size()));
}

// Requires an owner, a selected slave and a master; otherwise the operator gets one message and
// the caller sends nothing.
bool CUsartDlg::CardSelected() {
  if (owner && owner->SelectedSlave() >= 0 && owner->Master()) return true;
  win::MessageBox(this, QStringLiteral("没有选择从站"), kCaption);
  return false;
}

void CUsartDlg::SetCardBaudRate() {
  if (!CardSelected()) return;
  MasterCardLink card(*owner->Master(), uint16_t(owner->SelectedSlave()));
  // The leading :: reaches the free function that shares this member's name; any nonzero result is
  // reported as a failure.
  if (::SetCardBaudRate(card, ItemAs<QComboBox>(IDC_CARD_BAUD)->currentData().toUInt()) != 0)
    win::MessageBox(this, QStringLiteral("设置失败！"), kCaption);
}

void CUsartDlg::SendThroughCard() {
  if (!CardSelected()) return;
  const QString text = ItemText(IDC_CARD_TEXT);
  if (text.isEmpty()) return;
  const std::string bytes = ToAnsi(WithCrLf(text));
  MasterCardLink card(*owner->Master(), uint16_t(owner->SelectedSlave()));
  ::SendThroughCard(card, Bytes(bytes));
}

void CUsartDlg::Append(int id, const QString &text) {
  auto *box = ItemAs<QTextEdit>(id);
  // The cursor moves to the end first, so the text lands after existing text even if the operator
  // clicked inside the box.
  QTextCursor cursor = box->textCursor();
  cursor.movePosition(QTextCursor::End);
  box->setTextCursor(cursor);
  box->insertPlainText(text);
  QScrollBar *bar = box->verticalScrollBar();
  // Queued, so the scroll runs on a later pass of the event loop, after the insertion has grown
  // the range.
  QMetaObject::invokeMethod(bar, [bar] { bar->setValue(bar->maximum()); }, Qt::QueuedConnection);
}

void CUsartDlg::ShowCardBlock(const std::vector<uint8_t> &bytes) {
  // An empty block means a poll found nothing after blocks had come, so any byte held back is
  // shown on its own.
  if (bytes.empty()) {
    const std::vector<uint8_t> held = cardText_.Flush();
    if (!held.empty()) Append(IDC_CARD_RECEIVED, cardHexDisplay ? QString::fromStdString(HexText(held)) : FromAnsi(held));
  } else if (cardHexDisplay) {
    std::vector<uint8_t> all = cardText_.Flush();
    all.insert(all.end(), bytes.begin(), bytes.end());
    Append(IDC_CARD_RECEIVED, QString::fromStdString(HexText(all)));
  } else {
    // Take gives the held byte plus this block up to its last whole character, keeping a trailing
    // cut-off byte for the next block.
    Append(IDC_CARD_RECEIVED, FromAnsi(cardText_.Take(bytes)));
  }
}

void CUsartDlg::OnTimer(int id) {
  if (id != kReceiveTimer) return;
  if (std::optional<std::vector<uint8_t>> block = received_.Tick()) {
    // Restarting after the append makes the next tick come a full period after a block was shown.
    KillTimer(kReceiveTimer);
    Append(IDC_PC_RECEIVED, pcHexDisplay ? QString::fromStdString(HexText(*block)) : FromAnsi(*block));
    SetTimer(kReceiveTimer, kReceivePeriodMs);
  }
  // Bytes are dropped only when the display fell many blocks behind: never without a word.
  if (const size_t dropped = received_.TakeDropped())
    Append(IDC_PC_RECEIVED, QString("[%1 byte(s) dropped: the display fell behind the line]").arg(qulonglong(dropped)));
}

void CUsartDlg::OnShowChanged(bool nowShown) {
  // isShown is updated on hide and show alike. The card is switched to block serial mode only when
  // the page appears and a master exists.
  isShown = nowShown ? 1 : 0;
  if (!nowShown || !owner) return;
  if (BusMaster *master = owner->Master()) {
    MasterCardLink card(*master, uint16_t(owner->SelectedSlave()));
    SetCardSerialMode(card, kSerialModeBlocks);
  }
}

PagePollPass CUsartDlg::WorkerPass() {
  // Runs on the poll worker's thread and ignores the stop predicate, since each pass is a single
  // receive.
  return [this](const std::function<bool()> &, BusMaster &master, uint16_t position) {
    MasterCardLink card(master, position);
    if (std::optional<std::vector<uint8_t>> block = CardReceivePoll(card)) {
      cardFlushDue_ = true;
      win::OnWindowThread(this, [this, bytes = std::move(*block)] { ShowCardBlock(bytes); });
    } else if (cardFlushDue_.exchange(false)) {
      // Nothing more came: a byte held back for the rest of its character waits no longer.
      win::OnWindowThread(this, [this] { ShowCardBlock({}); });
    }
  };
}

void CUsartDlg::PostToOwnerThread(std::function<void()> task) { win::OnWindowThread(this, std::move(task)); }

intptr_t CUsartDlg::OnSerialMessage(uint32_t message, uintptr_t wParam, const std::string &) {
  // Only byte notifications are used, with the byte in wParam; other messages are ignored, and all
  // return 0.
  if (message == WM_SERIAL_BYTE_RECEIVED) received_.Append(uint8_t(wParam));
  return 0;
}
