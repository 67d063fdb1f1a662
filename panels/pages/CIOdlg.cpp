/*
 * Runs the IO page: a list of eight rows showing the card's digital inputs and outputs as state
 * images, analog and PWM values raw and converted, and the counters, with controls that write
 * outputs to the selected card. While the page is shown a one-shot refresh timer polls the owner's
 * IO values into latest, and Refresh copies into shown and the list only what differs from shown.
 * Output buttons, analog and PWM settings and counter clearing check for a selected card, write
 * through the owner's bus master and report a failed write in a message box. An automatic test
 * drives a DA step timer and an output toggle timer that PauseAutoTest can hold and resume.
 */
#include "panels/pages/CIOdlg.h"

#include <cstdio>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "panels/CardConversions.h"
#include "panels/CardWrites.h"
#include "panels/pages/ReadNumberFromControl.h"
#include "platform/window/MessageBox.h"
#include "platform/window/ReportList.h"
#include "platform/window/StateImages.h"

namespace {

using Align = win::ReportList::Align;

// Prints into a 64-byte buffer, cutting longer output; the formats used here give ASCII only, so
// Latin-1 conversion keeps the text.
QString Format(const char *format, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, format, values...);
  return QString::fromLatin1(text);
}

// Each list row carries two bits of each 16-bit word: bit i and bit i + 8.
constexpr int kRows = 8;
constexpr char16_t kCaption[] = u"提示";
constexpr char16_t kNoSlave[] = u"没有选择从站";
constexpr char16_t kFailed[] = u"设置失败！";

// A test period in seconds as whole milliseconds: zero, negative or unreadable periods
// give 0 and those too long for a timer its longest period (the timer itself ticks no
// faster than every Dialog::kMinTimerMs).
uint32_t PeriodMs(double seconds) {
  // 0.5 s gives 500 ms and 2 s gives 2000 ms; a fraction of a millisecond is dropped, so 0.0015 s
  // gives 1. A NaN fails the ms > 0 test and gives 0.
  const double ms = seconds * 1000;
  if (!(ms > 0)) return 0;
  return ms >= win::Dialog::kMaxTimerMs ? win::Dialog::kMaxTimerMs : uint32_t(ms);
}

} // namespace

CIOdlg::CIOdlg(PageOwner *owner, QWidget *parent) : CMyDlg(owner, parent) {
  BuildControls();
  // Start: the list with its labels, one refresh from the zero values, then the edits.
  SetUpList();
  Refresh();
  SetItemText(IDC_DA1, QStringLiteral("5"));
  SetItemText(IDC_DA2, QStringLiteral("5"));
  SetItemText(IDC_PWM1_FREQ, QStringLiteral("1000.0"));
  SetItemText(IDC_PWM1_DUTY, QStringLiteral("50"));
  SetItemText(IDC_PWM2_FREQ, QStringLiteral("1000.0"));
  SetItemText(IDC_PWM2_DUTY, QStringLiteral("50"));
  SetItemText(IDC_TEST_DA_PERIOD, QStringLiteral("2"));
  SetItemText(IDC_TEST_DA_STEP, QStringLiteral("1"));
  SetItemText(IDC_TEST_DO_PERIOD, QStringLiteral("0.5"));
}

