// The owner window of a CSerialPort in tests: the tasks the monitor posts wait in a
// queue until the test's thread runs them, as a window thread runs its messages.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Class/SerialPort/SerialPort.h"

class TestOwner : public SerialPortOwner {
public:
  void PostToOwnerThread(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  intptr_t OnSerialMessage(uint32_t message, uintptr_t wParam, const std::string &portName) override {
    names.push_back(portName);
    if (message == WM_SERIAL_BYTE_RECEIVED) bytes.push_back(uint8_t(wParam));
    if (message == WM_SERIAL_WAIT_FAILED) ++waitFailures;
    return 0;
  }

  // Runs posted tasks on this thread until `done` holds or `limit` has passed.
  bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return done();
      std::unique_lock<std::mutex> lock(lock_);
      if (!posted_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !tasks_.empty(); })) continue;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }
  void PumpFor(std::chrono::milliseconds period) { PumpUntil([] { return false; }, period); }
  // Waits, without running anything, until the monitor has posted a task.
  bool WaitPosted(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::unique_lock<std::mutex> lock(lock_);
    return posted_.wait_for(lock, limit, [&] { return !tasks_.empty(); });
  }

  std::vector<uint8_t> bytes;
  std::vector<std::string> names;
  int waitFailures = 0;

private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

