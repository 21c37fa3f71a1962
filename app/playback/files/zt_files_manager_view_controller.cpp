/*
 * Builds the files page: a by-day grid with a header and footer per day, and a paged pair of video
 * and picture grids behind tabs, all fed from a ZTFilesManagerModel that load_data scans on a
 * background queue. loadFile copies the model's groupings into fileByTimeArray, fileByVideoArray
 * and fileByPictureArray. These hold the same bean objects, so a mark set through one grid shows
 * in the others. fileSelectedArray and each bean's isSelected flag together record the marks that
 * edit mode's share, export and delete act on, and fileStyle names the front grid for refreshView
 * and select-all. Viewer pages ask for export, delete or share of one file through notifications.
 */
#include "app/playback/files/zt_files_manager_view_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/foundation/dates/zt_date.h"
#include "app/foundation/helpers/klor_compose.h"
#include "app/foundation/helpers/klor_thumb.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// Heights in points of the top toolbar and of the video and picture tab row, and the gap used
// around and between grid items.
constexpr double kToolbarHeight = 44;
constexpr double kTabHeight = 40;
constexpr double kSpacing = 5;

// The three numbers of a "yyyy/MM/dd" text.
bool dayNumbers(const std::string& date, int* y, int* m, int* d) {
  // The trailing %c catches anything after the day: "2016/03/05" converts 3 fields and passes,
  // "2016/03/05x" converts 4 and fails, and "2016/03" converts 2 and fails.
  char tail = 0;
  return std::sscanf(date.c_str(), "%d/%d/%d%c", y, m, d, &tail) == 3;
}

// An empty selectedTitle leaves the selected state without a title of its own. The selected state
// is always drawn in the blue, the normal state in white.
std::shared_ptr<ui::Button> button(const std::string& title, const std::string& selectedTitle, ui::Rect frame) {
  auto b = std::make_shared<ui::Button>(frame);
  b->set_title(ui::localized(title));
  if (!selectedTitle.empty()) b->set_title(ui::localized(selectedTitle), ui::kStateSelected);
  b->set_title_color(ui::Color::white());
  b->set_title_color(ui::Color::from_hex("#4a96e5"), ui::kStateSelected);
  b->set_font(ui::Font::system(14));
  return b;
}

std::shared_ptr<ui::Label> placeholder(const std::string& text, ui::Rect frame) {
  auto label = std::make_shared<ui::Label>(frame);
  label->set_text(ui::localized(text));
  label->set_text_color(ui::Color::gray());
  label->set_alignment(ui::TextAlignment::Center);
  return label;
}

// Three columns with four gaps, the two outer insets and the two between items. For a width of 320
// each side is floor((320 - 20) / 3) = 100, and an item is 100 by floor(75) + 20 = 95. The extra
// 20 points hold the cell's caption row. Only the by-day grid gets header and footer room.
ui::FlowLayout gridLayout(double width, bool sections) {
  ui::FlowLayout layout;
  const double side = std::floor((width - 4 * kSpacing) / 3);
  layout.item_size = {side, std::floor(side * 0.75) + 20};
  layout.line_spacing = kSpacing;
  layout.interitem_spacing = kSpacing;
  layout.section_inset = ui::EdgeInsets{kSpacing, kSpacing, kSpacing, kSpacing};
  if (sections) {
    layout.header_extent = 30;
    layout.footer_extent = 10;
  }
  return layout;
}

void toast(const char* text) { KLORToast::showWithText(ui::localized(text)); }

// Changes only the height and keeps the origin, so a grid shrinks or grows at its bottom edge.
void setHeight(ui::View& v, double delta) {
  ui::Rect f = v.frame();
  f.size.height += delta;
  v.set_frame(f);
}

}  // namespace

// ---- day texts -------------------------------------------------------------------

std::string gregorianDayText(double timestamp) {
  // Always uses the Gregorian calendar, whatever calendar the device uses, so captions and headers
  // read the same everywhere. A missing component prints as 0, e.g. "0000/00/00".
  const platform::DateComponents c = platform::Calendar("gregorian").components(timestamp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", static_cast<int>(c.year.value_or(0)),
                static_cast<int>(c.month.value_or(0)), static_cast<int>(c.day.value_or(0)));
  return buf;
}

// False for any text that is not exactly three slash-separated numbers. Otherwise the numbers are
// compared one by one with the year, month and day that NSDate__ reports.
bool isTodayByAppRule(const std::string& date) {
  int y = 0, m = 0, d = 0;
  return dayNumbers(date, &y, &m, &d) && y == NSDate__::getYearNumber() && m == NSDate__::getMonthNumber() &&
         d == NSDate__::getDayNumber();
}

