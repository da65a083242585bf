#pragma once

#include <memory>
#include <utility>

#include "common/src/result.h"

namespace korvane {

// A collector's result travelling without its type: recognised again with
// fruit_cast. Owned by whoever holds it.
class Fruit {
 public:
  virtual ~Fruit() = default;
};

using FruitPtr = std::unique_ptr<Fruit>;

// The fruit holding one value of type T.
template <class T>
class FruitOf final : public Fruit {
 public:
  explicit FruitOf(T value) : value(std::move(value)) {}
  T value;
};

template <class T>
FruitPtr make_fruit(T value) {
  return std::make_unique<FruitOf<T>>(std::move(value));
}

// The value a fruit holds, moved out; InvalidArgument "Failed to cast child
// fruit." when the fruit holds another type (or is empty).
template <class T>
Result<T> fruit_cast(FruitPtr fruit) {
  auto* typed = dynamic_cast<FruitOf<T>*>(fruit.get());
  if (typed == nullptr) return make_error(KorvaneError::invalid_argument("Failed to cast child fruit."));
  return std::move(typed->value);
}

}  // namespace korvane
