#include "app/CKDXThread.h"

#include "master/MasterModule.h"

CKDXThread::~CKDXThread() {
  quit_ = 1;
  thread_.Join();
}

void CKDXThread::Entry() {
  running_ = 1;
  routine_(*this, argument_);
  running_ = 0;
  quit_ = 1;
  doneEvent_.Set();
}

void StartWorker(CKDXThread &worker, CKDXThread::Routine routine, void *argument, std::string name) {
  if (worker.quit_ == 0 || worker.running_ != 0) return;
  worker.thread_.Join(); // the last run's thread, which has finished its routine
  worker.routine_ = std::move(routine);
  worker.argument_ = argument;
  worker.name_ = std::move(name);
  worker.quit_ = 0;
  worker.doneEvent_.Clear();
  // Marked running before the thread exists, so that a stop right after the start
  // waits for the run instead of missing it.
  worker.running_ = 1;
  if (worker.thread_.Start([&worker] { worker.Entry(); }) != 0) {
    worker.running_ = 0;
    worker.quit_ = 1;
  }
}

void StopWorker(CKDXThread &worker) {
  if (worker.running_ == 0) {
    worker.thread_.Join();
    return;
  }
  worker.quit_ = 1;
  for (;;) {
    platform::WaitResult r = platform::WaitPumping(worker.doneEvent_, 5000, Module().messagePump);
    if (r == platform::WaitResult::Failed) r = worker.doneEvent_.Wait(5000); // the pump gave up
    if (r == platform::WaitResult::Success) break;
  }
  worker.thread_.Join();
}
