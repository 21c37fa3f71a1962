// The alarm-output rows as the device's page and the live page's panel fill
// them: each switch's knob shows its output's state (green on, grey off)
// when the row is filled, after the user flips it, and after a refused
// switch puts it back.
#include "app/devices/alarmout/zt_alarm_out_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/ui/lists/table_view.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// A list of outputs in a table whose owner switches them, or refuses to.
class Outputs : public ui::TableViewDataSource,
                public ZTAlarmOutTableViewCellDelegate,
                public std::enable_shared_from_this<Outputs> {
 public:
  std::vector<ZTAlarmOutRef> outputs;
  std::shared_ptr<ui::TableView> table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 320, 300));
  bool refuse = false;
  int switched = 0;

  int number_of_rows(ui::TableView&, int) override { return static_cast<int>(outputs.size()); }
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView& t, ui::IndexPath ip) override {
    auto cell = std::static_pointer_cast<ZTAlarmOutTableViewCell>(t.dequeue_reusable_cell("row"));
    fillAlarmOutRow(*cell, outputs[static_cast<size_t>(ip.row)], ip.row, weak_from_this());
    return cell;
  }
  void alarmOutButtonWithBean(const ZTAlarmOutRef& bean) override {
    ++switched;
    if (refuse) revertAlarmOutSwitch(table.get(), bean);
  }
};

class AlarmOutRows : public ::testing::Test {
 protected:
  AlarmOutRows() {
    ui::Screen::configure({320, 568}, 1);
    window_->make_key_and_visible();
    for (bool on : {true, false}) {
      auto bean = std::make_shared<ZTAlarmOutBean>();
      bean->isActive = on;
      outputs_->outputs.push_back(bean);
    }
    outputs_->table->register_cell("row", [] { return std::make_shared<ZTAlarmOutTableViewCell>("row"); });
    outputs_->table->set_data_source(outputs_.get());
    window_->add_subview(outputs_->table);
    outputs_->table->reload_data();
    driver_.settle();
  }
  ~AlarmOutRows() override { window_->set_hidden(true); }

  ZTAlarmOutTableViewCell& row(int r) {
    auto* cell = dynamic_cast<ZTAlarmOutTableViewCell*>(outputs_->table->cell_for_row(ui::IndexPath{0, r}));
    EXPECT_NE(cell, nullptr);
    return *cell;
  }
  // Whether the row's knob is drawn in the colour of the switch's state.
  ::testing::AssertionResult knobShowsState(int r) {
    ui::Switch& sw = *row(r).alarmOutSwitch;
    const ui::Image drawn = driver_.render(&sw);
    const ui::Rect b = sw.bounds();
    const double x = sw.is_on() ? b.width() - b.height() / 2 : b.height() / 2;
    const ui::Color c = drawn.pixel(ui::Screen::to_pixels(x), ui::Screen::to_pixels(b.height() / 2));
    const ui::Color want = ui::Color::from_hex(sw.is_on() ? "#35ce00" : "#aaaaaa");
    if (std::abs(c.r - want.r) < 0.06 && std::abs(c.g - want.g) < 0.06 && std::abs(c.b - want.b) < 0.06)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row " << r << (sw.is_on() ? " on" : " off") << ": knob " << c.r << ","
                                         << c.g << "," << c.b;
  }

  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>();
  std::shared_ptr<Outputs> outputs_ = std::make_shared<Outputs>();
};

TEST_F(AlarmOutRows, EachKnobShowsItsOutputsState) {
  ASSERT_TRUE(row(0).alarmOutSwitch->is_on());
  ASSERT_FALSE(row(1).alarmOutSwitch->is_on());
  EXPECT_TRUE(knobShowsState(0));
  EXPECT_TRUE(knobShowsState(1));

  // Flipped by the user.
  driver_.tap(row(1).alarmOutSwitch.get());
  driver_.settle();
  ASSERT_EQ(outputs_->switched, 1);
  ASSERT_TRUE(outputs_->outputs[1]->isActive);
  EXPECT_TRUE(knobShowsState(1));

  // Refused: back on, and green again.
  outputs_->refuse = true;
  driver_.tap(row(0).alarmOutSwitch.get());
  driver_.settle();
  ASSERT_EQ(outputs_->switched, 2);
  ASSERT_TRUE(outputs_->outputs[0]->isActive);
  ASSERT_TRUE(row(0).alarmOutSwitch->is_on());
  EXPECT_TRUE(knobShowsState(0));

  // Filled again from the outputs (a reload, a reused row).
  outputs_->outputs[0]->isActive = false;
  outputs_->table->reload_data();
  driver_.settle();
  ASSERT_FALSE(row(0).alarmOutSwitch->is_on());
  EXPECT_TRUE(knobShowsState(0));
}

}  // namespace
}  // namespace pelora::app
