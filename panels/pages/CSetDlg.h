// The settings page (tab 4, template 131): counting direction and input polarity of the
// card's two counters and output polarity of its two PWM outputs, each one bit of the
// card's settings word, written by a read-modify-write.
#pragma once
#include "panels/CardWrites.h"
#include "panels/pages/CMyDlg.h"

class CSetDlg : public CMyDlg {
  Q_OBJECT
public:
  enum {
    IDD = 131,
    IDC_DIRECTION = 1012,
    IDC_COUNTER_POLARITY = 1013,
    IDC_PWM_POLARITY = 1014,
    IDC_DIRECTION1 = 1051,
    IDC_DIRECTION2 = 1052,
    IDC_POLARITY1 = 1053,
    IDC_POLARITY2 = 1054,
    IDC_PWM1 = 1055,
    IDC_PWM2 = 1056,
  };

  explicit CSetDlg(PageOwner *owner, QWidget *parent = nullptr);

private:
  void Apply(IoSettingsFamily family, int listId, int channel);
};
