/*
 * Implements the stepped date picker. The constructor builds six text fields, each with a plus and
 * a minus button; awakeFromNib, run by instanceDatePickerView, wires the buttons and makes the
 * view every field's delegate; layoutControls places everything from the view's current size. The
 * date lives only in the field texts: each step reads them through value(), rewrites them, and
 * carries into the next larger field by calling that field's own step. refreshDay keeps the day
 * inside the month, and refreshYearMonthDayAndHourMinuteSecond copies the fields into the two
 * summaries. Typing is filtered in should_change and corrected in did_end_editing, and ok reports
 * the numbers through the delegate.
 */
#include "app/foundation/pickers/zt_custom_date_picker_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/foundation/dates/zt_date.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/pickers/zt_date_picker_view.h"

namespace pelora::app {

namespace {

// Reads leading digits only and stops at the first other character, so "4a" gives 4 and "" gives
// 0. Parsing also stops once the number passes 1,000,000,000, so it stays far inside int64 range.
int64_t value(const ui::TextField& f) {
  const std::string t = f.text();
  int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1'000'000'000) break;
  }
  return n;
}

// No padding, unlike getDateStringWithNumber: years and clamped days are written this way.
std::string plain(int64_t n) { return std::to_string(n); }

}  // namespace

// awakeFromNib runs here, after construction, to set the button titles and wire every target and
// the field delegate.
std::shared_ptr<ZTUICustomDatePickerView> ZTUICustomDatePickerView::instanceDatePickerView() {
  auto v = std::make_shared<ZTUICustomDatePickerView>();
  v->awakeFromNib();
  return v;
}

// The default 320 by 300 frame gives the first layout sizes to work from; later frames re-run the
// layout through bounds_size_changed.
ZTUICustomDatePickerView::ZTUICustomDatePickerView() : ui::View(ui::Rect(0, 0, 320, 300)) {
  // A card of its own: the page behind it (a list, a playing video) must not
  // show through between the fields.
  set_background_color(ui::Color::white());
  set_corner_radius(8);
  set_clips_to_bounds(true);
  const ui::Color blue = ui::Color::from_hex("#4a96e5");
  // The pointers let one loop fill the six members in field order, and the index i ties field i to
  // addButtons[i] and cutbackButtons[i].
  std::shared_ptr<ui::TextField>* fields[6] = {&timeYearTextField, &timeMonthTextField, &timeDayTextField,
                                                &timeHourTextField, &timeMinuteTextField, &timeSecondTextField};
  for (int i = 0; i < 6; ++i) {
    *fields[i] = std::make_shared<ui::TextField>(ui::Rect());
    (*fields[i])->set_tag(100 + i);
    (*fields[i])->set_alignment(ui::TextAlignment::Center);
    (*fields[i])->set_font(ui::Font::system(15));
    (*fields[i])->set_text_color(ui::Color::black());
    (*fields[i])->set_background_color(ui::Color::rgb(242, 242, 242));
    (*fields[i])->set_border(1, ui::Color::rgb(210, 210, 210));
    (*fields[i])->set_corner_radius(4);
    add_subview(*fields[i]);
    addButtons[i] = std::make_shared<ui::Button>(ui::Rect());
    addButtons[i]->set_tag(200 + i);
    addButtons[i]->set_title("+");
    cutbackButtons[i] = std::make_shared<ui::Button>(ui::Rect());
    cutbackButtons[i]->set_tag(300 + i);
    cutbackButtons[i]->set_title("-");
    for (auto* b : {&addButtons[i], &cutbackButtons[i]}) {
      (*b)->set_title_color(blue);
      (*b)->set_title_color(ui::Color::rgb(30, 90, 160), ui::kStateHighlighted);
      (*b)->set_font(ui::Font::system(22));
      add_subview(*b);
    }
  }
  myYearTimeLabel = std::make_shared<ui::Label>(ui::Rect());
  myHourTimeLabel = std::make_shared<ui::Label>(ui::Rect());
  for (auto* l : {&myYearTimeLabel, &myHourTimeLabel}) {
    (*l)->set_font(ui::Font::system(17));
    (*l)->set_text_color(ui::Color::black());
    (*l)->set_alignment(ui::TextAlignment::Center);
    add_subview(*l);
  }
  buttonLine_ = std::make_shared<ui::View>(ui::Rect());
  buttonLine_->set_background_color(ui::Color::rgb(220, 220, 220));
  add_subview(buttonLine_);
  cancelButton = std::make_shared<ui::Button>(ui::Rect());
  trueButton = std::make_shared<ui::Button>(ui::Rect());
  cancelButton->set_title_color(ui::Color::rgb(90, 90, 90));
  trueButton->set_title_color(blue);
  for (auto* b : {&cancelButton, &trueButton}) {
    (*b)->set_font(ui::Font::system(16));
    add_subview(*b);
  }
  // The controls are created with empty rects, so they get real frames only from this call.
  layoutControls();
}

