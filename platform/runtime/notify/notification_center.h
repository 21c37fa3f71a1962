// The notification centre: observers by name, delivery synchronous on the
// posting thread, in the order the observers were added.
//
// An observer removed while a post is being delivered (by an earlier
// observer, from its own handler, or from another thread) is not called
// afterwards; removal from another thread waits for a call of that observer
// already running there, so its owner can be destroyed right after.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace pelora::platform {

struct Notification {
  std::string name;
  std::any object;                           // the sender's object, often empty
  std::map<std::string, std::any> user_info;  // values of any type (records, texts, numbers)

  // The user-info value under `key` when it holds a T, else nullptr.
  template <class T>
  const T* info(const std::string& key) const {
    auto it = user_info.find(key);
    return it == user_info.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

class NotificationCenter;

// Removes its observer when it goes away (or on reset()).
class Observation {
 public:
  Observation() = default;
  ~Observation() { reset(); }
  Observation(Observation&& o) noexcept : center_(o.center_), id_(o.id_) { o.id_ = 0; }
  Observation& operator=(Observation&& o) noexcept;
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  void reset();
  bool active() const { return id_ != 0; }

 private:
  friend class NotificationCenter;
  Observation(NotificationCenter* c, uint64_t id) : center_(c), id_(id) {}
  NotificationCenter* center_ = nullptr;
  uint64_t id_ = 0;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& default_center();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // An observer of `name` ("" observes every name), owned by `owner` (any
  // pointer identifying the observing object, may be null).
  uint64_t add_observer(const void* owner, const std::string& name, Handler handler);
  // The same, removed when the returned object goes away.
  [[nodiscard]] Observation observe(const std::string& name, Handler handler);

  void remove_observer(uint64_t id);
  // Every observer of `owner`, or only those of `name` when it is given.
  void remove_observers(const void* owner, const std::string& name = "");

  void post(const Notification& n);
  void post(const std::string& name, std::any object = {}, std::map<std::string, std::any> user_info = {});

  struct Entry;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelora::platform