void CIOdlg::BuildControls() {
  auto label = [this](const QString &text) { return new QLabel(text, this); };
  // Creates a narrow line edit and registers it under id.
  auto edit = [this](int id) {
    auto *e = AddItem(id, new QLineEdit(this));
    e->setMaximumWidth(80);
    return e;
  };
  auto button = [this](int id, const QString &text, void (CIOdlg::*handler)()) {
    auto *b = AddItem(id, new QPushButton(text, this));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };

  list_ = AddItem(IDC_LIST, new win::ReportList(this));

  auto *analog = new QGroupBox(QStringLiteral("模拟量输出"), this);
  auto *analogGrid = new QGridLayout(analog);
  // The second channel's ids are taken as the first's plus one for both the edit and its button.
  for (int k = 0; k < 2; ++k) {
    analogGrid->addWidget(label(k == 0 ? QStringLiteral("模拟量输出1：") : QStringLiteral("模拟量输出2：")), k, 0);
    analogGrid->addWidget(edit(IDC_DA1 + k), k, 1);
    analogGrid->addWidget(label(QStringLiteral("V")), k, 2);
    auto *b = AddItem(IDC_WRITE_DA1 + k, new QPushButton(QStringLiteral("输出"), this));
    b->setAutoDefault(false);
    // k is captured by value, so each button writes its own channel.
    connect(b, &QPushButton::clicked, this, [this, k] { OnWriteAnalog(k); });
    analogGrid->addWidget(b, k, 3);
  }

  auto *pwm = new QGroupBox(QStringLiteral("PWM输出"), this);
  auto *pwmGrid = new QGridLayout(pwm);
  for (int k = 0; k < 2; ++k) {
    const int row = k * 2;
    pwmGrid->addWidget(label(k == 0 ? QStringLiteral("频率1：") : QStringLiteral("频率2：")), row, 0);
    pwmGrid->addWidget(edit(k == 0 ? IDC_PWM1_FREQ : IDC_PWM2_FREQ), row, 1);
    pwmGrid->addWidget(label(QStringLiteral("Hz/s")), row, 2);
    pwmGrid->addWidget(label(k == 0 ? QStringLiteral("占空比1：") : QStringLiteral("占空比2：")), row + 1, 0);
    pwmGrid->addWidget(edit(k == 0 ? IDC_PWM1_DUTY : IDC_PWM2_DUTY), row + 1, 1);
    pwmGrid->addWidget(label(QStringLiteral("%")), row + 1, 2);
    auto *b = AddItem(IDC_WRITE_PWM1 + k, new QPushButton(QStringLiteral("设置"), this));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, k] { OnWritePwm(k); });
    // The channel's set button spans its frequency and duty rows.
    pwmGrid->addWidget(b, row, 3, 2, 1);
  }

  auto *digital = new QGroupBox(QStringLiteral("开关量输出"), this);
  auto *digitalLayout = new QVBoxLayout(digital);
  auto *outputs = new QGridLayout;
  // Sixteen output buttons in two rows of eight: OUT n sits at row n / 8, column n % 8, so OUT11
  // is at row 1, column 3.
  for (int n = 0; n < 16; ++n) {
    auto *b = AddItem(IDC_OUT0 + n, new QPushButton(QStringLiteral("OUT%1").arg(n), this));
    b->setAutoDefault(false);
    b->setMinimumWidth(52);
    connect(b, &QPushButton::clicked, this, [this, n] { OnToggleOutput(n); });
    outputs->addWidget(b, n / 8, n % 8);
  }
  digitalLayout->addLayout(outputs);
  auto *row = new QHBoxLayout;
  row->addWidget(AddItem(IDC_ALL_ON, new QPushButton(QStringLiteral("全1"), this)));
  row->addWidget(AddItem(IDC_ALL_OFF, new QPushButton(QStringLiteral("全0"), this)));
  row->addWidget(button(IDC_CLEAR_COUNTERS, QStringLiteral("清零计数器值"), &CIOdlg::OnClearCounters));
  row->addWidget(button(IDC_AUTO_TEST, QStringLiteral("一键测试"), &CIOdlg::OnAutoTest));
  row->addStretch();
  for (int id : {IDC_ALL_ON, IDC_ALL_OFF}) {
    auto *b = ItemAs<QPushButton>(id);
    b->setAutoDefault(false);
    // on is fixed when the connection is made: true for the all-on button, false for the all-off
    // one.
    connect(b, &QPushButton::clicked, this, [this, on = id == IDC_ALL_ON] { OnAllOutputs(on); });
  }
  digitalLayout->addLayout(row);
  auto *testRow = new QHBoxLayout;
  testRow->addWidget(label(QStringLiteral("DA输出：每")));
  testRow->addWidget(edit(IDC_TEST_DA_PERIOD));
  testRow->addWidget(label(QStringLiteral("秒增加电压")));
  testRow->addWidget(edit(IDC_TEST_DA_STEP));
  testRow->addWidget(label(QStringLiteral("V")));
  testRow->addSpacing(16);
  testRow->addWidget(label(QStringLiteral("开关量输出：每隔")));
  testRow->addWidget(edit(IDC_TEST_DO_PERIOD));
  testRow->addWidget(label(QStringLiteral("秒改变一次状态")));
  testRow->addStretch();
  digitalLayout->addLayout(testRow);

  // Kept from the template, hidden and never updated.
  auto *errorLabel = label(QStringLiteral("通信错误计数："));
  auto *timeLabel = label(QStringLiteral("时间计数(0.1ms)："));
  auto *errorCount = AddItem(IDC_ERROR_COUNT, label(QStringLiteral("0")));
  auto *timeCount = AddItem(IDC_TIME_COUNT, label(QStringLiteral("0")));
  for (QWidget *w : {static_cast<QWidget *>(errorLabel), static_cast<QWidget *>(timeLabel),
                     static_cast<QWidget *>(errorCount), static_cast<QWidget *>(timeCount)})
    w->hide();

  auto *lower = new QHBoxLayout;
  auto *left = new QVBoxLayout;
  left->addWidget(analog);
  left->addWidget(pwm);
  left->addStretch();
  lower->addLayout(left);
  lower->addWidget(digital, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(lower);
}

