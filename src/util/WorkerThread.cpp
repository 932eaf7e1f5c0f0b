#include "util/WorkerThread.h"

TWorkerThread::~TWorkerThread() {
  if (thread_.joinable())
    thread_.join();
}

void TWorkerThread::Start() {
  thread_ = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // Nothing raised in the worker reaches the waiter: results are
      // reported through the object's fields.
    }
  });
}

void TWorkerThread::Wait() {
  if (thread_.joinable())
    thread_.join();
}
