// Recording search and playback through the public interface against the
// simulated recorder (generated recordings per channel and day, playback
// media over the client's TCP connection with the position drawn on the
// test pattern) behind nginx for the login's probe pages. One SYRVEX_Init
// for the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/sdk_api_callback.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/play/xp_port.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_vod/vmp_vod.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"

namespace {

using namespace std::chrono_literals;
using pelora::apitest::kPassword;
using pelora::apitest::Recorder;
using pelora::testing::wait_until;

constexpr int kQuery = 201;
constexpr int kPlay = 204;
constexpr int kClose = 205;
constexpr int kStatus = 206;
constexpr uint32_t kDay = 1700006400;  // 2023-11-15 00:00:00 UTC

class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(pelora::apitest::start_sdk(true)); }
  void TearDown() override { SDK_Cleanup(); }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SdkEnvironment);

int32_t login(Recorder& rec) {
  tagSYRVEXDeviceInfo info{};
  return SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
}

// A condition for [begin, end] of a channel in seconds since 1970.
tagSYRVEXFindCond seconds_cond(uint32_t channel, uint64_t begin, uint64_t end) {
  tagSYRVEXFindCond c{};
  c.dwChannelID = channel;
  c.dwFileType = 10;
  c.dwStreamType = 3;
  c.qwBeginSec = begin;
  c.qwEndSec = end;
  return c;
}

// The begin and end seconds of element 4 of a record-query request line.
// A little-endian u32 written as hex at `off` of a request line.
uint32_t hex_le32(const std::string& line, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint32_t>(std::stoul(line.substr(off + 2 * i, 2), nullptr, 16));
  return v;
}

std::pair<uint32_t, uint32_t> query_range(const std::string& line) {
  const auto at = line.find(",4:");
  if (at == std::string::npos || line.size() < at + 3 + 16) return {0, 0};
  return {hex_le32(line, at + 3), hex_le32(line, at + 11)};
}

// The play command and parameter of a playback-control request line.
std::pair<uint32_t, uint32_t> play_command(const std::string& line) {
  const auto at = line.find(",511:");
  if (at == std::string::npos || line.size() < at + 5 + 16) return {0, 0};
  return {hex_le32(line, at + 5 + 8), hex_le32(line, at + 5)};
}

std::vector<tagSYRVEXFindData> drain(int32_t find) {
  std::vector<tagSYRVEXFindData> out;
  tagSYRVEXFindData d{};
  while (SYRVEX_FindNextFile(find, &d) == TRUE) out.push_back(d);
  return out;
}

}  // namespace

