// The user-defined stream sheet's rules: which frame rates the remaining
// capacity allows, which current values the lists can show, and what a
// chosen row changes.
#include "app/live/stream/zt_stream_define_data.h"

#include <gtest/gtest.h>

namespace pelora::app {
namespace {

using List = std::vector<std::string>;

TEST(ZTStreamDefineData, OfferedFrameRatesStopAtTheHighestThatFitsAndTheInputRate) {
  const List upTo25{"1", "3", "5", "6", "8", "10", "12", "15", "20", "25"};
  struct Case {
    const char* name;
    int64_t width, height, remain, maxRate;
    List want;
  } cases[] = {
      // D1 is 45 x 36 = 1620 macroblocks a frame.
      {"room for all, input 25", 720, 576, 1000000, 25, upTo25},
      {"room for 12 exactly", 720, 576, 1620 * 12, 60, {"1", "3", "5", "6", "8", "10", "12"}},
      {"one short of 12", 720, 576, 1620 * 12 - 1, 60, {"1", "3", "5", "6", "8", "10"}},
      {"no room at all", 720, 576, 0, 25, {"1"}},
      {"input below every rate", 720, 576, 1000000, 0, {"1"}},
      {"input 60, room for 60", 352, 288, 1000000, 60,
       {"1", "3", "5", "6", "8", "10", "12", "15", "20", "25", "30", "50", "60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZTStreamDefineData d;
    d.userDefinedWidth = c.width;
    d.userDefinedHeight = c.height;
    d.refreshUserDefineFrameRate(c.remain, c.maxRate);
    EXPECT_EQ(d._frameRateList, c.want);
  }
}

TEST(ZTStreamDefineData, CurrentValuesShowOnlyWhenEachIsInItsList) {
  struct Case {
    const char* name;
    int64_t w, h, f, b;
    bool shown;
  } cases[] = {
      {"D1 25 1024K", 720, 576, 25, 1024, true},
      {"2CIF 1 2048K", 704, 288, 1, 2048, true},
      {"CIF 60 128K", 352, 288, 60, 128, true},
      {"720p", 1280, 720, 25, 1024, false},
      {"7 fps", 720, 576, 7, 1024, false},
      {"300K", 720, 576, 25, 300, false},
      {"swapped sides", 576, 720, 25, 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZTStreamDefineData d;
    d._headDisplayList = {"a", "b", "c"};
    d.userDefinedWidth = c.w;
    d.userDefinedHeight = c.h;
    d.userDefinedFrameRate = c.f;
    d.userDefinedBitRate = c.b;
    EXPECT_EQ(d.updateUserDefineStreamData(), c.shown);
    if (c.shown) {
      EXPECT_EQ(d._headDisplayList[1], std::to_string(c.f));
      EXPECT_EQ(d._headDisplayList[2], std::to_string(c.b) + "K");
    } else {
      EXPECT_EQ(d._headDisplayList, (List{"a", "b", "c"}));
    }
  }

  // A rate the capacity no longer allows is refused too: the offered list
  // is narrowed before the check.
  ZTStreamDefineData d;
  d.userDefinedWidth = 720;
  d.userDefinedHeight = 576;
  d.userDefinedFrameRate = 25;
  d.userDefinedBitRate = 1024;
  d.refreshUserDefineFrameRate(1620 * 20, 25);
  EXPECT_FALSE(d.updateUserDefineStreamData());
}

TEST(ZTStreamDefineData, ChosenRowsSetTheValuesAndAnotherResolutionKeepsTheRate) {
  ZTStreamDefineData d;
  d.userDefinedWidth = 352;
  d.userDefinedHeight = 288;
  d.userDefinedFrameRate = 25;
  d.userDefinedBitRate = 256;
  ASSERT_TRUE(d.updateUserDefineStreamData());
  d.chooseRow(3, "1536K");
  d.chooseRow(2, "20");
  d.chooseRow(1, "D1(720*576)");
  // D1 leaves room for 12 frames only; the chosen 20 stays chosen.
  d.refreshUserDefineFrameRate(1620 * 12, 25);
  EXPECT_EQ(d._frameRateList.back(), "12");
  EXPECT_EQ(d.userDefinedWidth, 720);
  EXPECT_EQ(d.userDefinedHeight, 576);
  EXPECT_EQ(d.userDefinedFrameRate, 20);
  EXPECT_EQ(d.userDefinedBitRate, 1536);
  EXPECT_EQ(d._headDisplayList, (List{"D1(720*576)", "20", "1536K"}));
  // Section 0 has no rows and shows nothing of its own.
  EXPECT_TRUE(d.listOfSection(0).empty());
  EXPECT_EQ(d.listOfSection(1).size(), 3u);
  EXPECT_EQ(d.listOfSection(3).size(), 17u);
  EXPECT_EQ(d._allFrameRateList.size(), 13u);
}

}  // namespace
}  // namespace pelora::app