// ---- cells -------------------------------------------------------------------------

ZTFileMangerCollectionViewCell::ZTFileMangerCollectionViewCell() : ui::CollectionViewCell(kReuseIdentifier) {
  pictureImageView = std::make_shared<ui::ImageView>();
  pictureImageView->set_content_mode(ui::ContentMode::AspectFill);
  pictureImageView->set_clips_to_bounds(true);
  add_subview(pictureImageView);
  playImageView = std::make_shared<ui::ImageView>();
  playImageView->set_image(media::icon("play", {30, 30}));
  playImageView->set_content_mode(ui::ContentMode::AspectFit);
  add_subview(playImageView);
  selectedButton = std::make_shared<ui::Button>();
  selectedButton->set_image(media::icon("selected_1", {22, 22}));
  selectedButton->set_image(media::icon("selected_2", {22, 22}), ui::kStateSelected);
  selectedButton->set_user_interaction_enabled(false);  // a tap on the cell toggles it
  add_subview(selectedButton);
  timeLabel = std::make_shared<ui::Label>();
  timeLabel->set_font(ui::Font::system(12));
  timeLabel->set_text_color(ui::Color::white());
  timeLabel->set_alignment(ui::TextAlignment::Center);
  add_subview(timeLabel);
  // Called once here so the subviews have frames before the first real size arrives.
  bounds_size_changed();
}

// The picture takes all but the bottom 20 points, which hold the caption. For a 100 by 95 cell the
// picture is 100 by 75, the play icon sits at (35, 22.5), and the mark sits 4 points in from the
// top right corner. A cell shorter than 20 points gets a zero-height picture.
void ZTFileMangerCollectionViewCell::bounds_size_changed() {
  const ui::Rect b = bounds();
  const double pictureHeight = std::max(0.0, b.height() - 20);
  pictureImageView->set_frame({0, 0, b.width(), pictureHeight});
  playImageView->set_frame({(b.width() - 30) / 2, (pictureHeight - 30) / 2, 30, 30});
  selectedButton->set_frame({b.width() - 26, 4, 22, 22});
  timeLabel->set_frame({0, pictureHeight, b.width(), 20});
}

// The mark follows bean->isSelected, so a reused cell never shows the mark of the bean it held
// before. The mark is visible only in edit mode, and the play icon appears only for videos.
void ZTFileMangerCollectionViewCell::setCellWithIsEdit(bool isEdit, const ZTFileBeanPtr& bean) {
  fileBean = bean;
  selectedButton->set_hidden(!isEdit);
  selectedButton->set_selected(bean->isSelected);
  playImageView->set_hidden(!bean->isVideo);
  UIImageViewKLOR::loadThumbWithThumbPath(pictureImageView, bean->thumbPath, bean->path, bean->isVideo, ui::Image());
  timeLabel->set_text(gregorianDayText(bean->creationTimestamp));
}

ZTCollectionHeaderReusableView::ZTCollectionHeaderReusableView() : ui::CollectionViewCell(kReuseIdentifier) {
  timeLabel = std::make_shared<ui::Label>();
  timeLabel->set_text_color(ui::Color::white());
  timeLabel->set_font(ui::Font::system(14));
  add_subview(timeLabel);
  todayLabel = std::make_shared<ui::Label>();
  todayLabel->set_text_color(ui::Color::from_hex("#4a96e5"));
  todayLabel->set_font(ui::Font::system(14));
  add_subview(todayLabel);
  bounds_size_changed();
}

// Fixed frames: the day text takes the first 100 points after a 10-point inset, and the today tag
// follows 2 points later.
void ZTCollectionHeaderReusableView::bounds_size_changed() {
  const ui::Rect b = bounds();
  timeLabel->set_frame({10, 0, 100, b.height()});
  todayLabel->set_frame({112, 0, 80, b.height()});
}

// The shown day comes from a timestamp in Gregorian form. The today test reads the group's own day
// text instead.
void ZTCollectionHeaderReusableView::setDate(const std::string& date, double timestamp) {
  timeLabel->set_text(gregorianDayText(timestamp));
  const bool today = isTodayByAppRule(date);
  todayLabel->set_hidden(!today);
  todayLabel->set_text(today ? ui::localized("今天") : "");
}

// ---- page ------------------------------------------------------------------------------

ZTFilesManagerViewController::~ZTFilesManagerViewController() = default;

// Each load of the page starts with no marks and with the by-day view.
void ZTFilesManagerViewController::init_data() {
  ZTBaseHomeViewController::init_data();
  fileSelectedArray.clear();
  fileStyle = kFileStyleByTime;
}