// Sets up thirteen columns: four pairs of port label and bit image, the analog label with raw and
// converted value, and the counter label with its value. The state images let a cell show a bit by
// image 0 or 1.
void CIOdlg::SetUpList() {
  list_->SetImageList(win::StateImages());
  struct Column {
    const char16_t *heading;
    int width;
    Align align;
  };
  static const Column columns[] = {
      {u"输入端", 55, Align::Right},  {u"输入值", 55, Align::Left}, {u"输入端", 55, Align::Right},
      {u"输入值", 55, Align::Left},   {u"输出端", 55, Align::Right}, {u"输出值", 55, Align::Left},
      {u"输出端", 55, Align::Right},  {u"输出值", 55, Align::Left}, {u"模拟量", 80, Align::Right},
      {u"模拟值", 60, Align::Left},   {u"模拟值(换算)", 95, Align::Left}, {u"计数器", 60, Align::Right},
      {u"计数值", 90, Align::Left},
  };
  for (int c = 0; c < int(std::size(columns)); ++c)
    list_->InsertColumn(c, QString::fromUtf16(columns[c].heading), columns[c].align, columns[c].width);
  list_->SetColumnAlign(0, Align::Right);
  static const char *analogLabels[kRows] = {"AD1:", "AD2:", "DA1:", "DA2:",
                                            "PWM1freq:", "PWM2freq:", "PWM1prop:", "PWM2prop:"};
  static const char *counterLabels[3] = {"CNT1:", "CNT2:", "ENC:"};
  for (int i = 0; i < kRows; ++i) {
    // Each row starts empty and without an image (-1), then gets its labels: row i names IN i and
    // IN i+8, OUT i and OUT i+8, an analog label, and a counter label only in rows 0 to 2.
    list_->InsertItem(i, QString(), -1);
    list_->SetItemText(i, 0, QStringLiteral("IN%1:").arg(i));
    list_->SetItemText(i, 2, QStringLiteral("IN%1:").arg(i + 8));
    list_->SetItemText(i, 4, QStringLiteral("OUT%1:").arg(i));
    list_->SetItemText(i, 6, QStringLiteral("OUT%1:").arg(i + 8));
    list_->SetItemText(i, 8, QString::fromLatin1(analogLabels[i]));
    list_->SetItemText(i, 11, i < 3 ? QString::fromLatin1(counterLabels[i]) : QString());
  }
}

