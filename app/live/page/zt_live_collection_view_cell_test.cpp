#include "app/live/page/zt_live_collection_view_cell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

struct Sent {
  int32_t command;
  bool stop;
  bool operator==(const Sent&) const = default;
};

// What the page hears from a window.
class Listener : public ZTLiveCollectionViewCellDelegate {
 public:
  std::vector<std::string> calls;
  void didSelectedCellWithIndexPath(ui::IndexPath ip) override { calls.push_back("select " + std::to_string(ip.row)); }
  void refreshCellWithIndexPath(ui::IndexPath ip) override { calls.push_back("refresh " + std::to_string(ip.row)); }
  void screenNumberTo1FromNumber(uint64_t n, ui::IndexPath ip) override {
    calls.push_back("to1 " + std::to_string(n) + " " + std::to_string(ip.row));
  }
  void willDragCellWithGestureRecognizer(ui::GestureRecognizer&) override { calls.push_back("will-drag"); }
  void startDragCellWithGestureRecognizer(ui::GestureRecognizer&) override {
    if (calls.empty() || calls.back() != "drag") calls.push_back("drag");
  }
  void didDragCellWithGestureRecognizer(ui::GestureRecognizer& g) override {
    calls.push_back(std::string("did-drag ") + ui::to_string(g.state()));
  }
};

class LiveCell : public ::testing::Test {
 protected:
  LiveCell() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    ui::Screen::configure({320, 568}, 1);
    ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
    storage().writePlayStyle(0);
    storage().writePTZRevolutions(6);
    ZTLiveCollectionViewCell::resetSharedPinchState();
    window_ = std::make_shared<ui::Window>();
    window_->make_key_and_visible();
  }
  ~LiveCell() override { window_->set_hidden(true); }

  ZTAppStorage& storage() { return ZTAppStorage::sharedInstance(); }

  ZTLiveCellRef window(const std::string& channelName, uint64_t status = 1) {
    auto bean = std::make_shared<ZTLiveCellBean>();
    bean->cellStatus = status;
    auto channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(std::string("7"));
    auto detail = std::make_shared<ZTChannelDetailInfoBean>();
    detail->setChannelName(channelName);
    channel->setChannelDetailInfo(detail);
    bean->setChannelInfo(channel);
    return bean;
  }

  // A cell in the window at (0, 0) of the given size, configured like the page does.
  std::shared_ptr<ZTLiveCollectionViewCell> cell(ui::Size size, ZTLiveCellRef bean, uint64_t back = 4,
                                                 uint64_t current = 4, bool ptz = false) {
    auto c = ZTLiveCollectionViewCell::make();
    c->set_frame(ui::Rect(0, 0, size.width, size.height));
    window_->add_subview(c);
    c->ptzSender = [this](const ZTChannelInfoRef&, const ZTDeviceInfoRef&, int32_t command, int32_t speed, bool stop) {
      EXPECT_EQ(speed, 6);
      sent_.push_back({command, stop});
    };
    c->deviceLookup = [this](const std::string& id) { return id == "7" ? device_ : nullptr; };
    c->cellSetDelegate(listener_, back, ui::IndexPath{0, 5}, std::move(bean), ptz, current);
    return c;
  }

  // Two fingers on the PTZ area: spread to `spread` then close to `close`
  // (distance factors against the start), all in one pinch.
  void pinch(ZTLiveCollectionViewCell& c, std::vector<double> factors) {
    const ui::Point mid = driver_.center_of(c.ptzControlView.get());
    const double d0 = 20;
    ui::TouchDispatch::down(*window_, 1, {mid.x - d0, mid.y});
    ui::TouchDispatch::down(*window_, 2, {mid.x + d0, mid.y});
    for (double f : factors)
      for (int step = 1; step <= 4; ++step) {
        ui::TouchDispatch::move(1, {mid.x - d0 * f, mid.y});
        ui::TouchDispatch::move(2, {mid.x + d0 * f, mid.y});
      }
    ui::TouchDispatch::up(1, {mid.x - d0 * factors.back(), mid.y});
    ui::TouchDispatch::up(2, {mid.x + d0 * factors.back(), mid.y});
    driver_.settle();
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
  ZTDeviceInfoRef device_ = std::make_shared<ZTDeviceInfoBean>();
  std::vector<Sent> sent_;
};

