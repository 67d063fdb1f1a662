// The AD stability page (tab 3, template 133): runs of repeated reads of one analog
// input, each shown as a column of the list with every sample and the run's average,
// expected input, difference, maximum and minimum. Runs read on a thread of the page,
// so the window stays usable and a run can be stopped. The page also opens the AD clock
// dialog.
#pragma once
#include <atomic>
#include <cstdint>

#include "panels/AdStability.h"
#include "panels/pages/CMyDlg.h"
#include "platform/Thread.h"

namespace win {
class ReportList;
}

class CADtest : public CMyDlg {
  Q_OBJECT
public:
  enum {
    IDD = 133,
    IDC_LIST = 1002,
    IDC_CHANNEL = 1011,
    IDC_READ_COUNT = 1031,
    IDC_EXPECTED_VOLTS = 1032,
    IDC_READ = 1050,
    IDC_CLEAR = 1051,
    IDC_AD_CLOCK = 1052,
  };

  explicit CADtest(PageOwner *owner, QWidget *parent = nullptr);
  ~CADtest() override;

  int runCount = 0;   // run columns shown
  int sampleRows = 0; // sample rows above the statistics rows
  std::atomic<uint32_t> running{0};
  std::atomic<bool> stopRequested{false};

  win::ReportList *List() const { return list_; }
  // The list's contents as the page keeps them.
  const AdStabilityTable &Table() const { return table_; }

  // The buttons' operations.
  void StartOrStop();
  void ClearRecords();
  void OpenAdClock();
  // Ends a run under way and waits for its thread; the page then shows nothing more of
  // it. Called before the master the run reads through goes away.
  void StopRun();

private:
  void BuildControls();
  void ResizeSampleRows();
  // On the window thread, when a run's thread has finished.
  void ShowRun(const AdRun &run);

  win::ReportList *list_ = nullptr;
  AdStabilityTable table_;
  platform::Thread runThread_;
};
