// The base of the main window's tab pages and of the AD clock dialog: the way back to
// the main window (and through it to the master and the selected card), and the Escape
// key kept from closing a page.
#pragma once
#include "app/CardPollWorker.h"
#include "platform/window/Dialog.h"

class CQuarn_TestDlg;

class CMyDlg : public win::Dialog {
  Q_OBJECT
public:
  explicit CMyDlg(QWidget *parent = nullptr) : win::Dialog(parent) {}

  CQuarn_TestDlg *owner = nullptr; // set by the main window before the page is built

  // What the main window's poll worker runs while this page's tab is selected; none
  // (the worker sleeps) unless the page polls the card.
  virtual PollPass WorkerPass() { return {}; }

protected:
  // A key-down of Escape is swallowed, so the page stays open.
  bool PreTranslateMessage(QEvent *event) override;
};
