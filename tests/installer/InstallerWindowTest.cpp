// The installer window under Qt's offscreen platform: button texts, enabled states
// and the status line, with a screenshot left in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "TempFolder.h"
#include "installer/CKDXdrv_InsDlg.h"
#include "installer/CapabilityInstaller.h"
#include "platform/host/ServiceControlManager.h"

namespace {

class InstallerWindow : public ::testing::Test {
protected:
  // The platform is set before the QApplication exists. argc and argv are static because
  // QApplication keeps references to them for as long as it lives. The application is created only
  // once and is never deleted.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_installer_window";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }

  // Uses the same host subfolder and driver tree layout as InstallerFixture.
  InstallerWindow() : host(folder.Path() + "/host", true) { MakeDriverTree(Program()); }
  std::string Program() const { return folder.Path() + "/prog"; }

  static std::string Text(const QPushButton *b) { return b->text().toStdString(); }

  // Lets queued control changes arrive until the installation thread is done.
  static void WaitForInstallation(CKDXdrv_InsDlg &dialog) {
    QElapsedTimer timer;
    timer.start();
    while (dialog.Installing() && timer.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
  }

  static QApplication *app_;
  TempFolder folder;
  host::Host host;
};

QApplication *InstallerWindow::app_ = nullptr;

} // namespace

TEST_F(InstallerWindow, InstallAndRemoveMoveTheWindowBetweenItsStates) {
  CKDXdrv_InsDlg dialog(host, Program());
  dialog.show();
  QApplication::processEvents();
  QPushButton *install = dialog.Button(CKDXdrv_InsDlg::IDC_INSTALL);
  QPushButton *uninstall = dialog.Button(CKDXdrv_InsDlg::IDC_UNINSTALL);
  QPushButton *close = dialog.Button(CKDXdrv_InsDlg::IDC_CLOSE);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "以太网型号KDX驱动安装");
  EXPECT_EQ(Text(install), "安装");
  EXPECT_EQ(Text(uninstall), "卸载");
  EXPECT_EQ(Text(close), "关闭");
  EXPECT_TRUE(install->isEnabled());
  EXPECT_TRUE(install->isDefault());
  EXPECT_FALSE(uninstall->isEnabled());
  EXPECT_TRUE(close->isEnabled());
  EXPECT_EQ(dialog.StatusText(), "安装KDX以太网类型控制卡驱动。");
  EXPECT_FALSE(dialog.windowIcon().isNull());

  // Both buttons are disabled right after click, before any event is processed, so the handler
  // disables them synchronously.
  install->click();
  EXPECT_FALSE(install->isEnabled());
  EXPECT_FALSE(uninstall->isEnabled());
  WaitForInstallation(dialog);
  EXPECT_EQ(dialog.StatusText(), "驱动安装完成！");
  EXPECT_EQ(Text(install), "重装");
  EXPECT_TRUE(install->isEnabled());
  EXPECT_TRUE(uninstall->isEnabled());
  // SCREENSHOT_DIR is a string literal macro, joined to the file name at compile time.
  dialog.grab().save(QStringLiteral(SCREENSHOT_DIR "/installer-window.png"));

  // Removal needs only one processEvents, unlike installation, which needs the wait loop.
  uninstall->click();
  QApplication::processEvents();
  EXPECT_EQ(dialog.StatusText(), "驱动已成功卸载！");
  EXPECT_EQ(Text(install), "安装");
  EXPECT_TRUE(install->isEnabled());
  EXPECT_FALSE(uninstall->isEnabled());
}

TEST_F(InstallerWindow, StartsInstalledOrUnsupported) {
  {
    CKDXdrv_InsDlg dialog(host, Program());
    dialog.Button(CKDXdrv_InsDlg::IDC_INSTALL)->click();
    WaitForInstallation(dialog);
  }
  CKDXdrv_InsDlg installed(host, Program());
  QApplication::processEvents();
  EXPECT_EQ(installed.StatusText(), "驱动已经安装！");
  EXPECT_EQ(Text(installed.Button(CKDXdrv_InsDlg::IDC_INSTALL)), "重装");
  EXPECT_TRUE(installed.Button(CKDXdrv_InsDlg::IDC_UNINSTALL)->isEnabled());

  // Only the product type changes. The driver installed above stays, so removal remains enabled.
  host::HostSettings server;

  ASSERT_EQ(host.Settings(&server), 0u);
  server.productType = host::kProductServer;
  ASSERT_EQ(host.WriteSettings(server), 0u);
  CKDXdrv_InsDlg unsupported(host, Program());
  QApplication::processEvents();
  EXPECT_EQ(unsupported.StatusText(), "此系统无法安装驱动程序！");
  EXPECT_FALSE(unsupported.Button(CKDXdrv_InsDlg::IDC_INSTALL)->isEnabled());
  EXPECT_TRUE(unsupported.Button(CKDXdrv_InsDlg::IDC_UNINSTALL)->isEnabled());
  unsupported.grab().save(QStringLiteral(SCREENSHOT_DIR "/installer-window-unsupported.png"));
}

