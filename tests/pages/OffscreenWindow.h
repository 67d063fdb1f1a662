// What the window tests of the pages share: one application under Qt's offscreen
// platform, and letting the window run until something holds.
#pragma once
#include <chrono>
#include <functional>

#include <QApplication>
#include <QThread>

inline QApplication &App() {
  static int argc = 1;
  static char name[] = "test_pages_window";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Lets the window run until `done` holds; false after `seconds`.
inline bool RunUntil(const std::function<bool()> &done, int seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}
