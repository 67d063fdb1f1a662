// What the window benchmarks share: letting the window run until something holds, and
// the CPU time the whole process has used.
#pragma once
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <sys/resource.h>

#include "platform/Clock.h"

// Dispatches the window's events until `condition` holds; false after `limitMs`.
inline bool Pump(const std::function<bool()> &condition, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 1);
    platform::SleepMs(1);
  }
  return true;
}

// User and system time of the process so far, in seconds.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
