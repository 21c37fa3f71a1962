/*
 * Tests the notification centre in three scenarios. The first checks delivery order, the handler's
 * thread and typed user-info lookups. The second checks removal of observers by an earlier
 * handler, by themselves, by scope and by owner. The third checks that a removal from another
 * thread blocks while that observer's handler is still running on the posting thread.
 */
#include "platform/runtime/notify/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::platform {
namespace {

struct Channel {
  int number;
};

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadInOrderWithValues) {
  NotificationCenter center;
  std::vector<std::string> seen;
  std::thread::id handler_thread;
  // info<int> on the string-valued "time" entry must give nullptr, so this observer records
  // not-int, showing that the typed lookup rejects a wrong type.
  auto a = center.observe("EVENT_HAS_ALARM", [&](const Notification& n) {
    handler_thread = std::this_thread::get_id();
    const Channel* bean = n.info<Channel>("bean");
    const std::string* time = n.info<std::string>("time");
    seen.push_back("a:" + std::to_string(bean ? bean->number : -1) + ":" + (time ? *time : "?") + ":" +
                   (n.info<int>("time") ? "int" : "not-int"));
  });
  // An empty name observes every post; it is called between a and b because delivery follows the
  // order in which observers were added.
  auto all = center.observe("", [&](const Notification& n) { seen.push_back("all:" + n.name); });
  auto b = center.observe("EVENT_HAS_ALARM", [&](const Notification& n) {
    seen.push_back(std::string("b:") + (std::any_cast<int>(&n.object) ? std::to_string(*std::any_cast<int>(&n.object)) : "none"));
  });
  // Never called, since its name differs from the posted one; it is absent from the expected list.
  auto other = center.observe("EVENT_OTHER", [&](const Notification&) { seen.push_back("other"); });

  // Posting from another thread shows that handlers run on the poster's thread, and after-post
  // coming last shows that post returns only after every handler.
  std::thread poster([&] {
    center.post("EVENT_HAS_ALARM", 7, {{"bean", Channel{3}}, {"time", std::string("2024-01-02 03:04:05")}});
    seen.push_back("after-post");
  });
  const auto poster_id = poster.get_id();
  poster.join();
  EXPECT_EQ(handler_thread, poster_id);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:3:2024-01-02 03:04:05:not-int", "all:EVENT_HAS_ALARM", "b:7",
                                            "after-post"}));
}

TEST(NotificationCenter, ObserversRemovedDuringDeliveryAreNotCalled) {
  NotificationCenter center;
  std::vector<std::string> seen;
  int owner_a = 0;
  int owner_b = 0;
  uint64_t b_id = 0;
  uint64_t self_id = 0;
  center.add_observer(&owner_a, "n", [&](const Notification&) {
    seen.push_back("a");
    // b_id is assigned before the post, so this removes b in the middle of delivery and b is
    // skipped even though it was in the snapshot.
    center.remove_observer(b_id);  // a later observer of the same post
  });
  b_id = center.add_observer(&owner_b, "n", [&](const Notification&) { seen.push_back("b"); });
  self_id = center.add_observer(&owner_b, "n", [&](const Notification&) {
    seen.push_back("self");
    // Removing itself from its own handler must return at once, because the removal wait ignores
    // the current thread's own mark.
    center.remove_observer(self_id);
  });
  auto scoped = std::make_unique<Observation>(center.observe("n", [&](const Notification&) { seen.push_back("scoped"); }));
  center.post("n");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "self", "scoped"}));

  seen.clear();
  scoped.reset();  // the observer went away
  center.post("n");
  // Only a remains: b and self were removed during the first post, and destroying the Observation
  // removed scoped.
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));

  seen.clear();
  center.add_observer(&owner_a, "m", [&](const Notification&) { seen.push_back("a-m"); });
  // Removes only owner_a's observer of "n"; its "m" observer stays until the call without a name
  // removes every observer of owner_a.
  center.remove_observers(&owner_a, "n");
  center.post("n");
  center.post("m");
  EXPECT_EQ(seen, (std::vector<std::string>{"a-m"}));
  center.remove_observers(&owner_a);
  seen.clear();
  center.post("m");
  EXPECT_TRUE(seen.empty());
}

TEST(NotificationCenter, RemovalFromAnotherThreadWaitsForARunningCall) {
  NotificationCenter center;
  std::mutex mu;
  std::condition_variable cv;
  bool gate = false;
  std::atomic<bool> in_handler{false};
  std::atomic<bool> remover_returned{false};
  std::atomic<bool> returned_while_running{false};
  // The handler blocks on gate, so the remover starts while a call of this observer is still
  // running on the poster thread.
  auto obs = std::make_unique<Observation>(center.observe("n", [&](const Notification&) {
    in_handler = true;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return gate; });
    if (remover_returned) returned_while_running = true;
  }));
  std::thread poster([&] { center.post("n"); });
  ASSERT_TRUE(pelora::testing::wait_until([&] { return in_handler.load(); }));
  std::thread remover([&] {
    obs.reset();
    remover_returned = true;
  });
  // The remover must still be waiting; give a wrong one the chance to return.
  EXPECT_FALSE(pelora::testing::wait_until([&] { return remover_returned.load(); }, std::chrono::milliseconds(200)));
  {
    std::lock_guard<std::mutex> g(mu);
    gate = true;
  }
  cv.notify_all();
  poster.join();
  remover.join();
  // Had reset returned before the handler finished, the handler would have seen remover_returned
  // and set this flag.
  EXPECT_FALSE(returned_while_running);
  EXPECT_TRUE(remover_returned);
}

}  // namespace
}  // namespace pelora::platform
