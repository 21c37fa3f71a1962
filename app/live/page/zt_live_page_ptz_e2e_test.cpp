// The live page's PTZ mode driven like a user in a headless window, the
// commands going through the real bridges to the simulated recorder, camera
// and VMS, which record what they receive. The clock runs four times faster
// than real time (the libraries' own threads wait on it too).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/zt_live_bridges.h"
#include "app/live/page/testing/live_page_bridges_fixture.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using ns_NetSDK::testing::VmsSim;
using pelora::testing::wait_until;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment);

constexpr int kVmpPtz = 407;  // the recorder's PTZ message type
constexpr char kVmsPassword[] = "vms-pass";

// One command as a device received it; speed -1 where the device's
// request carries none for this command.
struct Received {
  int32_t command;
  int32_t speed;
  bool operator==(const Received& o) const { return command == o.command && speed == o.speed; }
};
std::ostream& operator<<(std::ostream& os, const Received& r) {
  char b[40];
  std::snprintf(b, sizeof b, "{0x%04x, %d}", static_cast<unsigned>(r.command), r.speed);
  return os << b;
}

// What the page handed the bridge: command, speed and the stop flag.
struct Sent {
  int32_t command, speed;
  bool stop;
  bool operator==(const Sent& o) const { return command == o.command && speed == o.speed && stop == o.stop; }
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.command << ", " << s.speed << ", " << (s.stop ? "stop" : "move") << "}";
}

// The recorder's PTZ requests: element 560 holds the command (16 bits,
// little end first) and the speed byte; a preset's index byte is the speed's.
std::vector<Received> recorderPtz(pelora::vmpsim::SimProcess& sim) {
  std::vector<Received> out;
  const std::regex re("[ ,]560:([0-9a-fA-F]{8})");
  for (const auto& line : sim.requests(kVmpPtz)) {
    std::smatch m;
    if (!std::regex_search(line, m, re)) continue;
    const auto byte = [&](int i) { return static_cast<int32_t>(std::stoul(m[1].str().substr(i * 2, 2), nullptr, 16)); };
    out.push_back({byte(0) | (byte(1) << 8), byte(2)});
  }
  return out;
}

// The camera's PTZ commands: "cmd=" with the speed in p1 or p2 when the
// command carries one (pan, tilt), else none.
std::vector<Received> cameraPtz(pelora::camsim::CameraSimProcess& cam) {
  std::vector<Received> out;
  const std::regex re("cmd=(\\d+) p1=(\\d*) p2=(\\d*)");
  for (const auto& line : cam.requests("SDK-PtzCommand")) {
    std::smatch m;
    if (!std::regex_search(line, m, re)) continue;
    const int32_t p1 = m[2].str().empty() ? 0 : std::stoi(m[2]), p2 = m[3].str().empty() ? 0 : std::stoi(m[3]);
    out.push_back({std::stoi(m[1]), p1 ? p1 : p2 ? p2 : -1});
  }
  return out;
}

// The VMS's PTZ moves ("PTZCtrl" bodies: the zoom's speed in Para3) and its
// preset calls by ID.
std::vector<Received> vmsPtz(VmsSim& sim, std::vector<int>* presets = nullptr) {
  std::vector<Received> out;
  cJSON* state = sim.State();
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, cJSON_GetObjectItem(state, "ptz")) {
    const cJSON* body = cJSON_GetObjectItem(item, "body");
    const std::string path = cJSON_GetStringValue(cJSON_GetObjectItem(item, "path")) ?: "";
    if (path == "PTZCtrl") {
      int32_t speed = 0;
      for (const char* p : {"Para1", "Para2", "Para3"}) speed = std::max(speed, cJSON_GetObjectItem(body, p)->valueint);
      out.push_back({cJSON_GetObjectItem(body, "PTZCmd")->valueint, speed ? speed : -1});
    } else if (presets && path == "PresetList/Presets") {
      presets->push_back(cJSON_GetObjectItem(body, "ID")->valueint);
    }
  }
  cJSON_Delete(state);
  return out;
}