// Re-lays the controls whenever the picker is given a new size.
void ZTUICustomDatePickerView::bounds_size_changed() { layoutControls(); }

void ZTUICustomDatePickerView::layoutControls() {
  // Everything follows the picker's own size: the pages give it the width
  // they have (a card narrower than the screen, or the whole page), and six
  // columns laid out for one width would push the seconds past a narrower edge.
  const double W = bounds().width(), H = bounds().height();
  constexpr double kMargin = 8, kGap = 4, kRow = 36, kSummary = 30, kButtons = 44;
  // Worked example at width 320: column = floor((320 - 16 - 20) / 6) = 47, and left = floor((320 -
  // 282 - 20) / 2) = 9. At width 280 these become 40 and 10.
  const double column = std::floor((W - 2 * kMargin - 5 * kGap) / 6);
  const double left = std::floor((W - 6 * column - 5 * kGap) / 2);
  myYearTimeLabel->set_frame(ui::Rect(kMargin, kMargin, W / 2 - kMargin, kSummary));
  myHourTimeLabel->set_frame(ui::Rect(W / 2, kMargin, W / 2 - kMargin, kSummary));
  // The three rows (plus, value, minus) in the middle of the room left.
  const double top = kMargin + kSummary, room = H - kButtons - 1 - top;
  // At height 300, top is 38 and room is 300 - 44 - 1 - 38 = 217, so the rows start at 38 +
  // floor((217 - 108 - 8) / 2) = 88. The max keeps at least a 4-point gap below the summaries when
  // the room is smaller.
  const double y = top + std::max(kGap, std::floor((room - 3 * kRow - 2 * kGap) / 2));
  std::shared_ptr<ui::TextField>* fields[6] = {&timeYearTextField, &timeMonthTextField, &timeDayTextField,
                                                &timeHourTextField, &timeMinuteTextField, &timeSecondTextField};
  for (int i = 0; i < 6; ++i) {
    const double x = left + i * (column + kGap);
    addButtons[i]->set_frame(ui::Rect(x, y, column, kRow));
    (*fields[i])->set_frame(ui::Rect(x, y + kRow + kGap, column, kRow));
    cutbackButtons[i]->set_frame(ui::Rect(x, y + 2 * (kRow + kGap), column, kRow));
  }
  buttonLine_->set_frame(ui::Rect(0, H - kButtons - 1, W, 1));
  cancelButton->set_frame(ui::Rect(0, H - kButtons, W / 2, kButtons));
  // The width W - W/2 lets ok take whatever cancel's half leaves, so an odd width leaves no
  // uncovered strip.
  trueButton->set_frame(ui::Rect(W / 2, H - kButtons, W - W / 2, kButtons));
}

void ZTUICustomDatePickerView::awakeFromNib() {
  cancelButton->set_title("取消");
  trueButton->set_title("确定");
  using Step = void (ZTUICustomDatePickerView::*)();
  const Step adds[6] = {&ZTUICustomDatePickerView::onAddYearClick,   &ZTUICustomDatePickerView::onAddMonthClick,
                        &ZTUICustomDatePickerView::onAddDayClick,    &ZTUICustomDatePickerView::onAddHourClick,
                        &ZTUICustomDatePickerView::onAddMinuteClick, &ZTUICustomDatePickerView::onAddSecondClick};
  const Step cuts[6] = {&ZTUICustomDatePickerView::onCutbackYearClick,   &ZTUICustomDatePickerView::onCutbackMonthClick,
                        &ZTUICustomDatePickerView::onCutbackDayClick,    &ZTUICustomDatePickerView::onCutbackHourClick,
                        &ZTUICustomDatePickerView::onCutbackMinuteClick, &ZTUICustomDatePickerView::onCutbackSecondClick};
  for (int i = 0; i < 6; ++i) {
    addButtons[i]->add_target(ui::ControlEvent::TouchUpInside, [this, s = adds[i]](ui::Control&) { (this->*s)(); });
    cutbackButtons[i]->add_target(ui::ControlEvent::TouchUpInside, [this, s = cuts[i]](ui::Control&) { (this->*s)(); });
  }
  for (auto* f : {timeYearTextField.get(), timeMonthTextField.get(), timeDayTextField.get(), timeHourTextField.get(),
                  timeMinuteTextField.get(), timeSecondTextField.get()}) {
    // Makes this view receive should_change, should_return and did_end_editing for every field.
    f->set_delegate(this);
  }
  trueButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onTureCllick(); });
  cancelButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCancelClick(); });
}

