#pragma once

#include <new>
#include <utility>

namespace korvane {

// A function-local constant that is built on first use and never destroyed.
// A process may exit (process.exit with a writer still open) while a
// writer's or reader's threads still run; the constants those threads read
// must not be destroyed under them by the exit's static destructors.
template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  const T& operator*() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  const T* operator->() const { return &**this; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace korvane
