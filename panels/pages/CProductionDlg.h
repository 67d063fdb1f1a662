// The production page (tab 5, template 136): one key tests every Quarn card on the bus
// at once. One tile per slave in position order shows the position, the serial number,
// the check under way and then a verdict readable from a distance; a selected tile shows
// the card's report and its history. The station fields and the shift's counters are
// kept between runs; every result goes to the record store and, when a folder is set,
// to the day's CSV log. While a run is under way the page has the bus to itself.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panels/ProductionBoard.h"
#include "panels/RackRun.h"
#include "panels/SelfTestDocument.h"
#include "panels/ProductionStation.h"
#include "panels/SelfTestLog.h"
#include "panels/pages/CMyDlg.h"

class QGridLayout;
class QFrame;
class QLabel;

class CProductionDlg : public CMyDlg {
  Q_OBJECT
public:
  enum {
    IDD = 136,
    IDC_START = 1201,
    IDC_STOP = 1202,
    IDC_OPERATOR = 1203,
    IDC_WORK_ORDER = 1204,
    IDC_STATION = 1205,
    IDC_LOG_FOLDER = 1206,
    IDC_TESTED = 1210,
    IDC_PASSED = 1211,
    IDC_FAILED = 1212,
    IDC_YIELD = 1213,
    IDC_RESET_COUNTERS = 1214,
    IDC_MESSAGE = 1220,
    IDC_RECORDS = 1221,
    IDC_DETAILS = 1222,
  };

  // `statePath`: where the station fields and counters are kept (empty: not kept).
  CProductionDlg(PageOwner *owner, std::string statePath, QWidget *parent = nullptr);
  ~CProductionDlg() override;

  // The start key's operation: a run over every Quarn card on the bus, unless one is
  // under way (then nothing happens). False when no run began; the message says why.
  bool StartRun();
  // Asks the run to stop; each card is put back and its tile shows stopped.
  void RequestStop();
  // Stops a run under way and waits for it; called before the master goes away.
  void StopRun();
  bool Running() const { return board_.Running(); }
  void SelectTile(uint16_t position);

  const ProductionBoard &Board() const { return board_; }
  const ProductionState &State() const { return state_; }
  // The tile of a position, as shown; null when there is none.
  QFrame *TileView(uint16_t position) const;
  // The tile's labels' texts: position, serial, verdict, note.
  std::vector<QString> TileTexts(uint16_t position) const;
  int32_t SelectedTile() const { return selected_; }

protected:
  bool PreTranslateMessage(QEvent *event) override;

public:
  // A key press the window saw while this page is shown: true when it started (or was
  // swallowed as) a run's key.
  bool StartKeyPressed(QEvent *event);

protected:

private:
  void BuildControls();
  void ShowCounters();
  void ShowTiles();
  void ShowTile(const ProductionTile &tile);
  void ShowDetails();
  void ShowRecordsWaiting();
  void Tell(const QString &text, bool problem);
  void TakeStationFields();
  void SaveState();
  void ResetCounters();
  // On the window thread.
  void OnCheck(uint16_t position, SelfTestCheck check);
  void OnReport(const RackCardResult &result, std::vector<std::string> lines);
  void OnEnded();
  // On a run thread: the result to the record store and the CSV log; the store's
  // complaint, empty when none.
  std::string Record(uint32_t position, const SelfTestReport &report, const SelfTestJson &document);

  struct TileWidgets;
  std::string statePath_;
  ProductionState state_;
  ProductionBoard board_;
  std::unique_ptr<RackRun> run_;
  size_t runSlaves_ = 0; // slaves the run reports on
  std::atomic<size_t> slavesDone_{0};
  std::string adapter_;             // of the run under way
  ProductionStation runStation_;    // as the run under way began, for its records
  std::vector<std::unique_ptr<TileWidgets>> tileViews_;
  QGridLayout *tileGrid_ = nullptr;
  QWidget *tileArea_ = nullptr;
  int32_t selected_ = -1;
  bool exclusive_ = false;
  // The record store and the log are written from the run's threads, one at a time.
  std::mutex recordLock_;
  SelfTestLog log_;
  bool logOpen_ = false;
  std::string recordProblem_; // the last complaint of the store in this run
};
