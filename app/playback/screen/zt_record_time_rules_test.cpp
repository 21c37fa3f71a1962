// The screen's view-free rules: points and moments, step intervals, which
// recording a moment plays, when a further search is needed, merging and
// spans, drops and the scale cycle.
#include "app/playback/screen/zt_record_time_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/foundation/public_util/zt_public_util.h"

namespace pelora::app {
namespace {

using Rules = ZTRecordTimeRules;

// A moment of 15 November 2023, local time.
double at(int h, int m, int s = 0) {
  // Every field is in range, so the optional is unwrapped directly. The moment depends on the
  // process's time zone, which is why the cases compare against at() instead of fixed numbers.
  return *Rules::dateOfTime(tagSYRVEXTime{2023, 11, 15, static_cast<uint32_t>(h), static_cast<uint32_t>(m),
                                          static_cast<uint32_t>(s)});
}

// Start and stop pass through timeOfDate, so each recording holds the struct that a real moment
// makes. selectTime keeps its default.
ZTFindData rec(double start, double stop, const std::string& name) {
  ZTFindData r;
  r.fileName = name;
  r.startTime = Rules::timeOfDate(start);
  r.stopTime = Rules::timeOfDate(stop);
  return r;
}

// The recorder's day: 09:00-09:30 and 09:40-11:00.
std::vector<ZTFindData> day() { return {rec(at(9, 0), at(9, 30), "a"), rec(at(9, 40), at(11, 0), "b")}; }

TEST(RecordTimeRules, PointsAndMomentsMapBothWaysAtEveryScale) {
  const double zero = at(0, 0);
  // In the second case, 5-minute intervals at w = 40 give 40 / 300 points per second, so 600
  // seconds after midnight gives 600 × 40 / 300 = 80 points on the negative side.
  struct Case {
    double w;
    int g;
    double date, offset;
  } cases[] = {
      {40, 60, at(1, 0), -40},          // one interval of 60 minutes
      {40, 5, at(0, 10), -80},          // two intervals of 5 minutes
      {40, 30, zero - 1800, 40},        // before midnight: a positive offset
      {53.25, 60, at(9, 20, 7), -(9 * 3600 + 20 * 60 + 7) * 53.25 / 3600},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Rules::xOffsetFromAbsDate(zero, c.date, c.w, c.g), c.offset) << c.g;
    // NEAR is used instead of EQ because the inverse multiplies and divides doubles.
    EXPECT_NEAR(Rules::absDateFromXoffset(zero, c.offset, c.w, c.g), c.date, 1e-6) << c.g;
    // One step is one second of recording.
    EXPECT_NEAR(Rules::xOffsetFromAbsDate(zero, c.date + 1, c.w, c.g) + Rules::stepLength(c.w, c.g), c.offset, 1e-9);
  }
}

TEST(RecordTimeRules, SpeedsStepTheTimeLineAndTheScaleCycles) {
  // Codes 7 to 13 halve the interval with each step, from 4 seconds down to 1/16 second.
  const std::pair<int32_t, double> speeds[] = {{7, 4}, {8, 2}, {9, 1}, {10, 0.5}, {11, 0.25}, {12, 0.125}, {13, 0.0625}};
  for (const auto& [code, seconds] : speeds) EXPECT_DOUBLE_EQ(Rules::timeLineInterval(code), seconds) << code;
  // Starting from 60, three presses bring the scale back to 60.
  EXPECT_EQ(Rules::nextGradutionState(60), 5);
  EXPECT_EQ(Rules::nextGradutionState(5), 30);
  EXPECT_EQ(Rules::nextGradutionState(30), 60);
}

TEST(RecordTimeRules, TextsAndLabelsAreGregorianAndReadBack) {
  const tagSYRVEXTime t{2023, 11, 5, 9, 3, 7};
  EXPECT_EQ(Rules::getTimeString(t), "2023-11-5 9:3:7");
  const double d = *Rules::dateOfTime(t);
  // The same moment is printed zero-padded, unlike the struct text above.
  EXPECT_EQ(Rules::dateString(d), "2023-11-05 09:03:07");
  EXPECT_EQ(Rules::dateOfString("2023-11-05 09:03:07"), d);
  // The extra 0.9 second still labels as 07 because timeOfDate floors.
  EXPECT_EQ(Rules::labelsOfDate(d + 0.9), std::make_pair(std::string("09:03:07"), std::string("2023-11-05")));
  EXPECT_FALSE(Rules::dateOfTime(tagSYRVEXTime{}));
  // 30 February fails the month check after mktime normalises it, while month 13 already fails the
  // range test.
  EXPECT_FALSE(Rules::dateOfTime(tagSYRVEXTime{2023, 2, 30, 0, 0, 0}));
  EXPECT_FALSE(Rules::dateOfTime(tagSYRVEXTime{2023, 13, 1, 0, 0, 0}));
  // The same moment as the app's own Gregorian reading of the struct's text.
  for (const tagSYRVEXTime& s : {t, tagSYRVEXTime{2024, 2, 29, 23, 59, 59}, tagSYRVEXTime{2023, 7, 1, 12, 0, 0}})
    EXPECT_EQ(Rules::dateOfTime(s), ZTPublicUtil::getDateWithTime(s)->timeIntervalSince1970()) << Rules::getTimeString(s);
  EXPECT_FALSE(Rules::dateOfString("not a date"));
  // The labels read back give the cursor's second, whatever the scale.
  const auto [time, date] = Rules::labelsOfDate(d);
  EXPECT_EQ(Rules::dateOfString(date + " " + time), d);
}

TEST(RecordTimeRules, TheMomentChoosesItsRecording) {
  struct Case {
    const char* what;
    double t;
    int index;          // -1: none
    bool selectSet;     // the chosen moment becomes t
  } cases[] = {
      {"inside the first", at(9, 20), 0, true},
      {"exactly at a start: that recording from its start", at(9, 0), 0, false},
      {"in the gap: the next from its start", at(9, 35), 1, false},
      {"before all", at(8, 0), 0, false},
      {"exactly at a stop: the next", at(9, 30), 1, false},
      {"after all: the last", at(12, 0), 1, false},
  };
  // Each case starts from a fresh day() so that a selectTime set by one case cannot carry into the
  // next.
  for (const auto& c : cases) {
    auto list = day();
    const auto i = Rules::findDataWithSelectTime(list, c.t);
    ASSERT_TRUE(i) << c.what;
    EXPECT_EQ(static_cast<int>(*i), c.index) << c.what;
    // Only a strict holder gets t as its chosen moment; every other case leaves selectTime unread.
    EXPECT_EQ(Rules::dateOfTime(list[*i].selectTime), c.selectSet ? std::optional<double>(c.t) : std::nullopt)
        << c.what;
  }
  std::vector<ZTFindData> none;
  // An empty list yields no recording.
  EXPECT_FALSE(Rules::findDataWithSelectTime(none, at(9, 0)));
  // A moment chosen earlier for the last recording stays when a later moment picks it.
  auto list = day();
  // 10:00 lies strictly inside b, so b's chosen moment becomes 10:00. Then 12:00 falls back to the
  // last recording, b, without overwriting that moment.
  Rules::findDataWithSelectTime(list, at(10, 0));
  Rules::findDataWithSelectTime(list, at(12, 0));
  EXPECT_EQ(Rules::dateOfFindData(list[1]), at(10, 0));
}

TEST(RecordTimeRules, AfterARecordingComesTheOneStartingAfterWhatPlayed) {
  // Two windows' merge: "c" lay across the first window's end and came again.
  const std::vector<ZTFindData> list = {rec(at(9, 0), at(9, 30), "a"), rec(at(13, 0), at(13, 30), "c"),
                                        rec(at(13, 0), at(13, 30), "c"), rec(at(14, 0), at(14, 10), "e"),
                                        rec(at(13, 40), at(13, 50), "d"), rec(at(13, 50), at(13, 50), "empty")};
  // The list is not ordered by start, since e comes before d. For a played moment of 13:30, both c
  // entries start at 13:00, before it, so d at index 4 wins although e is listed earlier. For
  // 13:50, "empty" stops at 13:50 and is passed over, so e wins.
  const struct {
    const char* what;
    double played;
    int index;  // -1: none
  } cases[] = {
      {"a gap after it", at(9, 30), 1},
      {"a recording found twice is not its own successor", at(13, 30), 4},
      {"back to back: the one starting at the stop; nothing empty", at(13, 50), 3},
      {"after the last", at(14, 10), -1},
  };
  for (const auto& c : cases) {
    const auto i = Rules::recordingAfter(list, c.played);
    EXPECT_EQ(i ? static_cast<int>(*i) : -1, c.index) << c.what;
  }
}

TEST(RecordTimeRules, FurtherSearchesAndDrops) {
  const auto list = day();
  // The window 05:20–13:20 holds both recordings of day().
  const double s = at(5, 20), e = at(13, 20);
  struct Case {
    const char* what;
    double h;
    Rules::DropTarget::Kind kind;
    int index;
    bool isMiddle;
    bool needFind;
  } cases[] = {
      {"inside", at(10, 15), Rules::DropTarget::Within, 1, true, false},
      {"at a start counts as inside", at(9, 40), Rules::DropTarget::Within, 1, true, true},
      {"at a stop counts as inside", at(9, 30), Rules::DropTarget::Within, 0, true, true},
      {"a gap: the last, not inside", at(9, 35), Rules::DropTarget::Within, 1, false, true},
      {"before the window", at(4, 50), Rules::DropTarget::Earlier, -1, false, true},
      {"after the window", at(13, 21), Rules::DropTarget::Later, -1, false, true},
  };
  for (const auto& c : cases) {
    const auto d = Rules::dropTarget(list, c.h, s, e);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.index ? static_cast<int>(*d.index) : -1, c.index) << c.what;
    EXPECT_EQ(d.isMiddle, c.isMiddle) << c.what;
    // A moment exactly at a start or stop counts as inside for a drop but still needs a search,
    // because the search test is strict.
    EXPECT_EQ(Rules::isNeedFindFileWithTime(list, nullptr, c.h), c.needFind) << c.what;
  }
  // The recording playing counts even when the list no longer holds it.
  const ZTFindData playing = rec(at(4, 0), at(5, 0), "old");
  // The list is empty, yet the playing recording 04:00–05:00 holds 04:30.
  EXPECT_FALSE(Rules::isNeedFindFileWithTime({}, &playing, at(4, 30)));
}

