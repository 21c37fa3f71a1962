/*
 * Lays out, tracks and draws a 3 x 3 pattern pad from a map of options. setOptions reads each
 * option with a default, places the nine centres and hit squares, sizes the view and joins any
 * initial pattern; the constructor runs it with no options, so a pad always has a layout. Touch
 * samples go to hitTest, which joins at most one circle per sample and appends its digit and
 * centre. When the touch ends, finish either clears a short pattern and reports an error, or keeps
 * a full one, stops taking touches and reports it. draw paints from the same selected_,
 * linePoints_ and touchPoint_ state.
 */
#include "app/account/lock/gesture_pwd_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/view/gesture.h"

namespace pelora::app {
namespace {

// Whole points, as the layout computes in integers. Values beyond any
// screen are held at a bound so that a damaged option cannot overflow the
// arithmetic.
constexpr double kLargestNumber = 4096;

// Null when the key is absent, so each reader below falls back on its default.
const GesturePwdOption* find(const GesturePwdOptions& options, const char* key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

// Reads a whole non-negative count. A double or a bool (true as 1) is clamped to 0..kLargestNumber
// and then truncated, so 1.5 gives 1, -3 gives 0 and 1e9 gives 4096. NaN, a missing key or a value
// of another kind gives the fallback.
int number(const GesturePwdOptions& options, const char* key, int fallback) {
  const GesturePwdOption* v = find(options, key);
  double value;
  if (v && std::holds_alternative<double>(*v))
    value = std::get<double>(*v);
  else if (v && std::holds_alternative<bool>(*v))
    value = std::get<bool>(*v) ? 1 : 0;
  else
    return fallback;
  if (std::isnan(value)) return fallback;
  return static_cast<int>(std::trunc(std::fmin(std::fmax(value, 0.0), kLargestNumber)));
}

// A bool is taken as it is, and a double counts as true when it is non-zero, so 0.5 is true; any
// other kind takes the fallback.
bool flag(const GesturePwdOptions& options, const char* key, bool fallback) {
  const GesturePwdOption* v = find(options, key);
  if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
  if (v && std::holds_alternative<double>(*v)) return std::get<double>(*v) != 0;
  return fallback;
}

ui::Color colour(const GesturePwdOptions& options, const char* key, ui::Color fallback) {
  const GesturePwdOption* v = find(options, key);
  return v && std::holds_alternative<ui::Color>(*v) ? std::get<ui::Color>(*v) : fallback;
}

std::string text(const GesturePwdOptions& options, const char* key) {
  const GesturePwdOption* v = find(options, key);
  return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : std::string();
}

// The square that bounds a circle, as the painter's ellipse fills take it.
ui::Rect disc(ui::Point centre, double radius) {
  return ui::Rect(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
}

// The blue of a joined circle's ring and dot and of the line.
ui::Color joinedBlue() { return ui::Color{72 / 255.0, 162 / 255.0, 1, 1}; }

}  // namespace

GesturePwdView::GesturePwdView() : GesturePwdView(ui::Rect()) {}

GesturePwdView::GesturePwdView(const ui::Rect& frame) : ui::View(frame) {
  set_draw_hook([this](ui::Painter& painter, const ui::Rect&) { draw(painter); });
  // Empty options give every default, a 230 by 230 pad.
  setOptions({});
}

void GesturePwdView::setOptions(const GesturePwdOptions& options) {
  options_ = options;
  set_background_color(colour(options, kPwdOptionBackgroundColor, ui::Color{74 / 255.0, 74 / 255.0, 74 / 255.0, 0}));
  inCircleR_ = number(options, kPwdOptionInCircleR, 8);
  inCircleColor_ = colour(options, kPwdOptionInCircleColor, joinedBlue());
  outCircleR_ = number(options, kPwdOptionOutCircleR, 25);
  outCircleColor_ = colour(options, kPwdOptionOutCircleColor, ui::Color{74 / 255.0, 89 / 255.0, 105 / 255.0, 1});
  borderWidth_ = number(options, kPwdOptionOutCircleBorderWidth, 1);
  borderNormal_ = colour(options, kPwdOptionOutCircleBorderColorNormal, ui::Color::white());
  borderHighlighted_ = colour(options, kPwdOptionOutCircleBorderColorHighted, joinedBlue());
  lineWidth_ = number(options, kPwdOptionConnectLineWidth, 1);
  lineColor_ = colour(options, kPwdOptionConnectLineColor, joinedBlue());
  const int hSpace = number(options, kPwdOptionCircleHSpaceWidth, 37);
  const int vSpace = number(options, kPwdOptionCircleVSpaceWidth, 37);
  minLength_ = number(options, kPwdOptionMinPasswordLength, 4);
  // Defaults to true; a preview passes false so that it takes no touches.
  set_user_interaction_enabled(flag(options, kPwdOptionViewCanTouched, true));

  // Each circle's hit square encloses its ring, outer radius plus border: 26 with the defaults.
  const int ring = outCircleR_ + borderWidth_;
  for (int n = 1; n <= 9; ++n) {
    const int c = (n - 1) % 3, r = (n - 1) / 3;
    // Circle n sits at column c and row r, (2c + 1) rings plus c gaps from the edge. With the
    // defaults, circle 5 (c = r = 1) is at 3 * 26 + 37 = 115 on both axes, and the pad is 6 * 26 +
    // 2 * 37 = 230 wide.
    const ui::Point centre{static_cast<double>((2 * c + 1) * ring + c * hSpace),
                           static_cast<double>((2 * r + 1) * ring + r * vSpace)};
    centres_[n - 1] = centre;
    hitRects_[n - 1] = ui::Rect(centre.x - ring, centre.y - ring, 2 * ring, 2 * ring);
  }
  width_ = 6 * ring + 2 * hSpace;
  height_ = 6 * ring + 2 * vSpace;

  // Laying the pad out again drops any joined circles and ends a touch in progress, so the initial
  // pattern below starts from a clear pad.
  selected_.fill(false);
  linePoints_.clear();
  touching_ = false;
  // The initial pattern joins its circles; the pattern text itself is left
  // as it was (a preview reports nothing).
  for (char ch : text(options, kPwdOptionInitPassword)) {
    // Characters other than '1'..'9' are skipped. A repeated digit joins its circle again and adds
    // its centre a second time.
    if (ch < '1' || ch > '9') continue;
    selected_[ch - '1'] = true;
    linePoints_.push_back(centres_[ch - '1']);
  }
  updateView();
}

void GesturePwdView::updateView() {
  // The origin is kept, so a caller that centres the pad must place it after this.
  set_frame(ui::Rect(frame().origin, ui::Size{static_cast<double>(width_), static_cast<double>(height_)}));
  set_needs_display();
}

void GesturePwdView::resetView() {
  password_.clear();
  // Touches come back on even when the options turned them off.
  set_user_interaction_enabled(true);
  selected_.fill(false);
  linePoints_.clear();
  set_needs_display();
}

ui::Point GesturePwdView::getPointByNumber(int number) const {
  // Any number outside 1..9 gives the zero point instead of indexing past the array.
  return number >= 1 && number <= 9 ? centres_[number - 1] : ui::Point{};
}

ui::Rect GesturePwdView::hitRectByNumber(int number) const {
  return number >= 1 && number <= 9 ? hitRects_[number - 1] : ui::Rect();
}

void GesturePwdView::touches_began(const std::vector<ui::Touch>& touches) {
  if (touches.empty()) return;
  linePoints_.clear();
  password_.clear();
  touchPoint_ = touches.front().location_in(this);
  touching_ = true;
  hitTest(touchPoint_);
}

void GesturePwdView::touches_moved(const std::vector<ui::Touch>& touches) {
  // A move is ignored unless this view saw the touch begin.
  if (touches.empty() || !touching_) return;
  touchPoint_ = touches.front().location_in(this);
  hitTest(touchPoint_);
}

void GesturePwdView::touches_ended(const std::vector<ui::Touch>& touches) {
  if (!touching_) return;
  // An end without a begin is ignored. Otherwise the finger is dropped before finish, so no
  // segment to it is drawn.
  touchPoint_ = {};
  touching_ = false;
  finish();
}

void GesturePwdView::touches_cancelled(const std::vector<ui::Touch>& touches) {
  if (!touching_) return;
  touchPoint_ = {};
  touching_ = false;
  // A cancelled touch clears everything through resetView and tells the delegate nothing.
  resetView();
}

void GesturePwdView::hitTest(ui::Point p) {
  // One circle at most per touch sample, the first free one in 1..9 order;
  // circles a fast move skips over between samples stay free.
  for (int n = 1; n <= 9; ++n) {
    if (selected_[n - 1] || !hitRects_[n - 1].contains(p)) continue;
    selected_[n - 1] = true;
    linePoints_.push_back(centres_[n - 1]);
    password_.push_back(static_cast<char>('0' + n));
    break;
  }
  set_needs_display();
}

void GesturePwdView::finish() {
  // A touch that joined no circle ends without an error, a report or anything to clear.
  if (password_.empty()) return;
  // Below the minimum (4 by default) the pad clears itself before the error goes out, so the
  // delegate sees a clear pad.
  if (static_cast<int64_t>(password_.size()) < minLength_) {
    resetView();
    if (delegate_) delegate_->onGesturePwdViewErrorSelect(*this);
    return;
  }
  // A valid pattern stays on screen, and the pad refuses touches until resetView.
  set_user_interaction_enabled(false);
  touchPoint_ = linePoints_.back();
  set_needs_display();
  // A copy: the delegate may reset the pad while it reads the pattern.
  const std::string password = password_;
  if (delegate_) delegate_->onGesturePwdViewSelected(*this, password, static_cast<int64_t>(password.size()));
}

void GesturePwdView::draw(ui::Painter& painter) const {
  // The line first, so the circles cover it inside their rings.
  for (size_t i = 1; i < linePoints_.size(); ++i)
    painter.line(linePoints_[i - 1], linePoints_[i], lineColor_, lineWidth_);
  // The segment to the finger is drawn only while touching and while some circle is still free;
  // once all nine are joined there is nothing left to reach.
  if (!linePoints_.empty() && touching_ && std::count(selected_.begin(), selected_.end(), true) < 9)
    painter.line(linePoints_.back(), touchPoint_, lineColor_, lineWidth_);
  // Each ring is a disc of outer radius plus border. The face painted over it leaves only the
  // border showing, and joined circles get an inner dot on top.
  for (int n = 0; n < 9; ++n)
    painter.fill_ellipse(disc(centres_[n], outCircleR_ + borderWidth_), selected_[n] ? borderHighlighted_ : borderNormal_);
  for (int n = 0; n < 9; ++n) painter.fill_ellipse(disc(centres_[n], outCircleR_), outCircleColor_);
  for (int n = 0; n < 9; ++n)
    if (selected_[n]) painter.fill_ellipse(disc(centres_[n], inCircleR_), inCircleColor_);
}

}  // namespace pelora::app