// Only cells whose value differs from shown are written, and shown takes the new value, so a poll
// with no change redraws nothing. The bits helper puts bit i in row i of lowColumn and bit i + 8
// in row i of lowColumn + 2; inputs 0x0101 set image 1 in row 0 of columns 1 and 3.
void CIOdlg::Refresh() {
  auto bits = [this](uint16_t word, int lowColumn) {
    for (int i = 0; i < kRows; ++i) {
      list_->SetItemImage(i, lowColumn, (word >> i) & 1);
      list_->SetItemImage(i, lowColumn + 2, (word >> (i + 8)) & 1);
    }
  };
  if (latest.inputs != shown.inputs) {
    shown.inputs = latest.inputs;
    bits(shown.inputs, 1);
  }
  if (latest.outputs != shown.outputs) {
    shown.outputs = latest.outputs;
    bits(shown.outputs, 5);
  }
  auto pair = [this](int row, const QString &raw, const QString &converted) {
    list_->SetItemText(row, 9, raw);
    list_->SetItemText(row, 10, converted);
  };
  // Channel k uses row k for AD, k + 2 for DA, k + 4 for PWM frequency and k + 6 for duty, all in
  // columns 9 and 10; the counters use rows 0 and 1 of column 12, the encoder row 2.
  for (int k = 0; k < 2; ++k) {
    uint16_t &ad = k ? shown.ad2 : shown.ad1;
    if (const uint16_t v = k ? latest.ad2 : latest.ad1; v != ad) {
      ad = v;
      pair(k, Format("%d", int(v)), Format("%0.03f", AdCodeToVolts(v)));
    }
    uint16_t &da = k ? shown.da2 : shown.da1;
    if (const uint16_t v = k ? latest.da2 : latest.da1; v != da) {
      da = v;
      pair(k + 2, Format("%d", int(v)), Format("%0.03f", DaCodeToVolts(v)));
    }
    uint32_t &freq = k ? shown.pwm2Frequency : shown.pwm1Frequency;
    if (const uint32_t v = k ? latest.pwm2Frequency : latest.pwm1Frequency; v != freq) {
      freq = v;
      pair(k + 4, Format("%d", int32_t(v)), Format("%0.03f", PwmFrequencyCodeToHz(v)));
    }
    uint16_t &duty = k ? shown.pwm2Duty : shown.pwm1Duty;
    if (const uint16_t v = k ? latest.pwm2Duty : latest.pwm1Duty; v != duty) {
      duty = v;
      pair(k + 6, Format("%d", int(v)), Format("%0.03f%%", PwmDutyCodeToPercent(v)));
    }
    uint32_t &counter = k ? shown.counter2 : shown.counter1;
    if (const uint32_t v = k ? latest.counter2 : latest.counter1; v != counter) {
      counter = v;
      list_->SetItemText(k, 12, Format("%d", int32_t(v)));
    }
  }
  if (latest.encoder != shown.encoder) {
    shown.encoder = latest.encoder;
    list_->SetItemText(2, 12, Format("%d", int32_t(shown.encoder)));
  }
}

// Hiding only clears the flag; the refresh timer stops itself at its next tick, since OnTimer
// rearms it only while isShown is set.
void CIOdlg::OnShowChanged(bool nowShown) {
  if (nowShown) {
    SetTimer(kRefreshTimer, kFirstRefreshMs);
    isShown = 1;
  } else {
    isShown = 0;
  }
}

void CIOdlg::OnTimer(int id) {
  switch (id) {
  case kRefreshTimer:
    // The timer is one-shot: killed at each tick and rearmed, so the first tick comes after
    // kFirstRefreshMs and later ones after kRefreshMs. Without a selected card polling is skipped,
    // but the timer still rearms.
    KillTimer(kRefreshTimer);
    if (owner->SelectedSlave() >= 0) {
      latest = owner->IoValues();
      Refresh();
    }
    if (isShown) SetTimer(kRefreshTimer, kRefreshMs);
    break;
  case kDaStepTimer: OnDaStep(); break;
  case kOutputTimer: OnOutputToggleTick(); break;
  default: break;
  }
}

bool CIOdlg::CardSelected() {
  if (owner->SelectedSlave() >= 0) return true;
  win::MessageBox(this, QString::fromUtf16(kNoSlave), QString::fromUtf16(kCaption));
  return false;
}

void CIOdlg::Failed() { win::MessageBox(this, QString::fromUtf16(kFailed), QString::fromUtf16(kCaption)); }

// Returns -5 without a master, so callers treat that like a failed write.
int CIOdlg::WriteOutputs(uint16_t word) {
  BusMaster *master = owner->Master();
  if (!master) return -5;
  return WriteDigitalOutputs(*master, uint16_t(owner->SelectedSlave()), word);
}

// With latest.outputs 0x0003 and n 1 the word written is 0x0001.
void CIOdlg::OnToggleOutput(int n) {
  if (!CardSelected()) return;
  // From the last polled output state, so that a change made elsewhere is kept.
  if (WriteOutputs(uint16_t(latest.outputs ^ (1u << n))) != 0) Failed();
}

void CIOdlg::OnAllOutputs(bool on) {
  if (!CardSelected()) return;
  // 0xFFFF turns on all sixteen outputs, 0x0000 turns them all off.
  if (WriteOutputs(on ? 0xFFFF : 0x0000) != 0) Failed();
}

void CIOdlg::OnClearCounters() {
  if (!CardSelected()) return;
  BusMaster *master = owner->Master();
  // Without a master the failure is shown and ClearCounters is not called.
  if (!master || ClearCounters(*master, uint16_t(owner->SelectedSlave())) != 0) Failed();
}

