// The Modbus test page (tab 2, template 132): the card is the Modbus master of its
// serial port and holds sixteen register rows (eight Rx rows it reads from Modbus
// slaves, eight Tx rows it writes to them). The page configures a row, changes a Tx
// row's data, sets the card's interval and time-out, clears the time-out counts, and
// shows all rows in a list that follows the poll worker's snapshot, cell by changed cell.
#pragma once
#include <cstdint>

#include "panels/ModbusRows.h"
#include "panels/pages/CMyDlg.h"

namespace win {
class ReportList;
}

class CModbusDlg : public CMyDlg {
  Q_OBJECT
public:
  enum {
    IDD = 132,
    IDC_LIST = 1002,
    IDC_SLAVE_ID = 1011,
    IDC_REG_TYPE = 1012,
    IDC_BIT_COUNT = 1013,
    IDC_OPERATION = 1014,
    IDC_REG_ID = 1015,
    IDC_REG_ADDR = 1031,
    IDC_REG_DATA = 1032,
    IDC_INTERVAL = 1033,
    IDC_TIMEOUT = 1034,
    IDC_CONFIGURE = 1050,
    IDC_CLEAR_TIMEOUTS = 1051,
    IDC_CHANGE_DATA = 1052,
    IDC_SET_TIMES = 1053,
    IDC_TIMEOUT_COUNT = 1101,
  };
  enum { kRefreshTimer = 10 };
  static constexpr unsigned kRefreshMs = 40;

  explicit CModbusDlg(PageOwner *owner, QWidget *parent = nullptr);

  ModbusRows latestRows;
  ModbusRows shownRows;
  uint32_t isShown = 0;
  int lastTypeSelection = 0;

  win::ReportList *List() const { return list_; }
  PagePollPass WorkerPass() override;

  // The controls' operations.
  void TypeChanged(int index);
  void ConfigureRow();
  void ChangeData();
  void SetTimes();
  void ClearTimeouts();
  void ResetModbusList();
  // Copies the snapshot and rewrites the cells that changed.
  void Refresh();

protected:
  void OnTimer(int id) override;
  void OnShowChanged(bool shown) override;

private:
  void BuildControls();
  void FillBitCounts(const std::vector<BitCountItem> &items);
  bool CardSelected();
  int32_t Number(int id) const;

  win::ReportList *list_ = nullptr;
};