class LivePagePtz : public livetest::LivePageOnBridges {
 protected:
  void SetUp() override {
    LivePageOnBridges::SetUp();
    storage().writePTZRevolutions(6);
    installLiveMediaCallBacks();
    toasttest::newToastTexts();
  }

  ZTChannelInfoRef channelOf(const ZTDeviceInfoRef& d, int32_t index) {
    if (auto c = channels.channelInfoWithDeviceId(*d->deviceId(), index)) return c;
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(d->deviceId());
    c->channelDetailInfo()->channelIndex = index;
    c->channelDetailInfo()->setChannelName("Channel " + std::to_string(index));
    channels.addChannelInfoList({c});
    return c;
  }

  // The page on these windows, on screen, every command it hands the bridge
  // recorded before it goes on.
  ZTLiveViewController& open(std::vector<ZTChannelInfoRef> windows) {
    page = std::make_shared<ZTLiveViewController>();
    page->initialList = std::move(windows);
    page->view();
    page->ptzSender = [this](const ZTChannelInfoRef& c, const ZTDeviceInfoRef& d, int32_t command, int32_t speed,
                             bool stop) {
      {
        std::lock_guard<std::mutex> g(sentMu);
        sent.push_back({command, speed, stop});
      }
      ZTLiveBridges::sendPtz(c, d, command, speed, stop);
    };
    ui::set_root_view_controller(*window, page);
    pump([&] { return page->collectionView->cell_for_item(ui::IndexPath{0, 0}) != nullptr; });
    return *page;
  }
  std::vector<Sent> sentSoFar() {
    std::lock_guard<std::mutex> g(sentMu);
    return sent;
  }
  void clearSent() {
    std::lock_guard<std::mutex> g(sentMu);
    sent.clear();
  }

  // PTZ mode as the tool bar's PTZ button enters it: a window selected, the
  // page brought to it alone.
  void enterPtzMode(int32_t index = 0) {
    page->didSelectedCellWithIndexPath(ui::IndexPath{0, index});
    page->showSuperPTZView();
    page->screenNumberTo1FromNumber(page->screenNumbersState, ui::IndexPath{0, index});
    page->ptzButton->set_selected(true);
    driver().settle();
  }

  // Holds a button for `ms` of clock time and lets go over it.
  void hold(ui::View* button, int64_t ms) {
    driver().press(driver().center_of(button));
    driver().advance(ms);
    driver().release();
  }

  std::mutex sentMu;
  std::vector<Sent> sent;
};