TEST_F(InstallerWindow, ClosingDuringTheInstallationWaitsForItAndTouchesNoDeadWindow) {
  ASSERT_EQ(host.SetFault("StartService", 0, 300), 0u); // a slow start keeps the thread busy
  {
    // Created with new so that it can be deleted right after reject, while changes queued by the
    // still-slow thread may be pending.
    auto *dialog = new CKDXdrv_InsDlg(host, Program());
    dialog->show();
    dialog->Button(CKDXdrv_InsDlg::IDC_INSTALL)->click();
    ASSERT_TRUE(dialog->Installing());
    dialog->Button(CKDXdrv_InsDlg::IDC_UNINSTALL)->click(); // disabled: no removal beside the thread
    dialog->reject();
    EXPECT_FALSE(dialog->Installing());
    delete dialog;
  }
  QApplication::processEvents(); // changes queued by the thread find no window
  host::ServiceControlManager scm(host);
  host::ScHandle manager, service;
  uint32_t state = 0;
  ASSERT_EQ(scm.OpenSCManager(host::kScManagerAllAccess, &manager), 0u);
  ASSERT_EQ(scm.OpenService(manager, "NPF", host::kServiceAllAccess, &service), 0u);
  ASSERT_EQ(scm.QueryServiceStatus(service, &state), 0u);
  // A running service shows that closing waited for the thread instead of stopping it partway.
  EXPECT_EQ(state, host::kServiceRunning) << "the installation ran to its end";
}

TEST_F(InstallerWindow, OnThisMachineTheWindowBehavesAsOnASupportedWindows) {
  if (geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root";
  // A folder of the test's own stands for "/": the helper goes there, never into the
  // machine's own folders.
  std::filesystem::permissions(folder.Path(), std::filesystem::perms(0755));
  const std::string bin = folder.Path() + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(QUARN_CAPTURE_HELPER, bin + "/quarn-capture-helper");
  installer::MachineLayout layout;
  layout.root = folder.Path();
  // Both bin and layout are captured by reference and outlive every dialog built from this
  // factory.
  const auto makeInstaller = [&bin, &layout](installer::InstallerView &view) {
    return std::make_unique<installer::CapabilityInstaller>(bin, view, installer::kCaptureLibraries, layout);
  };
  {
    CKDXdrv_InsDlg dialog(makeInstaller);
    QApplication::processEvents();
    QPushButton *install = dialog.Button(CKDXdrv_InsDlg::IDC_INSTALL);
    QPushButton *uninstall = dialog.Button(CKDXdrv_InsDlg::IDC_UNINSTALL);
    EXPECT_EQ(dialog.StatusText(), "安装KDX以太网类型控制卡驱动。");
    EXPECT_TRUE(install->isEnabled());
    EXPECT_FALSE(uninstall->isEnabled());
    install->click();
    WaitForInstallation(dialog);
    EXPECT_EQ(dialog.StatusText(), "驱动安装完成！");
    EXPECT_EQ(Text(install), "重装");
    EXPECT_TRUE(uninstall->isEnabled());
  }
  // A second window built from the same factory must find the installation made by the first.
  CKDXdrv_InsDlg again(makeInstaller);
  QApplication::processEvents();
  EXPECT_EQ(again.StatusText(), "驱动已经安装！");
  again.Button(CKDXdrv_InsDlg::IDC_UNINSTALL)->click();
  QApplication::processEvents();
  EXPECT_EQ(again.StatusText(), "驱动已成功卸载！");
  EXPECT_EQ(Text(again.Button(CKDXdrv_InsDlg::IDC_INSTALL)), "安装");
  EXPECT_FALSE(again.Button(CKDXdrv_InsDlg::IDC_UNINSTALL)->isEnabled());
}
