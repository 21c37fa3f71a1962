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
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/sdk_context.h"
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
  void SetUp() override {
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    pelora::set_port_range("devsdk.vod", {pelora::testing::free_port_pair(), 64});
    const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&scramble);
    ASSERT_EQ(TRUE, SYRVEX_Init());
    pelora::apitest::capture_log();
  }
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
std::pair<uint32_t, uint32_t> query_range(const std::string& line) {
  const auto at = line.find(",4:");
  if (at == std::string::npos || line.size() < at + 3 + 16) return {0, 0};
  const auto le32 = [&](size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint32_t>(std::stoul(line.substr(off + 2 * i, 2), nullptr, 16));
    return v;
  };
  return {le32(at + 3), le32(at + 11)};
}

// The play command and parameter of a playback-control request line.
[[maybe_unused]] std::pair<uint32_t, uint32_t> play_command(const std::string& line) {
  const auto at = line.find(",511:");
  if (at == std::string::npos || line.size() < at + 5 + 16) return {0, 0};
  const auto le32 = [&](size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint32_t>(std::stoul(line.substr(off + 2 * i, 2), nullptr, 16));
    return v;
  };
  return {le32(at + 5 + 8), le32(at + 5)};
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