// Builds every view once. The frames here use the size known at this point and are set again by
// layoutViews when the size changes.
void ZTFilesManagerViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  set_title(ui::localized("文件管理"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::from_hex("#1e1e1e"));
  const double W = root.bounds().width(), H = root.bounds().height();

  toolbar = std::make_shared<ui::View>(ui::Rect{0, 0, W, kToolbarHeight});
  toolbar->set_background_color(ui::Color::from_hex("#2b2b2b"));
  root.add_subview(toolbar);
  // The row switches the view; the edit action sits at the title bar's right end.
  styleButton = button("按时间", "按类型", {4, 4, 70, 36});
  sequenceStyleButton = button("切换", "切换", {78, 4, 60, 36});
  editButton = button("编辑", "完成", {0, 0, 60, 44});
  // Both toolbar buttons flip the same view switch, so their selected states always move together.
  for (auto* b : {&styleButton, &sequenceStyleButton})
    (*b)->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSequenceStyleButtonClick(); });
  editButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onEditButtonClick(); });
  toolbar->add_subview(styleButton);
  toolbar->add_subview(sequenceStyleButton);
  set_right_bar_item(editButton);

  const double contentHeight = H - kToolbarHeight;
  contentView = std::make_shared<ui::View>(ui::Rect{0, kToolbarHeight, W, contentHeight});
  root.add_subview(contentView);

  // Every grid uses this page as its data source and delegate. The callbacks tell the grids apart
  // by comparing pointers.
  auto grid = [&](ui::Rect frame, bool sections) {
    auto cv = std::make_shared<ui::CollectionView>(frame, gridLayout(W, sections));
    cv->register_cell(ZTFileMangerCollectionViewCell::kReuseIdentifier,
                      [] { return std::make_shared<ZTFileMangerCollectionViewCell>(); });
    cv->set_data_source(this);
    cv->set_delegate(this);
    return cv;
  };
  sequenceByTime = std::make_shared<ui::View>(ui::Rect{0, 0, W, contentHeight});
  // Only the by-day grid registers the header and footer kinds, because supplementary_view answers
  // for no other grid.
  timeColloectionView = grid({0, 0, W, contentHeight}, true);
  timeColloectionView->register_cell(ZTCollectionHeaderReusableView::kReuseIdentifier,
                                     [] { return std::make_shared<ZTCollectionHeaderReusableView>(); });
  timeColloectionView->register_cell(ZTCollectionFooterReusableView::kReuseIdentifier,
                                     [] { return std::make_shared<ZTCollectionFooterReusableView>(); });
  sequenceByTime->add_subview(timeColloectionView);
  labelByTime = placeholder("暂无文件", {0, contentHeight / 2 - 15, W, 30});
  sequenceByTime->add_subview(labelByTime);

  sequenceByStyle = std::make_shared<ui::View>(ui::Rect{0, 0, W, contentHeight});
  sequenceByStyle->set_background_color(root.background_color());
  playBackButton = button("录像", "", {0, 0, W / 2, kTabHeight});
  cameraButton = button("截图", "", {W / 2, 0, W / 2, kTabHeight});
  playBackButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPlaybackButtonClick(); });
  cameraButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCameraButtonClick(); });
  // The video tab starts selected to match the scroll view's first page at offset 0.
  playBackButton->set_selected(true);
  sequenceByStyle->add_subview(playBackButton);
  sequenceByStyle->add_subview(cameraButton);
  const double pageHeight = contentHeight - kTabHeight;
  // Two pages side by side: videos at x 0 and pictures at x W, with paging so the view rests on
  // one or the other.
  scrollView = std::make_shared<ui::ScrollView>(ui::Rect{0, kTabHeight, W, pageHeight});
  scrollView->set_paging_enabled(true);
  scrollView->set_content_size({2 * W, pageHeight});
  scrollView->set_delegate(this);
  playBackColloectionView = grid({0, 0, W, pageHeight}, false);
  cameraColloectionView = grid({W, 0, W, pageHeight}, false);
  scrollView->add_subview(playBackColloectionView);
  scrollView->add_subview(cameraColloectionView);
  labelByVideo = placeholder("暂无录像", {0, pageHeight / 2 - 15, W, 30});
  labelByPicture = placeholder("暂无截图", {W, pageHeight / 2 - 15, W, 30});
  scrollView->add_subview(labelByVideo);
  scrollView->add_subview(labelByPicture);
  sequenceByStyle->add_subview(scrollView);

  contentView->add_subview(sequenceByStyle);
  contentView->add_subview(sequenceByTime);  // by time in front
  showFrontView();

  // Hidden until edit mode. Its four actions share the width in equal quarters.
  bottomView = std::make_shared<ui::View>(ui::Rect{0, H - kBottomViewHeight, W, kBottomViewHeight});
  bottomView->set_background_color(ui::Color::from_hex("#2b2b2b"));
  bottomView->set_hidden(true);
  const double quarter = W / 4;
  bottomSelectedAllButton = button("全选", "取消全选", {0, 0, quarter, kBottomViewHeight});
  bottomShareButton = button("分享", "", {quarter, 0, quarter, kBottomViewHeight});
  bottomExportButton = button("导出", "", {2 * quarter, 0, quarter, kBottomViewHeight});
  bottomDeleteButton = button("删除", "", {3 * quarter, 0, quarter, kBottomViewHeight});
  bottomSelectedAllButton->add_target(ui::ControlEvent::TouchUpInside,
                                      [this](ui::Control&) { onSelectedAllButtonClick(); });
  bottomShareButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onShareButtonClick(); });
  bottomExportButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onExportButton(); });
  bottomDeleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButton(); });
  for (auto* b : {&bottomSelectedAllButton, &bottomShareButton, &bottomExportButton, &bottomDeleteButton})
    bottomView->add_subview(*b);
  root.add_subview(bottomView);
  // Records the size in laidOutFor_, so a later call for the same size returns at once.
  layoutViews();
}

