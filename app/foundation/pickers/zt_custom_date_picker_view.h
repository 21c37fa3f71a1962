// Six stepped fields (year, month, day, hour, minute, second) with a plus and
// a minus each; steps carry between the fields like a clock, typing is
// limited to digits that fit a field and an edited field is brought back
// into range when its editing ends. The recording pages choose the moment
// they look recordings up at with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

class ZTUICustomDatePickerViewDelegate {
 public:
  virtual ~ZTUICustomDatePickerViewDelegate() = default;
  virtual void cancelDatePicker() {}
  virtual void tureDatePickerWithTime(const std::string& text) = 0;
};

class ZTUICustomDatePickerView : public ui::View, public ui::TextFieldDelegate {
 public:
  static std::shared_ptr<ZTUICustomDatePickerView> instanceDatePickerView();
  ZTUICustomDatePickerView();

  // The fields from the moment four hours back.
  void initDate();

  void onAddYearClick();
  void onCutbackYearClick();
  void onAddMonthClick();
  void onCutbackMonthClick();
  void onAddDayClick();
  void onCutbackDayClick();
  void onAddHourClick();
  void onCutbackHourClick();
  void onAddMinuteClick();
  void onCutbackMinuteClick();
  void onAddSecondClick();
  void onCutbackSecondClick();
  void onTureCllick();
  void onCancelClick();

  static std::string getDateStringWithNumber(uint64_t n);
  static int getDaysWithYear(const std::string& year, const std::string& month);
  // The day text after the year or month changed: always a day the new month has.
  std::string refreshDaysWithYear(const std::string& year, const std::string& month) const;
  static bool isLessThanNumberWithNumber(int64_t n, const std::string& text);
  void refreshYearMonthDayAndHourMinuteSecond();

  bool should_change(ui::TextField& f, ui::TextRange range, const std::string& replacement) override;
  bool should_return(ui::TextField& f) override;
  void did_end_editing(ui::TextField& f) override;

  std::shared_ptr<ui::TextField> timeYearTextField, timeMonthTextField, timeDayTextField, timeHourTextField,
      timeMinuteTextField, timeSecondTextField;
  std::shared_ptr<ui::Label> myYearTimeLabel, myHourTimeLabel;
  std::shared_ptr<ui::Button> cancelButton, trueButton;
  ZTUICustomDatePickerViewDelegate* delegate = nullptr;  // not owned

  // The step buttons, in field order, plus then minus.
  std::shared_ptr<ui::Button> addButtons[6], cutbackButtons[6];

 protected:
  void bounds_size_changed() override;

 private:
  void awakeFromNib();
  // Frames of the controls from the picker's size.
  void layoutControls();
  std::shared_ptr<ui::View> buttonLine_;
  void stepYear(int delta);
  void refreshDay();
};

}  // namespace pelora::app
