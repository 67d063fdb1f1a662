// The unattended run of the production page: waits until the master has brought the
// bus up, shows the production page, tests every card, selects the first card that
// failed (so that its report shows), saves a picture of the window and ends the dialog.
// Makes the README's picture of the page.
#pragma once
#include <string>

#include <QObject>

class CQuarn_TestDlg;
class QTimer;

class ProductionDemo : public QObject {
  Q_OBJECT
public:
  ProductionDemo(CQuarn_TestDlg &window, std::string screenshot);
  // Exit status for the program: 0 when the picture was saved after every verdict.
  int Result() const { return result_; }

private:
  enum class Step { WaitForBus, WaitForVerdicts, Done };
  void Tick();
  void Finish(int result, const QString &message);

  CQuarn_TestDlg &window_;
  std::string screenshot_;
  QTimer *timer_;
  Step step_ = Step::WaitForBus;
  int ticks_ = 0;
  int result_ = 1;
};
