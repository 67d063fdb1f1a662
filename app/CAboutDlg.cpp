/*
 * Builds the about dialog: a 32-pixel copy of the application icon, the version line taken from
 * kQuarnVersion, and a default OK button that accepts, all in one row.
 */
#include "app/CAboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppIcon.h"
#include "QuarnVersion.h"

CAboutDlg::CAboutDlg(QWidget *parent) : win::Dialog(parent) {
  setWindowTitle(QStringLiteral("关于 Quarn_Test"));
  auto *icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  auto *text = new QLabel(QStringLiteral("Quarn_Test，%1 版").arg(QLatin1String(kQuarnVersion)), this);
  auto *ok = AddItem(IDOK, new QPushButton(QStringLiteral("确定"), this));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto *row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text, 1);
  row->addWidget(ok);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(row);
}
