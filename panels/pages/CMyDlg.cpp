/*
 * Claims only Escape key presses, auto-repeats included; other events pass.
 */
#include "panels/pages/CMyDlg.h"

#include <QKeyEvent>

bool CMyDlg::PreTranslateMessage(QEvent *event) {
  return event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
}