TEST(SyrvexFindFile, PagesOfADay) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  struct Case {
    uint32_t per_day;
    size_t pages;
    size_t found;
  };
  // A partial last page ends the search; a full one asks once more (and an
  // empty answer ends it); 2000 ends it even after a full page.
  const Case cases[] = {{450, 3, 450}, {200, 2, 200}, {0, 1, 0}, {2400, 10, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_day);
    ASSERT_EQ("ok\n", rec.sim.control("recordings " + std::to_string(c.per_day) + " 2"));
    rec.sim.control("clear");
    tagSYRVEXFindCond cond = seconds_cond(2, kDay, kDay + 86399);
    const int32_t find = SYRVEX_FindFile(id, &cond);
    ASSERT_GT(find, 500000000) << SYRVEX_GetLastError();
    ASSERT_LE(find, 600000000);
    const auto lines = rec.sim.requests(kQuery);
    ASSERT_EQ(c.pages, lines.size());
    const uint32_t slot = c.per_day ? 86400 / c.per_day : 0;
    for (size_t p = 0; p < lines.size(); ++p) {
      // Each page from one second after the previous page's last end.
      EXPECT_EQ(kDay + p * 200 * slot, query_range(lines[p]).first) << lines[p];
      EXPECT_EQ(kDay + 86399, query_range(lines[p]).second);
    }
    const auto found = drain(find);
    EXPECT_EQ(SYRVEX_E_NULL_POINTER, SYRVEX_GetLastError());  // 4: all handed out
    ASSERT_EQ(c.found, found.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const uint64_t begin = kDay + i * slot;
      ASSERT_EQ(begin, found[i].qwBegin) << i;
      ASSERT_EQ(begin + slot - 1, found[i].qwEnd);
      EXPECT_EQ(1u, found[i].byFileType);
      EXPECT_EQ("2B" + std::to_string(begin) + "E" + std::to_string(begin + slot - 1), found[i].szFileName);
    }
    EXPECT_EQ(FALSE, SYRVEX_FindNextFile(find, nullptr));
  }
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexFindFile, ConditionAndRefusals) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();

  // The 64-bit seconds count only when both are set; else the two times
  // (local time) do.
  tagSYRVEXFindCond cond = seconds_cond(1, 0, 0);
  cond.stBeginTime = {2023, 11, 15, 10, 0, 0};
  cond.stEndTime = {2023, 11, 15, 11, 0, 0};
  struct Case {
    uint64_t begin, end;
    bool seconds;
  };
  for (const Case& c : {Case{kDay, kDay + 3600, true}, Case{kDay, 0, false}, Case{0, kDay, false}}) {
    rec.sim.control("clear");
    cond.qwBeginSec = c.begin;
    cond.qwEndSec = c.end;
    ASSERT_GT(SYRVEX_FindFile(id, &cond), 0);
    const auto lines = rec.sim.requests(kQuery);
    ASSERT_EQ(1u, lines.size());
    tm local{};
    local.tm_year = 123;
    local.tm_mon = 10;
    local.tm_mday = 15;
    local.tm_hour = 10;
    local.tm_isdst = -1;
    const uint32_t from_times = static_cast<uint32_t>(mktime(&local));
    EXPECT_EQ(c.seconds ? kDay : from_times, query_range(lines[0]).first);
    EXPECT_EQ(c.seconds ? kDay + 3600 : from_times + 3600, query_range(lines[0]).second);
  }

  // A refused page ends the whole search; the codes are translated.
  struct Refusal {
    std::string mode;
    uint32_t per_day;
    size_t pages;
    uint32_t code;
  };
  const Refusal refusals[] = {{"refuse 50301 201", 24, 1, 151}, {"refuse-nth 50300 201 2", 200, 2, 150}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.mode);
    ASSERT_EQ("ok\n", rec.sim.control("recordings " + std::to_string(r.per_day)));
    ASSERT_EQ("ok\n", rec.sim.control(r.mode));
    rec.sim.control("clear");
    tagSYRVEXFindCond day = seconds_cond(3, kDay, kDay + 86399);
    EXPECT_EQ(-1, SYRVEX_FindFile(id, &day));
    EXPECT_EQ(r.code, SYRVEX_GetLastError());
    EXPECT_EQ(r.pages, rec.sim.count(kQuery));
    rec.sim.control("refuse off");
  }
  // The refused searches left nothing to play back.
  tagSYRVEXPlayBackCond pb{};
  pb.dwChannelID = 3;
  pb.stBeginTime = {2023, 11, 15, 0, 0, 0};
  pb.stEndTime = {2023, 11, 15, 1, 0, 0};
  EXPECT_EQ(-1, SYRVEX_PlayBackByTime(id, &pb));
  EXPECT_EQ(SYRVEX_E_NO_RECORD_SEARCH, SYRVEX_GetLastError());

  // Unknown handles and users.
  tagSYRVEXFindData data{};
  EXPECT_EQ(FALSE, SYRVEX_FindNextFile(500000000, &data));
  EXPECT_EQ(SYRVEX_E_NO_RECORD_SEARCH, SYRVEX_GetLastError());
  EXPECT_EQ(-1, SYRVEX_FindFile(id + 1000, &cond));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(-1, SYRVEX_FindFile(id, nullptr));
  EXPECT_EQ(SYRVEX_E_INVALID_PARAM, SYRVEX_GetLastError());

  // The searches stay until the logout frees them.
  EXPECT_GT(SDK_GetContext()->stFindList.u32Count, 0u);
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  EXPECT_EQ(0u, SDK_GetContext()->stFindList.u32Count);
}

