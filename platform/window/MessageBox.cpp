/*
 * Shows message boxes through a hook that can be replaced. The hook is kept under a mutex, and
 * calls from other threads are moved to the application thread.
 */
#include "platform/window/MessageBox.h"

#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace win {

namespace {

std::mutex hookLock;
MessageHook hook;

// The hook is copied under the lock and called outside it, so a hook can itself call
// SetMessageHook without deadlocking.
int Show(QWidget *owner, const MessageRecord &record) {
  MessageHook current;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    current = hook;
  }
  if (current) return current(record);
  QMessageBox box(owner);
  box.setWindowTitle(record.caption);
  box.setText(record.text);
  if (record.icon == kMbIconError) box.setIcon(QMessageBox::Critical);
  switch (record.buttons) {
  case kMbOkCancel:
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    break;
  case kMbYesNo:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    break;
  default:
    box.setStandardButtons(QMessageBox::Ok);
    // The single-button box shows a fixed Chinese label on its OK button.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    break;
  }
  switch (box.exec()) {
  case QMessageBox::Ok: return kIdOk;
  case QMessageBox::Yes: return kIdYes;
  case QMessageBox::No: return kIdNo;
  // A box closed without a button press gives kIdNo for a Yes/No box and kIdCancel otherwise.
  default: return record.buttons == kMbYesNo ? kIdNo : kIdCancel;
  }
}

} // namespace

void SetMessageHook(MessageHook h) {
  std::lock_guard<std::mutex> guard(hookLock);
  hook = std::move(h);
}

int MessageBox(QWidget *owner, const QString &text, const QString &caption, int type) {
  constexpr int kButtonBits = 0x0F, kIconBits = 0xF0;
  // The low nibble holds the buttons and the next nibble the icon; for example kMbYesNo |
  // kMbIconError, which is 0x14, splits into buttons 4 and icon 0x10.
  const MessageRecord record{text, caption, type & kButtonBits, type & kIconBits};
  QCoreApplication *app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return Show(owner, record);
  // From another thread: the owner may be gone by the time the window thread gets to it.
  QPointer<QWidget> guardedOwner(owner);
  // Stays kIdCancel if the queued call never runs.
  int answer = kIdCancel;
  QMetaObject::invokeMethod(
      app, [&] { answer = Show(guardedOwner.data(), record); }, Qt::BlockingQueuedConnection);
  return answer;
}

} // namespace win
