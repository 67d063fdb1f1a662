/*
 * Builds three rows, one per settings family, each with a two-item list and one button per
 * channel. A click writes the list's current index as that family's bit for that channel of the
 * selected slave through SetIoSettingsBit. A missing slave, a missing master or a failed write is
 * reported in a message box.
 */
#include "panels/pages/CSetDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/window/MessageBox.h"

CSetDlg::CSetDlg(PageOwner *owner, QWidget *parent) : CMyDlg(owner, parent) {
  struct Row {
    const char16_t *label;
    int listId;
    const char16_t *items[2];
    int selection; // at start
    IoSettingsFamily family;
    int buttons[2];
    const char16_t *buttonTexts[2];
  };
  static const Row rows[] = {
      {u"计数器计数方向：", IDC_DIRECTION, {u"递增", u"递减"}, 0, IoSettingsFamily::CounterDirection,
       {IDC_DIRECTION1, IDC_DIRECTION2}, {u"设置计数器1的方向", u"设置计数器2的方向"}},
      {u"计数器极性设置：", IDC_COUNTER_POLARITY, {u"低电平或下降沿有效", u"高电平或上升沿有效"}, 1,
       IoSettingsFamily::CounterPolarity, {IDC_POLARITY1, IDC_POLARITY2}, {u"设置计数器1", u"设置计数器2"}},
      {u"PWM极性设置：", IDC_PWM_POLARITY, {u"低电平有效", u"高电平有效"}, 1, IoSettingsFamily::PwmPolarity,
       {IDC_PWM1, IDC_PWM2}, {u"设置PWM1", u"设置PWM2"}},
  };
  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(16);
  for (int r = 0; r < 3; ++r) {
    const Row &row = rows[r];
    grid->addWidget(new QLabel(QString::fromUtf16(row.label), this), r, 0);
    auto *list = AddItem(row.listId, new QComboBox(this));
    for (const char16_t *item : row.items) list->addItem(QString::fromUtf16(item));
    // The start values differ by row: counting direction starts at the first item, and both
    // polarities start at the second.
    list->setCurrentIndex(row.selection);
    list->setMinimumWidth(180);
    grid->addWidget(list, r, 1);
    for (int channel = 0; channel < 2; ++channel) {
      auto *b = AddItem(row.buttons[channel], new QPushButton(QString::fromUtf16(row.buttonTexts[channel]), this));
      b->setAutoDefault(false);
      // The lambda keeps the family, list id and channel by value, so the list is read when the
      // button is clicked, not when the row is built.
      connect(b, &QPushButton::clicked, this,
              [this, family = row.family, id = row.listId, channel] { Apply(family, id, channel); });
      grid->addWidget(b, r, 2 + channel);
    }
  }
  grid->setColumnStretch(4, 1);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addLayout(grid);
  layout->addStretch();
}

void CSetDlg::Apply(IoSettingsFamily family, int listId, int channel) {
  if (owner->SelectedSlave() < 0) {
    win::MessageBox(this, QStringLiteral("没有选择从站"), QStringLiteral("提示"));
    return;
  }
  // The item's index is the bit's value. For example, choosing the second PWM item and pressing
  // the PWM2 button calls Apply(PwmPolarity, IDC_PWM_POLARITY, 1) with a selection of 1.
  const int selection = ItemAs<QComboBox>(listId)->currentIndex();
  BusMaster *master = owner->Master();
  if (!master || SetIoSettingsBit(*master, uint16_t(owner->SelectedSlave()), family, channel, selection) != 0)
    win::MessageBox(this, QStringLiteral("设置失败！"), QStringLiteral("提示"));
}
