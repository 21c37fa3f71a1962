// The shared lists and the thread hops.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/threading/klor_save_mutable_array.h"
#include "app/foundation/threading/pq_mutable_array.h"
#include "app/foundation/threading/thread_hops.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"

namespace pelora::app {
namespace {

using List = KLORSaveMutableArray<std::string>;
using V = std::vector<std::string>;

// A log sink collects the lines so the test can check that both out-of-range reads logged their
// index: 0 on the empty list and 5 on five items. The in-range read at 4 logs nothing.
TEST(KLORSaveMutableArray, ListOperationsAndTheirEdges) {
  std::vector<std::string> logged;
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& l) { logged.push_back(l); });

  List l;
  EXPECT_FALSE(l.objectAtIndex(0));
  l.addObjectsFromArray({"a", "b", "c", "d", "e"});
  EXPECT_FALSE(l.objectAtIndex(5));
  EXPECT_EQ(*l.objectAtIndex(4), "e");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("array index=0, over err!"), std::string::npos);
  EXPECT_NE(logged[1].find("array index=5, over err!"), std::string::npos);
  platform::log::remove_sink(sink);

  // With location 2 and length 10, end = min(5, 2 + min(10, 5)) = 5, which gives c, d, e. Location
  // 5 is past the end and length 0 is empty, so both yield nothing.
  EXPECT_EQ(l.objectsInRange(2, 10), (V{"c", "d", "e"}));
  EXPECT_EQ(l.objectsInRange(5, 1), V{});
  EXPECT_EQ(l.objectsInRange(1, 0), V{});
  EXPECT_EQ(l.subObjectsInArray({"a", "e", "z"}), (V{"b", "c", "d"}));
  EXPECT_EQ(l.count(), 5);

  List diff;
  diff.addObject("b");
  // "b" is already present and is skipped. The first "a" is appended, and the second "a" is found
  // among the elements this call just appended.
  diff.addDiffObjectsFromArray({"a", "a", "b"});
  EXPECT_EQ(diff.allObjects(), (V{"b", "a"}));

  struct Eq {
    V mine, other;
    bool equal;
  };
  // Only size and membership are compared. {a,a,b} against {a,b,b} counts as equal although the
  // counts differ, while {a} against {a,a} fails on size.
  const Eq eqs[] = {{{"a", "a", "b"}, {"a", "b", "b"}, true},
                    {{"a", "b"}, {"a", "c"}, false},
                    {{"a"}, {"a", "a"}, false},
                    {{}, {}, true}};
  for (const Eq& e : eqs) {
    List m;
    m.addObjectsFromArray(e.mine);
    EXPECT_EQ(m.isEqualToArray(e.other), e.equal) << e.mine.size() << " vs " << e.other.size();
  }

  List r;
  r.addObjectsFromArray({"x", "y", "x"});
  // removeObject erases every copy, so both "x" go.
  r.removeObject("x");
  EXPECT_EQ(r.allObjects(), V{"y"});
  r.resetObjectsFromArray({});
  EXPECT_EQ(r.count(), 0);
  auto text = [](const std::string& s) { return s; };
  EXPECT_EQ(r.description(text), "{}");
  r.addObjectsFromArray({"x", "y"});
  EXPECT_EQ(r.description(text), "{ x y}");
  r.exchangeObjectAtIndex(0, 1);
  r.exchangeObjectAtIndex(0, 9);  // out of range: nothing, and the lock is free again
  EXPECT_EQ(r.allObjects(), (V{"y", "x"}));
  r.sortUsingComparator([](const std::string& a, const std::string& b) { return a < b; });
  EXPECT_EQ(r.allObjects(), (V{"x", "y"}));
}

// A reader spins on count and allObjects while 20000 resets run. Each reset assigns the new
// contents under one hold of the lock, so neither read can ever see zero elements.
TEST(KLORSaveMutableArray, ReadersNeverSeeTheEmptyStateOfAReset) {
  KLORSaveMutableArray<int> l;
  l.addObjectsFromArray({1, 2, 3});
  std::atomic<bool> stop{false};
  std::atomic<int> empty_seen{0};
  std::thread reader([&] {
    while (!stop) {
      if (l.count() == 0 || l.allObjects().empty()) ++empty_seen;
    }
  });
  for (int i = 0; i < 20000; ++i) l.resetObjectsFromArray({i, i + 1});
  stop = true;
  reader.join();
  EXPECT_EQ(empty_seen.load(), 0);
}

// Each addObject is queued and returns at once. count, called right after it, still sees the add
// because both calls run on the list's serial queue in call order.
TEST(PQMutableArray, CallsOfOneThreadRunInOrderOnTheQueue) {
  PQMutableArray<int> a;
  for (int i = 0; i < 1000; ++i) {
    a.addObject(i);
    ASSERT_EQ(a.count(), static_cast<size_t>(i + 1));
  }
  // Trace: with 0..999 in the list, -1 goes to the front (1001 items) and index 1, holding 0,
  // becomes 100. The last item is then dropped, leaving 1000 items ending in 998. Index 5000 is
  // ignored, and index 1000 is past the end.
  a.insertObject(-1, 0);
  a.replaceObjectAtIndex(1, 100);
  a.removeLastObject();
  a.removeObjectAtIndex(5000);  // out of range: ignored on the queue
  EXPECT_EQ(*a.objectAtIndex(0), -1);
  EXPECT_EQ(*a.objectAtIndex(1), 100);
  EXPECT_EQ(*a.lastObject(), 998);
  EXPECT_FALSE(a.objectAtIndex(1000));
}

TEST(ThreadHops, MainQueueHopsNeverRunInlineAndDelaysFollowTheClock) {
  ManualClock clock;
  ScopedClock scoped(clock);
  std::vector<std::string> ran;
  // From the main thread postCurrentThread also targets the main queue, so it runs after the main
  // hop, in posting order.
  postMainThread([&] { ran.push_back("main"); });
  postCurrentThread([&] { ran.push_back("current"); });
  EXPECT_TRUE(ran.empty()) << "a hop ran inside the posting call";
  platform::drain_main_queue();
  EXPECT_EQ(ran, (V{"main", "current"}));

  ran.clear();
  postDelayMainThread([&] { ran.push_back("half"); }, 0.5f);
  // The negative delay runs on the next drain, ahead of the half-second hop, which is then checked
  // at 0.49 s (not yet) and at 0.51 s (done).
  postDelayMainThread([&] { ran.push_back("now"); }, -1.0f);
  platform::drain_main_queue();
  EXPECT_EQ(ran, V{"now"});
  platform::advance_main_loop(clock, 0.49);
  EXPECT_EQ(ran, V{"now"});
  platform::advance_main_loop(clock, 0.02);
  EXPECT_EQ(ran, (V{"now", "half"}));

  std::atomic<bool> background{false};
  std::atomic<bool> on_main{true};
  // The block records whether it ran off the main thread, and wait_until polls the flag until it
  // is set.
  postBackgroundThread([&] {
    on_main = platform::is_main_thread();
    background = true;
  });
  ASSERT_TRUE(pelora::testing::wait_until([&] { return background.load(); }));
  EXPECT_FALSE(on_main.load());

  std::shared_ptr<int> none;
  // isNil compares with nullptr, so an empty shared_ptr is nil and a filled one is not.
  EXPECT_TRUE(isNil(none));
  EXPECT_FALSE(isNil(std::make_shared<int>(1)));
}

}  // namespace
}  // namespace pelora::app