void CIOdlg::OnWriteAnalog(int channel) {
  if (!CardSelected()) return;
  const double volts = ReadNumberFromControl(*this, channel == 0 ? IDC_DA1 : IDC_DA2);
  BusMaster *master = owner->Master();
  if (!master || WriteAnalogOutput(*master, uint16_t(owner->SelectedSlave()), volts, channel) != 0) Failed();
}

void CIOdlg::OnWritePwm(int channel) {
  if (!CardSelected()) return;
  const double hertz = ReadNumberFromControl(*this, channel == 0 ? IDC_PWM1_FREQ : IDC_PWM2_FREQ);
  const double percent = ReadNumberFromControl(*this, channel == 0 ? IDC_PWM1_DUTY : IDC_PWM2_DUTY);
  BusMaster *master = owner->Master();
  if (!master) {
    Failed();
    return;
  }
  const auto position = uint16_t(owner->SelectedSlave());
  // A frequency without a code (32768 Hz or more) is not written and counts as failed.
  const int frequencyResult = WritePwmFrequency(*master, position, hertz, channel);
  // The duty goes to the card as a fraction: 50 % becomes 0.5. Both writes are tried even when the
  // first fails, and either failure gives one message.
  const int dutyResult = WritePwmDuty(*master, position, percent / 100.0, channel);
  if (frequencyResult != 0 || dutyResult != 0) Failed();
}

// Each press toggles the test. Starting reads the step and both periods, arms both timers, sets
// outputs to 0xAAAA and both DA channels to 1.0 V, ignoring the write results. Stopping also
// clears the held flag, so a later PauseAutoTest(false) does not rearm the timers.
void CIOdlg::OnAutoTest() {
  if (!CardSelected()) return;
  if (testRunning == 0) {
    testRunning = 1;
    daStep = ReadNumberFromControl(*this, IDC_TEST_DA_STEP);
    daIntervalMs = PeriodMs(ReadNumberFromControl(*this, IDC_TEST_DA_PERIOD));
    doIntervalMs = PeriodMs(ReadNumberFromControl(*this, IDC_TEST_DO_PERIOD));
    SetTimer(kDaStepTimer, daIntervalMs);
    SetTimer(kOutputTimer, doIntervalMs);
    testOutputs = 0xAAAA;
    WriteOutputs(testOutputs);
    if (BusMaster *master = owner->Master()) {
      WriteAnalogOutput(*master, uint16_t(owner->SelectedSlave()), 1.0, 0);
      WriteAnalogOutput(*master, uint16_t(owner->SelectedSlave()), 1.0, 1);
    }
    SetItemText(IDC_AUTO_TEST, QStringLiteral("停止测试"));
  } else {
    testRunning = 0;
    autoTestHeld_ = false;
    KillTimer(kDaStepTimer);
    KillTimer(kOutputTimer);
    SetItemText(IDC_AUTO_TEST, QStringLiteral("一键测试"));
  }
}

// Holding works only on a running test that is not already held, so a second pause does nothing.
// Resuming clears a hold and rearms the timers, with the intervals read at start, only while the
// test still runs.
void CIOdlg::PauseAutoTest(bool pause) {
  if (pause && testRunning && !autoTestHeld_) {
    KillTimer(kDaStepTimer);
    KillTimer(kOutputTimer);
    autoTestHeld_ = true;
  } else if (!pause && autoTestHeld_) {
    autoTestHeld_ = false;
    if (testRunning) {
      SetTimer(kDaStepTimer, daIntervalMs);
      SetTimer(kOutputTimer, doIntervalMs);
    }
  }
}

// Each channel steps from its last polled DA code, not from the last value written. Above 10 V it
// goes back to 0: with 9.5 V polled and a step of 1, 10.5 V becomes 0.
void CIOdlg::OnDaStep() {
  BusMaster *master = owner->Master();
  if (!master || owner->SelectedSlave() < 0) return;
  for (int k = 0; k < 2; ++k) {
    double volts = DaCodeToVolts(k == 0 ? latest.da1 : latest.da2) + daStep;
    if (volts > 10) volts = 0;
    WriteAnalogOutput(*master, uint16_t(owner->SelectedSlave()), volts, k);
  }
}

void CIOdlg::OnOutputToggleTick() {
  if (!owner->Master() || owner->SelectedSlave() < 0) return;
  // Inverts the whole word, so the outputs alternate between 0xAAAA and 0x5555.
  testOutputs = uint16_t(~testOutputs);
  WriteOutputs(testOutputs);
}
