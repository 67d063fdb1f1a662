// The installer window (dialog 102): status line 1000 above the buttons 1 "安装",
// 1001 "卸载" and 2 "关闭". A thin layer over an Installer (this machine's or the
// emulated host's): the controls change only on the window thread, and closing the
// window waits for a running installation.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QDialog>
#include <QIcon>

#include "installer/Installer.h"
#include "installer/InstallerView.h"
#include "platform/host/Host.h"
#include "platform/Thread.h"

class QLabel;
class QPushButton;

class CKDXdrv_InsDlg : public QDialog, private installer::InstallerView {
  Q_OBJECT
public:
  enum { IDD = 102, IDC_INSTALL = 1, IDC_CLOSE = 2, IDC_STATUS = 1000, IDC_UNINSTALL = 1001 };

  // Makes the window's logic, reporting to the window.
  using MakeLogic = std::function<std::unique_ptr<installer::Installer>(installer::InstallerView &)>;

  explicit CKDXdrv_InsDlg(const MakeLogic &makeLogic, QWidget *parent = nullptr);
  // The window on the emulated Windows host.
  CKDXdrv_InsDlg(host::Host &host, std::string programFolder, QWidget *parent = nullptr);
  ~CKDXdrv_InsDlg() override;

  QPushButton *Button(int id) const;
  // The status line as set, with its "\r\n" line breaks.
  const std::string &StatusText() const { return status_; }
  bool Installing() const { return installing_; }
  const installer::Installer &Logic() const { return *logic_; }

  // Every way of closing the window ends here.
  void done(int result) override;

private:
  void OnInstall();
  void OnUninstall();
  void OnInstallFinished();
  void WaitForInstallation();

  void SetStatus(std::string_view text) override;
  void SetInstallText(std::string_view text) override;
  void EnableInstall(bool enabled) override;
  void EnableUninstall(bool enabled) override;
  // Runs change now on the window thread, or queues it there from another thread;
  // queued changes for a window that is gone are dropped.
  template <typename Change> void OnWindowThread(Change change);

  std::unique_ptr<installer::Installer> logic_;
  platform::Thread installThread_;
  bool installing_ = false;
  std::string status_;
  QIcon icon_;
  QPushButton *install_ = nullptr;
  QPushButton *uninstall_ = nullptr;
  QPushButton *close_ = nullptr;
  QLabel *statusLine_ = nullptr;
};
