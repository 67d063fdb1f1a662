// The AD clock dialog (template 135, "AD时钟修改"): the converter's clock source, the
// PLL2 factors M, N and P, the clock divider and the sampling time; it shows the
// resulting converter clock and one channel's sampling frequency, checks the PLL2
// settings and writes everything to the card. Opened modally from the AD page.
#pragma once
#include "panels/AdcClock.h"
#include "panels/pages/CMyDlg.h"

class CardLink;

class CADcfgclkDlg : public CMyDlg {
  Q_OBJECT
public:
  enum {
    IDD = 135,
    IDC_SOURCE = 1011,
    IDC_PRESCALER = 1012,
    IDC_SAMPLE_TIME = 1013,
    IDC_PLLM = 1031,
    IDC_PLLN = 1032,
    IDC_PLLP = 1033,
    IDC_RATE = 1101,
    IDC_ADCLK = 1102,
    IDC_WRITE = 1050,
    IDC_COMPUTE = 1051,
    IDC_CLOSE = 2,
  };

  // Reads the card's settings (the owner's selected card) before it is shown.
  explicit CADcfgclkDlg(PageOwner *owner, QWidget *parent = nullptr);

  const AdcClockForm &Form() const { return form_; }

  // The handlers, as the controls trigger them.
  void SourceChanged(int index);
  void PrescalerChanged(int index);
  void SampleTimeChanged(int index);
  void ComputeAdclk();
  void WriteSettings();

private:
  void BuildControls();
  void ShowRate();
  int32_t Edit(int id) const;

  AdcClockForm form_;
};
