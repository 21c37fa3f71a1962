// The live page's alarm-output panel opened from the tool bar on a window of
// the simulated recorder, driven like a user in a headless window on the
// driven clock: the rows of the window's channel, switches written to the
// recorder (and turned back when it refuses), the taps that close the panel
// and those that do not, and a rotation with the panel open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/devices/alarmout/zt_alarm_out_cells.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/testing/live_page_bridges_fixture.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment);

constexpr int kSwitchType = 1004;  // VMP message types
constexpr int kReadType = 1005;

// In device order: an own output, channel 1's, an own output that names
// channel 1, and channel 3's two (the first on).
const char* const kOutputs =
    "alarm-output-codes 1000000003000101 2000010003000103 1000010003000202=1 2000030003000104=1 2000030003000205";

class LivePageAlarmOut : public livetest::LivePageOnBridges {
 protected:
  void SetUp() override {
    LivePageOnBridges::SetUp();
    ASSERT_TRUE(rec.ok());
    ASSERT_EQ(rec.sim.control(kOutputs), "ok\n");
    recorder = loggedIn(rec.http_port(), "admin", 1);
    ASSERT_TRUE(recorder && recorder->isDeviceOnLine());
    toasttest::newToastTexts();
  }

  // The page on channels 1 to 4 with the window of channel `index` selected,
  // and the tool bar's alarm-output button pressed.
  void openPanelOn(int32_t index) {
    std::vector<ZTChannelInfoRef> list;
    for (int32_t i = 1; i <= 4; ++i) list.push_back(channels.channelInfoWithDeviceId(*recorder->deviceId(), i));
    page = std::make_shared<ZTLiveViewController>();
    page->initialList = list;
    page->view();
    ui::set_root_view_controller(*window, page);
    ASSERT_TRUE(pump([&] { return page->collectionView->cell_for_item(ui::IndexPath{0, 0}) != nullptr; }));
    const auto windows = page->liveModel()->getLiveCellList();
    for (size_t k = 0; k < windows.size(); ++k)
      if (windows[k]->channelInfo() == list[static_cast<size_t>(index - 1)])
        page->didSelectedCellWithIndexPath(ui::IndexPath{0, static_cast<int>(k)});
    ASSERT_EQ(page->liveModel()->getSelectLiveCell()->channelInfo(), list[static_cast<size_t>(index - 1)]);
    tapAlarmOutButton();
    ASSERT_TRUE(open());
  }
  // The tool bar scrolled to its alarm-output button (the last), and a tap.
  void tapAlarmOutButton() {
    page->bottomTabBar->scroll_rect_to_visible(page->alarmOutButton->frame(), false);
    driver().tap(page->alarmOutButton.get());
    driver().advance(350);
  }
  bool open() const { return page->alarmOutBgView.lock() != nullptr; }
  ui::Rect panelFrame() const { return page->alarmOutView.lock()->frame(); }
  ui::TableView& table() const { return *page->alarmOutTableView.lock(); }
  ZTAlarmOutTableViewCell* row(int r) const {
    return dynamic_cast<ZTAlarmOutTableViewCell*>(table().cell_for_row({0, r}));
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int r = 0; r < table().number_of_rows(0); ++r) {
      auto* c = row(r);
      out.push_back(c ? c->alarmOutNameLabel->text() + (c->alarmOutSwitch->is_on() ? " on" : " off") : "not shown");
    }
    return out;
  }
  std::string states() { return rec.sim.control("alarm-output-states"); }

  apitest::Recorder rec{{"--no-media", "--channels", "4"}};
  ZTDeviceInfoRef recorder;
};