namespace {

struct Seen {
  std::mutex mu;
  std::vector<int32_t> pictures;
  std::vector<int32_t> frames;
  size_t picture_count() {
    std::lock_guard<std::mutex> l(mu);
    return pictures.size();
  }
};
Seen g_seen;

int32_t OnPicture(int32_t handle, XP_PICTURE_DATA_S* picture, uint32_t user, uint32_t) {
  EXPECT_EQ(640u, picture->ulWidth);
  EXPECT_EQ(7u, user);
  std::lock_guard<std::mutex> l(g_seen.mu);
  g_seen.pictures.push_back(handle);
  return 0;
}

int32_t OnFrame(int32_t handle, XP_PARSE_VIDEO_DATA_S* frame, uint32_t, uint32_t) {
  EXPECT_GT(frame->ulDataLen, 0u);
  std::lock_guard<std::mutex> l(g_seen.mu);
  g_seen.frames.push_back(handle);
  return 0;
}

tagSYRVEXTime local_time(uint32_t sec) {
  const time_t t = sec;
  tm lt{};
  localtime_r(&t, &lt);
  return {static_cast<uint32_t>(lt.tm_year + 1900), static_cast<uint32_t>(lt.tm_mon + 1),
          static_cast<uint32_t>(lt.tm_mday),        static_cast<uint32_t>(lt.tm_hour),
          static_cast<uint32_t>(lt.tm_min),         static_cast<uint32_t>(lt.tm_sec)};
}

uint32_t seconds_of(const tagSYRVEXTime& t) {
  tm lt{};
  lt.tm_year = static_cast<int>(t.dwYear) - 1900;
  lt.tm_mon = static_cast<int>(t.dwMonth) - 1;
  lt.tm_mday = static_cast<int>(t.dwDay);
  lt.tm_hour = static_cast<int>(t.dwHour);
  lt.tm_min = static_cast<int>(t.dwMinute);
  lt.tm_sec = static_cast<int>(t.dwSecond);
  lt.tm_isdst = -1;
  return static_cast<uint32_t>(mktime(&lt));
}

tagSYRVEXPlayBackCond playback(uint32_t channel, uint32_t begin, uint32_t end) {
  tagSYRVEXPlayBackCond c{};
  c.stBeginTime = local_time(begin);
  c.stEndTime = local_time(end);
  c.dwChannelID = channel;
  c.dwStreamType = 3;
  c.dwStartDelay = 300;
  c.dwPacketBufNum = 500;
  return c;
}

int32_t search(int32_t id, uint32_t channel) {
  tagSYRVEXFindCond cond = seconds_cond(channel, kDay, kDay + 86399);
  return SYRVEX_FindFile(id, &cond);
}

// The play commands sent since the last "clear".
std::vector<std::pair<uint32_t, uint32_t>> commands(Recorder& rec) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& l : rec.sim.requests(kPlay)) out.push_back(play_command(l));
  return out;
}

}  // namespace

