/*
 * Shows the Wi-Fi and mobile traffic totals for today, this month and all time, read from
 * ZTNetworkTrafficDao, with a hint under them and a button that clears the totals after asking.
 * init_views lays out the two groups and the button; load_data fills the six figure labels and the
 * hint from the store. load_data also sizes the hint to its text and moves the button below it, so
 * it needs the views made by init_views. init_listener reloads the figures on each
 * kNotificationZTNetworkTrafficChanged, and the "确定" answer clears the store and reloads.
 */
#include "app/account/traffic/zt_traffic_statistics_view_controller.h"

#include <cmath>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/startup/zt_app_delegate.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Figure row height; rows inside a group are 1 point apart.
constexpr double kRowHeight = 40;
// Group captions kept low, so that the long English hint and the button under
// it still fit the 568-point phone under the title bar.
constexpr double kHeaderHeight = 30;

// Builds a 15-point system-font label with the given text and alignment, adds it to `parent` and
// returns it so callers can keep the figure labels.
std::shared_ptr<ui::Label> label(ui::View& parent, const ui::Rect& frame, const std::string& text,
                                 ui::TextAlignment align = ui::TextAlignment::Left) {
  auto l = std::make_shared<ui::Label>(frame);
  l->set_text(text);
  l->set_font(ui::Font::system(15));
  l->set_alignment(align);
  parent.add_subview(l);
  return l;
}

}  // namespace

// localized returns the key itself when the table has no entry; the built-in kTrafficTipText is
// shown then.
std::string ZTTrafficStatisticsViewController::tipText() {
  const std::string text = ui::localized(kTrafficTipKey);
  return text == kTrafficTipKey ? kTrafficTipText : text;
}

void ZTTrafficStatisticsViewController::init_data() {
  ZTBaseViewController::init_data();
  // A store already set is kept; only a null one is replaced by the shared instance.
  if (!traffic) traffic = &ZTNetworkTrafficDao::sharedInstance();
}

void ZTTrafficStatisticsViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("流量统计"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = ui::Screen::bounds().width();
  // Two groups, Wi-Fi then mobile, each with today, this month and in total.
  double y = 10;
  // y runs down the page: header 30, three rows of 40 with 1-point gaps, then 10, so the first
  // group ends at 10+30+122+10 = 172 and the second at 334, where the hint starts.
  auto group = [&](const std::string& title, std::shared_ptr<ui::Label>* figures[3]) {
    auto header = label(root, {15, y, w - 30, kHeaderHeight}, ui::localized(title));
    header->set_text_color(ui::Color::from_hex("#707070"));
    y += kHeaderHeight;
    const char* rows[3] = {"今日", "本月", "累计"};
    for (int i = 0; i < 3; ++i) {
      auto row = std::make_shared<ui::View>(ui::Rect{0, y, w, kRowHeight});
      row->set_background_color(ui::Color::white());
      root.add_subview(row);
      label(*row, {15, 0, 100, kRowHeight}, ui::localized(rows[i]));
      *figures[i] = label(*row, {115, 0, w - 130, kRowHeight}, "", ui::TextAlignment::Right);
      y += kRowHeight + (i < 2 ? 1 : 0);
    }
    y += 10;
  };
  std::shared_ptr<ui::Label>* wifi[3] = {&todayWifiTrafficLabel, &monthWifiTrafficLabel, &allWifiTrafficLabel};
  std::shared_ptr<ui::Label>* mobile[3] = {&todayMobileTrafficLabel, &monthMobileTrafficLabel, &allMobileTrafficLabel};
  group("WiFi流量", wifi);
  group("移动网络流量", mobile);
  tipLabel = label(root, {15, y, w - 30, 60}, "");
  tipLabel->set_font(ui::Font::system(12));
  tipLabel->set_text_color(ui::Color::from_hex("#707070"));
  tipLabel->set_number_of_lines(0);
  // The button's first place, 404 with the numbers above; load_data moves it once the hint's real
  // height is known.
  y += 70;
  clearDataButton = std::make_shared<ui::Button>(ui::Rect{20, y, w - 40, 44});
  clearDataButton->set_title(ui::localized("清空流量统计"));
  clearDataButton->set_title_color(theme::mainButtonTitleColor());
  clearDataButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onClearDataButtonClick(); });
  root.add_subview(clearDataButton);
}

