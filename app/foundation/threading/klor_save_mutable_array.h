// An ordered list shared between the main thread, the live model's workers
// and background tasks: every operation runs whole under one (non-recursive)
// lock. Sequences of operations are not atomic; readers that need a stable
// list take allObjects() and work on the snapshot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pelora::app {

// Logs an index past the end (kept out of the template).
void logArrayIndexOver(size_t index);

template <class T>
class KLORSaveMutableArray {
 public:
  void addObject(const T& object) {
    std::lock_guard<std::mutex> g(arrayLock_);
    mutableArray_.push_back(object);
  }
  void addObjectsFromArray(const std::vector<T>& array) {
    std::lock_guard<std::mutex> g(arrayLock_);
    mutableArray_.insert(mutableArray_.end(), array.begin(), array.end());
  }
  // Appends each element not in the list yet (elements appended earlier in
  // this call count, so a repeated element is appended once).
  void addDiffObjectsFromArray(const std::vector<T>& array) {
    std::lock_guard<std::mutex> g(arrayLock_);
    for (const T& o : array) {
      if (std::find(mutableArray_.begin(), mutableArray_.end(), o) == mutableArray_.end()) mutableArray_.push_back(o);
    }
  }
  void removeObject(const T& object) {
    std::lock_guard<std::mutex> g(arrayLock_);
    mutableArray_.erase(std::remove(mutableArray_.begin(), mutableArray_.end(), object), mutableArray_.end());
  }
  void removeObjectsInArray(const std::vector<T>& array) {
    std::lock_guard<std::mutex> g(arrayLock_);
    mutableArray_.erase(std::remove_if(mutableArray_.begin(), mutableArray_.end(),
                                       [&](const T& o) { return std::find(array.begin(), array.end(), o) != array.end(); }),
                        mutableArray_.end());
  }
  void removeAllObjects() {
    std::lock_guard<std::mutex> g(arrayLock_);
    mutableArray_.clear();
  }
  // Empties and refills under one hold: no reader sees the empty list.
  void resetObjectsFromArray(const std::vector<T>& array) {
    std::lock_guard<std::mutex> g(arrayLock_);
    mutableArray_ = array;
  }
  // The comparator runs under the lock and must not use this list.
  void sortUsingComparator(const std::function<bool(const T&, const T&)>& less) {
    std::lock_guard<std::mutex> g(arrayLock_);
    std::stable_sort(mutableArray_.begin(), mutableArray_.end(), less);
  }
  // Out-of-range indexes change nothing.
  void exchangeObjectAtIndex(size_t a, size_t b) {
    std::lock_guard<std::mutex> g(arrayLock_);
    if (a < mutableArray_.size() && b < mutableArray_.size()) std::swap(mutableArray_[a], mutableArray_[b]);
  }
  // nullopt (and a log line) past the end.
  std::optional<T> objectAtIndex(size_t index) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    if (index >= mutableArray_.size()) {
      logArrayIndexOver(index);
      return std::nullopt;
    }
    return mutableArray_[index];
  }
  int64_t count() const {
    std::lock_guard<std::mutex> g(arrayLock_);
    return static_cast<int64_t>(mutableArray_.size());
  }
  bool containsObject(const T& object) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    return std::find(mutableArray_.begin(), mutableArray_.end(), object) != mutableArray_.end();
  }
  // The first index of an element equal to `object`, -1 when none (no copy).
  int64_t indexOfObject(const T& object) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    const auto it = std::find(mutableArray_.begin(), mutableArray_.end(), object);
    return it == mutableArray_.end() ? -1 : static_cast<int64_t>(it - mutableArray_.begin());
  }
  // Runs `read` on the elements under the array's lock, without a copy
  // (for readers that must not allocate); `read` must not call back into
  // the array.
  template <class F>
  void readObjects(F&& read) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    read(static_cast<const std::vector<T>&>(mutableArray_));
  }
  std::vector<T> allObjects() const {
    std::lock_guard<std::mutex> g(arrayLock_);
    return mutableArray_;
  }
  std::vector<T> objectsInRange(size_t location, size_t length) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    if (location >= mutableArray_.size() || length == 0) return {};
    const size_t end = std::min(mutableArray_.size(), location + std::min(length, mutableArray_.size()));
    return std::vector<T>(mutableArray_.begin() + static_cast<std::ptrdiff_t>(location),
                          mutableArray_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // A copy without the elements equal to any of `array`'s.
  std::vector<T> subObjectsInArray(const std::vector<T>& array) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    std::vector<T> out;
    for (const T& o : mutableArray_) {
      if (std::find(array.begin(), array.end(), o) == array.end()) out.push_back(o);
    }
    return out;
  }
  // Same count and every element of `array` contained (order and
  // multiplicity are not compared).
  bool isEqualToArray(const std::vector<T>& array) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    if (array.size() != mutableArray_.size()) return false;
    return std::all_of(array.begin(), array.end(), [&](const T& o) {
      return std::find(mutableArray_.begin(), mutableArray_.end(), o) != mutableArray_.end();
    });
  }
  // "{ a b}" with each element's text; `describe` gives an element's.
  std::string description(const std::function<std::string(const T&)>& describe) const {
    std::lock_guard<std::mutex> g(arrayLock_);
    std::string out = "{";
    for (const T& o : mutableArray_) out += " " + describe(o);
    return out + "}";
  }

 private:
  mutable std::mutex arrayLock_;
  std::vector<T> mutableArray_;
};

}  // namespace pelora::app
