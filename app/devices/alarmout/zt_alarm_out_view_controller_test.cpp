// The alarm-output page opened from the device list's action panel on the
// simulated recorder and on the simulator as a camera, logged in through a
// device manager of the test's own: sections, folding, switching at the
// device, and what a refused read or switch shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/alarmout/testing/alarm_out_page_fixture.h"
#include "app/devices/alarmout/zt_alarm_out_view_controller.h"
#include "app/devices/list/testing/device_library_environment.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/toast/testing/toast_texts.h"

namespace pelora::app {
namespace {

[[maybe_unused]] auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new DevicesPageDeviceLibrary);

constexpr int kSwitchType = 1004;  // VMP message types
constexpr int kReadType = 1005;

// In device order: an own output, channel 1's, an own output that names
// channel 1 (on), and channel 3's two (the first on). Codes: device type,
// device index, channel index, reserved, resource type, slot, port, id.
const char* const kOutputs =
    "alarm-output-codes 1000000003000101 2000010003000103 1000010003000202=1 2000030003000104=1 2000030003000205";

TEST_F(AlarmOutPage, RecorderShowsOwnThenChannelSectionsClosedAndOpensThemWithTheirStates) {
  apitest::Recorder rec({"--channels", "4"});
  ASSERT_TRUE(rec.ok());
  control(rec, kOutputs);
  const auto d = addRecorder(*manager, rec, "Yard");
  ASSERT_TRUE(d->isDeviceOnLine());
  auto* p = open(d);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->titleLabel->text(), "Yard");

  ASSERT_EQ(table(p).number_of_sections(), 3);
  EXPECT_EQ(headerText(p, 0), "Yard");
  EXPECT_EQ(headerText(p, 1), "Yard-Channel 1");
  EXPECT_EQ(headerText(p, 2), "Yard-Channel 3");
  for (int s = 0; s < 3; ++s) EXPECT_EQ(table(p).number_of_rows(s), 0) << s;

  tapHeader(p, 2);
  EXPECT_EQ(rows(p, 2), (std::vector<std::string>{"告警输出1 on", "告警输出2 off"}));
  tapHeader(p, 1);
  // The own output that names channel 1 shows under the recorder and the channel.
  EXPECT_EQ(rows(p, 1), (std::vector<std::string>{"告警输出1 off", "告警输出2 on"}));
  tapHeader(p, 0);
  EXPECT_EQ(rows(p, 0), (std::vector<std::string>{"告警输出1 off", "告警输出2 on"}));
  EXPECT_EQ(p->getChannelAlarmOutBeanWithSection(1)[1], p->getChannelAlarmOutBeanWithSection(0)[1]);
  EXPECT_EQ(rec.sim.count(kReadType), 1u) << "read once, when the page is set up";
}

TEST_F(AlarmOutPage, FoldingPutsTheFirstRowOnTopAndAClosedHeaderBackInView) {
  apitest::Recorder rec({"--channels", "4"});
  ASSERT_TRUE(rec.ok());
  // No own outputs: the sections start with channel 1; channel 3 has a dozen.
  std::string line = "alarm-output-codes 2000010003000101";
  for (int i = 0; i < 12; ++i) line += " 20000300030001" + std::string(i < 9 ? "1" : "2") + std::to_string(i % 10);
  control(rec, line);
  const auto d = addRecorder(*manager, rec, "Hall");
  auto* p = open(d);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(table(p).number_of_sections(), 2);
  EXPECT_EQ(headerText(p, 0), "Hall-Channel 1");
  EXPECT_EQ(headerText(p, 1), "Hall-Channel 3");

  tapHeader(p, 1);
  ASSERT_EQ(table(p).number_of_rows(1), 12);
  EXPECT_EQ(table(p).content_offset().y, table(p).rect_for_row({1, 0}).y()) << "first row at the top";
  EXPECT_EQ(p->showArray, std::vector<std::string>{"1"});

  // The user scrolls back until part of the header shows, and taps it.
  table(p).set_content_offset({0, table(p).rect_for_header(1).y() + 20});
  tapHeader(p, 1);
  EXPECT_EQ(table(p).number_of_rows(1), 0);
  EXPECT_TRUE(p->showArray.empty());
  const ui::Rect header = table(p).rect_for_header(1);
  const ui::Rect seen{table(p).content_offset(), table(p).bounds().size};
  EXPECT_TRUE(seen.contains({header.x() + 1, header.y() + 1}) && seen.contains({header.x() + 1, header.max_y() - 1}))
      << "header at " << header.y() << ", table shows " << seen.y() << ".." << seen.max_y();
}

