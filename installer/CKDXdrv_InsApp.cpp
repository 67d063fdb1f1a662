#include "installer/CKDXdrv_InsApp.h"

#include <QApplication>
#include <QMessageBox>

#include "installer/CKDXdrv_InsDlg.h"
#include "installer/Platform.h"
#include "platform/host/Host.h"
#include "platform/host/HostRoot.h"

int CKDXdrv_InsApp::Run(int argc, char **argv, const std::string &hostRoot) {
  QApplication app(argc, argv);
  // The installer is a 32-bit program: WOW64 redirection applies to it.
  host::Host host(host::ResolveHostRoot(hostRoot), true);
  if (host.InitError() != 0) {
    QMessageBox::critical(nullptr, QStringLiteral("KDXdrv_Ins"),
                          QStringLiteral("Cannot open the host in %1").arg(QString::fromStdString(host.Root())));
    return 2;
  }
  CKDXdrv_InsDlg dialog(host, installer::ProgramFolder());
  dialog.exec();
  return 0;
}
