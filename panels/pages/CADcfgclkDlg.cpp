/*
 * Builds the AD clock dialog's controls and keeps them in step with an AdcClockForm that holds the
 * clock settings. At construction the form is read from the card and its values are put into the
 * edits, lists and labels. Each list choice or press of the compute button passes the current PLL
 * edit values or list index to the form, then redraws the rate and converter clock texts from it.
 * WithCard gives the form's reads and writes a link to the owner's selected card through its bus
 * master, or a NoCard link whose every transfer fails with -5. Writing uses the same path and
 * shows any refusal text the form returns.
 */
#include "panels/pages/CADcfgclkDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "panels/AdStability.h"
#include "panels/CardLink.h"
#include "platform/window/MessageBox.h"

namespace {

// Without a card every transfer fails, as one to a card that has gone would.
class NoCard : public CardLink {
public:
  // Sets the byte count to zero as well as returning the failure code, so a caller that reads
  // count sees nothing received.
  int Upload(uint16_t, uint8_t, std::span<uint8_t>, uint32_t &count) override {
    count = 0;
    return -5;
  }
  int Download(uint16_t, uint8_t, std::span<const uint8_t>) override { return -5; }
};

// The link lives on the stack for one call of use only. Both branches pass it as CardLink&, so use
// sees one type. With no owner, no master, or a negative selected slave (such as -1 when none is
// chosen), the NoCard branch runs and every transfer the form tries gets -5.
template <class Use> void WithCard(PageOwner *owner, Use use) {
  BusMaster *master = owner ? owner->Master() : nullptr;
  const int32_t selected = owner ? owner->SelectedSlave() : -1;
  if (master && selected >= 0) {
    MasterCardLink card(*master, uint16_t(selected));
    use(static_cast<CardLink &>(card));
  } else {
    NoCard card;
    use(static_cast<CardLink &>(card));
  }
}

} // namespace

// The controls must exist, registered by AddItem, before any SetItemText or ItemAs can reach them.
// The form is read first so that every control below shows what the form holds after that read.
CADcfgclkDlg::CADcfgclkDlg(PageOwner *owner, QWidget *parent) : CMyDlg(owner, parent) {
  BuildControls();
  WithCard(owner, [this](CardLink &card) { form_.ReadFromCard(card); });
  SetItemText(IDC_PLLM, QString::number(form_.pllM));
  SetItemText(IDC_PLLN, QString::number(form_.pllN));
  SetItemText(IDC_PLLP, QString::number(form_.pllP));
  // The lists hold positions while the form holds its own values; SampleTimeIndex and
  // PrescalerIndex turn the form's values into list positions.
  ItemAs<QComboBox>(IDC_SAMPLE_TIME)->setCurrentIndex(SampleTimeIndex(form_.sampleTimeCode));
  ItemAs<QComboBox>(IDC_PRESCALER)->setCurrentIndex(PrescalerIndex(form_.prescaler));
  ItemAs<QComboBox>(IDC_SOURCE)->setCurrentIndex(form_.SourceIndex());
  SetItemText(IDC_ADCLK, QString::fromStdString(form_.AdclkText()));
  ShowRate();
}

