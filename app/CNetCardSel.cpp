/*
 * Lists the adapter names in a drop-down registered as IDC_ADAPTERS, with the current choice
 * selected. OK copies a valid selection into chosen and accepts; Cancel rejects and leaves chosen
 * at the value passed in.
 */
#include "app/CNetCardSel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CNetCardSel::CNetCardSel(const std::vector<std::u16string> &names, int count, int current, QWidget *parent)
    : win::Dialog(parent), chosen(current) {
  setWindowTitle(QStringLiteral("网卡选择"));
  auto *list = AddItem(IDC_ADAPTERS, new QComboBox(this));
  list->setMinimumWidth(380);
  // Only the first count names are listed, and never more than the vector holds.
  for (int i = 0; i < count && size_t(i) < names.size(); ++i) list->addItem(QString::fromStdU16String(names[size_t(i)]));
  // A current index outside the list leaves nothing selected (-1).
  list->setCurrentIndex(current >= 0 && current < list->count() ? current : -1);
  auto *ok = AddItem(IDOK, new QPushButton(QStringLiteral("确定"), this));
  auto *cancel = AddItem(IDCANCEL, new QPushButton(QStringLiteral("取消"), this));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CNetCardSel::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto *row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("网卡选择："), this));
  row->addWidget(list, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(buttons);
}

void CNetCardSel::OnOk() {
  const int selection = ItemAs<QComboBox>(IDC_ADAPTERS)->currentIndex();
  // With nothing selected the index is -1, so chosen keeps its old value, yet the dialog still
  // accepts.
  if (selection >= 0) chosen = selection;
  accept();
}
