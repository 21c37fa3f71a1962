/*
 * Keeps a shared, mutex-guarded list of observer entries and delivers each post synchronously on
 * the posting thread. post first copies the matching entries under the lock. Then, for each one,
 * it rechecks the removed flag, records the calling thread and copies the handler before calling
 * it unlocked. Afterwards it erases that thread mark and wakes any waiting remover. Removal marks
 * and erases entries under the same lock, then blocks on the condition variable until no other
 * thread is inside one of their handlers, so a caller may destroy the owner right after removing.
 * Observation holds an id and removes it on destruction.
 */
#include "platform/runtime/notify/notification_center.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pelora::platform {

struct NotificationCenter::Entry {
  uint64_t id;
  const void* owner;
  std::string name;
  Handler handler;
  // Guarded by the centre's lock.
  bool removed = false;
  std::vector<std::thread::id> calling;  // threads inside the handler now
};

struct NotificationCenter::State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Entry>> entries;
  // Ids start at 1 so that an id of 0 can mean an Observation with nothing to remove.
  uint64_t next_id = 1;

  // Marks entries removed and waits for their calls running on other threads.
  void remove_if(const std::function<bool(const Entry&)>& match) {
    std::unique_lock<std::mutex> lock(mu);
    std::vector<std::shared_ptr<Entry>> gone;
    for (auto it = entries.begin(); it != entries.end();) {
      if (match(**it)) {
        (*it)->removed = true;
        gone.push_back(*it);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    const auto me = std::this_thread::get_id();
    // A thread removing an entry from inside its own handler finds its own id in calling, so only
    // other threads' marks are waited for; waiting on itself would never end.
    cv.wait(lock, [&] {
      for (auto& e : gone)
        for (auto t : e->calling)
          if (t != me) return false;
      return true;
    });
    // Handlers (and what they capture) are released outside the lock.
    std::vector<Handler> handlers;
    for (auto& e : gone)
      if (e->calling.empty()) handlers.push_back(std::move(e->handler));
    lock.unlock();
  }
};

Observation& Observation::operator=(Observation&& o) noexcept {
  if (this != &o) {
    reset();
    center_ = o.center_;
    id_ = o.id_;
    // Zeroing the source's id stops its destructor from removing the observer this object now
    // holds.
    o.id_ = 0;
  }
  return *this;
}

void Observation::reset() {
  if (id_ != 0 && center_) center_->remove_observer(id_);
  id_ = 0;
}

NotificationCenter& NotificationCenter::default_center() {
  static NotificationCenter* center = new NotificationCenter;  // lives as long as the process
  return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

uint64_t NotificationCenter::add_observer(const void* owner, const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> g(state_->mu);
  auto e = std::make_shared<Entry>();
  e->id = state_->next_id++;
  e->owner = owner;
  e->name = name;
  e->handler = std::move(handler);
  state_->entries.push_back(e);
  return e->id;
}

Observation NotificationCenter::observe(const std::string& name, Handler handler) {
  return Observation(this, add_observer(nullptr, name, std::move(handler)));
}

void NotificationCenter::remove_observer(uint64_t id) {
  state_->remove_if([id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::remove_observers(const void* owner, const std::string& name) {
  state_->remove_if([&](const Entry& e) { return e.owner == owner && (name.empty() || e.name == name); });
}

void NotificationCenter::post(const Notification& n) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    for (auto& e : state_->entries)
      if (e->name.empty() || e->name == n.name) targets.push_back(e);
  }
  const auto me = std::this_thread::get_id();
  for (auto& e : targets) {
    Handler h;
    {
      std::lock_guard<std::mutex> g(state_->mu);
      // Checked again per entry under the lock, so an observer removed after the snapshot, by an
      // earlier handler or by another thread, is skipped.
      if (e->removed) continue;
      e->calling.push_back(me);
      // The copy lets the handler run without the lock, so it can post, add or remove observers
      // itself.
      h = e->handler;
    }
    h(n);
    {
      std::lock_guard<std::mutex> g(state_->mu);
      for (auto it = e->calling.begin(); it != e->calling.end(); ++it)
        if (*it == me) {
          e->calling.erase(it);
          break;
        }
    }
    state_->cv.notify_all();
  }
}

void NotificationCenter::post(const std::string& name, std::any object, std::map<std::string, std::any> user_info) {
  post(Notification{name, std::move(object), std::move(user_info)});
}

}  // namespace pelora::platform
