// A window worker: runs one routine on a thread of its own, started and stopped by the
// window. "Thread_GetSlaveInfo" reads a card's device information once per selection;
// "Thread_GetSlaveReg" polls the card objects of the visible page until it is stopped.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Event.h"
#include "platform/Thread.h"

class CKDXThread {
public:
  // What the worker runs; the routine reads Quit() between transfers.
  using Routine = std::function<int(CKDXThread &worker, void *argument)>;

  CKDXThread() = default;
  ~CKDXThread();
  CKDXThread(const CKDXThread &) = delete;
  CKDXThread &operator=(const CKDXThread &) = delete;

  bool Running() const { return running_.load() != 0; }
  // Set when no run is active or a stop was asked.
  bool Quit() const { return quit_.load() != 0; }
  const std::string &Name() const { return name_; }

private:
  friend void StartWorker(CKDXThread &, Routine, void *, std::string);
  friend void StopWorker(CKDXThread &);
  void Entry();

  platform::Thread thread_;
  Routine routine_;
  void *argument_ = nullptr;
  std::atomic<uint32_t> running_{0};
  std::atomic<uint32_t> quit_{1};
  std::string name_;
  platform::Event doneEvent_{platform::Event::Reset::Auto};
};

// Starts a run unless one is active (then nothing happens).
void StartWorker(CKDXThread &worker, CKDXThread::Routine routine, void *argument, std::string name);
// Asks the run to end and waits until it has, keeping the window's events flowing
// through the core's pump hook meanwhile (the routine may be waiting for the window).
// Returns at once when no run is active.
void StopWorker(CKDXThread &worker);