void CADcfgclkDlg::BuildControls() {
  setWindowTitle(QStringLiteral("AD时钟修改"));
  // Creates a combo box, registers it under id, fills it from UTF-8 item texts and ties its
  // activated signal to handler; only the source list is built this way, the other two the same
  // way inline.
  auto combo = [this](int id, std::initializer_list<const char *> items, void (CADcfgclkDlg::*handler)(int)) {
    auto *c = AddItem(id, new QComboBox(this));
    for (const char *item : items) c->addItem(QString::fromUtf8(item));
    // Only a choice of the user's counts, as the list's selection-end notification.
    connect(c, &QComboBox::activated, this, handler);
    return c;
  };
  auto *source = combo(IDC_SOURCE, {kClockSourceItems[0], kClockSourceItems[1]}, &CADcfgclkDlg::SourceChanged);
  auto *prescaler = AddItem(IDC_PRESCALER, new QComboBox(this));
  for (const char *item : kPrescalerItems) prescaler->addItem(QString::fromUtf8(item));
  connect(prescaler, &QComboBox::activated, this, &CADcfgclkDlg::PrescalerChanged);
  auto *sampleTime = AddItem(IDC_SAMPLE_TIME, new QComboBox(this));
  for (const char *item : kSampleTimeItems) sampleTime->addItem(QString::fromUtf8(item));
  connect(sampleTime, &QComboBox::activated, this, &CADcfgclkDlg::SampleTimeChanged);

  auto *pll = new QGroupBox(QStringLiteral("PLL2时钟配置（ADCLK <= 80M）"), this);
  auto *pllGrid = new QGridLayout(pll);
  const struct {
    int id;
    const char16_t *label, *hint;
  } edits[] = {{IDC_PLLM, u"PLLM：", u"(1 ~ 63)"}, {IDC_PLLN, u"PLLN：", u"(4 ~ 512)"}, {IDC_PLLP, u"PLLP：", u"(1 ~ 128)"}};
  int row = 0;
  for (const auto &e : edits) {
    auto *edit = AddItem(e.id, new QLineEdit(pll));
    // Only digits can be typed, so no sign or decimal point reaches Edit; an empty edit is still
    // accepted.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(90);
    pllGrid->addWidget(new QLabel(QString::fromUtf16(e.label), pll), row, 0);
    pllGrid->addWidget(edit, row, 1);
    pllGrid->addWidget(new QLabel(QString::fromUtf16(e.hint), pll), row, 2);
    ++row;
  }
  auto *compute = AddItem(IDC_COMPUTE, new QPushButton(QStringLiteral("计算ADCLK"), pll));
  // Not made the default button on focus, so Enter in an edit does not start a computation.
  compute->setAutoDefault(false);
  connect(compute, &QPushButton::clicked, this, &CADcfgclkDlg::ComputeAdclk);
  auto *adclkRow = new QHBoxLayout;
  adclkRow->addWidget(new QLabel(QStringLiteral("ADCLK ="), pll));
  adclkRow->addWidget(AddItem(IDC_ADCLK, new QLabel(QStringLiteral("0 M"), pll)), 1);
  adclkRow->addWidget(compute);
  // The converter clock row sits below the three edit rows and spans all three columns.
  pllGrid->addLayout(adclkRow, row, 0, 1, 3);
  pllGrid->setColumnStretch(2, 1);

  auto *left = new QGridLayout;
  left->addWidget(new QLabel(QStringLiteral("时钟源："), this), 0, 0);
  left->addWidget(source, 0, 1);
  left->addWidget(new QLabel(QStringLiteral("分频系数："), this), 1, 0);
  left->addWidget(prescaler, 1, 1);
  left->addWidget(new QLabel(QStringLiteral("采样周期："), this), 2, 0);
  left->addWidget(sampleTime, 2, 1);
  left->setRowStretch(3, 1);

  auto *top = new QHBoxLayout;
  top->addLayout(left);
  top->addSpacing(12);
  top->addWidget(pll, 1);

  auto *write = AddItem(IDC_WRITE, new QPushButton(QStringLiteral("修改时钟"), this));
  auto *close = AddItem(IDC_CLOSE, new QPushButton(QStringLiteral("关闭"), this));
  for (QPushButton *b : {write, close}) b->setAutoDefault(false);
  connect(write, &QPushButton::clicked, this, &CADcfgclkDlg::WriteSettings);
  // Close rejects the dialog, which ends the exec() that opened it.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto *bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(QStringLiteral("ADC一个通道的采样频率："), this));
  bottom->addWidget(AddItem(IDC_RATE, new QLabel(QStringLiteral("0"), this)), 1);
  bottom->addWidget(write);
  bottom->addWidget(close);

  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(bottom);
  setMinimumWidth(560);
}

// Parses a control's text with the same parser as the AD page's read count; used for the three PLL
// factors.
int32_t CADcfgclkDlg::Edit(int id) const { return ParseReadCount(ItemText(id).toStdString()); }

void CADcfgclkDlg::ShowRate() { SetItemText(IDC_RATE, QString::fromStdString(form_.RateText())); }

// The form receives the current PLL edit values along with the chosen index; the rate is redrawn
// afterwards from the form.
void CADcfgclkDlg::SourceChanged(int index) {
  form_.SelectSource(index, Edit(IDC_PLLM), Edit(IDC_PLLN), Edit(IDC_PLLP));
  ShowRate();
}

void CADcfgclkDlg::PrescalerChanged(int index) {
  form_.SelectPrescaler(index);
  ShowRate();
}

void CADcfgclkDlg::SampleTimeChanged(int index) {
  form_.SelectSampleTime(index);
  ShowRate();
}

// Uses the values typed in the edits now, not those the form last held, so an edit changed since
// the last computation counts here.
void CADcfgclkDlg::ComputeAdclk() {
  form_.Compute(Edit(IDC_PLLM), Edit(IDC_PLLN), Edit(IDC_PLLP));
  SetItemText(IDC_ADCLK, QString::fromStdString(form_.AdclkText()));
  ShowRate();
}

void CADcfgclkDlg::WriteSettings() {
  const char *refusal = nullptr;
  // The lambda captures refusal by reference, so the text WriteToCard returns is seen after
  // WithCard; a message box appears only when that text is not null.
  WithCard(owner, [&](CardLink &card) { refusal = form_.WriteToCard(card, Edit(IDC_PLLM), Edit(IDC_PLLN), Edit(IDC_PLLP)); });
  if (refusal) win::MessageBox(this, QString::fromUtf8(refusal), QStringLiteral("提示"));
}
