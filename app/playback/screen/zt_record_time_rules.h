// The playback screen's rules that need no view: moments to time-line
// points and back, the step interval of each speed, which recording plays
// for a chosen moment, when a moment needs a further search, how a search
// result joins the known recordings and becomes spans on the time line,
// where a drop on the time line leads, and the search windows.
//
// Moments are seconds since 1970 (as ZTDate holds them); the device SDK's
// time structs are local wall-clock times in the Gregorian calendar. The
// time line counts its offset from the anchor midnight `zeroClock`: a later
// moment has a smaller offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/foundation/device/zt_device_records.h"

namespace pelora::app {

class ZTRecordTimeRules {
 public:
  // A fresh request searches this far on each side of its moment.
  static constexpr double kSearchHalfWindow = 14400;
  // A search beyond the loaded window reaches this far.
  static constexpr double kWindowStep = 28800;
  // A drop starts playback this long after the drag ended.
  static constexpr double kDragDelay = 0.5;
  static constexpr double kProofreadInterval = 10;
  static constexpr double kRefreshInterval = 1.0 / 24;
  // The copy of the held picture handed to the video view.
  static constexpr size_t kDisplayDataSize = 18874368;

  // Points per second of recording at the scale (w points per interval of
  // g minutes): one time-line step.
  static double stepLength(double halfHourWidth, int gradutionState);
  static double xOffsetFromAbsDate(double zeroClock, double date, double halfHourWidth, int gradutionState);
  static double absDateFromXoffset(double zeroClock, double xOffset, double halfHourWidth, int gradutionState);
  // Seconds between two time-line steps at a speed code (7..13; 9 is 1X).
  static double timeLineInterval(int32_t speed);
  // The scale after the scale button: 60 -> 5 -> 30 -> 60.
  static int nextGradutionState(int gradutionState);

  // "%i-%i-%i %i:%i:%i", unpadded.
  static std::string getTimeString(const tagSYRVEXTime& time);
  // The moment of a time struct; none for one that is no date (all zero).
  static std::optional<double> dateOfTime(const tagSYRVEXTime& time);
  static tagSYRVEXTime timeOfDate(double date);
  // The moment a recording plays from: its chosen moment, else its start.
  static std::optional<double> dateOfFindData(const ZTFindData& record);
  // "yyyy-MM-dd HH:mm:ss" of a moment, and that text read back (Gregorian).
  static std::string dateString(double date);
  static std::optional<double> dateOfString(const std::string& text);
  // The time and date labels of a moment: "%02d:%02d:%02d", "%04d-%02d-%02d".
  static std::pair<std::string, std::string> labelsOfDate(double date);

  // start < t < stop.
  static bool containsStrictly(const ZTFindData& record, double t);
  // start <= t <= stop (the drop test).
  static bool containsInclusive(const ZTFindData& record, double t);

  // The recording to play for `t`: the first that holds it strictly (its
  // chosen moment becomes `t`), else the first starting at or after it,
  // else the last; none for an empty list.
  static std::optional<size_t> findDataWithSelectTime(std::vector<ZTFindData>& list, double t);
  // The recording that follows one which played up to `moment`: the earliest
  // starting at or after it (the first listed of equals) that lasts beyond
  // it; none when the list holds no such one. A recording found by two
  // searches is listed twice, so its place in the list says nothing.
  static std::optional<size_t> recordingAfter(const std::vector<ZTFindData>& list, double moment);
  // Whether `t` lies in no known recording (nor in the one playing).
  static bool isNeedFindFileWithTime(const std::vector<ZTFindData>& list, const ZTFindData* playing, double t);
  // A search result joins the known recordings: in front for an earlier
  // window, behind otherwise. Recordings found twice stay twice.
  static void mergeRecordList(std::vector<ZTFindData>& list, const std::vector<ZTFindData>& found, bool isFirst);
  // Each recording as (offset of its start, width) pairs for the time line.
  static void appendSpans(std::vector<double>& spans, const std::vector<ZTFindData>& found, double zeroClock,
                          double halfHourWidth, int gradutionState);

  // Where a drop at moment h within the loaded window [s, e] leads.
  struct DropTarget {
    enum Kind { Earlier, Later, Within } kind = Within;
    // Within: the recording that holds h (isMiddle), or the last one.
    std::optional<size_t> index;
    bool isMiddle = false;
  };
  static DropTarget dropTarget(const std::vector<ZTFindData>& list, double h, double s, double e);

  // Whether a picture of w x h fits the display copy (Y, then U and V of a
  // quarter each).
  static bool fitsDisplayBuffer(int32_t width, int32_t height);
};

}  // namespace pelora::app