void ZTFilesManagerViewController::view_will_appear(bool animated) {
  ZTBaseHomeViewController::view_will_appear(animated);
  // The page's final size is known once it is in its navigation stack.
  layoutViews();
}

// Does nothing while the size stays the same. In edit mode the grids are laid out
// kBottomViewHeight shorter, so the bottom bar never covers their last row. This matches the
// heights onEditButtonClick sets.
void ZTFilesManagerViewController::layoutViews() {
  const ui::Rect b = view()->bounds();
  const double W = b.width(), H = b.height();
  if (W == laidOutFor_.width && H == laidOutFor_.height) return;
  laidOutFor_ = b.size;
  toolbar->set_frame({0, 0, W, kToolbarHeight});
  const double contentHeight = H - kToolbarHeight;
  const double edit = isEdit ? kBottomViewHeight : 0;
  contentView->set_frame({0, kToolbarHeight, W, contentHeight});
  sequenceByTime->set_frame({0, 0, W, contentHeight});
  sequenceByStyle->set_frame({0, 0, W, contentHeight});
  timeColloectionView->set_frame({0, 0, W, contentHeight - edit});
  labelByTime->set_frame({0, contentHeight / 2 - 15, W, 30});
  const double pageHeight = contentHeight - kTabHeight;
  playBackButton->set_frame({0, 0, W / 2, kTabHeight});
  cameraButton->set_frame({W / 2, 0, W / 2, kTabHeight});
  scrollView->set_frame({0, kTabHeight, W, pageHeight});
  scrollView->set_content_size({2 * W, pageHeight});
  playBackColloectionView->set_frame({0, 0, W, pageHeight - edit});
  cameraColloectionView->set_frame({W, 0, W, pageHeight - edit});
  labelByVideo->set_frame({0, pageHeight / 2 - 15, W, 30});
  labelByPicture->set_frame({W, pageHeight / 2 - 15, W, 30});
  bottomView->set_frame({0, H - kBottomViewHeight, W, kBottomViewHeight});
  const double quarter = W / 4;
  bottomSelectedAllButton->set_frame({0, 0, quarter, kBottomViewHeight});
  bottomShareButton->set_frame({quarter, 0, quarter, kBottomViewHeight});
  bottomExportButton->set_frame({2 * quarter, 0, quarter, kBottomViewHeight});
  bottomDeleteButton->set_frame({3 * quarter, 0, quarter, kBottomViewHeight});
}

// The observer handles are kept in members. Their callbacks call into this page directly.
void ZTFilesManagerViewController::init_listener() {
  ZTBaseHomeViewController::init_listener();
  auto& center = platform::NotificationCenter::default_center();
  exportObserver_ = center.observe(kNotificationExportFile, [this](const platform::Notification& n) { exportFile(n); });
  deleteObserver_ = center.observe(kNotificationDeleteFile, [this](const platform::Notification& n) { deleteFile(n); });
  shareObserver_ = center.observe(kNotificationShareFile, [this](const platform::Notification& n) { shareFile(n); });
}

// A loading indicator covers the page until the model arrives. The weak pointer makes the
// main-queue step a no-op when the page is gone, and loaded_ turns true only after the lists and
// placeholders are in place.
void ZTFilesManagerViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  KLORProgressHUD::showLoading();
  // The scan reads every file's attributes: never on the main thread.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  platform::global_queue()->async([weak, this] {
    // Built off the main thread because building it scans Save at once. The shared pointer keeps
    // it alive until the main queue takes it.
    auto model = std::make_shared<ZTFilesManagerModel>();
    platform::main_queue_async([weak, this, model] {
      if (!weak.lock()) return;
      fileModel = model;
      loadFile();
      refreshLabel();
      KLORProgressHUD::dismiss();
      loaded_ = true;
    });
  });
}

