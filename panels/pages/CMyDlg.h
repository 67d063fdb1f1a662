// The base of the main window's tab pages and of the AD clock dialog: the way back to
// the window that hosts them (and through it to the master and the selected card), and
// the Escape key kept from closing a page.
#pragma once
#include <cstdint>
#include <functional>

#include "panels/pages/PageOwner.h"
#include "platform/window/Dialog.h"

// What the window's poll worker runs for a page while the page's tab is shown: reads of
// the card at `position`. `quit` turns true when the worker is asked to stop; the pass
// then ends after the transfer in progress.
using PagePollPass = std::function<void(const std::function<bool()> &quit, BusMaster &master, uint16_t position)>;

class CMyDlg : public win::Dialog {
  Q_OBJECT
public:
  // `owner` is set before the page builds its controls.
  explicit CMyDlg(PageOwner *owner, QWidget *parent = nullptr) : win::Dialog(parent), owner(owner) {}

  PageOwner *owner = nullptr;

  // None (the worker sleeps) unless the page polls the card.
  virtual PagePollPass WorkerPass() { return {}; }

protected:
  // A key-down of Escape is swallowed, so the page stays open.
  bool PreTranslateMessage(QEvent *event) override;
};