TEST(SyrvexPlayBack, PicturesControlAndStop) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  ASSERT_GT(search(id, 1), 0) << SYRVEX_GetLastError();
  const uint32_t begin = kDay + 3600, end = kDay + 7199;
  tagSYRVEXPlayBackCond cond = playback(1, begin, end);
  const int32_t h = SYRVEX_PlayBackByTime(id, &cond);
  ASSERT_GT(h, 300000000) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  ASSERT_LE(h, 400000000);
  ASSERT_EQ(TRUE, SYRVEX_SetPlayBackDecodeVideoMediaDataCB(h, OnPicture, 7));
  ASSERT_EQ(TRUE, SYRVEX_SetPlayBackParseVideoDataCB(h, OnFrame, 7));
  ASSERT_TRUE(wait_until([] { return g_seen.picture_count() >= 5; }, 20s)) << rec.sim.out();
  {
    std::lock_guard<std::mutex> l(g_seen.mu);
    for (int32_t x : g_seen.pictures) ASSERT_EQ(h, x);
    ASSERT_FALSE(g_seen.frames.empty());
    for (int32_t x : g_seen.frames) ASSERT_EQ(h, x);
  }
  // A playback handle is no live stream.
  EXPECT_EQ(FALSE, SYRVEX_SetSourceMediaDataCB(h, nullptr, 0));
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());

  // Start: from the begin, then moved by the offset when there is one.
  struct Start {
    uint32_t offset;
    std::vector<std::pair<uint32_t, uint32_t>> sent;
  };
  for (const Start& s : {Start{0, {{9, begin}}}, Start{30, {{9, begin}, {104, begin + 30}}}}) {
    rec.sim.control("clear");
    uint32_t offset = s.offset;
    ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 0, &offset, 4, nullptr, nullptr));
    EXPECT_EQ(s.sent, commands(rec));
  }

  // Pause freezes the position the status reads back; resume, speed and seek.
  uint32_t len = 0;
  tagSYRVEXTime at{};
  rec.sim.control("clear");
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 1, nullptr, 0, nullptr, nullptr));
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 3, nullptr, 0, &at, &len));
  EXPECT_EQ(24u, len);
  const uint32_t paused = seconds_of(at);
  EXPECT_GE(paused, begin + 30);
  EXPECT_LE(paused, begin + 40);
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 3, nullptr, 0, &at, nullptr));
  EXPECT_EQ(paused, seconds_of(at));
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 2, nullptr, 0, nullptr, nullptr));
  uint64_t speed = 11;  // 4X, as the app hands it: 8 bytes
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 6, &speed, 8, nullptr, nullptr));
  uint32_t read_speed = 0;
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 5, nullptr, 0, &read_speed, &len));
  EXPECT_EQ(11u, read_speed);
  EXPECT_EQ(4u, len);
  tagSYRVEXTime seek = local_time(begin + 1800);
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 4, &seek, 24, nullptr, nullptr));
  const std::vector<std::pair<uint32_t, uint32_t>> sent = {
      {100, 0xFFFFFFFFu}, {101, 0xFFFFFFFFu}, {11, 0xFFFFFFFFu}, {104, begin + 1800}};
  EXPECT_EQ(sent, commands(rec));
  EXPECT_EQ(3u, rec.sim.count(kStatus));
  ASSERT_EQ(TRUE, SYRVEX_PlayBackControl(h, 3, nullptr, 0, &at, nullptr));
  EXPECT_GE(seconds_of(at), begin + 1800);
  EXPECT_LE(seconds_of(at), begin + 1860);
  const size_t before = g_seen.picture_count();
  EXPECT_TRUE(wait_until([&] { return g_seen.picture_count() >= before + 5; }, 20s));

  // Commands the control refuses, with what the last error says.
  struct Refused {
    int32_t command;
    uint32_t error;
  };
  SDK_SetLastError(77);
  for (const Refused& r : {Refused{7, 77}, Refused{0, 4}, Refused{4, 4}, Refused{6, 4}, Refused{3, 4}}) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(FALSE, SYRVEX_PlayBackControl(h, r.command, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(r.error, SYRVEX_GetLastError());
  }

  // Stop closes the device's playback and frees the record; a second stop
  // and any control find nothing.
  rec.sim.control("clear");
  EXPECT_EQ(TRUE, SYRVEX_StopPlayBack(h));
  EXPECT_EQ(1u, rec.sim.count(kClose));
  EXPECT_EQ(0u, SDK_GetContext()->stVodList.u32Count);
  EXPECT_EQ(FALSE, SYRVEX_StopPlayBack(h));
  EXPECT_EQ(SYRVEX_E_PLAYBACK_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(FALSE, SYRVEX_PlayBackControl(h, 1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(SYRVEX_E_PLAYBACK_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(FALSE, SYRVEX_SetPlayBackDecodeVideoMediaDataCB(h, OnPicture, 7));
  EXPECT_EQ(SYRVEX_E_PLAYBACK_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(1u, rec.sim.count(kClose));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexPlayBack, RefusedStopLogoutAndAnotherUsersSearch) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t a = login(rec);
  const int32_t b = login(rec);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(search(a, 1), 0);
  // A search belongs to its user: another login of the same recorder has none.
  tagSYRVEXPlayBackCond cond = playback(1, kDay, kDay + 3599);
  EXPECT_EQ(-1, SYRVEX_PlayBackByTime(b, &cond));
  EXPECT_EQ(SYRVEX_E_NO_RECORD_SEARCH, SYRVEX_GetLastError());
  // A refused open leaves no record behind.
  ASSERT_EQ("ok\n", rec.sim.control("refuse 50401 202"));
  EXPECT_EQ(-1, SYRVEX_PlayBackByTime(a, &cond));
  EXPECT_EQ(250u, SYRVEX_GetLastError());
  EXPECT_EQ(0u, SDK_GetContext()->stVodList.u32Count);
  rec.sim.control("refuse off");

  const int32_t h1 = SYRVEX_PlayBackByTime(a, &cond);
  const int32_t h2 = SYRVEX_PlayBackByTime(a, &cond);
  ASSERT_GT(h1, 300000000) << SYRVEX_GetLastError();
  ASSERT_GT(h2, h1);
  // A refused close is no failed stop: our side is torn down all the same,
  // the port and the record go, and the refusal is left in the last error.
  ASSERT_EQ("ok\n", rec.sim.control("refuse 50401 205"));
  rec.sim.control("clear");
  EXPECT_EQ(TRUE, SYRVEX_StopPlayBack(h1));
  EXPECT_EQ(250u, SYRVEX_GetLastError());
  EXPECT_EQ(1u, SDK_GetContext()->stVodList.u32Count);
  EXPECT_EQ(FALSE, SYRVEX_StopPlayBack(h1));
  EXPECT_EQ(SYRVEX_E_PLAYBACK_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(1u, rec.sim.count(kClose));
  rec.sim.control("refuse off");

  // Logout ends the running playback on the device, then the session.
  EXPECT_EQ(TRUE, SYRVEX_Logout(a));
  EXPECT_EQ(2u, rec.sim.count(kClose));
  EXPECT_EQ(0u, SDK_GetContext()->stVodList.u32Count);
  EXPECT_EQ(FALSE, SYRVEX_StopPlayBack(h2));
  EXPECT_EQ(SYRVEX_E_PLAYBACK_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(TRUE, SYRVEX_Logout(b));
}

// A recorder slow to answer an open still opens the playback: the open
// gives up (19) with nothing of ours left, and the reply that comes late
// names the playback, which is closed there, so the recorder does not keep
// serving it until the session ends.
TEST(SyrvexPlayBack, OpenAnsweredAfterItsTimeOutLeavesNoPlaybackAtTheRecorder) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t user = login(rec);
  ASSERT_GT(user, 0);
  ASSERT_GT(search(user, 1), 0);
  tagSYRVEXPlayBackCond cond = playback(1, kDay, kDay + 3599);
  ASSERT_EQ("ok\n", rec.sim.control("hold 202"));
  EXPECT_EQ(-1, SYRVEX_PlayBackByTime(user, &cond));
  EXPECT_EQ(19u, SYRVEX_GetLastError());
  EXPECT_EQ(0u, SDK_GetContext()->stVodList.u32Count);
  const std::string status = rec.sim.control("status");
  ASSERT_NE(std::string::npos, status.find("streams=1")) << status;
  ASSERT_EQ("ok\n", rec.sim.control("hold off"));
  EXPECT_EQ("ok 1\n", rec.sim.control("release"));
  EXPECT_TRUE(wait_until([&] { return rec.sim.control("status").find("streams=0") != std::string::npos; }, 20s))
      << rec.sim.control("status");
  const std::vector<std::string> closes = rec.sim.requests(kClose);
  ASSERT_EQ(1u, closes.size());
  EXPECT_NE(std::string::npos, closes[0].find("result=0")) << closes[0];
  EXPECT_EQ(TRUE, SYRVEX_Logout(user));
}

namespace {

// The play port of a playback handle.
uint32_t port_of(int32_t handle) {
  VodNode* vod = nullptr;
  if (SDK_FindVodCB(handle, &vod) != 0) return XP_MAX_PORTS;
  const uint32_t port = vod->u32PlayPort;
  SDK_ReleaseVodCB(vod);
  return port;
}

// Makes `port` the number the player hands out next, when it is free: the
// player goes round its numbers, so the ones before it are taken and given
// back.
void steer_next_port_to(uint32_t port) {
  std::vector<uint32_t> taken;
  for (uint32_t i = 0; i < XP_MAX_PORTS; i++) {
    uint32_t p = 0;
    if (XPlayer_GetPort(&p) != 0) break;
    taken.push_back(p);
    if ((p + 1) % XP_MAX_PORTS == port) break;
  }
  for (uint32_t p : taken) XPlayer_FreePort(p);
}

// A callback setter's look-up that a stop overtook: it hands out the record
// it had found before the stop.
VodNode* g_lateRecord = nullptr;
VodNode* late_lookup(int32_t) { return g_lateRecord; }

}  // namespace

// A setter that found a playback just before its stop goes on after the
// stop, while another playback starts. The stopped playback keeps its play
// port until that setter lets go, so the new playback never gets the number
// and the late setter's callback lands on the closed port, not on the new
// playback's.
TEST(SyrvexPlayBack, ASetterLateForAStopNeverReachesTheNextPlaybacksPort) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t user = login(rec);
  ASSERT_GT(user, 0);
  ASSERT_GT(search(user, 1), 0);
  tagSYRVEXPlayBackCond cond = playback(1, kDay, kDay + 3599);
  const int32_t first = SYRVEX_PlayBackByTime(user, &cond);
  ASSERT_GT(first, 0) << SYRVEX_GetLastError();
  ASSERT_EQ(0u, SDK_FindVodCB(first, &g_lateRecord));
  const uint32_t old_port = g_lateRecord->u32PlayPort;
  EXPECT_EQ(TRUE, SYRVEX_StopPlayBack(first));
  EXPECT_EQ(0u, SDK_GetContext()->stVodList.u32Count);

  steer_next_port_to(old_port);
  const int32_t second = SYRVEX_PlayBackByTime(user, &cond);
  ASSERT_GT(second, 0) << SYRVEX_GetLastError();
  const uint32_t new_port = port_of(second);
  EXPECT_NE(old_port, new_port) << "the stopped playback's port number served the next one while still held";
  ASSERT_EQ(TRUE, SYRVEX_SetPlayBackDecodeVideoMediaDataCB(second, OnPicture, 7));

  // The late setter: the app clearing the stopped playback's callback.
  SDK_SetSlotCallback(late_lookup, SDK_ReleaseVodCB, first, nullptr, 9, SDK_VOD_CB_VIDEO,
                      XPlayer_SetDecodeVideoMediaDataCB, SDK_VodDecodeVideoCB, "late setter");
  XP_PORT_S* port = XXPlayer_GetPortInfo(new_port);
  ASSERT_NE(nullptr, port);
  EXPECT_EQ(&SDK_VodDecodeVideoCB, port->cbVideo.pfn.load());
  EXPECT_EQ(7, port->cbVideo.lUser.load());
  // The setter's reference was the stopped record's last: its port went with it.
  EXPECT_EQ(nullptr, XXPlayer_GetPortInfo(old_port));

  EXPECT_EQ(TRUE, SYRVEX_StopPlayBack(second));
  EXPECT_EQ(nullptr, XXPlayer_GetPortInfo(new_port));
  EXPECT_EQ(TRUE, SYRVEX_Logout(user));
}

// A playback can outlive its user's record: a start that crossed its user's
// logout adds its record after the logout's walk of the records. Its stop
// has no session left to tell the recorder through, but still ends what is
// ours: the port's stream, the record and its play port; it answers FALSE
// with the missing user in the last error.
TEST(SyrvexPlayBack, StopOfAPlaybackWhoseUserIsGoneFreesWhatIsThere) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t user = login(rec);
  ASSERT_GT(user, 0);
  const int32_t find = search(user, 1);
  ASSERT_GT(find, 0);
  tagSYRVEXPlayBackCond cond = playback(1, kDay, kDay + 3599);
  const int32_t handle = SYRVEX_PlayBackByTime(user, &cond);
  ASSERT_GT(handle, 0) << SYRVEX_GetLastError();
  const uint32_t port = port_of(handle);
  ASSERT_NE(nullptr, XXPlayer_GetPortInfo(port));
  EXPECT_EQ(2u, XXPlayer_GetPortInfo(port)->ulUsage);  // its network stream is open

  // The logout the start crossed: its walk of the user's records found the
  // search but not yet the playback; then the session ends.
  SDK_DelVodFind(find);
  UserCB* cb = nullptr;
  ASSERT_EQ(0u, SDK_FindUserCB(user, &cb));
  EXPECT_EQ(0u, VMP_Logout(cb));
  cb->pstVMPUserCB->u32LoggedOut.store(1);
  SDK_ReleaseUserCB(cb);

  rec.sim.control("clear");
  SDK_SetLastError(0);
  EXPECT_EQ(FALSE, SYRVEX_StopPlayBack(handle));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(0u, SDK_GetContext()->stVodList.u32Count);
  EXPECT_EQ(nullptr, XXPlayer_GetPortInfo(port));
  EXPECT_EQ(0u, rec.sim.count(kClose));
  EXPECT_EQ(FALSE, SYRVEX_StopPlayBack(handle));
  EXPECT_EQ(SYRVEX_E_PLAYBACK_NOT_EXIST, SYRVEX_GetLastError());
}

TEST(SyrvexPlayBack, CamerasHaveNoRecordings) {
  pelora::apitest::Camera camera(554);
  ASSERT_TRUE(camera.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", camera.http_port(), "admin", "admin", &info);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  tagSYRVEXFindCond find = seconds_cond(1, kDay, kDay + 3600);
  EXPECT_EQ(-1, SYRVEX_FindFile(id, &find));
  EXPECT_EQ(SYRVEX_E_NOT_SUPPORTED, SYRVEX_GetLastError());
  tagSYRVEXPlayBackCond cond = playback(1, kDay, kDay + 3600);
  EXPECT_EQ(-1, SYRVEX_PlayBackByTime(id, &cond));
  EXPECT_EQ(SYRVEX_E_NOT_SUPPORTED, SYRVEX_GetLastError());
  EXPECT_EQ(0u, SDK_GetContext()->stFindList.u32Count);
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}