// Every field is written padded to two digits, then the summaries are rebuilt from them; the test
// expects this moment to be four hours before the clock.
void ZTUICustomDatePickerView::initDate() {
  timeYearTextField->set_text(getDateStringWithNumber(static_cast<uint64_t>(NSDate__::getYearNumber())));
  timeMonthTextField->set_text(getDateStringWithNumber(static_cast<uint64_t>(NSDate__::getMonthNumber())));
  timeDayTextField->set_text(getDateStringWithNumber(static_cast<uint64_t>(NSDate__::getDayNumber())));
  timeHourTextField->set_text(getDateStringWithNumber(static_cast<uint64_t>(NSDate__::getHourNumber())));
  timeMinuteTextField->set_text(getDateStringWithNumber(static_cast<uint64_t>(NSDate__::getMinuteNumber())));
  timeSecondTextField->set_text(getDateStringWithNumber(static_cast<uint64_t>(NSDate__::getSecondNumber())));
  refreshYearMonthDayAndHourMinuteSecond();
}

// Pads only single digits: 7 gives "07", 0 gives "00", 12 gives "12"; years of 10 or more pass
// through unchanged.
std::string ZTUICustomDatePickerView::getDateStringWithNumber(uint64_t n) {
  return n <= 9 ? "0" + std::to_string(n) : std::to_string(n);
}

// Text that stoll cannot parse leaves 0, because the exception is swallowed. The shown year is
// shifted by ZTDatePickerView::currentCalendarYearOffset() before the month length is looked up.
int ZTUICustomDatePickerView::getDaysWithYear(const std::string& year, const std::string& month) {
  int64_t y = 0, m = 0;
  try {
    y = std::stoll(year);
    m = std::stoll(month);
  } catch (...) {
  }
  return NSDate__::getDaysInMonthWithYear(static_cast<int32_t>(y + ZTDatePickerView::currentCalendarYearOffset()),
                                          static_cast<int32_t>(m));
}

// A day at or past the month's length becomes exactly that length, unpadded. For example, 31 with
// February 2024 gives "29", and 15 keeps its own text.
std::string ZTUICustomDatePickerView::refreshDaysWithYear(const std::string& year, const std::string& month) const {
  const int days = getDaysWithYear(year, month);
  if (value(*timeDayTextField) >= days) return plain(days);
  return timeDayTextField->text();
}

// Unparsable text counts as 0, so the answer is then n >= 0.
bool ZTUICustomDatePickerView::isLessThanNumberWithNumber(int64_t n, const std::string& text) {
  int64_t v = 0;
  try {
    v = std::stoll(text);
  } catch (...) {
  }
  return v <= n;
}

// Rebuilt from the raw field texts, for example "2024/02/10" and "08:30:40"; nothing is re-padded
// here.
void ZTUICustomDatePickerView::refreshYearMonthDayAndHourMinuteSecond() {
  myYearTimeLabel->set_text(timeYearTextField->text() + "/" + timeMonthTextField->text() + "/" +
                            timeDayTextField->text());
  myHourTimeLabel->set_text(timeHourTextField->text() + ":" + timeMinuteTextField->text() + ":" +
                            timeSecondTextField->text());
}

void ZTUICustomDatePickerView::refreshDay() {
  timeDayTextField->set_text(refreshDaysWithYear(timeYearTextField->text(), timeMonthTextField->text()));
}

// The year is written unpadded, and the day is then clamped for the new year. For example,
// 2024-02-29 plus one year gives 2025 with day "28".
void ZTUICustomDatePickerView::stepYear(int delta) {
  timeYearTextField->set_text(plain(value(*timeYearTextField) + delta));
  refreshDay();
  refreshYearMonthDayAndHourMinuteSecond();
}

void ZTUICustomDatePickerView::onAddYearClick() { stepYear(1); }
void ZTUICustomDatePickerView::onCutbackYearClick() { stepYear(-1); }