TEST_F(LivePagePtz, ModeShowsOneWindowAndItsPanelsOpenCloseAndSwitch) {
  apitest::Recorder rec({"--no-media", "--channels", "4"});
  ASSERT_TRUE(rec.ok());
  const auto device = loggedIn(rec.http_port(), "admin");
  ASSERT_TRUE(device);
  auto& p = open({channelOf(device, 1), channelOf(device, 2), channelOf(device, 3), channelOf(device, 4)});
  ASSERT_EQ(p.screenNumbersState, 4u);

  const ZTChannelInfoRef chosen = p.liveModel()->getLiveCellList()[2]->channelInfo();
  enterPtzMode(2);
  EXPECT_EQ(p.screenNumbersState, 1u);
  EXPECT_EQ(p.titleLabel->text(), "云台控制");
  EXPECT_EQ(storage().readPlayStyle(), 1);
  EXPECT_EQ(p.playStyle, 1);
  EXPECT_EQ(p.PTZControlStyle, 3);
  EXPECT_FALSE(p.PTZToolView->hidden());
  ZTLiveCollectionViewCell* cell = p.selectCell();
  ASSERT_TRUE(cell);
  EXPECT_EQ(p.liveModel()->getCurrentPageCellList().front()->channelInfo(), chosen);
  EXPECT_FALSE(cell->ptzControlView->hidden());
  EXPECT_FALSE(cell->ptzArrowHidden());

  // Each sub-panel button in turn, as the user taps them.
  struct Step {
    const char* what;
    ui::Button* button;
    int32_t style;          // PTZControlStyle after the tap
    const char* label;      // the strip's name, when the strip shows
    bool picker;            // the preset picker shows
  } steps[] = {
      {"zoom opens the strip", p.PTZButtonZoom.get(), 0, "变倍", false},
      {"zoom again closes it", p.PTZButtonZoom.get(), 3, nullptr, false},
      {"zoom", p.PTZButtonZoom.get(), 0, "变倍", false},
      {"focus while zoom is open switches", p.PTZButtonFocus.get(), 1, "聚焦", false},
      {"preset replaces the strip", p.PTZButtonPreset.get(), 2, nullptr, true},
      {"preset again closes it", p.PTZButtonPreset.get(), 3, nullptr, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    driver().tap(s.button);
    EXPECT_EQ(p.PTZControlStyle, s.style);
    EXPECT_EQ(p.PTZZoomView->hidden(), s.label == nullptr);
    if (s.label) {
      EXPECT_EQ(p.zoomFocusLabel->text(), s.label);
    }
    EXPECT_EQ(p.presetView->hidden(), !s.picker);
    EXPECT_EQ(p.PTZButtonZoom->selected(), s.style == 0);
    EXPECT_EQ(p.PTZButtonFocus->selected(), s.style == 1);
    EXPECT_EQ(p.PTZButtonPreset->selected(), s.style == 2);
    // An open panel takes the window's direction marks away (it pinches then).
    EXPECT_EQ(cell->ptzArrowHidden(), s.style != 3);
    if (s.style != 3) {
      EXPECT_EQ(cell->PTZControlStyle(), s.style);
    }
    EXPECT_EQ(storage().readPlayStyle(), 1);
  }

  // A tap that no control takes closes the open strip; with none open it
  // changes nothing, and PTZ mode stays.
  driver().tap(p.PTZButtonZoom.get());
  ASSERT_FALSE(p.PTZZoomView->hidden());
  driver().tap(p.titleLabel.get());
  EXPECT_TRUE(p.PTZZoomView->hidden());
  EXPECT_EQ(p.PTZControlStyle, 3);
  EXPECT_FALSE(p.PTZButtonZoom->selected());
  EXPECT_FALSE(cell->ptzArrowHidden());
  driver().tap(p.titleLabel.get());
  EXPECT_EQ(p.PTZControlStyle, 3);
  EXPECT_EQ(p.playStyle, 1);
  EXPECT_FALSE(p.PTZToolView->hidden());
  // A tap on the picker's own area chooses there; it does not close it.
  driver().tap(p.PTZButtonPreset.get());
  driver().tap(p.presetView->presetTitleLabel.get());
  EXPECT_FALSE(p.presetView->hidden());
  driver().tap(p.PTZButtonPreset.get());

  // Leaving PTZ mode with the strip open hides it and the window's PTZ area.
  driver().tap(p.PTZButtonFocus.get());
  ASSERT_FALSE(p.PTZZoomView->hidden());
  p.hideSuperPTZView();
  EXPECT_TRUE(p.PTZZoomView->hidden());
  EXPECT_TRUE(p.PTZToolView->hidden());
  EXPECT_TRUE(cell->ptzControlView->hidden());
  EXPECT_FALSE(cell->ptzArrowHidden());
  EXPECT_EQ(storage().readPlayStyle(), 0);
  EXPECT_EQ(p.playStyle, 0);
  EXPECT_EQ(p.PTZControlStyle, 3);
  EXPECT_EQ(p.titleLabel->text(), "实况");
  // The page tap went with the mode; no panel step sent a command.
  EXPECT_FALSE(p._tapQuitPtzSubMode);
  EXPECT_TRUE(sentSoFar().empty());
}

// The strip's moves through each bridge: what the page hands the bridge, and
// what the device then received, in order.
TEST_F(LivePagePtz, HeldPlusAndMinusMoveUntilLetGoOnTheRecorderTheCameraAndTheVms) {
  apitest::Recorder rec({"--no-media", "--channels", "4"});
  apitest::Camera cam(554);
  VmsSim vms({"--password", kVmsPassword});
  ASSERT_TRUE(rec.ok() && cam.ok() && vms.ready());
  const auto recorder = loggedIn(rec.http_port(), "admin");
  const auto camera = loggedIn(cam.http_port(), "admin");
  const auto server = loggedIn(vms.port(), kVmsPassword, 2);
  ASSERT_TRUE(recorder && camera && server);
  ASSERT_EQ(server->DVRType(), 2);

  struct Kind {
    const char* name;
    ZTChannelInfoRef channel;
    std::function<std::vector<Received>()> received;
    // What the device's request shows of a zoom's, a focus's and a stop's speed.
    bool zoomSpeed, focusSpeed, stopSpeed;
  } kinds[] = {
      {"recorder", channelOf(recorder, 2), [&] { return recorderPtz(rec.sim); }, true, true, true},
      {"camera", channelOf(camera, 1), [&] { return cameraPtz(cam.cam); }, false, false, false},
      {"VMS channel", channelOf(server, 1), [&] { return vmsPtz(vms); }, true, false, false},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(k.channel);
    auto& p = open({k.channel});
    enterPtzMode();
    clearSent();
    const size_t before = k.received().size();
    auto zoomed = [&](int32_t command, int32_t speed) { return Received{command, k.zoomSpeed ? speed : -1}; };
    auto focused = [&](int32_t command, int32_t speed) { return Received{command, k.focusSpeed ? speed : -1}; };
    auto stopped = [&](int32_t speed) { return Received{kPtzStop, k.stopSpeed ? speed : -1}; };
    const Received stop = stopped(6);

    // Plus held 2 s in the zoom strip, then let go: the move, then the stop.
    driver().tap(p.PTZButtonZoom.get());
    hold(p.PTZAddButton.get(), 2000);
    std::vector<Sent> wantSent = {{kPtzZoomIn, 6, false}, {kPtzStop, 6, true}};
    std::vector<Received> want = {zoomed(kPtzZoomIn, 6), stop};
    // The stored speed is read at each press.
    storage().writePTZRevolutions(9);
    hold(p.PTZCutDownButton.get(), 300);
    wantSent.insert(wantSent.end(), {{kPtzZoomOut, 9, false}, {kPtzStop, 9, true}});
    want.insert(want.end(), {zoomed(kPtzZoomOut, 9), stopped(9)});
    storage().writePTZRevolutions(6);
    // Focus minus.
    driver().tap(p.PTZButtonFocus.get());
    hold(p.PTZCutDownButton.get(), 300);
    wantSent.insert(wantSent.end(), {{kPtzFocusMinus, 6, false}, {kPtzStop, 6, true}});
    want.insert(want.end(), {focused(kPtzFocusMinus, 6), stop});
    // Twenty quick presses and releases, alternating plus and minus.
    for (int i = 0; i < 20; ++i) {
      driver().tap(i % 2 ? p.PTZCutDownButton.get() : p.PTZAddButton.get());
      const int32_t command = i % 2 ? kPtzFocusMinus : kPtzFocusPlus;
      wantSent.insert(wantSent.end(), {{command, 6, false}, {kPtzStop, 6, true}});
      want.insert(want.end(), {focused(command, 6), stop});
    }
    // Let go beside the button: the stop goes out too.
    driver().press(driver().center_of(p.PTZAddButton.get()));
    driver().move_to(ui::Point{160, 200});
    driver().release();
    wantSent.insert(wantSent.end(), {{kPtzFocusPlus, 6, false}, {kPtzStop, 6, true}});
    want.insert(want.end(), {focused(kPtzFocusPlus, 6), stop});
    // Leaving PTZ mode while plus is held stops the camera (the strip goes
    // with the mode); the release that follows sends nothing more.
    driver().press(driver().center_of(p.PTZAddButton.get()));
    p.hideSuperPTZView();
    driver().release();
    wantSent.insert(wantSent.end(), {{kPtzFocusPlus, 6, false}, {kPtzStop, 6, true}});
    want.insert(want.end(), {focused(kPtzFocusPlus, 6), stop});
    EXPECT_FALSE(p.ptzMoving());

    EXPECT_EQ(sentSoFar(), wantSent);
    std::vector<Received> got;
    EXPECT_TRUE(pump([&] {
      got = k.received();
      got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(before, got.size())));
      return got.size() >= want.size();
    })) << ::testing::PrintToString(got);
    EXPECT_EQ(got, want);
    closePage();
  }
}

