// The five-wheel date picker (year, month, day, hour, minute) that opens on
// the date 30 days ahead; the share page takes the end of a share's validity
// from it. The day wheel always has as many rows as the chosen month.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/button.h"
#include "platform/ui/lists/picker_view.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

class ZTDatePickerViewDelegate {
 public:
  virtual ~ZTDatePickerViewDelegate() = default;
  virtual void datePickerCancel() {}
  virtual void datePickerTureWithTimeString(const std::string& text) = 0;
};

class ZTDatePickerView : public ui::View, public ui::PickerViewDataSource, public ui::PickerViewDelegate {
 public:
  // Built and set up (columns filled, start date selected).
  static std::shared_ptr<ZTDatePickerView> instanceView();
  ZTDatePickerView();

  void startPicker();
  void actionDone();
  void onCancelButtonClick();

  // The year rows for a calendar identifier: 1970-2050 Gregorian, 2513-2593
  // Buddhist, 0-80 Japanese; any other calendar gets the Gregorian rows.
  static std::vector<std::string> yearListForCalendar(const std::string& calendarId);
  // What to add to a year number of the current calendar (a Buddhist year, a
  // year of the current Japanese era) to get its Gregorian year, so that a
  // shown February has the days it really has.
  static int64_t currentCalendarYearOffset();

  int number_of_components(ui::PickerView&) override { return 5; }
  int number_of_rows(ui::PickerView&, int component) override;
  std::string title_for_row(ui::PickerView&, int row, int component) override;
  std::shared_ptr<ui::View> view_for_row(ui::PickerView&, int row, int component,
                                         std::shared_ptr<ui::View> reusing) override;
  double row_height(ui::PickerView&, int) override { return 60; }
  void did_select_row(ui::PickerView&, int row, int component) override;

  std::shared_ptr<ui::PickerView> customPicker;
  std::shared_ptr<ui::Button> cancelButton;
  std::shared_ptr<ui::Button> trueButton;
  ZTDatePickerViewDelegate* delegate = nullptr;  // not owned
  std::vector<std::string> yearArray, monthArray, daysArray, hoursArray, minutesArray;
  int selectedYearRow = 0;
  int selectedMonthRow = 0;
  int selectedDayRow = 0;

 private:
  int64_t yearOffset_ = 0;
  const std::vector<std::string>& column(int component) const;
  int dayCount() const;
  void awakeFromNib();
};

}  // namespace pelora::app
