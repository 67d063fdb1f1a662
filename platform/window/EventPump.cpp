/*
 * Pumps window events during waits and runs work on a QObject's thread, either directly or queued.
 */
#include "platform/window/EventPump.h"

#include <QCoreApplication>
#include <QThread>

namespace win {

std::function<bool()> MakeEventPump() {
  return [] {
    QCoreApplication *app = QCoreApplication::instance();
    // Each call processes events for at most 5 ms, so the waiting loop regains control often.
    if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
  };
}

void OnWindowThread(QObject *context, std::function<void()> work, bool wait) {
  // With no context the work is dropped without running.
  if (!context) return;
  if (QThread::currentThread() == context->thread()) {
    work();
    return;
  }
  // The same-thread case returns above, because a blocking queued call to one's own thread would
  // never return.
  QMetaObject::invokeMethod(context, std::move(work), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

} // namespace win
