// A list whose every operation runs on a serial queue of its own: operations
// without a result are queued and return at once, those with a result wait
// for their turn. Calls of one list run one at a time in the order they were
// made, so a read after a write from the same thread sees that write. Never
// call it from a block running on its own queue: a waiting call would wait
// for itself (the queue refuses it, and the call answers nothing).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/loop/queue.h"

namespace pelora::app {

template <class T>
class PQMutableArray {
 public:
  PQMutableArray() : dispatchQueue_(platform::make_serial_queue("COM.PQ.MUTABLEARRAY")),
                     container_(std::make_shared<std::vector<T>>()) {}

  void addObject(T object) {
    post([object = std::move(object)](std::vector<T>& c) { c.push_back(object); });
  }
  void insertObject(T object, size_t index) {
    post([object = std::move(object), index](std::vector<T>& c) {
      if (index <= c.size()) c.insert(c.begin() + static_cast<std::ptrdiff_t>(index), object);
    });
  }
  void removeLastObject() {
    post([](std::vector<T>& c) {
      if (!c.empty()) c.pop_back();
    });
  }
  void removeObjectAtIndex(size_t index) {
    post([index](std::vector<T>& c) {
      if (index < c.size()) c.erase(c.begin() + static_cast<std::ptrdiff_t>(index));
    });
  }
  void replaceObjectAtIndex(size_t index, T object) {
    post([index, object = std::move(object)](std::vector<T>& c) {
      if (index < c.size()) c[index] = object;
    });
  }
  std::optional<T> lastObject() const {
    return ask(std::optional<T>(), [](const std::vector<T>& c) {
      return c.empty() ? std::optional<T>() : std::optional<T>(c.back());
    });
  }
  std::optional<T> objectAtIndex(size_t index) const {
    return ask(std::optional<T>(), [index](const std::vector<T>& c) {
      return index < c.size() ? std::optional<T>(c[index]) : std::optional<T>();
    });
  }
  size_t count() const {
    return ask(size_t{0}, [](const std::vector<T>& c) { return c.size(); });
  }

 private:
  template <class F>
  void post(F f) {
    // The block holds the container alive until it ran.
    auto c = container_;
    dispatchQueue_->barrier_async([c, f = std::move(f)]() mutable { f(*c); });
  }
  // `refused` when the queue refused the call (made from its own block).
  template <class R, class F>
  R ask(R refused, F f) const {
    R result = refused;
    auto c = container_;
    if (dispatchQueue_->barrier_sync([&] { result = f(*c); }) != platform::SyncResult::done) return refused;
    return result;
  }

  platform::QueueRef dispatchQueue_;
  std::shared_ptr<std::vector<T>> container_;
};

}  // namespace pelora::app
