/*
 * Shows the files page's pictures in a horizontal paging scroll view that builds only the pages
 * under the current offset. Each page is a cell that rebuilds its zoomable picture and date line
 * for one file. init_data finds the starting index, and init_views builds the pager and toolbar
 * and moves the pager to that index. init_listener uses the views init_views made, so it must run
 * after it. Export and delete post notifications after a confirmation, and a delete then trims the
 * list and rebuilds the pager.
 */
#include "app/playback/viewer/zt_picture_view_controller.h"

#include "app/playback/viewer/zt_file_viewer_common.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/foundation/helpers/klor_compose.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// The zoom area's place in the page and the date line's height.
constexpr double kZoomTop = 57;
// With P at 455 (568 less 64 and 49), the zoom area runs from 57 to 397, 340 high, and the date
// line takes 443 to 455.
constexpr double kZoomBottomGap = 115;
constexpr double kDateHeight = 12;

// Turns a snapshot's absence into an empty picture.
bool fileExists(const std::string& path) {
  // The error_code overload reports a failure as false instead of throwing, so an unreadable path
  // counts as missing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::string pictureDateText(double timestamp) {
  return fileMomentText(timestamp, "%04d/%02d/%02d %02d:%02d:%02d", "gregorian");
}

// ---- one page ---------------------------------------------------------------------------

void ZTPictureTableViewCell::setCellWithFrame(const ui::Rect& frame, const ZTFileBeanPtr& bean) {
  // Each call rebuilds the page, so the old zoom area and date line are detached first and do not
  // pile up under the new ones.
  if (scrollView) scrollView->remove_from_superview();
  if (dateLabel) dateLabel->remove_from_superview();
  set_bounds({0, 0, frame.width(), frame.height()});
  const double W = frame.width(), P = frame.height();

  // The height is clamped to zero, so a page shorter than 115 gets an empty zoom area rather than
  // a negative height.
  scrollView = std::make_shared<ui::ScrollView>(ui::Rect{0, kZoomTop, W, std::max(0.0, P - kZoomBottomGap)});
  scrollView->set_background_color(ui::Color::black());
  scrollView->set_delegate(this);
  scrollView->set_zoom_limits(1, 5);
  scrollView->set_bounces(false);
  scrollView->set_shows_indicators(false, false);
  // The content equals the area, so nothing scrolls at zoom 1. Zooming scales the content, and
  // did_zoom then recentres the picture.
  const ui::Size area = scrollView->bounds().size;
  scrollView->set_content_size(area);
  pictureImageView = std::make_shared<ui::ImageView>(ui::Rect{0, 0, area.width, area.height});
  // A snapshot keeps its own shape (16:9 from most cameras) inside the
  // area, black around it, instead of being stretched to the area's.
  pictureImageView->set_content_mode(ui::ContentMode::AspectFit);
  // A file that cannot be read leaves the page without a picture.
  if (bean && fileExists(bean->path)) pictureImageView->set_image(ui::Image::from_file(bean->path));
  scrollView->add_subview(pictureImageView);
  add_subview(scrollView);

  dateLabel = std::make_shared<ui::Label>(ui::Rect{0, P - kDateHeight, W, kDateHeight});
  dateLabel->set_font(ui::Font::system(10));
  dateLabel->set_text_color(ui::Color::black());
  // Without a bean, the label stays empty.
  dateLabel->set_text(bean ? pictureDateText(bean->creationTimestamp) : "");
  add_subview(dateLabel);
}

void ZTPictureTableViewCell::did_zoom(ui::ScrollView& sv) {
  if (!pictureImageView) return;
  const ui::Size bounds = sv.bounds().size, content = sv.content_size();
  // The picture is centred while the content is smaller than the viewport. For example, bounds 320
  // wide and content 300 give dx 10 and a centre x of 160. Once the content is larger, the offset
  // is 0 and the picture follows the content.
  const double dx = bounds.width > content.width ? (bounds.width - content.width) / 2 : 0;
  const double dy = bounds.height > content.height ? (bounds.height - content.height) / 2 : 0;
  pictureImageView->set_center({content.width / 2 + dx, content.height / 2 + dy});
}

// ---- the viewer ---------------------------------------------------------------------------

ZTPictureViewController::~ZTPictureViewController() {
  // Clearing the delegate stops the pager from calling back into this controller once it is
  // destroyed.
  if (_tableView) _tableView->set_delegate(nullptr);
}

double ZTPictureViewController::pageWidth() const { return ui::Screen::bounds().width(); }

