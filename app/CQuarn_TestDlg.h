// The main window (template 102, "Quarn卡测试工具"): the adapter in use and the choice
// of another, the search for cards and the card list, the selected card's device
// information, and the six test pages in a tab control. It owns the master for the
// program's lifetime and the two window workers; its 400 ms timer shows whether a scan
// runs and whether the selected card has left the bus.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>

#include "app/CKDXThread.h"
#include "app/CardPollWorker.h"
#include "app/DeviceInfoRoutine.h"
#include "app/MainWindowShared.h"
#include "app/MasterConnection.h"
#include "app/SimulatedBus.h"
#include "records/RecordStore.h"
#include "panels/ProductionStation.h"
#include "panels/pages/PageOwner.h"
#include "panels/pages/Pages.h"
#include "platform/host/Host.h"
#include "sim/CardComPorts.h"
#include "platform/window/Dialog.h"

class QTabBar;
class QGroupBox;

class CQuarn_TestDlg : public win::Dialog, public PageOwner {
  Q_OBJECT
public:
  enum {
    IDD = 102,
    IDC_TAB = 1000,
    IDC_CARD_LIST = 1012,
    IDC_ADAPTER_NAME = 1031,
    IDC_SEARCH = 1050,
    IDC_CHOOSE_ADAPTER = 1051,
    IDC_DEVICE_GROUP = 1100,
    IDC_HW_VERSION = 1101,
    IDC_SW_VERSION = 1102,
    IDC_DATE = 1103,
    IDC_SERIAL = 1104,
    IDC_SCANNING = 1105,
    IDC_DISCONNECTED = 1106,
  };
  static constexpr int kStatusTimer = 10;
  static constexpr unsigned kStatusPeriodMs = 400;
  static constexpr int kAboutCommand = 16;
  static constexpr int kMinWidth = 900, kMinHeight = 640;

  struct Options {
    std::string adapter;    // interface name or MAC of the adapter chosen at start
    bool simulate = false;  // offer (and choose) a simulated adapter with a simulated card
    sim::QuarnCardConfig simulatedCard;
    size_t simulatedCards = 1;          // the simulated line's cards, each built from simulatedCard
    sim::RackFaults simulatedFaults;    // and given the faults of its position
    // Ring positions of the simulated line that hold another slave instead of a card.
    std::vector<size_t> simulatedOthers;
    // Where the production page keeps its station fields and counters; empty: nowhere.
    std::string productionStatePath = ProductionStatePath();
    // Where the production page keeps every result; none when null.
    std::shared_ptr<records::RecordStore> records;
    std::string recordsProblem; // why `records` is null
  };

  explicit CQuarn_TestDlg(const Options &options, QWidget *parent = nullptr);
  ~CQuarn_TestDlg() override;

  // What the pages and the workers reach through the window.
  BusMaster *Master() const override { return shared_.master.load(); }
  int32_t SelectedSlave() const override { return shared_.selectedSlave.load(); }
  IoPageValues IoValues() const override;
  std::vector<std::string> ComPorts() const override;
  std::string AdapterName() const override { return adapterName_; }
  std::string MasterProblem() const override;
  bool BeginExclusiveRun() override;
  void EndExclusiveRun() override;
  records::RecordStore *Records() override { return options_.records.get(); }
  std::string RecordsProblem() const override { return options_.recordsProblem; }
  bool ExclusiveRun() const { return shared_.exclusiveRun.load(); }
  int32_t CurrentTab() const { return shared_.currentTab.load(); }
  MainWindowShared &Shared() { return shared_; }
  SimulatedBus *Simulated() { return simulated_.get(); }
  int SelectedAdapter() const { return selectedAdapter_; }
  const std::vector<std::u16string> &AdapterNames() const { return adapterNames_; }
  CKDXThread &InfoWorker() { return infoWorker_; }
  CKDXThread &PollWorker() { return pollWorker_; }

  CIOdlg *IoPage() const { return ioPage_; }
  CUsartDlg *SerialPage() const { return serialPage_; }
  CModbusDlg *ModbusPage() const { return modbusPage_; }
  CADtest *AdPage() const { return adPage_; }
  CSetDlg *SettingsPage() const { return settingsPage_; }
  CProductionDlg *ProductionPage() const { return productionPage_; }
  CMyDlg *Page(int tab) const;
  QTabBar *Tabs() const { return tabs_; }

  // The window's operations, as its controls trigger them.
  void ConnectAdapter();
  void SearchSlaves();
  void SelectCard();
  void ChooseAdapter();
  void SwitchPage();
  void StatusTimer();
  void LayoutPages();
  void ShowAbout();

protected:
  void OnTimer(int id) override;
  bool PreTranslateMessage(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

private:
  void BuildControls();
  void InitWindow();
  void StopWorkers();
  // Clears the device information texts and reads them for the selected card; a pass
  // still reading for the card selected before ends after its current read.
  void StartInfoPass();
  void TellCaptureFailure(const ConnectOutcome &outcome);
  PollPasses Passes();

  class InfoPassView;

  // The simulated bus outlives the connection whose master runs on it.
  std::unique_ptr<SimulatedBus> simulated_;
  // The simulated card's serial port, entered in the host's serial device map.
  std::unique_ptr<host::Host> portHost_;
  std::unique_ptr<sim::CardComPorts> simulatedPorts_;
  MasterConnection connection_;
  Options options_;

  CIOdlg *ioPage_ = nullptr;
  CUsartDlg *serialPage_ = nullptr;
  CSetDlg *settingsPage_ = nullptr;
  CModbusDlg *modbusPage_ = nullptr;
  CADtest *adPage_ = nullptr;
  CProductionDlg *productionPage_ = nullptr;
  std::string adapterName_;
  ConnectFailure connectFailure_ = ConnectFailure::NoAdapter;
  std::string connectDetail_;
  DeviceInfo deviceInfo_;
  MainWindowShared shared_;
  int32_t selectedAdapter_ = -1;
  std::vector<std::u16string> adapterNames_;
  int32_t adapterCount_ = 0;
  CKDXThread infoWorker_;
  CKDXThread pollWorker_;
  uint32_t shownScanBusy_ = 0;
  uint32_t shownDisconnected_ = 0;
  QIcon icon_;
  QTabBar *tabs_ = nullptr;
  QGroupBox *deviceGroup_ = nullptr;
  bool tearingDown_ = false;
  bool closing_ = false; // set once the window is being destroyed
  // Number of the latest device information pass: what an earlier one reads is dropped.
  unsigned infoPass_ = 0;
  bool stoppingInfoPass_ = false;
};
