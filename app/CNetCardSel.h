// The adapter selection dialog (template 134, "网卡选择"): the adapters in list 1011 with
// the current one selected; OK takes the selection, Cancel changes nothing.
#pragma once
#include <string>
#include <vector>

#include "platform/window/Dialog.h"

class CNetCardSel : public win::Dialog {
  Q_OBJECT
public:
  enum { IDD = 134, IDC_ADAPTERS = 1011, IDOK = 1, IDCANCEL = 2 };

  CNetCardSel(const std::vector<std::u16string> &names, int count, int chosen, QWidget *parent = nullptr);

  // In: the current choice; out (after OK): the new one.
  int chosen;

private:
  void OnOk();
};