// The tap variants (wired to no button): the move, and its stop 0.5 s of
// the clock later; a second tap before that stop restarts the half second.
// (The clock runs on while the machine is slow, so times are measured, not assumed.)
TEST_F(LivePagePtz, TapVariantStopsHalfASecondLater) {
  apitest::Recorder rec({"--no-media", "--channels", "4"});
  ASSERT_TRUE(rec.ok());
  const auto device = loggedIn(rec.http_port(), "admin");
  ASSERT_TRUE(device);
  auto& p = open({channelOf(device, 1)});
  enterPtzMode();
  driver().tap(p.PTZButtonZoom.get());
  std::vector<int64_t> at;  // clock time of each command the page handed on
  p.ptzSender = [&](const ZTChannelInfoRef& c, const ZTDeviceInfoRef& d, int32_t command, int32_t speed, bool stop) {
    sent.push_back({command, speed, stop});
    at.push_back(pelora::clock().now_ms());
    ZTLiveBridges::sendPtz(c, d, command, speed, stop);
  };
  const int64_t tapped = pelora::clock().now_ms();
  p.onPTZAddZoomClick();
  EXPECT_TRUE(p.hasPtzTimer());
  ASSERT_TRUE(pump([&] { return sent.size() >= 2; }));
  EXPECT_EQ(sent, (std::vector<Sent>{{kPtzZoomIn, 6, false}, {kPtzStop, 6, true}}));
  EXPECT_GE(at[1] - tapped, 500);
  EXPECT_FALSE(p.hasPtzTimer());

  sent.clear();
  at.clear();
  p.onPTZCunBackZoomClick();
  driver().advance(200);
  const int64_t again = pelora::clock().now_ms();
  p.onPTZCunBackZoomClick();
  ASSERT_TRUE(pump([&] { return !sent.empty() && sent.back().stop && at.back() >= again; }));
  EXPECT_GE(at.back() - again, 500);
  driver().advance(1000);
  // One stop after the second tap: the first tap's timer went with it
  // (unless a stalled machine let it fire before the second tap came).
  const size_t n = sent.size();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(sent[n - 2], (Sent{kPtzZoomOut, 6, false}));
  EXPECT_EQ(sent[n - 1], (Sent{kPtzStop, 6, true}));
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Sent& x) { return x.stop; }), n == 3 ? 1 : 2);
  EXPECT_TRUE(recorderPtz(rec.sim).size() >= n || pump([&] { return recorderPtz(rec.sim).size() >= n; }));
}

