#pragma once

#include <type_traits>
#include <utility>

namespace korvane {

template <class Signature>
class FunctionRef;

// A non-owning reference to a callable: a function pointer plus a context.
// It stays valid only while the callable it was made from lives, so it is
// meant for callbacks that run inside the call that receives them. Cheap to
// copy; calling it costs one indirect call and no allocation.
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& callable)  // NOLINT: implicit, like a function pointer
      : context_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* context, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(context))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(context_, std::forward<Args>(args)...); }

 private:
  void* context_;
  R (*call_)(void*, Args...);
};

}  // namespace korvane
