/*
 * Shows the installer window and forwards its buttons to installer logic made by a factory, with
 * the window itself as the logic's view. Install runs on a worker thread that calls the logic and
 * then queues OnInstallFinished back; installing_ keeps install and uninstall from starting
 * meanwhile. Every view call from the logic goes through OnWindowThread, so widgets are only
 * touched on the window thread, and closing or destroying the window joins the worker first.
 */
#include "installer/CKDXdrv_InsDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "installer/CommandLine.h"
#include "installer/DriverInstaller.h"
#include "installer/StatusTexts.h"

namespace {

// The explicit size matters: a string_view need not end in a null.
QString ToQt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The application icon: a card with a plug, drawn rather than shipped.
QIcon AppIcon() {
  QIcon icon;
  // Drawn at three sizes; at 32 px the card body spans heights 6.4 to 25.6 and the plug bar 25.6
  // to 29.44.
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0.5, size * 0.2, size - 1.0, size * 0.6), size * 0.1, size * 0.1);
    p.setBrush(QColor(0xf2, 0xb1, 0x34));
    p.drawRect(QRectF(size * 0.15, size * 0.8, size * 0.7, size * 0.12));
    // Pen and font grow with the size but never below 1 px and 5 points: 16 px gives 1 and 5, 48
    // px gives 3 and 16.
    p.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
    p.setFont(QFont(QStringLiteral("Sans"), std::max(5, size / 3), QFont::Bold));
    p.drawText(QRectF(0, size * 0.2, size, size * 0.6), Qt::AlignCenter, QStringLiteral("K"));
    icon.addPixmap(pixmap);
  }
  return icon;
}

} // namespace

// The factory keeps host by reference, so the host must outlive the window.
CKDXdrv_InsDlg::CKDXdrv_InsDlg(host::Host &host, std::string programFolder, QWidget *parent)
    : CKDXdrv_InsDlg(
          [&host, folder = std::move(programFolder)](installer::InstallerView &view) {
            return std::make_unique<installer::DriverInstaller>(host, folder, view);
          },
          parent) {}

CKDXdrv_InsDlg::CKDXdrv_InsDlg(const MakeLogic &makeLogic, QWidget *parent)
    : QDialog(parent), logic_(makeLogic(*this)), icon_(AppIcon()) {
  setWindowTitle(ToQt(installer::kCaption));
  setFont(QFont(QStringLiteral("宋体"), 10));
  setWindowIcon(icon_);

  statusLine_ = new QLabel(this);
  // Object names repeat the control ids of the enum, so a control can be found by name as well as
  // by Button(id).
  statusLine_->setObjectName(QStringLiteral("1000"));
  statusLine_->setAlignment(Qt::AlignCenter);
  statusLine_->setWordWrap(true);
  statusLine_->setMinimumHeight(90);
  install_ = new QPushButton(ToQt(installer::kButtonInstall), this);
  install_->setObjectName(QStringLiteral("1"));
  install_->setDefault(true);
  uninstall_ = new QPushButton(ToQt(installer::kButtonUninstall), this);
  uninstall_->setObjectName(QStringLiteral("1001"));
  // Off until the logic enables it.
  uninstall_->setEnabled(false);
  close_ = new QPushButton(ToQt(installer::kButtonClose), this);
  close_->setObjectName(QStringLiteral("2"));

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(install_);
  buttons->addWidget(uninstall_);
  buttons->addWidget(close_);
  buttons->addStretch();
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(statusLine_, 1);
  layout->addLayout(buttons);
  setMinimumWidth(380);

  connect(install_, &QPushButton::clicked, this, &CKDXdrv_InsDlg::OnInstall);
  connect(uninstall_, &QPushButton::clicked, this, &CKDXdrv_InsDlg::OnUninstall);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);

  SetStatus(installer::kStatusReady);
  // Start comes last because it may call the view methods, which touch the widgets made above.
  logic_->Start();
}

CKDXdrv_InsDlg::~CKDXdrv_InsDlg() { WaitForInstallation(); }

QPushButton *CKDXdrv_InsDlg::Button(int id) const {
  switch (id) {
  case IDC_INSTALL: return install_;
  case IDC_UNINSTALL: return uninstall_;
  case IDC_CLOSE: return close_;
  default: return nullptr;
  }
}

void CKDXdrv_InsDlg::OnInstall() {
  if (installing_) return;
  installThread_.Join(); // the previous installation, already finished
  // Both actions stay off until the thread ends, so a removal never runs beside it.
  install_->setEnabled(false);
  uninstall_->setEnabled(false);
  installing_ = true;
  // The worker runs the whole installation, then hands OnInstallFinished to the window thread,
  // which joins it.
  const int error = installThread_.Start([this] {
    logic_->InstallThread();
    OnWindowThread([this] { OnInstallFinished(); });
  });
  // A thread that could not start leaves nothing running, so the buttons are restored here,
  // uninstall only when the logic reports a driver.
  if (error != 0) {
    installing_ = false;
    install_->setEnabled(true);
    uninstall_->setEnabled(logic_->DriverInstalled());
  }
}

void CKDXdrv_InsDlg::OnInstallFinished() {
  installThread_.Join();
  installing_ = false;
}

void CKDXdrv_InsDlg::OnUninstall() {
  // Removal runs on the window thread, blocking it until done, and is refused while an
  // installation runs.
  if (installing_) return;
  logic_->UninstallDriver();
}

void CKDXdrv_InsDlg::WaitForInstallation() {
  installThread_.Join();
  installing_ = false;
}

// Joins before QDialog::done, so the window does not close while the worker may still report to
// it.
void CKDXdrv_InsDlg::done(int result) {
  WaitForInstallation();
  QDialog::done(result);
}

template <typename Change> void CKDXdrv_InsDlg::OnWindowThread(Change change) {
  if (QThread::currentThread() == thread())
    change();
  else
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void CKDXdrv_InsDlg::SetStatus(std::string_view text) {
  // The text is copied, since a queued change runs after the caller's string_view may be gone.
  OnWindowThread([this, t = std::string(text)] {
    status_ = t;
    statusLine_->setText(QString::fromStdString(installer::TerminalText(t)));
  });
}

void CKDXdrv_InsDlg::SetInstallText(std::string_view text) {
  OnWindowThread([this, t = ToQt(text)] { install_->setText(t); });
}

void CKDXdrv_InsDlg::EnableInstall(bool enabled) {
  OnWindowThread([this, enabled] { install_->setEnabled(enabled); });
}

void CKDXdrv_InsDlg::EnableUninstall(bool enabled) {
  OnWindowThread([this, enabled] { uninstall_->setEnabled(enabled); });
}
