// The alarm-output page over the device list page of DevicesPageFixture:
// opened from a device's action panel or pushed by hand, read through its
// table, and the simulated device told what to hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/alarmout/zt_alarm_out_view_controller.h"
#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/ui/screens/scene_registry.h"

namespace pelora::app {

class AlarmOutPage : public DevicesPageFixture {
 protected:
  void SetUp() override {
    DevicesPageFixture::SetUp();
    // The page over the test's channel registry, made as the list makes it.
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier("ZTAlarmOutViewController"),
                           "ZTAlarmOutViewController", [this]() -> std::shared_ptr<ui::ViewController> {
                             auto p = std::make_shared<ZTAlarmOutViewController>();
                             p->channels = &channels;
                             return p;
                           });
    toasttest::newToastTexts();
  }

  // The device list with `d`, its action panel's "告警输出", and the page.
  ZTAlarmOutViewController* open(const ZTDeviceInfoRef& d) {
    if (!page_) openPage();
    int row = -1;
    const auto list = manager->deviceInfoList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == d) row = static_cast<int>(i);
    EXPECT_GE(row, 0);
    openPanel(row);
    tapItem("告警输出");
    auto* p = dynamic_cast<ZTAlarmOutViewController*>(nav_->top());
    EXPECT_NE(p, nullptr);
    return p;
  }
  // The page pushed by hand over the list (a local camera's action panel
  // offers no alarm outputs; a shared cloud camera's does).
  ZTAlarmOutViewController* push(const ZTDeviceInfoRef& d) {
    if (!page_) openPage();
    auto p = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTAlarmOutViewController");
    dynamic_cast<ZTDeviceInfoPage&>(*p).setDeviceInfo(d);
    nav_->push(p, false);
    driver_.advance(100);
    return dynamic_cast<ZTAlarmOutViewController*>(nav_->top());
  }
  void back(ZTAlarmOutViewController* p) {
    driver_.tap(p->leftBarButton.get());
    driver_.advance(500);
    ASSERT_EQ(nav_->top(), page_);
  }
  static ui::TableView& table(ZTAlarmOutViewController* p) { return *p->alarmOutTableView; }
  static std::string headerText(ZTAlarmOutViewController* p, int s) {
    const auto v = p->view_for_header(table(p), s);
    auto* h = dynamic_cast<ZTAlarmOutHeaderView*>(v.get());
    return h ? h->deviceNameLabel->text() : "";
  }
  void tapHeader(ZTAlarmOutViewController* p, int s) {
    // The header the table shows, in its part on screen.
    const ui::Rect r = table(p).rect_for_header(s);
    const double y = std::max(r.y(), table(p).content_offset().y) + 5;
    ASSERT_LT(y, r.max_y()) << "header " << s << " is off screen";
    const ui::Point at = table(p).convert_point_to({r.x() + 20, y}, nullptr);
    driver_.tap_at(at);
    driver_.advance(500);
  }
  ZTAlarmOutTableViewCell* row(ZTAlarmOutViewController* p, int s, int r) {
    return dynamic_cast<ZTAlarmOutTableViewCell*>(table(p).cell_for_row({s, r}));
  }
  // "name on|off" of each row of an open section.
  std::vector<std::string> rows(ZTAlarmOutViewController* p, int s) {
    std::vector<std::string> out;
    for (int r = 0; r < table(p).number_of_rows(s); ++r) {
      table(p).scroll_to_row({s, r}, ui::ScrollPosition::None, false);
      auto* c = row(p, s, r);
      if (!c) return {"row not shown"};
      out.push_back(c->alarmOutNameLabel->text() + (c->alarmOutSwitch->is_on() ? " on" : " off"));
    }
    return out;
  }
  static void control(apitest::Recorder& rec, const std::string& line) {
    ASSERT_EQ(rec.sim.control(line), "ok\n") << line;
  }
};

}  // namespace pelora::app