void ZTTrafficStatisticsViewController::init_listener() {
  ZTBaseViewController::init_listener();
  // The tick posts on the main loop; the observation ends with the page.
  trafficObserver_ = platform::NotificationCenter::default_center().observe(
      kNotificationZTNetworkTrafficChanged, [this](const platform::Notification&) { update(); });
}

// The notification handler's entry point; it reloads everything.
void ZTTrafficStatisticsViewController::update() { load_data(); }

void ZTTrafficStatisticsViewController::load_data() {
  ZTBaseViewController::load_data();
  todayWifiTrafficLabel->set_text(traffic->dayWifiByteSizeString());
  monthWifiTrafficLabel->set_text(traffic->mouthWifiByteSizeString());
  allWifiTrafficLabel->set_text(traffic->allWifiByteSizeString());
  todayMobileTrafficLabel->set_text(traffic->dayMobileByteSizeString());
  monthMobileTrafficLabel->set_text(traffic->mouthMobileByteSizeString());
  allMobileTrafficLabel->set_text(traffic->allMobileByteSizeString());
  tipLabel->set_text(tipText());
  // The hint takes the lines its text needs (the English one runs to six on
  // a narrow phone) and the clear button follows under it.
  const ui::Rect tip = tipLabel->frame();
  // 10000 lets the label measure with no height limit, and the result is rounded up so the last
  // line is not clipped.
  tipLabel->set_frame({tip.x(), tip.y(), tip.width(), std::ceil(tipLabel->size_that_fits({tip.width(), 10000}).height)});
  const ui::Rect clear = clearDataButton->frame();
  // The button sits 10 points below the hint's bottom and keeps its own size.
  clearDataButton->set_frame({clear.x(), tipLabel->frame().max_y() + 10, clear.width(), clear.height()});
  const ui::Size size = clearDataButton->bounds().size;
  // The background images are filled at the button's current size and rebuilt on every load.
  clearDataButton->set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#8abff5")));
  clearDataButton->set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#4a96e5")),
                                        ui::kStateHighlighted);
  for (const auto* l : {&todayWifiTrafficLabel, &monthWifiTrafficLabel, &allWifiTrafficLabel,
                        &todayMobileTrafficLabel, &monthMobileTrafficLabel, &allMobileTrafficLabel})
    (*l)->set_needs_layout();
  view()->set_needs_layout();
}

void ZTTrafficStatisticsViewController::onClearDataButtonClick() {
  // The alert's handler holds the page weakly, so an answer that comes after the page is gone is
  // dropped.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  clearAlert_ = std::make_shared<ui::AlertView>(
      ui::localized("系统提示"), ui::localized(kTrafficClearQuestion), ui::localized("取消"),
      std::vector<std::string>{ui::localized("确定")}, [weak](ui::AlertView& a, int index) {
        if (auto page = std::dynamic_pointer_cast<ZTTrafficStatisticsViewController>(weak.lock()))
          page->alertViewClickedButtonAtIndex(a, index);
      });
  clearAlert_->show();
}

void ZTTrafficStatisticsViewController::alertViewClickedButtonAtIndex(ui::AlertView&, int index) {
  // Only index 1, "确定", clears; index 0 is "取消".
  if (index != 1) return;
  traffic->clearRecordByteSize();
  load_data();
}

void registerTrafficStatisticsScenes() {
  // Registers a factory for new pages under kTrafficStatisticsScene, in the storyboard that id
  // maps to.
  const std::string id = kTrafficStatisticsScene;
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id,
                         [] { return std::make_shared<ZTTrafficStatisticsViewController>(); });
}

}  // namespace pelora::app
