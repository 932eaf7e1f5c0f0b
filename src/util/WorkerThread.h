// A worker thread created held: nothing runs until Start. Wait blocks until
// the body has returned. Whatever the body raises stays inside the worker.
#pragma once

#include <thread>

class TWorkerThread {
public:
  TWorkerThread() = default;
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;
  // A worker that was started is waited for; one never started runs nothing.
  virtual ~TWorkerThread();

  void Start();
  void Wait();

protected:
  virtual void Execute() = 0;

private:
  std::thread thread_;
};