TEST(LiveCellRegions, PressPointChoosesTheDirectionByFifths) {
  // 322 x 222: a = 64, b = 44; columns (0,128] (128,192] (192,320], rows (0,88] (88,132] (132,220].
  const ui::Size size{322, 222};
  struct Case {
    ui::Point p;
    int32_t command;
  } cases[] = {
      {{10, 10}, kPtzUpLeft},      {{160, 10}, kPtzUp},        {{300, 10}, kPtzUpRight},
      {{10, 110}, kPtzLeft},       {{160, 110}, 0},            {{300, 110}, kPtzRight},
      {{10, 200}, kPtzDownLeft},   {{160, 200}, kPtzDown},     {{300, 200}, kPtzDownRight},
      {{128, 110}, kPtzLeft},      {{192, 110}, 0},            {{192.5, 110}, kPtzRight},
      {{160, 88}, kPtzUp},         {{160, 132}, 0},            {{160, 133}, kPtzDown},
      {{321, 110}, 0},             {{320, 110}, kPtzRight},    {{160, 221}, 0},
      {{0, 110}, 0},               {{160, 0}, 0},              {{-3, -3}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ptzCommandForPoint(c.p, size), c.command) << c.p.x << "," << c.p.y;
}

TEST_F(LiveCell, ConfiguringSetsTagsLabelFontCoversAndPtzArea) {
  auto named = std::make_shared<ZTLocalDeviceInfoBean>();
  named->deviceName = "Gate";
  struct Case {
    std::optional<std::string> deviceName;
    std::string channelName;
    uint64_t back, current;
    bool ptz;
    std::string label;
    double font;
    bool ptzShown;
  } cases[] = {
      {"Gate", "Cam 1", 4, 1, true, "Gate - Cam 1", 14, true},
      {"Gate", "", 4, 1, false, "Gate", 14, false},
      {std::nullopt, "Cam 1", 1, 1, false, "Cam 1", 14, false},
      {std::nullopt, "", 9, 1, false, "", 10, false},
      // A multi-window layout's font is its own, whatever layout a double tap
      // would go back to (a restored 16-window layout goes back to 4).
      {"Gate", "Cam 1", 9, 4, true, "Cam 1", 14, false},
      {"Gate", "Cam 1", 4, 16, false, "Cam 1", 8, false},
      {"Gate", " ", 16, 16, false, "", 8, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    auto local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->deviceName = k.deviceName;
    device_->setLocalDeviceInfo(local);
    auto c = cell({160, 130}, window(k.channelName), k.back, k.current, k.ptz);
    EXPECT_EQ(c->infoLabel->text(), k.label);
    EXPECT_EQ(c->infoLabel->font().size, k.font);
    // The name line holds its font whole, between the picture and the rim.
    const ui::Rect line = c->infoLabel->frame();
    EXPECT_GE(line.height(), c->infoLabel->font().line_height());
    EXPECT_LE(c->scrollView->frame().max_y(), line.y());
    EXPECT_LE(line.max_y(), c->bounds().height() - 1);
    EXPECT_EQ(c->ptzControlView->hidden(), !k.ptzShown);
    EXPECT_EQ(c->view_with_tag(kLiveLoadingCoverTag), c->coverView.get());
    EXPECT_EQ(c->view_with_tag(kLiveErrorCoverTag), c->coverView3.get());
    EXPECT_EQ(c->view_with_tag(kLiveErrorLabelTag), c->errorLabel.get());
    EXPECT_FALSE(c->coverView->hidden());
    EXPECT_TRUE(c->loadImageView->is_animating());
    c->remove_from_superview();
  }
  // An empty window: the loading cover without its animation, no PTZ area.
  auto empty = cell({160, 130}, window("", 0), 4, 1, true);
  EXPECT_FALSE(empty->coverView->hidden());
  EXPECT_TRUE(empty->loadImageView->hidden());
  EXPECT_FALSE(empty->loadImageView->is_animating());
  EXPECT_TRUE(empty->ptzControlView->hidden());
}

// What a window tells by its marks, drawn as the grid draws it: the plus sign
// an empty window invites a tap with (it opens the channel chooser), and the
// mark of a window that records, on the name bar of a selected window (the
// page's blue) and of any other (grey). Each stands out from what lies
// behind it by 3:1 or more.
TEST_F(LiveCell, ItsMarksStandOutFromWhatTheyAreDrawnOn) {
  ASSERT_TRUE(media::install_icon_images(dir_.file("images")));
  struct Case {
    const char* name;
    uint64_t status;
    bool recording;
    const char* frame;  // the page's colour of the window's frame and name bar
  } cases[] = {
      {"plus sign of an empty window", 0, false, "#bcbcbc"},
      {"recording mark of the selected window", 1, true, "#6ba9e8"},
      {"recording mark of another window", 1, true, "#bcbcbc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = cell({160, 130}, window("Cam 1", k.status));
    // What the page sets when it hands the cell its window.
    c->addImageView->set_hidden(k.status == 1);
    c->videoButton->set_selected(k.recording);
    c->containView->set_background_color(ui::Color::from_hex(k.frame));
    driver_.settle();
    const ui::Image shot = driver_.render(c.get());
    const ui::View& mark = k.status == 0 ? static_cast<ui::View&>(*c->addImageView) : *c->videoButton;
    // The recording mark: only where it lies on the name bar (its frame
    // reaches a point into the picture, black, which would count as ink).
    const ui::Rect f = mark.frame();
    const double top = k.status == 0 ? f.y() : std::max(f.y(), std::ceil(c->scrollView->frame().max_y()));
    const ui::testing::PixelArea area{int(f.x()), int(top), int(f.width()), int(f.max_y() - top)};
    const ui::Color behind = ui::testing::commonColour(shot, area);
    EXPECT_GE(ui::testing::pixelsStandingOut(shot, area, behind, 3.0), 6);
    c->remove_from_superview();
  }
}

// What the page writes on a window's name line ("name(type)", the selected
// window's "rate(type)", a failed PTZ request's "text - name") is read whole
// in every layout and both languages: a text too wide for one line goes on to
// a second (before its bracket where it can), beside the marks and below the
// picture; a short one keeps one line and the picture its height.
TEST_F(LiveCell, TheNameLineHoldsItsWholeTextBesideTheMarks) {
  struct Case {
    ui::Size cell;  // as the grid sizes windows on the 320-point screen
    uint64_t layout;
    const char* text;
    int lines;
  } cases[] = {
      {{78, 60}, 16, "Yard", 1},
      {{78, 60}, 16, "Stairs(流畅)", 2},
      {{78, 60}, 16, "Hall(Balanced)", 2},
      {{78, 60}, 16, "0.0Kbps(Balanced)", 2},
      {{105, 80}, 9, "Front gate(Smooth)", 2},
      {{158, 120}, 4, "Hall(Balanced)", 1},
      {{158, 120}, 4, "0.0Kbps(Balanced)", 2},
      {{158, 120}, 4, "1234.5Kbps 12.5%(清晰)", 2},
      {{320, 240}, 1, "Recorder - Front gate", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " in " + std::to_string(k.layout));
    auto c = cell(k.cell, window("Yard"), k.layout, k.layout);
    const double pictureBefore = c->scrollView->frame().height();
    c->infoLabel->set_text(k.text);
    const ui::Font font = c->infoLabel->font();
    const ui::Rect line = c->infoLabel->frame();
    const ui::Size need = font.measure_wrapped(k.text, line.width());
    EXPECT_LE(need.width, line.width()) << "cut at the side";
    EXPECT_LE(need.height, line.height()) << "cut below";
    EXPECT_EQ(need.height, k.lines * font.line_height());
    // Two lines split before the bracket ("Lobby" / "(流畅)", not "Lobby(流" /
    // "畅)"): the wider line is one of the two halves.
    const std::string text = k.text;
    if (k.lines == 2 && text.find(' ') == std::string::npos) {
      const std::string head = text.substr(0, text.find('(')), tail = text.substr(head.size());
      EXPECT_NEAR(need.width, std::max(font.measure(head).width, font.measure(tail).width), 1) << "split elsewhere";
    }
    EXPECT_LE(line.max_x(), std::min(c->videoButton->frame().x(), c->zoomButton->frame().x()));
    EXPECT_LE(c->scrollView->frame().max_y(), line.y());
    EXPECT_LE(line.max_y(), c->bounds().height() - 1);
    if (k.lines == 1) {
      EXPECT_EQ(c->scrollView->frame().height(), pictureBefore);
    }
    // The page puts the channel's own name back: the picture regains its height.
    c->infoLabel->set_text("Yard");
    EXPECT_EQ(c->scrollView->frame().height(), pictureBefore);
    c->remove_from_superview();
  }
}

TEST_F(LiveCell, TapsSelectRestartAndSwitchTheLayout) {
  auto c = cell({160, 130}, window("Cam"), 9);
  driver_.tap(c.get());
  driver_.advance(500);
  EXPECT_TRUE(c->isSelected());
  // With the error cover up the tap also asks for a restart.
  c->coverView3->set_hidden(false);
  driver_.tap(c.get());
  driver_.advance(500);
  driver_.double_tap(c.get());
  driver_.advance(500);
  EXPECT_EQ(listener_->calls, (std::vector<std::string>{"select 5", "select 5", "refresh 5", "to1 9 5"}));

  // A zoomed window's double tap only unzooms; the next one switches.
  listener_->calls.clear();
  c->scrollView->set_zoom_scale(2.5);
  EXPECT_TRUE(c->zoomButton->selected());
  driver_.double_tap(c.get());
  driver_.advance(500);
  EXPECT_EQ(c->scrollView->zoom_scale(), 1);
  EXPECT_FALSE(c->zoomButton->selected());
  EXPECT_TRUE(listener_->calls.empty());
  // In PTZ mode a double tap does nothing and a long press drags nothing.
  storage().writePlayStyle(1);
  driver_.double_tap(c.get());
  driver_.long_press(c.get());
  driver_.advance(500);
  EXPECT_TRUE(listener_->calls.empty());
  storage().writePlayStyle(0);
  driver_.double_tap(c.get());
  driver_.advance(500);
  EXPECT_EQ(listener_->calls, (std::vector<std::string>{"to1 9 5"}));

  // A listener that is gone hears nothing; the tap still selects.
  listener_.reset();
  c->setIsSelected(false);
  driver_.tap(c.get());
  driver_.advance(500);
  EXPECT_TRUE(c->isSelected());
}

TEST_F(LiveCell, LongPressOnTheWindowDrags) {
  auto c = cell({160, 130}, window("Cam"));
  const ui::Point mid = driver_.center_of(c.get());
  driver_.press(mid);
  driver_.advance(600);
  driver_.move_to({mid.x + 30, mid.y + 20});
  driver_.move_to({mid.x + 60, mid.y + 20});
  driver_.release();
  driver_.settle();
  EXPECT_EQ(listener_->calls, (std::vector<std::string>{"will-drag", "drag", "did-drag ended"}));
}

TEST_F(LiveCell, PtzLongPressSteersUntilLiftedOrCancelled) {
  storage().writePlayStyle(1);
  auto c = cell({322, 235}, window("Cam"), 4, 1, true);  // video area 320 x 220 at (1, 1)
  ASSERT_FALSE(c->ptzControlView->hidden());
  struct Case {
    ui::Point at;  // in the cell
    std::vector<Sent> sent;
  } cases[] = {
      {{20, 20}, {{kPtzUpLeft, false}, {kPtzStop, true}}},
      {{300, 200}, {{kPtzDownRight, false}, {kPtzStop, true}}},
      {{160, 110}, {{kPtzStop, true}}},  // the centre moves nothing
  };
  for (const auto& k : cases) {
    sent_.clear();
    driver_.press(c->convert_point_to(k.at, nullptr));
    driver_.advance(600);
    EXPECT_TRUE(c->bPtzMoving() || k.sent.size() == 1);
    driver_.release();
    driver_.settle();
    EXPECT_EQ(sent_, k.sent) << k.at.x << "," << k.at.y;
    EXPECT_FALSE(c->bPtzMoving());
  }

  // A press the platform cancels stops the camera too; a stale failure code
  // of an earlier request does not keep the window from stopping.
  c->liveCellBean()->channelInfo()->previewInfoBean()->lastPtzErrorCode = 17;
  sent_.clear();
  driver_.press(c->convert_point_to({160, 20}, nullptr));
  driver_.advance(600);
  ASSERT_TRUE(c->bPtzMoving());
  ui::TouchDispatch::cancel_all();
  driver_.settle();
  EXPECT_EQ(sent_, (std::vector<Sent>{{kPtzUp, false}, {kPtzStop, true}}));
  EXPECT_FALSE(c->bPtzMoving());

  // Opening a sub-mode while a move runs stops it and swaps the recognisers.
  sent_.clear();
  driver_.press(c->convert_point_to({20, 110}, nullptr));
  driver_.advance(600);
  c->setPtzArrowHidden(true);
  EXPECT_EQ(sent_, (std::vector<Sent>{{kPtzLeft, false}, {kPtzStop, true}}));
  EXPECT_EQ(c->ptzPinchRecognizer->view(), c->ptzControlView.get());
  EXPECT_EQ(c->ptzLongPressRecognizer->view(), nullptr);
  EXPECT_TRUE(c->ptzUpButton->hidden());
  driver_.release();
  driver_.settle();
  c->setPtzArrowHidden(false);
  EXPECT_EQ(c->ptzLongPressRecognizer->view(), c->ptzControlView.get());
  EXPECT_EQ(c->ptzPinchRecognizer->view(), nullptr);

  // Outside PTZ mode, or on an empty window, nothing is sent.
  sent_.clear();
  storage().writePlayStyle(0);
  driver_.long_press(c->ptzControlView.get());
  storage().writePlayStyle(1);
  c->liveCellBean()->cellStatus = 0;
  driver_.long_press(c->ptzControlView.get());
  driver_.settle();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(LiveCell, PinchSendsOneStartPerChangeOfDirection) {
  storage().writePlayStyle(1);
  struct Case {
    int32_t style;
    std::vector<std::vector<double>> pinches;
    std::vector<Sent> sent;
  } cases[] = {
      {0, {{1.6, 0.6}, {1.8}},
       {{kPtzStop, true}, {kPtzZoomIn, false}, {kPtzStop, true}, {kPtzZoomOut, false}, {kPtzStop, true},
        {kPtzStop, true}, {kPtzZoomIn, false}, {kPtzStop, true}}},
      {1, {{0.5}}, {{kPtzStop, true}, {kPtzFocusPlus, false}, {kPtzStop, true}}},
      {1, {{1.7}}, {{kPtzStop, true}, {kPtzFocusMinus, false}, {kPtzStop, true}}},
      // Preset mode: the style error is logged, nothing is sent.
      {2, {{1.7}}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.style);
    auto c = cell({322, 235}, window("Cam"), 4, 1, true);
    c->setPtzArrowHidden(true);
    c->setPTZControlStyle(k.style);
    sent_.clear();
    for (const auto& p : k.pinches) pinch(*c, p);
    EXPECT_EQ(sent_, k.sent);
    EXPECT_FALSE(ZTLiveCollectionViewCell::pinchActive());
    EXPECT_EQ(ZTLiveCollectionViewCell::lastPinchCommand(), kPtzStop);
    c->remove_from_superview();
  }
  // An empty window sends nothing.
  auto empty = cell({322, 235}, window("Cam"), 4, 1, true);
  empty->setPtzArrowHidden(true);
  empty->setPTZControlStyle(0);
  empty->liveCellBean()->cellStatus = 0;
  sent_.clear();
  pinch(*empty, {1.7});
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace pelora::app
