// The info worker's routine: reads the selected card's hardware and software versions,
// production date and serial number once, and shows them in the main window's controls
// 1101 to 1104. The view carries what it shows over to the window thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "app/CKDXThread.h"
#include "app/MainWindowShared.h"

// The production date value and the serial number halves as last read.
struct DeviceInfo {
  std::atomic<uint32_t> dateValue{0};
  std::atomic<uint32_t> serialFirst{0};
  std::atomic<uint32_t> serialSecond{0};
};

// Control ids of the device information texts in the main window.
inline constexpr int kIdHardwareVersion = 1101;
inline constexpr int kIdSoftwareVersion = 1102;
inline constexpr int kIdProductionDate = 1103;
inline constexpr int kIdSerialNumber = 1104;

class DeviceInfoView {
public:
  virtual ~DeviceInfoView() = default;
  virtual void ShowInfoText(int id, const std::u16string &text) = 0;
  // A message box with the caption "提示"; returns when it was answered.
  virtual void ShowMessage(const std::u16string &text) = 0;
};

inline constexpr char16_t kTextNoSlave[] = u"没有从站!";
inline constexpr char16_t kTextInfoFailed[] = u"获取从站信息失败!";

// One pass, which ends after the read in progress when the worker is asked to quit;
// returns 0.
int DeviceInfoRoutine(CKDXThread &worker, MainWindowShared &window, DeviceInfo &info, DeviceInfoView &view);