// Does nothing before the first scan has delivered a model. The page's lists share their beans
// with the model, so marks survive a reload.
void ZTFilesManagerViewController::loadFile() {
  if (!fileModel) return;
  fileByTimeArray = fileModel->fileListByDateOrder();
  const auto lists = fileModel->fileListByTypeOrder();
  fileByVideoArray = lists->videoList;
  fileByPictureArray = lists->pictureList;
  reloadAllGrids();
}

void ZTFilesManagerViewController::reloadAllGrids() {
  // Every grid takes the fresh lists at once, so none shows more items than
  // its list holds.
  for (auto* cv : {&timeColloectionView, &playBackColloectionView, &cameraColloectionView}) (*cv)->reload_data();
}

// Each placeholder shows only while its own list is empty.
void ZTFilesManagerViewController::refreshLabel() {
  labelByTime->set_hidden(!fileByTimeArray.empty());
  labelByVideo->set_hidden(!fileByVideoArray.empty());
  labelByPicture->set_hidden(!fileByPictureArray.empty());
}

// Reloads only the grid that fileStyle says is in front.
void ZTFilesManagerViewController::refreshView() {
  if (fileStyle == kFileStyleVideos)
    playBackColloectionView->reload_data();
  else if (fileStyle == kFileStylePictures)
    cameraColloectionView->reload_data();
  else
    timeColloectionView->reload_data();
}

// ---- grids ---------------------------------------------------------------------------------

int ZTFilesManagerViewController::number_of_sections(ui::CollectionView& cv) {
  // One section per day in the by-day grid, and a single section in each tab grid.
  return &cv == timeColloectionView.get() ? static_cast<int>(fileByTimeArray.size()) : 1;
}

// A section past the last day gives 0 items. Any grid other than the by-day or video grid counts
// as the picture grid.
int ZTFilesManagerViewController::number_of_items(ui::CollectionView& cv, int section) {
  if (&cv == timeColloectionView.get())
    return section < static_cast<int>(fileByTimeArray.size()) ? static_cast<int>(fileByTimeArray[section]->list.size())
                                                               : 0;
  return static_cast<int>((&cv == playBackColloectionView.get() ? fileByVideoArray : fileByPictureArray).size());
}

// Returns null for any section or row outside its list, so callers can skip cells the lists no
// longer cover.
ZTFileBeanPtr ZTFilesManagerViewController::fileAt(ui::CollectionView& cv, ui::IndexPath ip) const {
  const ZTFileBeanList* list = nullptr;
  if (&cv == timeColloectionView.get()) {
    if (ip.section < 0 || ip.section >= static_cast<int>(fileByTimeArray.size())) return nullptr;
    list = &fileByTimeArray[ip.section]->list;
  } else {
    list = &cv == playBackColloectionView.get() ? &fileByVideoArray : &fileByPictureArray;
  }
  return ip.row >= 0 && ip.row < static_cast<int>(list->size()) ? (*list)[ip.row] : nullptr;
}

// A cell without a bean keeps whatever it last showed, on a black background.
std::shared_ptr<ui::CollectionViewCell> ZTFilesManagerViewController::cell_for_item(ui::CollectionView& cv,
                                                                                    ui::IndexPath ip) {
  auto cell = std::static_pointer_cast<ZTFileMangerCollectionViewCell>(
      cv.dequeue_reusable_cell(ZTFileMangerCollectionViewCell::kReuseIdentifier, ip));
  cell->set_background_color(ui::Color::black());
  if (auto bean = fileAt(cv, ip)) cell->setCellWithIsEdit(isEdit, bean);
  return cell;
}

// Headers and footers exist only in the by-day grid. Files in a group share a day, so the header
// can read its timestamp from the group's first file. An empty group leaves its header unset.
std::shared_ptr<ui::CollectionViewCell> ZTFilesManagerViewController::supplementary_view(ui::CollectionView& cv,
                                                                                         ui::SupplementaryKind kind,
                                                                                         int section) {
  if (&cv != timeColloectionView.get()) return nullptr;
  if (kind == ui::SupplementaryKind::Footer)
    return cv.dequeue_reusable_cell(ZTCollectionFooterReusableView::kReuseIdentifier, {section, 0});
  auto header = std::static_pointer_cast<ZTCollectionHeaderReusableView>(
      cv.dequeue_reusable_cell(ZTCollectionHeaderReusableView::kReuseIdentifier, {section, 0}));
  if (section < static_cast<int>(fileByTimeArray.size()) && !fileByTimeArray[section]->list.empty())
    header->setDate(fileByTimeArray[section]->date, fileByTimeArray[section]->list.front()->creationTimestamp);
  return header;
}