// The screen less the navigation bar (64) and the toolbar (49).
double ZTPictureViewController::pageHeight() const {
  // The height is clamped, so a screen shorter than both bars gives 0 rather than a negative
  // height.
  return std::max(0.0, ui::Screen::bounds().height() - ui::NavigationController::kBarHeight - kToolbarHeight);
}

ZTFileBeanPtr ZTPictureViewController::getFileBeanWithIndex(int32_t index) const {
  // Any index outside the list, such as -1 or one past the end, yields nullptr, and every caller
  // returns early on that.
  return index >= 0 && index < static_cast<int32_t>(fileList.size()) ? fileList[index] : nullptr;
}

void ZTPictureViewController::init_data() {
  ZTBaseViewController::init_data();
  // std::find compares the shared pointers themselves. A bean not in the list opens the first
  // picture.
  const auto it = std::find(fileList.begin(), fileList.end(), fileBean);
  currentIndex = it == fileList.end() ? 0 : static_cast<int32_t>(it - fileList.begin());
}

void ZTPictureViewController::init_views() {
  ZTBaseViewController::init_views();
  ui::View& root = *view();
  root.set_background_color(ui::Color::black());
  const double W = pageWidth(), P = pageHeight();

  _tableView = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, W, P});
  _tableView->set_background_color(ui::Color::black());
  _tableView->set_paging_enabled(true);
  _tableView->set_bounces(false);
  _tableView->set_shows_indicators(false, false);
  root.add_subview(_tableView);

  toolbar = std::make_shared<ui::View>(ui::Rect{0, P, W, kToolbarHeight});
  toolbar->set_background_color(ui::Color::from_hex("#2b2b2b"));
  auto button = [&](const char* icon, int slot) {
    // Each third of the width centres one 49-point square button. On a 320 screen, slot 1 starts
    // at 106.67 + 28.83 = 135.5.
    auto b = std::make_shared<ui::Button>(ui::Rect{W / 3 * slot + (W / 3 - kToolbarHeight) / 2, 0, kToolbarHeight,
                                                   kToolbarHeight});
    b->set_image(media::icon(icon, {29, 29}));
    toolbar->add_subview(b);
    return b;
  };
  shareButton = button("share_one_1", 0);
  exportButton = button("export_white", 1);
  deleteButton = button("delete_one_1", 2);
  root.add_subview(toolbar);
  // reloadPager sizes the content at offset 0. The delegate that would call did_scroll is set only
  // in init_listener, so layoutPages is called again to build the pages at the new offset.
  reloadPager();
  _tableView->set_content_offset({W * currentIndex, 0}, false);
  layoutPages();
}

void ZTPictureViewController::init_listener() {
  ZTBaseViewController::init_listener();
  _tableView->set_delegate(this);
  shareButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onShareButtonClick(); });
  exportButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onExportButtonClick(); });
  deleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButtonClick(); });
}

void ZTPictureViewController::reloadPager() {
  // Every built page is dropped, so indexes that now hold other files get pages built from the
  // current list.
  for (auto& [index, page] : pages_) page->remove_from_superview();
  pages_.clear();
  // The content is one page width per file, so 3 files on 320 points give 960, and an empty list
  // gives 0.
  _tableView->set_content_size({pageWidth() * static_cast<double>(fileList.size()), pageHeight()});
  layoutPages();
}

void ZTPictureViewController::layoutPages() {
  const double W = pageWidth();
  if (W <= 0 || !_tableView) return;
  const double x = _tableView->content_offset().x;
  // Floor and ceil give the pages in view. At offset 480 with width 320, these are pages 1 and 2.
  // On a boundary such as 640 both are 2, so only one page stays.
  const auto first = static_cast<int32_t>(std::floor(x / W));
  const auto last = static_cast<int32_t>(std::ceil(x / W));
  // Pages outside that range are detached and forgotten, so at most two stay built.
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->first < first || it->first > last) {
      it->second->remove_from_superview();
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
  // Starting at max(first, 0) skips the negative indexes a negative offset gives, and the size
  // check stops past the last file.
  for (int32_t i = std::max(first, 0); i <= last && i < static_cast<int32_t>(fileList.size()); ++i) {
    if (pages_.count(i)) continue;
    auto page = std::make_shared<ZTPictureTableViewCell>();
    page->set_frame({W * i, 0, W, pageHeight()});
    // The cell's own bounds start at the origin, while its frame sets it at page i of the pager.
    page->setCellWithFrame({0, 0, W, pageHeight()}, fileList[i]);
    _tableView->add_subview(page);
    pages_[i] = page;
  }
}

