// Walks the models of several seeds side by side, one step of each in turn.
// A model may ask for time to pass before its next step (the racy window,
// within which a file's times cannot tell a change): the others go on
// meanwhile, so that the wait costs the test little. Model::Step() takes one
// step and returns false once the model is done (its walk ended, or it
// found a fault and reported it); Model::ReadyAt() is when it may take its
// next step.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace e2e {

template <class Model> void WalkSideBySide(const std::vector<Model*>& models) {
  using Clock = std::chrono::steady_clock;
  std::vector<Model*> walking = models;
  while (!walking.empty()) {
    bool stepped = false;
    Clock::time_point next = Clock::time_point::max();
    for (auto it = walking.begin(); it != walking.end();) {
      if ((*it)->ReadyAt() <= Clock::now()) {
        stepped = true;
        if (!(*it)->Step()) {
          it = walking.erase(it);
          continue;
        }
      }
      next = std::min(next, (*it)->ReadyAt());
      ++it;
    }
    if (!stepped && !walking.empty())
      std::this_thread::sleep_until(next);
  }
}

} // namespace e2e