TEST_F(AlarmOutPage, ASwitchSendsTheCodeWithTheNewStateAndARefusedOneGoesBack) {
  apitest::Recorder rec({"--channels", "4"});
  ASSERT_TRUE(rec.ok());
  control(rec, kOutputs);
  const auto d = addRecorder(*manager, rec, "Yard");
  auto* p = open(d);
  ASSERT_NE(p, nullptr);
  tapHeader(p, 2);
  control(rec, "clear");

  ASSERT_NE(row(p, 2, 1), nullptr);
  driver_.tap(row(p, 2, 1)->alarmOutSwitch.get());
  driver_.advance(100);
  const auto sent = rec.sim.requests(kSwitchType);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("5:2000030003000205"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("536:01"), std::string::npos) << sent[0];
  EXPECT_EQ(rec.sim.control("alarm-output-states"), "ok 0 0 1 1 1\n");
  EXPECT_TRUE(toasttest::newToastTexts().empty());

  // Refused: the switch and the record go back, the code's text is told.
  control(rec, "refuse 50300 1004");
  driver_.tap(row(p, 2, 0)->alarmOutSwitch.get());
  driver_.advance(100);
  EXPECT_TRUE(row(p, 2, 0)->alarmOutSwitch->is_on());
  EXPECT_TRUE(p->getChannelAlarmOutBeanWithSection(2)[0]->isActive);
  ASSERT_NE(d->lastErrorCode.load(), 0);
  EXPECT_EQ(toasttest::newToastTexts(),
            std::vector<std::string>{ZTCodeManager::errorStringByCode(d->lastErrorCode.load())});
  EXPECT_EQ(rec.sim.control("alarm-output-states"), "ok 0 0 1 1 1\n");
  control(rec, "refuse off");

  // Opened again, the page reads what the recorder holds.
  back(p);
  p = open(d);
  ASSERT_NE(p, nullptr);
  tapHeader(p, 2);
  EXPECT_EQ(rows(p, 2), (std::vector<std::string>{"告警输出1 on", "告警输出2 on"}));
}

// A camera's outputs form one list without headers; one without outputs shows
// an empty table quietly; when the read fails the table is empty and the
// failure is told.
TEST_F(AlarmOutPage, CameraListsItsOutputsFlatAndARefusedReadIsTold) {
  apitest::Recorder cam({"--channels", "1", "--kind", "0"});
  ASSERT_TRUE(cam.ok());
  const auto d = addRecorder(*manager, cam, "Door");
  ASSERT_EQ(d->DVRType(), 0);
  struct Case {
    const char* setup;
    int sections;
    std::vector<std::string> rows;
    bool toast;
    bool saysNone;  // the page says the device has no outputs
  };
  const Case cases[] = {
      {"alarm-output-codes 2000010003000101=1", 1, {"告警输出1 on"}, false, false},
      // A device without outputs: an empty table that says so, no toast.
      {"alarm-outputs 0 0", 0, {}, false, true},
      // A refused read is told by its toast, not taken for "no outputs".
      {"refuse 50300 1005", 0, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    control(cam, c.setup);
    auto* p = push(d);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(table(p).number_of_sections(), c.sections);
    if (c.sections == 1) {
      EXPECT_EQ(table(p).rect_for_header(0).height(), 0);
      EXPECT_EQ(p->view_for_header(table(p), 0), nullptr);
      EXPECT_EQ(rows(p, 0), c.rows);
    }
    ASSERT_TRUE(p->noAlarmOutLabel);
    EXPECT_EQ(!p->noAlarmOutLabel->hidden(), c.saysNone);
    EXPECT_EQ(p->noAlarmOutLabel->text(), "暂无告警输出");
    const auto told = toasttest::newToastTexts();
    if (c.toast)
      EXPECT_EQ(told, std::vector<std::string>{ZTCodeManager::errorStringByCode(d->lastErrorCode.load())});
    else
      EXPECT_TRUE(told.empty());
    back(p);
    control(cam, "refuse off");
  }
}

}  // namespace
}  // namespace pelora::app
