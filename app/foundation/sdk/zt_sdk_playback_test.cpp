// ZTSDK's record search and playback through the real device SDK against
// the simulated recorder (generated recordings per channel and day, played
// back with the position drawn on its test pattern).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using pelora::apitest::Recorder;
using pelora::testing::wait_until;
using sdktest::channelOf;
using sdktest::localDevice;

// Message types counted in the simulator's request log: the search, each play command, and the
// close that ends a playback.
constexpr int kQuery = 201;  // VMP message types
constexpr int kPlay = 204;
constexpr int kClose = 205;
// Start of the searched day; every case's window and every expected recording start are offsets
// from it in seconds.
constexpr int32_t kDay = 1700006400;  // 2023-11-15 00:00:00 UTC

// Converts a seconds stamp into the struct the ZTSDK search and playback calls take; results are
// converted back with getTimestampWithTimeStruct so they can be compared in seconds.
tagSYRVEXTime timeOf(int32_t stamp) { return ZTPublicUtil::getTimeStructWithTimestamp(stamp); }

using Session = sdktest::LoggedIn;

TEST(ZTSDKSearch, DaysOfRecordingsAndTheFluentRetry) {
  sdktest::ToastWindow window;
  Session s;
  ASSERT_TRUE(s.ok());
  // The cases below rely on channel 1 holding hourly recordings across kDay and channel 2 holding
  // none.
  ASSERT_EQ(s.rec.sim.control("recordings 0 2"), "ok\n");
  // Wall-clock seconds, so the last case can ask for a window starting a minute from now whenever
  // the test runs.
  const int32_t now = static_cast<int32_t>(pelora::clock().wall_ms() / 1000);
  // found is the expected list length, queries the number of search messages the simulator saw,
  // wantType the stream type the search settled on, and toast whether the retry notice was shown.
  // For the fluent empty day, type 3 finds nothing and one more query as type 2 also finds
  // nothing, so queries is 2, wantType 2 and the null-pointer code stays.
  struct Case {
    const char* name;
    int32_t channel, streamType;
    int32_t from, to;
    size_t found;
    size_t queries;
    int32_t wantType, wantError;
    bool toast;
  } cases[] = {
      {"a day of 24, fluent", 1, 3, kDay, kDay + 86399, 24, 1, 3, 0, false},
      {"an hour, clear", 1, 1, kDay + 3600, kDay + 7199, 1, 1, 1, 0, false},
      {"an empty day, fluent: once more as balanced", 2, 3, kDay, kDay + 86399, 0, 2, 2, SYRVEX_E_NULL_POINTER, true},
      {"an empty day, balanced: no retry", 2, 2, kDay, kDay + 86399, 0, 1, 2, SYRVEX_E_NULL_POINTER, false},
      {"a start ahead of now", 1, 3, now + 60, now + 3600, 0, 0, 0, kSearchStartInFuture, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the simulator's request log so the query count is per case; the toast window is
    // emptied too.
    s.rec.sim.control("clear");
    window.clear();
    const auto channel = channelOf(*s.device, c.channel);
    // The search takes its stream type from the channel's preview record, not from an argument.
    channel->previewInfoBean()->recordingStreamType = c.streamType;
    std::vector<ZTFindData> list;
    ZTSDK::queryFindDataList(list, channel, s.device, timeOf(c.from), timeOf(c.to));
    const auto p = channel->previewInfoBean();
    EXPECT_EQ(p->lastErrorCode.load(), c.wantError);
    EXPECT_EQ(p->recordingStreamTypePlaying.load(), c.wantType);
    EXPECT_EQ(s.rec.sim.count(kQuery), c.queries);
    ASSERT_EQ(list.size(), c.found);
    for (size_t i = 0; i < list.size(); ++i) {
      const int32_t begin = ZTPublicUtil::getTimestampWithTimeStruct(list[i].startTime);
      const int32_t end = ZTPublicUtil::getTimestampWithTimeStruct(list[i].stopTime);
      // Recordings are one hour each. With 24 found, the first starts at kDay; in the single-hour
      // case it starts at kDay + 3600. Entry i then starts i * 3600 later, so entry 2 of the day
      // starts at kDay + 7200 and ends at kDay + 10799.
      EXPECT_EQ(begin, (c.found == 24 ? kDay : kDay + 3600) + static_cast<int32_t>(i) * 3600) << i;
      EXPECT_EQ(end, begin + 3599);
      EXPECT_EQ(list[i].fileType, 1);
      EXPECT_TRUE(list[i].fileName.has_value() && !list[i].fileName->empty());
    }
    // The retry notice is queued to the main queue, so the queue is drained before the toasts are
    // read.
    platform::drain_main_queue();
    EXPECT_EQ(window.toasts(), c.toast ? std::vector<std::string>{kFluentRetryToast} : std::vector<std::string>{});
  }

  // A refused search keeps the SDK's reason.
  ASSERT_EQ(s.rec.sim.control("refuse 50301 201"), "ok\n");
  const auto channel = channelOf(*s.device, 1);
  std::vector<ZTFindData> list;
  ZTSDK::queryFindDataList(list, channel, s.device, timeOf(kDay), timeOf(kDay + 86399));
  // The device's refusal code for the search surfaces as the SDK's 151, and nothing is added to
  // the list.
  EXPECT_EQ(channel->previewInfoBean()->lastErrorCode.load(), 151);
  EXPECT_TRUE(list.empty());
}

// Picture counts by stream handle, shared by the callback and the test thread that polls them; the
// mutex guards the map between the two.
struct Seen {
  std::mutex mu;
  std::map<int32_t, int> pictures;
  int of(int32_t h) {
    std::lock_guard<std::mutex> l(mu);
    // Checks count first so a handle with no pictures reads 0 without inserting an entry.
    return pictures.count(h) ? pictures[h] : 0;
  }
} g_seen;

// Picture callback given to startPlayBack: it requires the user value to arrive as 0 and counts
// the picture under its handle.
int32_t OnPicture(int32_t handle, XP_PICTURE_DATA_S*, uint32_t user, uint32_t) {
  EXPECT_EQ(user, 0u);
  std::lock_guard<std::mutex> l(g_seen.mu);
  ++g_seen.pictures[handle];
  return 0;
}

// The play commands (command, parameter) sent since the last "clear".
std::vector<std::pair<uint32_t, uint32_t>> commands(Recorder& rec) {
  // A play request line with the ",511:" marker holds 16 hex digits after it: a little-endian
  // parameter, then a little-endian command. Lines that are shorter or carry no marker are
  // skipped.
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& line : rec.sim.requests(kPlay)) {
    const auto at = line.find(",511:");
    if (at == std::string::npos || line.size() < at + 5 + 16) continue;
    // Reads four hex byte pairs starting at off, with the last pair most significant, so
    // "0a000000" gives 10.
    const auto le32 = [&](size_t off) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint32_t>(std::stoul(line.substr(off + 2 * i, 2), nullptr, 16));
      return v;
    };
    // Pairs are (command, parameter), so the word after the parameter is placed first.
    out.emplace_back(le32(at + 5 + 8), le32(at + 5));
  }
  return out;
}