void ZTUICustomDatePickerView::onAddMonthClick() {
  const int64_t m = value(*timeMonthTextField);
  if (m < 12) {
    timeMonthTextField->set_text(getDateStringWithNumber(m + 1));
  } else {
    // December carries: the year step runs first, and the month is then rewritten to "01". The day
    // is clamped again below for January.
    onAddYearClick();
    timeMonthTextField->set_text(getDateStringWithNumber(1));
  }
  refreshDay();
  refreshYearMonthDayAndHourMinuteSecond();
}

void ZTUICustomDatePickerView::onCutbackMonthClick() {
  const int64_t m = value(*timeMonthTextField);
  if (m > 1) {
    timeMonthTextField->set_text(getDateStringWithNumber(m - 1));
  } else {
    // January borrows into December of the previous year, and the day is forced to 31, so 15
    // January 2025 lands on 31 December 2024.
    onCutbackYearClick();
    timeMonthTextField->set_text(getDateStringWithNumber(12));
    timeDayTextField->set_text(plain(31));
  }
  // Clamps the day to the new month's length, so 31 March minus one month in 2024 gives 29
  // February.
  refreshDay();
  refreshYearMonthDayAndHourMinuteSecond();
}

void ZTUICustomDatePickerView::onAddDayClick() {
  const int64_t d = value(*timeDayTextField);
  // The month length comes from the current year and month texts. At or past the last day, the
  // month step runs first, and day 01 is written after its clamp.
  if (d < getDaysWithYear(timeYearTextField->text(), timeMonthTextField->text())) {
    timeDayTextField->set_text(getDateStringWithNumber(d + 1));
  } else {
    onAddMonthClick();
    timeDayTextField->set_text(getDateStringWithNumber(1));
  }
  refreshYearMonthDayAndHourMinuteSecond();
}

void ZTUICustomDatePickerView::onCutbackDayClick() {
  const int64_t d = value(*timeDayTextField);
  if (d > 1) {
    timeDayTextField->set_text(getDateStringWithNumber(d - 1));
  } else {
    // Day 1 borrows a month, and the day then becomes that month's last day, so 1 March 2024 gives
    // 29 February.
    onCutbackMonthClick();
    timeDayTextField->set_text(
        getDateStringWithNumber(getDaysWithYear(timeYearTextField->text(), timeMonthTextField->text())));
  }
  refreshYearMonthDayAndHourMinuteSecond();
}

namespace {

// One step of a wrapping field: past `top` it carries up, below 0 it borrows.
template <class Up, class Down>
void wrapStep(ui::TextField& f, int delta, int64_t top, Up carry, Down borrow) {
  // The carry or borrow runs before f is rewritten. Each chain only touches larger fields, so for
  // 23:59:59 plus one second the minute, hour and day steps finish first, and the seconds become
  // "00" last.
  const int64_t v = value(f) + delta;
  if (v > top) {
    carry();
    f.set_text(ZTUICustomDatePickerView::getDateStringWithNumber(0));
  } else if (v < 0) {
    borrow();
    f.set_text(ZTUICustomDatePickerView::getDateStringWithNumber(static_cast<uint64_t>(top)));
  } else {
    f.set_text(ZTUICustomDatePickerView::getDateStringWithNumber(static_cast<uint64_t>(v)));
  }
}

}  // namespace

// Hours run 0 to 23; passing either end moves the day through the day steps, with their month and
// year carries.
void ZTUICustomDatePickerView::onAddHourClick() {
  wrapStep(*timeHourTextField, 1, 23, [this] { onAddDayClick(); }, [this] { onCutbackDayClick(); });
  refreshYearMonthDayAndHourMinuteSecond();
}
void ZTUICustomDatePickerView::onCutbackHourClick() {
  wrapStep(*timeHourTextField, -1, 23, [this] { onAddDayClick(); }, [this] { onCutbackDayClick(); });
  refreshYearMonthDayAndHourMinuteSecond();
}
// Minutes run 0 to 59 and carry through the hour steps.
void ZTUICustomDatePickerView::onAddMinuteClick() {
  wrapStep(*timeMinuteTextField, 1, 59, [this] { onAddHourClick(); }, [this] { onCutbackHourClick(); });
  refreshYearMonthDayAndHourMinuteSecond();
}
void ZTUICustomDatePickerView::onCutbackMinuteClick() {
  wrapStep(*timeMinuteTextField, -1, 59, [this] { onAddHourClick(); }, [this] { onCutbackHourClick(); });
  refreshYearMonthDayAndHourMinuteSecond();
}
// Seconds run 0 to 59 and carry through the minute steps, so one tap can ripple up to the year.
void ZTUICustomDatePickerView::onAddSecondClick() {
  wrapStep(*timeSecondTextField, 1, 59, [this] { onAddMinuteClick(); }, [this] { onCutbackMinuteClick(); });
  refreshYearMonthDayAndHourMinuteSecond();
}
void ZTUICustomDatePickerView::onCutbackSecondClick() {
  wrapStep(*timeSecondTextField, -1, 59, [this] { onAddMinuteClick(); }, [this] { onCutbackMinuteClick(); });
  refreshYearMonthDayAndHourMinuteSecond();
}

