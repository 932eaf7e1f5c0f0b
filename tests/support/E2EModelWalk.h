// Walks the models of several seeds side by side: each seed's steps in its
// own order, the seeds taken in turn by a few workers at once. A model may
// ask for time to pass before its next step (the racy window, within which a
// file's times cannot tell a change): the others go on meanwhile, so that
// the wait costs the test little, and seeds that wait at the same step wait
// together. Model::Step() takes one step and returns false once the model is
// done (its walk ended, or it found a fault and reported it);
// Model::ReadyAt() is when it may take its next step. Models share nothing,
// so that two of them can take a step at the same time. What a step throws
// ends that model's walk and is thrown again once every walk has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

template <class Model> void WalkSideBySide(const std::vector<Model*>& models, int workers = 2) {
  using Clock = std::chrono::steady_clock;
  struct Walker {
    Model* M;
    bool Busy = false;
    bool Done = false;
  };
  std::vector<Walker> walkers;
  for (Model* m : models)
    walkers.push_back({m});
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0; // where the search for a ready model starts: each in turn
  std::exception_ptr thrown;
  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      Walker* ready = nullptr;
      bool anyLeft = false;
      Clock::time_point earliest = Clock::time_point::max();
      for (std::size_t i = 0; i < walkers.size() && !ready; ++i) {
        Walker& w = walkers[(next + i) % walkers.size()];
        if (w.Done)
          continue;
        anyLeft = true;
        if (w.Busy)
          continue;
        if (w.M->ReadyAt() <= Clock::now()) {
          ready = &w;
          next = (next + i + 1) % walkers.size();
        } else if (w.M->ReadyAt() < earliest) {
          earliest = w.M->ReadyAt();
        }
      }
      if (!anyLeft)
        return;
      if (!ready) {
        // Until a waiting model is ready, or a busy one has stepped.
        if (earliest == Clock::time_point::max())
          changed.wait(lock);
        else
          changed.wait_until(lock, earliest);
        continue;
      }
      ready->Busy = true;
      lock.unlock();
      bool more = false;
      std::exception_ptr failure;
      try {
        more = ready->M->Step();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !thrown)
        thrown = failure;
      ready->Busy = false;
      ready->Done = !more;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i)
    threads.emplace_back(work);
  for (std::thread& t : threads)
    t.join();
  if (thrown)
    std::rethrow_exception(thrown);
}

} // namespace e2e
