// The texts the installer shows: window caption, button captions and every status
// line, exactly as the user sees them (line breaks as "\r\n").
#pragma once
#include <string_view>

#include "installer/DriverService.h"

namespace installer {

// Every view refers to a string literal, so it stays valid for the whole process and can be
// stored.
inline constexpr std::string_view kCaption = "以太网型号KDX驱动安装";
inline constexpr std::string_view kButtonInstall = "安装";
inline constexpr std::string_view kButtonReinstall = "重装";
inline constexpr std::string_view kButtonUninstall = "卸载";
inline constexpr std::string_view kButtonClose = "关闭";

inline constexpr std::string_view kStatusReady = "安装KDX以太网类型控制卡驱动。";
inline constexpr std::string_view kStatusInstalled = "驱动已经安装！";
inline constexpr std::string_view kStatusUnsupported = "此系统无法安装驱动程序！";
inline constexpr std::string_view kStatusInstalling = "正在安装驱动...";
inline constexpr std::string_view kStatusInstallDone = "驱动安装完成！";
inline constexpr std::string_view kStatusLibraryCopyFailed = "驱动安装失败！原因： \r\n\r\n无法复制驱动文件。";
inline constexpr std::string_view kStatusUninstalling = "正在卸载驱动...";
inline constexpr std::string_view kStatusLibraryDeleteFailed =
    "驱动卸载失败！\r\n\r\n无法删除驱动文件，请确认是否还有程序在使用设备。";
inline constexpr std::string_view kStatusUninstallDone = "驱动已成功卸载！";

// Each failed InstallResult has its own status line; Success, and any value outside the enum,
// leave the switch and yield an empty view.
inline std::string_view InstallFailureText(InstallResult result) {
  switch (result) {
  case InstallResult::DriverNotCopied: return "驱动安装失败！ 原因： \r\n\r\n无法复制驱动文件。";
  case InstallResult::ManagerNotOpened: return "驱动安装失败！ 原因： \r\n\r\n驱动管理器无法打开 。";
  case InstallResult::ServiceNotCreated: return "驱动安装失败！ 原因： \r\n\r\n创建驱动服务失败。";
  case InstallResult::ServiceNotOpened: return "驱动安装失败！ 原因： \r\n\r\n驱动服务打开失败。";
  case InstallResult::ServiceNotStarted: return "驱动安装失败！ 原因： \r\n\r\n启动驱动服务失败。";
  case InstallResult::ServiceBusy: return "驱动安装失败！ 原因： \r\n\r\n驱动被占用。";
  // The lack of privilege gets only the failure heading, with no reason line after it.
  case InstallResult::PrivilegeNotObtained: return "驱动安装失败！";
  case InstallResult::Success: break;
  }
  return {};
}

// Each texted result gets the heading, a blank line and its reason, so the reason shows apart on
// the status line.
inline std::string_view RemoveFailureText(RemoveResult result) {
  switch (result) {
  case RemoveResult::PrivilegeNotObtained: return "驱动卸载失败！\r\n\r\n无法获得权限！";
  case RemoveResult::DriverNotDeleted: return "驱动卸载失败！\r\n\r\n无法删除驱动文件，请确认是否有程序在使用设备。";
  case RemoveResult::ManagerNotOpened: return "驱动卸载失败！\r\n\r\n驱动管理器无法打开。";
  case RemoveResult::ServiceNotOpened: return "驱动卸载失败！\r\n\r\n驱动服务打开失败。";
  case RemoveResult::ServiceNotStopped: return "驱动卸载失败！\r\n\r\n停止驱动程序失败，请确认是否有程序在使用设备。";
  // Covers ServiceNotDeleted, Success and any value outside the enum alike: each gets the failure
  // heading with no reason after the blank line.
  default: return "驱动卸载失败！\r\n\r\n";
  }
}

} // namespace installer
