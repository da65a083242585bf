#pragma once

#include <utility>

namespace korvane {

// A callable handed to another thread to run once, behind one virtual call.
struct Job {
  virtual ~Job() = default;
  virtual void run() = 0;
};

template <class F>
struct JobOf final : Job {
  explicit JobOf(F&& f) : f(std::move(f)) {}
  void run() override { f(); }
  F f;
};

}  // namespace korvane