// The picker's three wheels, chosen with OK or cancelled: the device goes
// to the number, the picker closes and PTZ mode stays.
TEST_F(LivePagePtz, PresetWheelsGoToTheNumberAndThePickerClosesInPtzMode) {
  apitest::Recorder rec({"--no-media", "--channels", "4"});
  VmsSim vms({"--password", kVmsPassword});
  ASSERT_TRUE(rec.ok() && vms.ready());
  const auto recorder = loggedIn(rec.http_port(), "admin");
  const auto server = loggedIn(vms.port(), kVmsPassword, 2);
  ASSERT_TRUE(recorder && server);

  struct Case {
    int a, b, c;
    int vmsId;          // the preset the VMS is told
    int recorderIndex;  // the index byte the recorder gets (it counts from 0; one byte)
  } cases[] = {{0, 4, 2, 42, 41}, {0, 0, 0, 0, 0}, {9, 9, 9, 999, 998 & 0xff}};
  for (bool onVms : {false, true}) {
    SCOPED_TRACE(onVms ? "VMS" : "recorder");
    auto& p = open({onVms ? channelOf(server, 1) : channelOf(recorder, 1)});
    enterPtzMode();
    std::vector<int> wantIds;
    std::vector<Received> wantRecorder;
    for (const auto& k : cases) {
      driver().tap(p.PTZButtonPreset.get());
      ASSERT_FALSE(p.presetView->hidden());
      p.presetView->pickerView->select_row(k.a, 0, false);
      p.presetView->pickerView->select_row(k.b, 1, false);
      p.presetView->pickerView->select_row(k.c, 2, false);
      driver().tap(p.presetView->trueButton.get());
      // Synchronous: the device has it when the tap returns.
      EXPECT_TRUE(p.presetView->hidden());
      EXPECT_FALSE(p.PTZButtonPreset->selected());
      EXPECT_EQ(p.PTZControlStyle, 3);
      EXPECT_EQ(p.playStyle, 1);
      wantIds.push_back(k.vmsId);
      wantRecorder.push_back({0x0602, k.recorderIndex});
    }
    // Cancel: nothing goes out.
    driver().tap(p.PTZButtonPreset.get());
    driver().tap(p.presetView->cancelButton.get());
    EXPECT_TRUE(p.presetView->hidden());
    EXPECT_EQ(p.PTZControlStyle, 3);
    EXPECT_EQ(p.playStyle, 1);
    EXPECT_FALSE(p.PTZToolView->hidden());
    if (onVms) {
      std::vector<int> ids;
      vmsPtz(vms, &ids);
      EXPECT_EQ(ids, wantIds);
    } else {
      EXPECT_EQ(recorderPtz(rec.sim), wantRecorder);
    }
    EXPECT_TRUE(sentSoFar().empty());
    closePage();
  }
}

