// The IO test page (tab 0, template 130): the card's sixteen digital inputs and outputs,
// two analog inputs and outputs, two PWM outputs and three counters in one list,
// refreshed from the poll worker's snapshot; buttons that switch the outputs, set the
// analog and PWM outputs and clear the counters; and an automatic test on timers.
#pragma once
#include <cstdint>

#include "panels/pages/CMyDlg.h"
#include "panels/pages/IoPageValues.h"

namespace win {
class ReportList;
}
class QPushButton;

class CIOdlg : public CMyDlg {
  Q_OBJECT
public:
  enum {
    IDD = 130,
    IDC_LIST = 1002,
    IDC_DA1 = 1031,
    IDC_DA2 = 1032,
    IDC_PWM1_FREQ = 1033,
    IDC_PWM1_DUTY = 1034,
    IDC_PWM2_FREQ = 1035,
    IDC_PWM2_DUTY = 1036,
    IDC_TEST_DA_PERIOD = 1037,
    IDC_TEST_DA_STEP = 1038,
    IDC_TEST_DO_PERIOD = 1039,
    IDC_OUT0 = 1050, // ..1065 OUT15
    IDC_ALL_ON = 1066,
    IDC_ALL_OFF = 1067,
    IDC_AUTO_TEST = 1068,
    IDC_WRITE_DA1 = 1070,
    IDC_WRITE_DA2 = 1071,
    IDC_WRITE_PWM1 = 1072,
    IDC_WRITE_PWM2 = 1073,
    IDC_CLEAR_COUNTERS = 1074,
    IDC_ERROR_COUNT = 1100,
    IDC_TIME_COUNT = 1101,
  };
  enum { kRefreshTimer = 1, kDaStepTimer = 2, kOutputTimer = 3 };
  static constexpr unsigned kFirstRefreshMs = 40;
  static constexpr unsigned kRefreshMs = 5;

  explicit CIOdlg(PageOwner *owner, QWidget *parent = nullptr);

  uint32_t isShown = 0;
  IoPageValues shown = IoPageValues::Filled(1); // as last written into the list
  IoPageValues latest = IoPageValues::Filled(0); // as last copied from the owner
  uint32_t testRunning = 0;
  double daStep = 0;
  uint16_t testOutputs = 0;
  uint32_t daIntervalMs = 0;
  uint32_t doIntervalMs = 0;

  win::ReportList *List() const { return list_; }
  // Writes the cells whose values changed since they were last written.
  void Refresh();
  // Holds the automatic test's timers while another run has the card (true) and lets
  // a held test go on afterwards (false).
  void PauseAutoTest(bool pause);

protected:
  void OnTimer(int id) override;
  void OnShowChanged(bool shown) override;

private:
  void BuildControls();
  void SetUpList();
  // The card to act on, or false after telling the user there is none.
  bool CardSelected();
  void Failed();
  int WriteOutputs(uint16_t word);
  void OnToggleOutput(int n);
  void OnAllOutputs(bool on);
  void OnClearCounters();
  void OnWriteAnalog(int channel);
  void OnWritePwm(int channel);
  void OnAutoTest();
  void OnDaStep();
  void OnOutputToggleTick();

  win::ReportList *list_ = nullptr;
  bool autoTestHeld_ = false;
};