// Outside edit mode a tap opens the file. In edit mode it flips the mark on the visible cell, or
// on the bean alone when the cell is off-screen. Then it adds the bean to fileSelectedArray or
// removes it, so the array and the flags stay in step.
void ZTFilesManagerViewController::did_select_item(ui::CollectionView& cv, ui::IndexPath ip) {
  cv.deselect_item(ip, false);
  auto bean = fileAt(cv, ip);
  if (!bean) return;
  if (!isEdit) {
    openFile(bean);
    return;
  }
  auto* cell = dynamic_cast<ZTFileMangerCollectionViewCell*>(cv.cell_for_item(ip));
  const bool selected = cell ? !cell->selectedButton->selected() : !bean->isSelected;
  if (cell) cell->selectedButton->set_selected(selected);
  bean->isSelected = selected;
  if (selected)
    fileSelectedArray.push_back(bean);
  else
    fileSelectedArray.erase(std::remove(fileSelectedArray.begin(), fileSelectedArray.end(), bean),
                            fileSelectedArray.end());
}

// Picks the video or the picture viewer by the file's type. A picture viewer also gets the whole
// picture list. Nothing happens when the scene is not found or the page has no navigation stack.
void ZTFilesManagerViewController::openFile(const ZTFileBeanPtr& bean) {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(bean->isVideo ? "ZTVideoViewController"
                                                                                        : "ZTPictureViewController");
  if (!page || !navigation_controller()) return;
  if (auto* viewer = dynamic_cast<ZTFileViewerPage*>(page.get())) {
    viewer->fileBean = bean;
    if (!bean->isVideo) viewer->fileList = fileByPictureArray;
  }
  navigation_controller()->push(std::move(page), true);
}

// ---- view switch, tabs, edit mode --------------------------------------------------------

void ZTFilesManagerViewController::onSequenceStyleButtonClick() {
  isSequenceByStyle = !isSequenceByStyle;
  sequenceStyleButton->set_selected(isSequenceByStyle);
  styleButton->set_selected(isSequenceByStyle);
  contentView->bring_subview_to_front(isSequenceByStyle ? sequenceByStyle.get() : sequenceByTime.get());
  showFrontView();
  if (!isSequenceByStyle) {
    fileStyle = kFileStyleByTime;
  } else {
    const double W = scrollView->bounds().width();
    fileStyle = W > 0 && scrollView->content_offset().x > W / 2 ? kFileStylePictures : kFileStyleVideos;
  }
  refreshView();
}

void ZTFilesManagerViewController::showFrontView() {
  // The by-time grid has no background of its own and both views fill the
  // content: the one behind would draw its tabs, captions and placeholder
  // through the one in front (and take its taps), so only the front one shows.
  sequenceByTime->set_hidden(isSequenceByStyle);
  sequenceByStyle->set_hidden(!isSequenceByStyle);
}

// A tap on the tab already selected does nothing. The jump to the first page is not animated, and
// fileStyle is set here directly.
void ZTFilesManagerViewController::onPlaybackButtonClick() {
  if (playBackButton->selected()) return;
  playBackButton->set_selected(true);
  cameraButton->set_selected(false);
  scrollView->set_content_offset({0, 0}, false);
  fileStyle = kFileStyleVideos;
}

void ZTFilesManagerViewController::onCameraButtonClick() {
  if (cameraButton->selected()) return;
  cameraButton->set_selected(true);
  playBackButton->set_selected(false);
  scrollView->set_content_offset({scrollView->bounds().width(), 0}, false);
  fileStyle = kFileStylePictures;
}

// The tab highlight flips at the halfway point, but fileStyle changes and the grid reloads only at
// a whole page. With W = 320, x = 160 highlights videos without reloading, and x = 320 gives 320 %
// 320 == 0 and page 1, so pictures.
void ZTFilesManagerViewController::did_scroll(ui::ScrollView& sv) {
  if (&sv != scrollView.get()) return;
  const double x = sv.content_offset().x, W = sv.bounds().width();
  if (W <= 0) return;
  playBackButton->set_selected(x <= W / 2);
  cameraButton->set_selected(x > W / 2);
  const auto whole = static_cast<int64_t>(x), width = static_cast<int64_t>(W);
  if (width > 0 && whole % width == 0) {
    fileStyle = whole / width == 1 ? kFileStylePictures : kFileStyleVideos;
    refreshView();
  }
}

