/*
 * Starts Qt, picks the host from hostRoot and shows the installer window modally, returning once
 * it closes.
 */
#include "installer/CKDXdrv_InsApp.h"

#include <QApplication>
#include <QMessageBox>

#include "installer/CKDXdrv_InsDlg.h"
#include "installer/CapabilityInstaller.h"
#include "installer/Platform.h"
#include "platform/host/Host.h"
#include "platform/host/HostChoice.h"
#include "platform/host/HostError.h"

int CKDXdrv_InsApp::Run(int argc, char **argv, const std::string &hostRoot) {
  QApplication app(argc, argv);
  const host::HostChoice choice = host::ChooseHost(hostRoot);
  // On this machine the window drives a CapabilityInstaller over the program folder, and the exit
  // code is always 0.
  if (!choice.emulated) {
    const std::string folder = installer::ProgramFolder();
    CKDXdrv_InsDlg dialog([&folder](installer::InstallerView &view) {
      return std::make_unique<installer::CapabilityInstaller>(folder, view);
    });
    dialog.exec();
    return 0;
  }
  // The installer is a 32-bit program: WOW64 redirection applies to it.
  host::Host host(choice.root, true);
  host::HostSettings settings;
  // An init error takes precedence over reading the settings; either nonzero code is shown in a
  // message box and the program exits with 2 without opening the window.
  if (const uint32_t error = host.InitError() ? host.InitError() : host.Settings(&settings)) {
    QMessageBox::critical(nullptr, QStringLiteral("KDXdrv_Ins"),
                          QString::fromStdString(host::HostOpenErrorText(host.Root(), error)));
    return 2;
  }
  CKDXdrv_InsDlg dialog(host, installer::ProgramFolder());
  dialog.exec();
  return 0;
}