void ZTUICustomDatePickerView::onTureCllick() {
  platform::DateComponents c;
  // Each component is the field's leading number, so an empty field reports 0. The delegate text
  // is built from these numbers by ZTPublicUtil.
  c.year = value(*timeYearTextField);
  c.month = value(*timeMonthTextField);
  c.day = value(*timeDayTextField);
  c.hour = value(*timeHourTextField);
  c.minute = value(*timeMinuteTextField);
  c.second = value(*timeSecondTextField);
  // With no delegate, the tap does nothing.
  if (delegate) delegate->tureDatePickerWithTime(ZTPublicUtil::getDateStringwithComponents(c));
}

void ZTUICustomDatePickerView::onCancelClick() {
  if (delegate) delegate->cancelDatePicker();
}

bool ZTUICustomDatePickerView::should_change(ui::TextField& f, ui::TextRange range, const std::string& replacement) {
  // Any non-digit in the replacement refuses the edit; an empty replacement, which is a deletion,
  // passes.
  if (!std::all_of(replacement.begin(), replacement.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Edits may start at offset 3 at most in the year field and offset 1 in the others, so typing a
  // fifth year digit or a third digit elsewhere is refused.
  const size_t last = &f == timeYearTextField.get() ? 3 : 1;
  return range.location <= last;
}

bool ZTUICustomDatePickerView::should_return(ui::TextField& f) {
  // Resigning ends the edit, which is what brings did_end_editing's corrections after return.
  f.resign_first_responder();
  return false;
}

void ZTUICustomDatePickerView::did_end_editing(ui::TextField& f) {
  const bool empty = f.text().empty();
  if (&f == timeYearTextField.get()) {
    // An empty or zero year becomes the current year, unpadded. Any other year is kept as typed.
    if (empty || value(f) == 0) f.set_text(plain(NSDate__::getYearNumber()));
  } else if (&f == timeMonthTextField.get()) {
    // The clamp to 12 runs before the empty check, and the padding comes last, so "13" gives "12"
    // and "2" gives "02".
    if (value(f) > 12) f.set_text("12");
    if (f.text().empty() || value(f) == 0) f.set_text(plain(NSDate__::getMonthNumber()));
    f.set_text(getDateStringWithNumber(value(f)));
  } else if (&f == timeDayTextField.get()) {
    // The limit uses the year and month fields as they stand. For example, "45" in February 2024
    // becomes "29", and then padding is applied.
    const int days = getDaysWithYear(timeYearTextField->text(), timeMonthTextField->text());
    if (value(f) > days) f.set_text(plain(days));
    if (f.text().empty() || value(f) == 0) f.set_text(plain(NSDate__::getDayNumber()));
    f.set_text(getDateStringWithNumber(value(f)));
  } else if (&f == timeHourTextField.get()) {
    if (value(f) > 23) f.set_text("23");
    // Only an empty hour takes the current hour; a typed 0 is a valid midnight and stays as "00".
    if (f.text().empty()) f.set_text(plain(NSDate__::getHourNumber()));
    f.set_text(getDateStringWithNumber(value(f)));
  } else if (&f == timeMinuteTextField.get() || &f == timeSecondTextField.get()) {
    // Minute and second are corrected together: the edited one is clamped to 59, either one left
    // empty takes the current value, and both are re-padded.
    if (value(f) > 59) f.set_text("59");
    if (timeMinuteTextField->text().empty()) timeMinuteTextField->set_text(plain(NSDate__::getMinuteNumber()));
    if (timeSecondTextField->text().empty()) timeSecondTextField->set_text(plain(NSDate__::getSecondNumber()));
    timeMinuteTextField->set_text(getDateStringWithNumber(value(*timeMinuteTextField)));
    timeSecondTextField->set_text(getDateStringWithNumber(value(*timeSecondTextField)));
  }
  // Runs after every field's correction, so the summaries never show uncorrected text.
  refreshYearMonthDayAndHourMinuteSecond();
}

}  // namespace pelora::app