// Entering clears any old marks. Leaving keeps them until the next entry. All three grids shrink
// by the bar's height on entry and grow back on exit, so heights stay right whichever grid is in
// front.
void ZTFilesManagerViewController::onEditButtonClick() {
  const bool entering = !editButton->selected();
  if (entering) clearSelectedData();
  editButton->set_selected(entering);
  isEdit = entering;
  bottomView->set_hidden(!entering);
  const double delta = entering ? -kBottomViewHeight : kBottomViewHeight;
  for (auto* cv : {&timeColloectionView, &playBackColloectionView, &cameraColloectionView}) setHeight(**cv, delta);
  refreshView();
}

// Clears the flags first, so no bean stays marked after it leaves the array.
void ZTFilesManagerViewController::clearSelectedData() {
  for (const auto& bean : fileSelectedArray) bean->isSelected = false;
  fileSelectedArray.clear();
}

// Unmarking walks the video and picture lists, which between them hold every bean, the by-day
// groups included. Marking adds the beans of the front grid's type, or both types in the by-day
// view. Beans already marked are skipped, so none is added twice.
void ZTFilesManagerViewController::onSelectedAllButtonClick() {
  if (bottomSelectedAllButton->selected()) {
    bottomSelectedAllButton->set_selected(false);
    for (auto* list : {&fileByVideoArray, &fileByPictureArray})
      for (const auto& bean : *list) bean->isSelected = false;
    fileSelectedArray.clear();
  } else {
    bottomSelectedAllButton->set_selected(true);
    auto selectAll = [this](const ZTFileBeanList& list) {
      for (const auto& bean : list) {
        if (bean->isSelected) continue;
        bean->isSelected = true;
        fileSelectedArray.push_back(bean);
      }
    };
    if (fileStyle == kFileStyleVideos || fileStyle == kFileStyleByTime) selectAll(fileByVideoArray);
    if (fileStyle == kFileStylePictures || fileStyle == kFileStyleByTime) selectAll(fileByPictureArray);
  }
  refreshView();
}

// ---- share, export, delete -----------------------------------------------------------------

void ZTFilesManagerViewController::onShareButtonClick() {
  if (fileSelectedArray.empty()) {
    toast("您未选择任何项目！");
    return;
  }
  if (ZTFilesManagerModel::isContainVideoWithList(fileSelectedArray)) {
    ui::ShareKit& kit = ui::ShareKit::shared();
    kit.set_email_title(ui::localized("文件分享"));
    ui::ShareRequest request;
    request.app_key = kit.app_key();
    request.platforms = {ui::SharePlatform::email};
    kit.present_sheet(*this, std::move(request), this);
  } else if (fileSelectedArray.size() == 1) {
    presentPictureShareSheet(*this, ui::Image::from_file(fileSelectedArray.front()->path), this);
  } else {
    presentPicturesShareSheet(*this, this);
  }
}

// Text messages and e-mail go through the model's composers with the current marks. The text is
// cleared for every platform.
void ZTFilesManagerViewController::did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) {
  if (fileModel && platform == ui::SharePlatform::sms)
    fileModel->shareFileList(fileSelectedArray, kFileSharePlatformMessage, *this);
  else if (fileModel && platform == ui::SharePlatform::email)
    fileModel->shareFileList(fileSelectedArray, kFileSharePlatformMail, *this);
  // The other platforms get only the picture.
  request.text.clear();
}