TEST(RecordTimeRules, MergeKeepsDuplicatesAndSpansKeepTheirMomentsAcrossScales) {
  auto list = day();
  const std::vector<ZTFindData> later = {rec(at(9, 40), at(11, 0), "b"), rec(at(14, 0), at(15, 0), "c")};
  const std::vector<ZTFindData> earlier = {rec(at(1, 0), at(2, 0), "z")};
  Rules::mergeRecordList(list, later, false);
  // The earlier result goes in front and the later one behind, so b appears twice.
  Rules::mergeRecordList(list, earlier, true);
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(*r.fileName);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "b", "b", "c"}));

  const double zero = at(0, 0);
  // Each scale of the cycle must place the same moments.
  for (int g : {60, 5, 30}) {
    std::vector<double> spans;
    Rules::appendSpans(spans, day(), zero, 40, g);
    ASSERT_EQ(spans.size(), 4u);
    // Each pair maps back onto the recording's start and stop.
    EXPECT_NEAR(Rules::absDateFromXoffset(zero, spans[0], 40, g), at(9, 0), 1e-6) << g;
    // The stop's offset is the start's offset minus the width, because later moments have smaller
    // offsets.
    EXPECT_NEAR(Rules::absDateFromXoffset(zero, spans[0] - spans[1], 40, g), at(9, 30), 1e-6) << g;
    EXPECT_NEAR(Rules::absDateFromXoffset(zero, spans[2] - spans[3], 40, g), at(11, 0), 1e-6) << g;
  }
  // A recording whose times do not read gets no span.
  std::vector<double> spans;
  // A default ZTFindData, whose times the test expects not to read as dates.
  Rules::appendSpans(spans, {ZTFindData{}}, zero, 40, 60);
  EXPECT_TRUE(spans.empty());
}

TEST(RecordTimeRules, OnlyPicturesThatFitTheDisplayCopyAreDrawn) {
  const struct {
    int32_t w, h;
    bool fits;
  } cases[] = {{640, 360, true}, {4096, 3072, true}, {4096, 3073, false}, {3000, 4000, true},
               {0, 360, false},  {-4, 360, false},  {65535, 65535, false}};
  // 3000 × 4000 needs 12000000 + 6000000 = 18000000 and fits. 65535 × 65535 would overflow a
  // 32-bit product.
  for (const auto& c : cases) EXPECT_EQ(Rules::fitsDisplayBuffer(c.w, c.h), c.fits) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace pelora::app
