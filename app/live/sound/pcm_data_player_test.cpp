// The sound output on the platform's recording output: three buffers in
// rotation, the wait for a returned buffer, the rebuild after running dry,
// long blocks split, a block dropped after a second without a buffer, and a
// stop that ends the output for good until the next reset.
#include "app/live/sound/pcm_data_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"

namespace pelora::app {
namespace {

using media::RecordingAudioDevice;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

struct Output {
  Output() : record(std::make_shared<RecordingAudioDevice::Record>()) {}
  PCMDataPlayer::DeviceMaker maker() {
    return [r = record] { return std::make_unique<RecordingAudioDevice>(r); };
  }
  void hold(bool on) {
    std::lock_guard<std::mutex> g(record->mu);
    record->held = on;
  }
  std::vector<uint8_t> played() {
    std::lock_guard<std::mutex> g(record->mu);
    return record->played;
  }
  size_t opened() {
    std::lock_guard<std::mutex> g(record->mu);
    return record->opened.size();
  }
  std::shared_ptr<RecordingAudioDevice::Record> record;
};

std::vector<uint8_t> block(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3);
  return b;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> out;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(PCMDataPlayer, FourthQuickBlockWaitsForAReturnedBufferAndADryQueueIsRebuilt) {
  pelora::ManualClock clock;  // time stands still: only a returned buffer ends the wait
  pelora::ScopedClock scoped(clock);
  Output out;
  PCMDataPlayer player(out.maker());
  EXPECT_TRUE(player.hasQueue());
  EXPECT_EQ(out.opened(), 0u);  // built, not started

  out.hold(true);
  const std::vector<std::vector<uint8_t>> blocks = {block(2000, 1), block(1600, 2), block(2000, 3), block(800, 4)};
  for (int i = 0; i < 3; ++i) player.play(blocks[i].data(), static_cast<uint32_t>(blocks[i].size()));
  // The first block found no buffer in use: a new queue, started.
  EXPECT_EQ(player.queuesBuilt(), 2u);
  EXPECT_EQ(out.opened(), 1u);
  std::atomic<bool> fourthDone{false};
  std::thread fourth([&] {
    player.play(blocks[3].data(), static_cast<uint32_t>(blocks[3].size()));
    fourthDone = true;
  });
  EXPECT_FALSE(wait_until([&] { return fourthDone.load(); }, 300ms));
  out.hold(false);
  ASSERT_TRUE(wait_until([&] { return fourthDone.load(); }, 10s));
  fourth.join();
  ASSERT_TRUE(wait_until([&] { return out.played().size() == joined(blocks).size(); }, 10s));
  EXPECT_EQ(out.played(), joined(blocks));
  EXPECT_EQ(player.queuesBuilt(), 2u);  // the same queue all along

  // Ran dry: the next block builds and starts a new queue and plays.
  ASSERT_TRUE(wait_until([&] { return !player.checkBufferHasUsed(); }, 10s));
  const auto after = block(500, 9);
  player.play(after.data(), static_cast<uint32_t>(after.size()));
  EXPECT_EQ(player.queuesBuilt(), 3u);
  EXPECT_EQ(out.opened(), 2u);
  ASSERT_TRUE(wait_until([&] { return out.played().size() == joined(blocks).size() + after.size(); }, 10s));
  EXPECT_EQ(out.played(), joined({blocks[0], blocks[1], blocks[2], blocks[3], after}));
}

TEST(PCMDataPlayer, LongBlocksAreSplitAndABlockWithoutBufferForASecondIsDropped) {
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  Output out;
  PCMDataPlayer player(out.maker());
  out.hold(true);
  const auto big = block(4500, 5);  // 2000 + 2000 + 500: all three buffers
  player.play(big.data(), static_cast<uint32_t>(big.size()));
  const auto late = block(300, 6);
  std::atomic<bool> done{false};
  std::thread t([&] {
    player.play(late.data(), static_cast<uint32_t>(late.size()));
    done = true;
  });
  // 900 ms of the clock are not enough; one second is.
  for (int i = 0; i < 9; ++i) clock.advance(100);
  EXPECT_FALSE(wait_until([&] { return done.load(); }, 200ms));
  ASSERT_TRUE(wait_until(
      [&] {
        clock.advance(50);
        return done.load();
      },
      10s));
  t.join();
  out.hold(false);
  ASSERT_TRUE(wait_until([&] { return out.played().size() == big.size(); }, 10s));
  ASSERT_TRUE(wait_until([&] { return !player.checkBufferHasUsed(); }, 10s));
  EXPECT_EQ(out.played(), big);  // the late block never played
}

TEST(PCMDataPlayer, AnOutputThatDoesNotOpenDropsTheBlockAndIsTriedAgain) {
  Output out;
  {
    std::lock_guard<std::mutex> g(out.record->mu);
    out.record->fail_open = true;
  }
  PCMDataPlayer player(out.maker());
  const auto b = block(400, 7);
  player.play(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_FALSE(player.hasQueue());
  {
    std::lock_guard<std::mutex> g(out.record->mu);
    out.record->fail_open = false;
  }
  player.play(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_TRUE(player.hasQueue());
  ASSERT_TRUE(wait_until([&] { return out.played() == b; }, 10s));
  player.stop();
  EXPECT_FALSE(player.hasQueue());
}

// The owner stops the sound while a library thread is still inside play:
// one block waits for a buffer, another arrives just after the stop. The
// stop must not wait for the blocked block, and nothing that arrives after
// it may start an output again (a thread and an open device nobody stops)
// until the owner opens the player again.
TEST(PCMDataPlayer, AStopEndsAWaitingBlockAndNoBlockAfterItStartsAnOutputUntilOpenedAgain) {
  pelora::ManualClock clock;  // time stands still: a waiting block never gives up by itself
  pelora::ScopedClock scoped(clock);
  Output out;
  PCMDataPlayer player(out.maker());
  out.hold(true);
  const auto full = block(6000, 1);  // all three buffers
  player.play(full.data(), static_cast<uint32_t>(full.size()));
  std::atomic<bool> waitingDone{false};
  std::thread waiting([&] {
    const auto b = block(500, 2);
    player.play(b.data(), static_cast<uint32_t>(b.size()));
    waitingDone = true;
  });
  EXPECT_FALSE(wait_until([&] { return waitingDone.load(); }, 100ms));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    player.stop();
    stopped = true;
  });
  const bool stopReturned = wait_until([&] { return stopped.load(); }, 10s);
  out.hold(false);  // lets a stop stuck behind the waiting block through
  stopper.join();
  waiting.join();
  EXPECT_TRUE(stopReturned) << "the stop waited for a block that waited for a buffer";
  EXPECT_TRUE(waitingDone.load());
  EXPECT_FALSE(player.hasQueue());
  EXPECT_EQ(pelora::testing::threads_named(0, "audio output"), 0);

  // A block after the stop is dropped: no output, no thread.
  const size_t opened = out.opened();
  const auto late = block(800, 3);
  player.play(late.data(), static_cast<uint32_t>(late.size()));
  EXPECT_FALSE(player.hasQueue());
  EXPECT_EQ(out.opened(), opened);
  EXPECT_EQ(pelora::testing::threads_named(0, "audio output"), 0);

  // Opened again (a reset does the same): the next block plays.
  player.reopen();
  player.play(late.data(), static_cast<uint32_t>(late.size()));
  EXPECT_TRUE(player.hasQueue());
  ASSERT_TRUE(wait_until([&] {
    const auto played = out.played();
    return played.size() >= late.size() && std::equal(late.begin(), late.end(), played.end() - late.size());
  }, 10s));
  player.stop();
  EXPECT_EQ(pelora::testing::threads_named(0, "audio output"), 0);
}

}  // namespace
}  // namespace pelora::app
