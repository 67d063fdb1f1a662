// The unattended demo run of the window: waits until the master has brought the bus up,
// searches, waits for the card's device information, toggles two outputs, waits until
// the IO page shows the inputs following them, saves a picture of the window and ends
// the dialog. Used by ./quarn.sh demo where there is no display.
#pragma once
#include <string>

#include <QObject>

class CQuarn_TestDlg;
class QTimer;
struct BusMaster;

// Whether the master has brought the bus up (every slave scanned); false without one.
bool MasterSettled(BusMaster *master);

class DemoRun : public QObject {
  Q_OBJECT
public:
  DemoRun(CQuarn_TestDlg &window, std::string screenshot);
  // Exit status for the program: 0 when every step was seen through.
  int Result() const { return result_; }

private:
  enum class Step { WaitForBus, WaitForInfo, Toggle, WaitForInputs, Done };
  void Tick();
  void Finish(int result, const QString &message);

  CQuarn_TestDlg &window_;
  std::string screenshot_;
  QTimer *timer_;
  Step step_ = Step::WaitForBus;
  int ticks_ = 0;
  int result_ = 1;
  int nextOutput_ = 0;
  bool clicked_ = false;
};