TEST(ZTSDKPlayBack, PicturesAndControlsReachTheRecorder) {
  // Without ffmpeg the test is skipped rather than failed.
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  Session s;
  ASSERT_TRUE(s.ok());
  const auto channel = channelOf(*s.device, 1);
  const auto p = channel->previewInfoBean();

  // Without a search the recorder has nothing to play: the SDK's reason.
  p->streamHandle = 77;
  // The handle is preset to 77 so the checks below show that a failed start leaves it untouched.
  ZTSDK::startPlayBack(channel, s.device, timeOf(kDay), timeOf(kDay + 3599), OnPicture, nullptr, nullptr, nullptr);
  EXPECT_EQ(p->lastErrorCode.load(), SYRVEX_E_NO_RECORD_SEARCH);
  EXPECT_EQ(p->streamHandle.load(), 77);

  std::vector<ZTFindData> list;
  // Playback needs a prior search; the day's 24 recordings are found here.
  ZTSDK::queryFindDataList(list, channel, s.device, timeOf(kDay), timeOf(kDay + 86399));
  ASSERT_EQ(list.size(), 24u);
  const int32_t begin = kDay + 3600, end = kDay + 7199;
  // Plays the second hour, kDay + 3600 to kDay + 7199.
  ZTSDK::startPlayBack(channel, s.device, timeOf(begin), timeOf(end), OnPicture, nullptr, nullptr, nullptr);
  ASSERT_EQ(p->lastErrorCode.load(), 0);
  const int32_t h = p->streamHandle.load();
  ASSERT_GT(h, 300000000);
  // Pictures counted under the new handle show the stream runs; the simulator's output is printed
  // on timeout.
  ASSERT_TRUE(wait_until([&] { return g_seen.of(h) >= 5; }, 20s)) << s.rec.sim.out();

  // The named controls and the generic one reach the recorder as play commands.
  s.rec.sim.control("clear");
  ZTSDK::playbackControl_Start(h);
  ZTSDK::playbackControl_Pause(h);
  bool read = false;
  // Reading the position while paused reports success through the callback and lands within ten
  // seconds of the start.
  const tagSYRVEXTime paused = ZTSDK::playbackControl_GetProgess(h, [&](bool ok) { read = ok; });
  EXPECT_TRUE(read);
  EXPECT_GE(ZTPublicUtil::getTimestampWithTimeStruct(paused), begin);
  EXPECT_LE(ZTPublicUtil::getTimestampWithTimeStruct(paused), begin + 10);
  ZTSDK::playbackControl_Resume(h);
  ZTSDK::playbackControl_SetSpeed(h, 11);
  ZTSDK::playbackControl_GetSpeed(h, 0, 4);
  EXPECT_TRUE(ZTSDK::playbackControl_SetProgress(h, timeOf(begin + 1800)));
  EXPECT_EQ(ZTSDK::playbackControl(h, ZTPlaybackControlSetSpeed, 0, 9, nullptr), 0);
  EXPECT_EQ(ZTSDK::playbackControl(h, ZTPlaybackControlStart, 60, 0, nullptr), 0);
  const tagSYRVEXTime seek = timeOf(begin + 600);
  EXPECT_EQ(ZTSDK::playbackControl(h, ZTPlaybackControlSetTime, 0, 0, &seek), 0);
  EXPECT_EQ(ZTSDK::playbackControl(h, ZTPlaybackControlGetTime, 0, 0, nullptr), 0);
  EXPECT_EQ(ZTSDK::playbackControl(h, ZTPlaybackControlSetTime, 0, 0, nullptr), SYRVEX_E_NULL_POINTER);
  // Traced from the calls above: Start gives (9, begin), Pause gives 100 and Resume gives 101.
  // SetSpeed 11 gives command 11 and the generic speed 9 gives command 9. SetProgress and SetTime
  // give 104 with the target time. The generic Start with 60 gives (9, begin) and then 104 at
  // begin + 60. The progress and speed reads and the null SetTime send no play command, and
  // 0xFFFFFFFF fills each parameter that carries no time.
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {9, static_cast<uint32_t>(begin)}, {100, 0xFFFFFFFFu}, {101, 0xFFFFFFFFu}, {11, 0xFFFFFFFFu},
      {104, static_cast<uint32_t>(begin + 1800)}, {9, 0xFFFFFFFFu}, {9, static_cast<uint32_t>(begin)},
      {104, static_cast<uint32_t>(begin + 60)}, {104, static_cast<uint32_t>(begin + 600)}};
  EXPECT_EQ(commands(s.rec), want);
  const int before = g_seen.of(h);
  // Pictures keep arriving after the controls: five more than the count taken here.
  EXPECT_TRUE(wait_until([&] { return g_seen.of(h) >= before + 5; }, 20s));

  // Stop closes the recorder's playback once; afterwards nothing is found.
  s.rec.sim.control("clear");
  // Only the first stop closes the playback at the recorder; the second returns false.
  EXPECT_TRUE(ZTSDK::playbackControl_Stop(h));
  EXPECT_EQ(s.rec.sim.count(kClose), 1u);
  EXPECT_FALSE(ZTSDK::playbackControl_Stop(h));
  ZTSDK::stopPlayBack(channel);
  // stopPlayBack on the channel, after the handle was stopped, finds no playback.
  EXPECT_EQ(p->lastErrorCode.load(), SYRVEX_E_PLAYBACK_NOT_EXIST);
  EXPECT_EQ(ZTSDK::playbackControl(h, ZTPlaybackControlPause, 0, 0, nullptr), SYRVEX_E_PLAYBACK_NOT_EXIST);
  read = true;
  const tagSYRVEXTime none = ZTSDK::playbackControl_GetProgess(h, [&](bool ok) { read = ok; });
  EXPECT_FALSE(read);
  // With no playback, the position read reports false through the callback and returns an empty
  // time.
  EXPECT_TRUE(ZTPublicUtil::isEmptyTimeStruct(none));
  // Neither the second stop nor stopPlayBack sent another close.
  EXPECT_EQ(s.rec.sim.count(kClose), 1u);
}

}  // namespace
}  // namespace pelora::app