ZTPictureTableViewCell* ZTPictureViewController::pageAt(int32_t index) const {
  const auto it = pages_.find(index);
  return it == pages_.end() ? nullptr : it->second.get();
}

void ZTPictureViewController::did_scroll(ui::ScrollView& sv) {
  // Only the pager's scrolling moves pages and the index. Any other scroll view is ignored.
  if (&sv != _tableView.get()) return;
  layoutPages();
  // The index follows only at whole-point page boundaries.
  const auto y = static_cast<int64_t>(sv.content_offset().x);
  // With width 320, offset 640 sets index 2, and offset 500 leaves the index as it was. The offset
  // is truncated first, so 640.4 also counts as 640.
  const auto width = static_cast<int64_t>(pageWidth());
  if (width > 0 && y % width == 0) currentIndex = static_cast<int32_t>(y / width);
}

// ---- share, export, delete ----------------------------------------------------------------------

void ZTPictureViewController::onShareButtonClick() {
  const ZTFileBeanPtr bean = getFileBeanWithIndex(currentIndex);
  if (!bean) return;
  // A missing file is still shared, as an empty image.
  presentPictureShareSheet(*this, fileExists(bean->path) ? ui::Image::from_file(bean->path) : ui::Image(), this);
}

void ZTPictureViewController::did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) {
  // The kit shares the picture alone.
  request.text.clear();
  // Where the kit cannot compose, it only closes its sheet: the page says
  // why, as the files and events pages do.
  const char* cannot = nullptr;
  // Only mail and SMS are checked against the device; other platforms pass untouched.
  if (platform == ui::SharePlatform::email && !ui::MailComposeViewController::can_send_mail())
    cannot = "用户没有设置邮件账户";
  else if (platform == ui::SharePlatform::sms && !ui::MessageComposeViewController::can_send_text())
    cannot = "设备不支持短信功能";
  if (cannot) std::make_shared<ui::AlertView>("", ui::localized(cannot), ui::localized("确定"))->show();
}

void ZTPictureViewController::onExportButtonClick() {
  // Both confirmations go to one handler, which tells them apart by the stored alert. A new tap
  // replaces the stored alert.
  exportAlert = showFileConfirmation(*this, "确认导出到相册？",
                                     [this](ui::AlertView& a, int index) { alertViewClickedButtonAtIndex(a, index); });
}

void ZTPictureViewController::onDeleteButtonClick() {
  deleteAlert = showFileConfirmation(*this, "确认删除这张图片？",
                                     [this](ui::AlertView& a, int index) { alertViewClickedButtonAtIndex(a, index); });
}

void ZTPictureViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
  // Index 1 is "是", so "否" or any other index does nothing.
  if (index != 1) return;
  const ZTFileBeanPtr bean = getFileBeanWithIndex(currentIndex);
  if (!bean) return;
  auto& center = platform::NotificationCenter::default_center();
  // The action is chosen by comparing the alert's address with the stored alerts. An export leaves
  // the list and pager as they are.
  if (&alert == exportAlert.get()) {
    center.post(kNotificationExportFile, {}, {{kFileBeanKey, bean}});
    return;
  }
  // An alert that is no longer stored, because a later tap replaced it, is ignored.
  if (&alert != deleteAlert.get()) return;
  // The files page removes the file before the post returns.
  center.post(kNotificationDeleteFile, {}, {{kFileBeanKey, bean}});
  // A picture whose file stayed stays in the list: what is shown is what
  // the folder holds.
  if (fileExists(bean->path)) return;
  // currentIndex is in range here, since getFileBeanWithIndex just returned a bean for it.
  fileList.erase(fileList.begin() + currentIndex);
  if (fileList.empty()) {
    // With nothing left to show, the viewer pops itself.
    if (auto* nav = navigation_controller()) nav->pop(true);
    return;
  }
  // Deleting the last picture steps back one: with 3 files and index 2 deleted, the index becomes
  // 1. Otherwise the next picture moves into the same index.
  currentIndex = std::min(currentIndex, static_cast<int32_t>(fileList.size()) - 1);
  // The pager is rebuilt because every page after the removed one now shows a different file.
  // layoutPages then builds the pages at the new offset.
  reloadPager();
  _tableView->set_content_offset({pageWidth() * currentIndex, 0}, false);
  layoutPages();
}

}  // namespace pelora::app
