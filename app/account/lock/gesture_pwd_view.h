// The pattern pad of the app lock: a 3 x 3 grid of circles that a finger
// joins into a pattern, read as the digits "1".."9" of the circles in the
// order they were joined (1, 2, 3 on the top row from the left). With
// touches off and an initial pattern it is a small read-only preview. It
// knows nothing of storing or checking patterns; the lock pages do that.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/view/view.h"

namespace pelora::app {

// Option keys; every one is optional and a missing (or mistyped) one takes
// its default. Numbers are truncated to whole points (1.5 acts as 1).
inline constexpr const char* kPwdOptionBackgroundColor = "kPwdOptionBackgroundColor";
inline constexpr const char* kPwdOptionInCircleR = "kPwdOptionInCircleR";
inline constexpr const char* kPwdOptionInCircleColor = "kPwdOptionInCircleColor";
inline constexpr const char* kPwdOptionOutCircleR = "kPwdOptionOutCircleR";
inline constexpr const char* kPwdOptionOutCircleColor = "kPwdOptionOutCircleColor";
inline constexpr const char* kPwdOptionOutCircleBorderWidth = "kPwdOptionOutCircleBorderWidth";
inline constexpr const char* kPwdOptionOutCircleBorderColorNormal = "kPwdOptionOutCircleBorderColorNormal";
inline constexpr const char* kPwdOptionOutCircleBorderColorHighted = "kPwdOptionOutCircleBorderColorHighted";
inline constexpr const char* kPwdOptionConnectLineWidth = "kPwdOptionConnectLineWidth";
inline constexpr const char* kPwdOptionConnectLineColor = "kPwdOptionConnectLineColor";
inline constexpr const char* kPwdOptionCircleHSpaceWidth = "kPwdOptionCircleHSpaceWidth";
inline constexpr const char* kPwdOptionCircleVSpaceWidth = "kPwdOptionCircleVSpaceWidth";
// Vibration on each joined circle: accepted and ignored (no vibrator here).
inline constexpr const char* kPwdOptionLineConnectShaked = "kPwdOptionLineConnectShaked";
inline constexpr const char* kPwdOptionViewCanTouched = "kPwdOptionViewCanTouched";
inline constexpr const char* kPwdOptionMinPasswordLength = "kPwdOptionMinPasswordLength";
inline constexpr const char* kPwdOptionInitPassword = "kPwdOptionInitPassword";

using GesturePwdOption = std::variant<double, bool, ui::Color, std::string>;
using GesturePwdOptions = std::map<std::string, GesturePwdOption>;

class GesturePwdView;

class GesturePwdViewDelegate {
 public:
  virtual ~GesturePwdViewDelegate() = default;
  // A pattern ended with fewer circles than the minimum; the pad has
  // already cleared itself.
  virtual void onGesturePwdViewErrorSelect(GesturePwdView& view) = 0;
  // A valid pattern ended; the pad keeps it on screen and takes no touches
  // until it is reset.
  virtual void onGesturePwdViewSelected(GesturePwdView& view, const std::string& password, int64_t length) = 0;
};

class GesturePwdView : public ui::View {
 public:
  GesturePwdView();
  explicit GesturePwdView(const ui::Rect& frame);

  // Applies the options and lays the pad out (sized and redrawn as
  // updateView does).
  void setOptions(const GesturePwdOptions& options);
  const GesturePwdOptions& getOptions() const { return options_; }
  // Sizes the view to the pad, keeping its origin, and redraws.
  void updateView();
  double getViewWidth() const { return width_; }
  double getViewHeight() const { return height_; }
  // Clears the pattern and takes touches again (whatever the options said).
  void resetView();
  // Centre of circle 1..9 in the pad's coordinates; (0, 0) for any other number.
  ui::Point getPointByNumber(int number) const;
  // Hit square of circle 1..9 (the square enclosing its ring); empty otherwise.
  ui::Rect hitRectByNumber(int number) const;

  // Not owned.
  void setDelegate(GesturePwdViewDelegate* delegate) { delegate_ = delegate; }
  GesturePwdViewDelegate* delegate() const { return delegate_; }

  // What the pad shows now.
  const std::string& password() const { return password_; }
  bool isSelected(int number) const { return number >= 1 && number <= 9 && selected_[number - 1]; }
  const std::vector<ui::Point>& linePoints() const { return linePoints_; }

  void touches_began(const std::vector<ui::Touch>& touches) override;
  void touches_moved(const std::vector<ui::Touch>& touches) override;
  void touches_ended(const std::vector<ui::Touch>& touches) override;
  // The system took the touch away: the pad clears itself, reporting nothing.
  void touches_cancelled(const std::vector<ui::Touch>& touches) override;

 private:
  void hitTest(ui::Point p);
  void finish();
  void draw(ui::Painter& painter) const;

  GesturePwdOptions options_;
  GesturePwdViewDelegate* delegate_ = nullptr;

  // Read from the options.
  ui::Color inCircleColor_, outCircleColor_, borderNormal_, borderHighlighted_, lineColor_;
  int inCircleR_ = 0, outCircleR_ = 0, borderWidth_ = 0, lineWidth_ = 0;
  int64_t minLength_ = 0;

  std::array<ui::Point, 9> centres_{};
  std::array<ui::Rect, 9> hitRects_{};
  std::array<bool, 9> selected_{};
  std::vector<ui::Point> linePoints_;
  std::string password_;
  ui::Point touchPoint_;
  bool touching_ = false;
  int width_ = 0, height_ = 0;
};

}  // namespace pelora::app