// The export runs only on the second button, and only while the page still exists.
void ZTFilesManagerViewController::onExportButton() {
  if (fileSelectedArray.empty()) {
    toast("您未选择任何项目！");
    return;
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto alert = std::make_shared<ui::AlertView>("", ui::localized("确认导出到相册？"), ui::localized("否"),
                                               std::vector<std::string>{ui::localized("是")},
                                               [weak, this](ui::AlertView&, int index) {
                                                 if (index == 1 && weak.lock()) exportFileList(fileSelectedArray);
                                               });
  alert->show();
}

// The done callback does not touch the page, since the model's report may come after the page is
// gone. The indicator stays up until that report.
void ZTFilesManagerViewController::exportFileList(const ZTFileBeanList& list) {
  if (!fileModel) return;
  KLORProgressHUD::showLoadingWithMessage(ui::localized("正在导出"));
  // The indicator stays until the album has answered for every file.
  fileModel->exportFileList(list, [](bool ok) {
    toast(ok ? "导出文件成功！" : "导出文件失败！");
    KLORProgressHUD::dismiss();
  });
}

// The selection is checked again at the tap, because it may have emptied while the alert was open.
void ZTFilesManagerViewController::onDeleteButton() {
  if (fileSelectedArray.empty()) {
    toast("您未选择任何项目！");
    return;
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto alert = std::make_shared<ui::AlertView>("", ui::localized("确认删除所选文件？"), ui::localized("否"),
                                               std::vector<std::string>{ui::localized("是")},
                                               [weak, this](ui::AlertView&, int index) {
                                                 if (index == 1 && weak.lock() && !fileSelectedArray.empty())
                                                   removeFileList();
                                               });
  alert->show();
}

// The selection is copied, so marks changed during the removal do not reach the background work.
// The model is held by a shared pointer for the same reason. loaded_ stays false from the start of
// the removal until the lists are shown again.
void ZTFilesManagerViewController::removeFileList() {
  if (!fileModel) return;
  KLORProgressHUD::showLoading();
  loaded_ = false;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto model = fileModel;
  const ZTFileBeanList selection = fileSelectedArray;
  platform::global_queue()->async([weak, this, model, selection] {
    const bool ok = model->removeFileList(selection);
    // Some files stayed: the lists are read again, so that what is shown
    // is what the folder holds.
    if (!ok) model->rescan();
    platform::main_queue_async([weak, this, ok] {
      if (!weak.lock()) return;
      KLORProgressHUD::dismiss();
      toast(ok ? "删除文件成功！" : "删除文件失败！");
      clearSelectedData();
      bottomSelectedAllButton->set_selected(false);
      loadFile();
      refreshLabel();
      refreshView();
      loaded_ = true;
    });
  });
}

// ---- the viewers' requests -------------------------------------------------------------------

void ZTFilesManagerViewController::exportFile(const platform::Notification& n) {
  // The bean arrives in the notification's info under kFileBeanKey. A missing or null bean is
  // ignored.
  const ZTFileBeanPtr* bean = n.info<ZTFileBeanPtr>(kFileBeanKey);
  if (!bean || !*bean) return;
  exportFileList({*bean});
}

// Runs on the main thread while the viewer waits. The bean leaves the marks. On failure the model
// rescans and every mark is cleared too, before the grids reload from the model.
void ZTFilesManagerViewController::deleteFile(const platform::Notification& n) {
  const ZTFileBeanPtr* bean = n.info<ZTFileBeanPtr>(kFileBeanKey);
  if (!bean || !*bean || !fileModel) return;
  const bool ok = fileModel->removeFileList({*bean});
  if (!ok) fileModel->rescan();
  toast(ok ? "删除文件成功！" : "删除文件失败！");
  if ((*bean)->isSelected) {
    (*bean)->isSelected = false;
    fileSelectedArray.erase(std::remove(fileSelectedArray.begin(), fileSelectedArray.end(), *bean),
                            fileSelectedArray.end());
  }
  if (!ok) clearSelectedData();
  loadFile();
  refreshLabel();
  refreshView();
}

// Makes the shared file the only mark. A video goes straight to e-mail. A picture first gets a
// sheet: index 0 sends e-mail, index 1 sends a text message, and any higher index shares nothing.
void ZTFilesManagerViewController::shareFile(const platform::Notification& n) {
  const ZTFileBeanPtr* found = n.info<ZTFileBeanPtr>(kFileBeanKey);
  if (!found || !*found || !fileModel) return;
  const ZTFileBeanPtr bean = *found;
  clearSelectedData();
  bean->isSelected = true;
  fileSelectedArray = {bean};
  // The asking viewer lies above this page, which is in no window then: the
  // composer goes over the viewer.
  ui::ViewController* presenter = this;
  if (navigation_controller() && navigation_controller()->top()) presenter = navigation_controller()->top();
  std::weak_ptr<ui::ViewController> weakPresenter = presenter->weak_from_this();
  if (bean->isVideo) {
    fileModel->shareFileList(fileSelectedArray, kFileSharePlatformMail, *presenter);
    return;
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto sheet = std::make_shared<ui::ActionSheet>(
      ui::localized("请选择分享类型"), ui::localized("取消"), "",
      std::vector<std::string>{ui::localized("邮件"), ui::localized("短信")},
      [weak, weakPresenter, this, bean](ui::AlertView&, int index) {
        auto shown = weakPresenter.lock();
        if (!weak.lock() || !shown || !fileModel || index > 1) return;
        fileModel->shareFileList({bean}, index == 0 ? kFileSharePlatformMail : kFileSharePlatformMessage, *shown);
      });
  sheet->show();
}

// ---- scenes ------------------------------------------------------------------------------------

void registerFilesScenes() {
  // Registers a factory under the navigation identifier. Each call builds a new navigation
  // controller holding a new files page.
  const std::string id = "FilesManagerNavigationController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, [id] {
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTFilesManagerViewController>(), id);
  });
}

}  // namespace pelora::app