// Refusals: the recorder's is toasted with its code's text; the VMS's comes
// back as the page's notification, toasted and written into the window's name line.
TEST_F(LivePagePtz, RefusedMovesShowTheirReason) {
  apitest::Recorder rec({"--no-media", "--channels", "4"});
  VmsSim vms({"--password", kVmsPassword});
  ASSERT_TRUE(rec.ok() && vms.ready());
  const auto recorder = loggedIn(rec.http_port(), "admin");
  const auto server = loggedIn(vms.port(), kVmsPassword, 2);
  ASSERT_TRUE(recorder && server);

  auto& p = open({channelOf(recorder, 1)});
  enterPtzMode();
  driver().tap(p.PTZButtonZoom.get());
  ASSERT_EQ(rec.sim.control("refuse 50503 " + std::to_string(kVmpPtz)), "ok\n");
  hold(p.PTZAddButton.get(), 300);
  std::vector<std::string> toasts;
  EXPECT_TRUE(pump([&] {
    for (auto& t : toasttest::newToastTexts()) toasts.push_back(t);
    return !toasts.empty();
  }));
  ASSERT_FALSE(toasts.empty());
  EXPECT_EQ(toasts.front(), ZTCodeManager::errorStringByCode(303));
  closePage();

  ASSERT_TRUE(vms.Configure(R"({"modes": {"Channel/1/PTZ/PTZCtrl": "refuse_code_only:4321"}})"));
  auto& q = open({channelOf(server, 1)});
  enterPtzMode();
  driver().tap(q.PTZButtonZoom.get());
  toasttest::newToastTexts();
  hold(q.PTZAddButton.get(), 300);
  const std::string text = ZTCodeManager::errorStringByCode(4321);
  toasts.clear();
  EXPECT_TRUE(pump([&] {
    for (auto& t : toasttest::newToastTexts()) toasts.push_back(t);
    return std::count(toasts.begin(), toasts.end(), text) > 0 && q.selectCell() &&
           q.selectCell()->infoLabel->text().rfind(text + " - ", 0) == 0;
  })) << ::testing::PrintToString(toasts) << " " << (q.selectCell() ? q.selectCell()->infoLabel->text() : "");
}

}  // namespace
}  // namespace pelora::app