TEST_F(LivePageAlarmOut, ListsTheWindowsChannelOnlyAndSwitchesAtTheRecorderWhileStayingOpen) {
  openPanelOn(3);
  const ui::Rect screen = ui::Screen::bounds();
  EXPECT_EQ(panelFrame(), ui::Rect(0, screen.height() - 270, screen.width(), 270));
  EXPECT_EQ(rows(), (std::vector<std::string>{"告警输出1 on", "告警输出2 off"}));
  EXPECT_EQ(rec.sim.count(kReadType), 1u);

  driver().tap(row(1)->alarmOutSwitch.get());
  driver().advance(400);
  EXPECT_TRUE(open()) << "a switch is a control: the backdrop does not see its tap";
  const auto sent = rec.sim.requests(kSwitchType);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("5:2000030003000205"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("536:01"), std::string::npos) << sent[0];
  EXPECT_EQ(states(), "ok 0 0 1 1 1\n");
  EXPECT_TRUE(toasttest::newToastTexts().empty());

  // Refused: the switch goes back and the code's text is told.
  ASSERT_EQ(rec.sim.control("refuse 50300 1004"), "ok\n");
  driver().tap(row(0)->alarmOutSwitch.get());
  driver().advance(100);
  EXPECT_TRUE(row(0)->alarmOutSwitch->is_on());
  EXPECT_TRUE(page->_chlAlarmOutList[0]->isActive);
  ASSERT_NE(recorder->lastErrorCode.load(), 0);
  EXPECT_EQ(toasttest::newToastTexts(),
            std::vector<std::string>{ZTCodeManager::errorStringByCode(recorder->lastErrorCode.load())});
  EXPECT_EQ(states(), "ok 0 0 1 1 1\n");
  ASSERT_EQ(rec.sim.control("refuse off"), "ok\n");

  // A tap inside the panel off the controls keeps it; one on the dimmed
  // area closes it.
  driver().tap(page->alarmOutTitleLabel.lock().get());
  driver().advance(400);
  EXPECT_TRUE(open());
  driver().tap_at({screen.width() / 2, 100});
  driver().advance(400);
  EXPECT_FALSE(open());
  EXPECT_EQ(rec.sim.count(kSwitchType), 2u);
}

TEST_F(LivePageAlarmOut, ARotationLaysThePanelOutAndReadsAgainAndCancelWritesNothing) {
  openPanelOn(3);
  // Channel 3's second output is switched on at the device meanwhile.
  ASSERT_EQ(rec.sim.control(std::string(kOutputs) + "=1"), "ok\n");
  ASSERT_TRUE(ui::rotate_window(*window, ui::Orientation::LandscapeLeft));
  driver().advance(400);
  ASSERT_TRUE(open());
  const ui::Rect screen = ui::Screen::bounds();
  ASSERT_GT(screen.width(), screen.height());
  EXPECT_EQ(page->alarmOutBgView.lock()->frame(), screen);
  EXPECT_EQ(panelFrame(), ui::Rect(0, screen.height() - 270, screen.width(), 270));
  EXPECT_EQ(table().frame(), ui::Rect(0, 45, screen.width(), 180));
  EXPECT_EQ(page->cancelButton.lock()->frame(), ui::Rect(0, 225, screen.width(), 45));
  EXPECT_EQ(rec.sim.count(kReadType), 2u) << "the list is read again";
  EXPECT_EQ(rows(), (std::vector<std::string>{"告警输出1 on", "告警输出2 on"}));

  driver().tap(page->cancelButton.lock().get());
  driver().advance(400);
  EXPECT_FALSE(open());
  EXPECT_EQ(rec.sim.count(kSwitchType), 0u);
  EXPECT_TRUE(toasttest::newToastTexts().empty());
}

// A channel without outputs gives an empty panel; a refused read gives an
// empty one too, but says so.
TEST_F(LivePageAlarmOut, AnEmptyPanelIsQuietAndARefusedReadIsTold) {
  openPanelOn(2);
  EXPECT_EQ(table().number_of_rows(0), 0);
  EXPECT_TRUE(toasttest::newToastTexts().empty());
  driver().tap(page->cancelButton.lock().get());
  driver().advance(400);

  ASSERT_EQ(rec.sim.control("refuse 50300 1005"), "ok\n");
  tapAlarmOutButton();
  ASSERT_TRUE(open());
  EXPECT_EQ(table().number_of_rows(0), 0);
  ASSERT_NE(recorder->lastErrorCode.load(), 0);
  EXPECT_EQ(toasttest::newToastTexts(),
            std::vector<std::string>{ZTCodeManager::errorStringByCode(recorder->lastErrorCode.load())});
}

}  // namespace
}  // namespace pelora::app
