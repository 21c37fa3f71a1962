/*
 * Builds and drives the alarm events page: a table of stored events, one cell per event, and an
 * edit mode whose bottom bar ticks rows, marks them read, mails them and deletes them. New lists
 * come from queryAndRead, which runs the device manager's alarm query and the store read on the
 * global queue. It hands the result to takeLists on the main queue, which replaces dataList and
 * controlList together so they stay index-aligned. Cells keep only a weak delegate and their index
 * path, and report taps back to the page. The page then reaches the store for deletes and read
 * marks, or logs in a channel and opens live view or playback. Each deferred step raises the
 * shared pending_ counter, lowers it on the main queue, and checks a weak page reference before it
 * touches the page.
 */
#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/helpers/klor_mail_result.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/threading/thread_hops.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/live/page/zt_live_view_controller.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Delay before load_data's second query when the page was opened from the launch badge.
constexpr float kLaunchSecondPassSeconds = 5;
const char* const kUnreadColor = "#e8453c";

// Shows the localized form of the key as a toast; the key itself is passed untranslated.
void toast(const char* text) { KLORToast::showWithText(ui::localized(text)); }

// Blue 14-point button; a non-empty selectedTitle becomes the title of the selected state, so
// toggling selected() swaps the text.
std::shared_ptr<ui::Button> textButton(const std::string& title, const std::string& selectedTitle = "") {
  auto b = std::make_shared<ui::Button>();
  b->set_title(ui::localized(title));
  if (!selectedTitle.empty()) b->set_title(ui::localized(selectedTitle), ui::kStateSelected);
  b->set_title_color(ui::Color::from_hex("#4a96e5"));
  b->set_font(ui::Font::system(14));
  return b;
}

// Plain label with the given system font size and hex text color, used for the three text lines of
// a row.
std::shared_ptr<ui::Label> label(double size, const char* color) {
  auto l = std::make_shared<ui::Label>();
  l->set_font(ui::Font::system(size));
  l->set_text_color(ui::Color::from_hex(color));
  return l;
}

// Grows (positive delta) or shrinks (negative delta) a view's frame height, keeping its origin;
// used to make room for the bottom bar.
void setHeight(ui::View& v, double delta) {
  ui::Rect f = v.frame();
  f.size.height += delta;
  v.set_frame(f);
}

}  // namespace

// Takes the utility's date string and turns every '-' into '/', leaving the rest untouched.
std::string alarmEventTimeText(int32_t timestamp) {
  std::string text = ZTPublicUtil::getGregorianDateStringWithTimeStamp(timestamp);
  std::replace(text.begin(), text.end(), '-', '/');
  return text;
}

// Missing device or channel names become empty strings, so the separating spaces still appear
// around them.
std::string alarmEventSourceText(const ZTAlarmEventBean& event) {
  return ui::localized("来自") + " " + event.deviceName.value_or("") + " " + event.channelName.value_or("") + " " +
         ui::localized("设备");
}

// ---- row ---------------------------------------------------------------------------

ZTAlarmEventsManagerTableViewCell::ZTAlarmEventsManagerTableViewCell()
    : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  // Row taps are handled by tapButton, not by table selection, so the default highlight is turned
  // off.
  set_selection_style(ui::CellSelectionStyle::None);
  ui::View& content = content_view();
  timeLabel = label(15, "#000000");
  sourceLabel = label(13, "#707070");
  typeLabel = label(13, "#707070");
  // The three labels are added before the buttons, so the later full-size tapButton lies above
  // them in the view order.
  for (auto* l : {&timeLabel, &sourceLabel, &typeLabel}) content.add_subview(*l);
  // A small red dot drawn with a 5-point corner radius; shown only for unread events.
  unreadImageView = std::make_shared<ui::View>();
  unreadImageView->set_background_color(ui::Color::from_hex(kUnreadColor));
  unreadImageView->set_corner_radius(5);
  content.add_subview(unreadImageView);
  // The tap button lies under the others: a tap beside them does nothing.
  tapButton = std::make_shared<ui::Button>();
  content.add_subview(tapButton);
  // Toggles between the hollow and filled circle titles through its selected state.
  selectButton = textButton("○", "●");
  selectButton->set_font(ui::Font::system(20));
  content.add_subview(selectButton);
  btnBgView = std::make_shared<ui::View>();
  // Live and playback buttons share btnBgView so the pair can be hidden with one call in edit
  // mode.
  liveButton = textButton("实时预览");
  playbackButton = textButton("录像回放");
  btnBgView->add_subview(liveButton);
  btnBgView->add_subview(playbackButton);
  content.add_subview(btnBgView);
  deleteButton = textButton("删除");
  deleteButton->set_title_color(ui::Color::from_hex(kUnreadColor));
  content.add_subview(deleteButton);

  // Builds a handler that forwards this cell's current index path to the given delegate method;
  // the delegate is weak, so after the page is gone a tap does nothing.
  const auto send = [this](void (ZTAlarmEventsManagerTableViewCellDelegate::*message)(ui::IndexPath)) {
    return [this, message](ui::Control&) {
      if (auto d = delegate_.lock()) ((*d).*message)(indexPath_);
    };
  };
  selectButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    // The button flips its own state first, then reports the new state, so the page's check mark
    // follows what the cell shows.
    selectButton->set_selected(!selectButton->selected());
    if (auto d = delegate_.lock()) d->selectedCellWithIndexPath(indexPath_, selectButton->selected());
  });
  deleteButton->add_target(ui::ControlEvent::TouchUpInside,
                           send(&ZTAlarmEventsManagerTableViewCellDelegate::deleteCellWithIndexPath));
  liveButton->add_target(ui::ControlEvent::TouchUpInside,
                         send(&ZTAlarmEventsManagerTableViewCellDelegate::startLiveWithIndexPath));
  playbackButton->add_target(ui::ControlEvent::TouchUpInside,
                             send(&ZTAlarmEventsManagerTableViewCellDelegate::playbackWithIndexPath));
  tapButton->add_target(ui::ControlEvent::TouchUpInside,
                        send(&ZTAlarmEventsManagerTableViewCellDelegate::tapSelectedWithIndexPath));
}

// Fixed layout on a 44-point left column and a 90-point right column: with W = 375 and H = 88, the
// labels are 241 wide, btnBgView starts at x = 285 with height 58, and deleteButton sits at y =
// 58.
void ZTAlarmEventsManagerTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = content_view().bounds();
  const double W = b.width(), H = b.height();
  selectButton->set_frame({4, (H - 36) / 2, 36, 36});
  const double x = 44;
  // The unread dot sits in the gap left of the text, 14 points before x.
  unreadImageView->set_frame({x - 14, 14, 10, 10});
  timeLabel->set_frame({x, 6, W - x - 90, 24});
  sourceLabel->set_frame({x, 32, W - x - 90, 22});
  typeLabel->set_frame({x, 56, W - x - 90, 22});
  // Covers the whole cell so that any tap not caught by a later-added button reaches
  // tapSelectedWithIndexPath.
  tapButton->set_frame({0, 0, W, H});
  btnBgView->set_frame({W - 90, 0, 86, H - 30});
  liveButton->set_frame({0, 4, 86, 26});
  playbackButton->set_frame({0, 32, 86, 26});
  deleteButton->set_frame({W - 90, H - 30, 86, 26});
}

void ZTAlarmEventsManagerTableViewCell::setCellWithDelegate(
    const std::shared_ptr<ZTAlarmEventsManagerTableViewCellDelegate>& delegate, ui::IndexPath indexPath, bool isEdit,
    const ZTAlarmEventBean& bean, const ZTAlarmEventControlBean& control, const ZTDeviceInfoRef& device) {
  // Index path and delegate are refreshed on every reuse, so a recycled cell reports the row it
  // now shows.
  delegate_ = delegate;
  indexPath_ = indexPath;
  // Three modes: edit shows only the tick button; events of main type 1 show the live and playback
  // buttons; every other event shows neither.
  if (isEdit) {
    btnBgView->set_hidden(true);
    selectButton->set_hidden(false);
  } else if (bean.mainType == 1) {
    btnBgView->set_hidden(false);
    // Recorders and servers keep recordings; cameras, and a device no longer
    // listed, offer live view only.
    const int32_t kind = device ? device->DVRType() : -1;
    playbackButton->set_hidden(kind != 1 && kind != 2);
    selectButton->set_hidden(true);
  } else {
    btnBgView->set_hidden(true);
    selectButton->set_hidden(true);
  }
  timeLabel->set_text(alarmEventTimeText(bean.timestamp));
  unreadImageView->set_hidden(bean.read);
  sourceLabel->set_text(alarmEventSourceText(bean));
  typeLabel->set_text(ZTCodeManager::alarmEventTypeStringByCode(bean.subType));
  // The tick follows the page's check mark, which survives reloads; without this a reused cell
  // would keep another row's tick.
  selectButton->set_selected(control.isChecked);
}

// ---- page ----------------------------------------------------------------------------

ZTAlarmEventsManagerViewController::~ZTAlarmEventsManagerViewController() {
  // The composer may outlive the page, so its delegate pointer to this page is cleared before the
  // page is destroyed.
  if (auto mail = mail_.lock()) mail->set_delegate(nullptr);
}

// Any dependency left unset is filled with the app's shared instance; ones assigned before this
// call are kept.
void ZTAlarmEventsManagerViewController::init_data() {
  ZTBaseHomeViewController::init_data();
  if (!manager) manager = &ZTDeviceInfoManager::sharedInstance();
  if (!alarmEventDao) alarmEventDao = &ZTAlarmEventDao::sharedInstance();
  if (!channels) channels = &ZTChannelInfoManger::sharedInstance();
}

void ZTAlarmEventsManagerViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  // The count starts at zero until updateAlarmStatus writes the unread count after the first read.
  set_title(ui::localized("事件列表") + "(0)");
  const ui::Rect screen = ui::Screen::bounds();
  // Height excludes the navigation bar, so the bottom bar placed at H - kBottomViewHeight sits at
  // the visible bottom.
  const double W = screen.width(), H = screen.height() - ui::NavigationController::kBarHeight;
  view()->set_background_color(ui::Color::white());

  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, W, H});
  tableView->set_data_source(this);
  tableView->set_delegate(this);
  tableView->set_row_height(ZTAlarmEventsManagerTableViewCell::kRowHeight);
  tableView->register_cell(ZTAlarmEventsManagerTableViewCell::kReuseIdentifier,
                           [] { return std::make_shared<ZTAlarmEventsManagerTableViewCell>(); });
  view()->add_subview(tableView);

  // Empty-list message centred vertically; updateAlarmStatus hides it whenever events are listed.
  eventLabel = std::make_shared<ui::Label>(ui::Rect{0, H / 2 - 15, W, 30});
  eventLabel->set_text(ui::localized("暂无报警事件"));
  eventLabel->set_text_color(ui::Color::gray());
  eventLabel->set_alignment(ui::TextAlignment::Center);
  view()->add_subview(eventLabel);

  bottomView = std::make_shared<ui::View>(ui::Rect{0, H - kBottomViewHeight, W, kBottomViewHeight});
  bottomView->set_background_color(ui::Color::from_hex("#f2f2f2"));
  // Hidden until edit mode; onEditButtonClick shows it and shrinks the table by the same height.
  bottomView->set_hidden(true);
  selectedAllButton = textButton("全选", "取消全选");
  redButton = textButton("标为已读");
  exportButton = textButton("邮件");
  deleteButton = textButton("删除");
  // Each button as wide as its longer title needs ("Deselect all", "Mark as
  // read"), the room left shared out evenly: quarters would run the longer
  // English titles into each other.
  const std::vector<ui::Button*> bar = {selectedAllButton.get(), redButton.get(), exportButton.get(),
                                        deleteButton.get()};
  std::vector<double> need;
  double total = 0;
  for (ui::Button* b : bar) {
    double w = 0;
    for (unsigned state : {ui::kStateNormal, ui::kStateSelected})
      w = std::max(w, std::ceil(b->font().measure(b->title(state)).width));
    need.push_back(w);
    total += w;
  }
  // Leftover width is split evenly: with W = 375 and needs of 60, 70, 30 and 30 (total 190), each
  // button gets 46.25 extra. When the titles need more than W, spare is 0 and the buttons keep
  // their measured widths.
  const double spare = std::max(0.0, W - total) / static_cast<double>(bar.size());
  double x = 0;
  for (size_t i = 0; i < bar.size(); ++i) {
    // Buttons are placed left to right, each starting where the previous one ended.
    bar[i]->set_frame({x, 0, need[i] + spare, kBottomViewHeight});
    x += need[i] + spare;
  }
  for (auto* b : {&selectedAllButton, &redButton, &exportButton, &deleteButton}) bottomView->add_subview(*b);
  selectedAllButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSelectedAllButtonClick(); });
  redButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onRedButtonClick(); });
  exportButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onExportButtonClick(); });
  deleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButtonClick(); });
  view()->add_subview(bottomView);

  editButton = textButton("编辑", "完成");
  editButton->set_frame({0, 0, 50, 30});
  editButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onEditButtonClick(); });
  // The edit button swaps between its two titles through its selected state, which
  // onEditButtonClick toggles.
  set_right_bar_item(editButton);
}

void ZTAlarmEventsManagerViewController::addRefreshHeader() {
  // The header calls headerRereshing when pulled; it is created again each time edit mode ends
  // because edit mode removes it.
  refreshHeader = ui::RefreshControl::attach(*tableView, ui::RefreshControl::Edge::Header, [this] { headerRereshing(); });
  KLORTableViewRefresh::initPrompt(refreshHeader.get(), nullptr);
}

void ZTAlarmEventsManagerViewController::observeAlarms() {
  // Posted on the querying thread: the page hops to the main queue first.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Storing the observation in alarmObserver_ keeps it alive; resetting it, as headerRereshing
  // does, stops the page from hearing the notification.
  alarmObserver_ = platform::NotificationCenter::default_center().observe(
      kEventHasAlarm, [weak, this](const platform::Notification&) {
        platform::main_queue_async([weak, this] {
          // The weak lock guards the raw this capture: a notification arriving after the page is
          // gone does nothing.
          if (weak.lock()) hasAlarmEventNotification();
        });
      });
}

// Listeners are attached after the base class's, with the refresh header first so the table exists
// before it is attached.
void ZTAlarmEventsManagerViewController::init_listener() {
  ZTBaseHomeViewController::init_listener();
  addRefreshHeader();
  observeAlarms();
}

// ---- loading -------------------------------------------------------------------------

ZTAlarmEventsManagerViewController::Lists ZTAlarmEventsManagerViewController::readAlarmEventList(ZTAlarmEventDao& dao) {
  // Every read keeps the newest 50 of the scope and marks every older event
  // deleted, though the user deleted none of them: the store's rule, kept
  // as it is, so the table never grows past what the page can show.
  Lists lists;
  // Each stored event gets a fresh, unticked check mark at the same index; takeLists restores
  // earlier ticks.
  for (auto& e : dao.queryAllAlarmEventList()) {
    lists.data.push_back(std::make_shared<ZTAlarmEventBean>(std::move(e)));
    lists.control.push_back(std::make_shared<ZTAlarmEventControlBean>());
  }
  return lists;
}

void ZTAlarmEventsManagerViewController::takeLists(Lists lists) {
  // A read replaces the records: the ticks go with the events they were
  // given to, wherever those now are in the list.
  std::set<int32_t> ticked;
  // Ticks are keyed by rowid. If rowids 7 and 9 were ticked and the new read puts rowid 9 at index
  // 0, index 0 comes back ticked, and rowid 7 stays unticked if it is no longer listed.
  for (size_t i = 0; i < dataList.size() && i < controlList.size(); ++i)
    if (controlList[i]->isChecked) ticked.insert(dataList[i]->rowid);
  for (size_t i = 0; i < lists.data.size() && i < lists.control.size(); ++i)
    lists.control[i]->isChecked = ticked.count(lists.data[i]->rowid) > 0;
  dataList = std::move(lists.data);
  controlList = std::move(lists.control);
  // Counted only after the lists are swapped, so reloadCount() tells waiters that a read has
  // reached the table.
  ++reloadCount_;
  tableView->reload_data();
  // Refreshes the title count, the new/no-new alarm notification and the empty-list label from the
  // new lists.
  updateAlarmStatus();
}

void ZTAlarmEventsManagerViewController::queryAndRead(std::function<void(Lists)> done) {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The counter is copied by shared pointer so the steps can still lower it after the page is
  // destroyed.
  auto pending = pending_;
  ++*pending;
  // The step leaves the page alone (it may go meanwhile); the stores it
  // reaches outlive their pages.
  ZTDeviceInfoManager* m = manager;
  ZTAlarmEventDao* dao = alarmEventDao;
  platform::global_queue()->async([weak, pending, m, dao, done = std::move(done)]() mutable {
    Lists lists;
    // A page gone before the step runs skips the query and the read, and the empty lists are never
    // delivered.
    if (!weak.expired()) {
      // The query is synchronous: what it stores is in the read.
      m->queryAllAlarmEvent();
      lists = readAlarmEventList(*dao);
    }
    platform::main_queue_async([weak, pending, done = std::move(done), lists = std::move(lists)]() mutable {
      // done runs only while the page lives, but the counter is lowered in either case so busy()
      // can return to false.
      if (weak.lock()) done(std::move(lists));
      --*pending;
    });
  });
}

void ZTAlarmEventsManagerViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  KLORProgressHUD::showLoading();
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // Read before the first query, because the delayed pass clears the flag; the flag decides
  // whether a second pass is scheduled.
  const bool launching = storage.hasAlarmEventNotificationWithLanching();
  queryAndRead([this](Lists lists) {
    // While the launch flag is set the first pass leaves the loading indicator up, and the second
    // pass dismisses it.
    if (!ZTAppStorage::sharedInstance().hasAlarmEventNotificationWithLanching()) KLORProgressHUD::dismiss();
    takeLists(std::move(lists));
    if (refreshHeader) refreshHeader->end_refreshing();
  });
  if (!launching) return;
  // Opened by the badge at launch: the devices log in meanwhile, so a second
  // pass a little later finds their events; the indicator stays until then.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto pending = pending_;
  ++*pending;
  // The counter stays raised for the whole delay, so busy() stays true until the second pass has
  // been scheduled.
  postDelayMainThread(
      [weak, pending, this] {
        if (weak.lock()) {
          queryAndRead([this](Lists lists) {
            // The flag is cleared once the second pass delivers, so later loads do a single pass
            // and dismiss the indicator at once.
            ZTAppStorage::sharedInstance().setHasAlarmEventNotificationWithLanching(false);
            KLORProgressHUD::dismiss();
            takeLists(std::move(lists));
            if (refreshHeader) refreshHeader->end_refreshing();
          });
        }
        --*pending;
      },
      kLaunchSecondPassSeconds);
}

void ZTAlarmEventsManagerViewController::headerRereshing() {
  // The pull's own query announces what it stored: not heard, so the pull
  // reloads once.
  alarmObserver_.reset();
  queryAndRead([this](Lists lists) {
    takeLists(std::move(lists));
    if (refreshHeader) refreshHeader->end_refreshing();
    // The observer is attached again only after the pull's lists arrive, so the pull's own
    // notification does not cause a second reload.
    observeAlarms();
  });
}

// Reads the store synchronously on the main queue without the device query, which has already run
// on the querying thread.
void ZTAlarmEventsManagerViewController::hasAlarmEventNotification() { loadAlarmEventList(); }

void ZTAlarmEventsManagerViewController::updateAlarmStatus() {
  // Counts unread listed events: 3 unread gives the title suffix "(3)".
  const auto unread = std::count_if(dataList.begin(), dataList.end(), [](const ZTAlarmEventRef& e) { return !e->read; });
  char count[32];
  std::snprintf(count, sizeof count, "(%d)", static_cast<int>(unread));
  set_title(ui::localized("事件列表") + count);
  // Posts kEventHasNewAlarm when any listed event is unread and kEventNoNewAlarm otherwise, so
  // other screens can follow the unread state.
  platform::NotificationCenter::default_center().post(unread > 0 ? kEventHasNewAlarm : kEventNoNewAlarm);
  eventLabel->set_hidden(!dataList.empty());
}

// ---- table ---------------------------------------------------------------------------

int ZTAlarmEventsManagerViewController::number_of_rows(ui::TableView&, int) {
  return static_cast<int>(dataList.size());
}

std::shared_ptr<ui::TableViewCell> ZTAlarmEventsManagerViewController::cell_for_row(ui::TableView& tv,
                                                                                   ui::IndexPath ip) {
  // Every cell is registered under this reuse identifier in init_views, so the static cast holds.
  auto cell = std::static_pointer_cast<ZTAlarmEventsManagerTableViewCell>(
      tv.dequeue_reusable_cell(ZTAlarmEventsManagerTableViewCell::kReuseIdentifier));
  const auto row = static_cast<size_t>(ip.row);
  // A row beyond either list returns the cell unconfigured rather than indexing past the end.
  if (row >= dataList.size() || row >= controlList.size()) return cell;
  const ZTAlarmEventBean& event = *dataList[row];
  // Events without a device id, or whose device is not found, give a null device, and the cell
  // then hides playback.
  const ZTDeviceInfoRef device = event.deviceId ? manager->deviceInfoByDeviceId(*event.deviceId) : nullptr;
  // The cell gets the page as its delegate; it holds it weakly, so the cell does not keep the page
  // alive.
  auto self = std::dynamic_pointer_cast<ZTAlarmEventsManagerTableViewCellDelegate>(shared_from_this());
  cell->setCellWithDelegate(self, ip, isEdit, event, *controlList[row], device);
  return cell;
}

// ---- edit mode -----------------------------------------------------------------------

void ZTAlarmEventsManagerViewController::onEditButtonClick() {
  // With no events the edit button is disabled and the mode is left as it was.
  if (dataList.empty()) {
    editButton->set_enabled(false);
    return;
  }
  editButton->set_enabled(true);
  if (editButton->selected()) {
    isEdit = false;
    editButton->set_selected(false);
    bottomView->set_hidden(true);
    // Leaving edit mode restores pull-to-refresh and gives the table back the bottom bar's height.
    addRefreshHeader();
    setHeight(*tableView, kBottomViewHeight);
  } else {
    isEdit = true;
    editButton->set_selected(true);
    bottomView->set_hidden(false);
    // In edit mode the refresh header is detached and released so a pull cannot replace the lists
    // while rows are being ticked.
    if (refreshHeader) refreshHeader->remove_from_superview();
    refreshHeader.reset();
    setHeight(*tableView, -kBottomViewHeight);
  }
  // Reloading redraws every cell in the new mode, because setCellWithDelegate picks which buttons
  // show from isEdit.
  tableView->reload_data();
}

void ZTAlarmEventsManagerViewController::onSelectedAllButtonClick() {
  // The button's own selected state records whether everything is ticked; one tap ticks all rows,
  // the next unticks them.
  const bool all = !selectedAllButton->selected();
  selectedAllButton->set_selected(all);
  for (auto& c : controlList) c->isChecked = all;
  tableView->reload_data();
}

void ZTAlarmEventsManagerViewController::selectedCellWithIndexPath(ui::IndexPath indexPath, bool isSelected) {
  const auto row = static_cast<size_t>(indexPath.row);
  // Only the check mark changes; the cell already shows the new state, so no reload is needed.
  if (row < controlList.size()) controlList[row]->isChecked = isSelected;
}

std::vector<size_t> ZTAlarmEventsManagerViewController::checkedRows() const {
  std::vector<size_t> rows;
  // Indexes are returned in ascending order and stop at the shorter list, so they are valid in
  // both lists.
  for (size_t i = 0; i < controlList.size() && i < dataList.size(); ++i)
    if (controlList[i]->isChecked) rows.push_back(i);
  return rows;
}

// ---- deleting ------------------------------------------------------------------------

std::shared_ptr<ui::AlertView> ZTAlarmEventsManagerViewController::askDelete(bool list) {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The question says what goes: the ticked events, or the one swiped.
  const char* question = list ? "确认删除所选告警？" : "确认删除这条告警？";
  auto alert = std::make_shared<ui::AlertView>("", ui::localized(question), ui::localized("否"),
                                               std::vector<std::string>{ui::localized("是")},
                                               [weak, this, list](ui::AlertView&, int index) {
                                                 // Only button index 1 runs the delete, and only
                                                 // while the page still exists.
                                                 if (index == 1 && weak.lock()) deleteConfirmed(list);
                                               });
  alert->show();
  // Returned so the caller can keep the alert alive in deleteOneAlert or deleteListAlert while it
  // is shown.
  return alert;
}

void ZTAlarmEventsManagerViewController::deleteCellWithIndexPath(ui::IndexPath indexPath) {
  const auto row = static_cast<size_t>(indexPath.row);
  // The event itself is kept rather than its row, so a reload before the answer still deletes the
  // right event.
  selectedEvent = row < dataList.size() ? dataList[row] : nullptr;
  deleteOneAlert = askDelete(false);
}

void ZTAlarmEventsManagerViewController::onDeleteButtonClick() {
  // With nothing ticked the delete question is never shown; a toast explains why.
  if (checkedRows().empty()) {
    toast("您未选择任何项目！");
    return;
  }
  deleteListAlert = askDelete(true);
}

void ZTAlarmEventsManagerViewController::deleteConfirmed(bool list) {
  if (!list) {
    // Gone from the list since the question: deleted already.
    const auto found = selectedEvent ? rowOfEvent(selectedEvent->rowid) : std::nullopt;
    selectedEvent = nullptr;
    if (!found) return;
    const size_t row = *found;
    // Only a store success removes the row from the page.
    if (!alarmEventDao->softDeleteAlarmEvent(*dataList[row])) {
      dataList[row]->isDelete = false;  // the row stays as stored
      toast("删除数据失败");
      return;
    }
    // A single row is removed through the same path as a list delete, which also refreshes the
    // title count.
    removeRows({row});
    return;
  }
  const std::vector<size_t> rows = checkedRows();
  std::vector<ZTAlarmEventBean> events;
  // Copies are sent to the store in row order, so deleted[i] answers for rows[i].
  for (size_t r : rows) events.push_back(*dataList[r]);
  const std::vector<bool> deleted = alarmEventDao->softDeleteAlarmEventList(events);
  // A row the store refused stays, ticked, as the next reload would bring
  // it back anyway.
  std::vector<size_t> gone;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i < deleted.size() && deleted[i]) gone.push_back(rows[i]);
  // One toast covers any number of refused rows.
  if (gone.size() < rows.size()) toast("删除数据失败");
  removeRows(gone);
}

std::optional<size_t> ZTAlarmEventsManagerViewController::rowOfEvent(int32_t rowid) const {
  // Linear search; the first row with that rowid wins.
  for (size_t i = 0; i < dataList.size(); ++i)
    if (dataList[i]->rowid == rowid) return i;
  return std::nullopt;
}

void ZTAlarmEventsManagerViewController::removeRows(const std::vector<size_t>& rows) {
  // Erasing from the highest index down keeps lower indexes valid: for rows {1, 3}, row 3 goes
  // first, then row 1. The rows must be ascending, as checkedRows gives them.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    dataList.erase(dataList.begin() + static_cast<std::ptrdiff_t>(*it));
    controlList.erase(controlList.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  tableView->reload_data();
  updateAlarmStatus();
}

// ---- mark read -----------------------------------------------------------------------

void ZTAlarmEventsManagerViewController::onRedButtonClick() {
  // An empty selection sends nothing to the store and leaves every row as it was.
  const std::vector<size_t> rows = checkedRows();
  std::vector<ZTAlarmEventBean> changed;
  for (size_t r : rows) {
    // The store is given changed copies; the listed events change only where the store reports
    // success.
    changed.push_back(*dataList[r]);
    changed.back().read = true;
  }
  const std::vector<bool> updated =
      changed.empty() ? std::vector<bool>{} : alarmEventDao->updateAlarmEventList(changed);
  // A row the store refused stays unread, as the next reload would show it.
  bool refused = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i < updated.size() && updated[i])
      dataList[rows[i]]->read = true;
    else
      refused = true;
  }
  if (refused) toast("修改失败");
  // Reloads and refreshes the count even when some rows were refused, so the successful ones lose
  // their unread dot.
  tableView->reload_data();
  updateAlarmStatus();
}

bool ZTAlarmEventsManagerViewController::markRead(size_t row) {
  // A copy is stored first so a refused update leaves the listed event unchanged.
  ZTAlarmEventBean read = *dataList[row];
  read.read = true;
  // Refused: the row stays unread, as the next reload would show it.
  if (!alarmEventDao->updateAlarmEvent(read)) return false;
  dataList[row]->read = true;
  return true;
}

// ---- mail ----------------------------------------------------------------------------

void ZTAlarmEventsManagerViewController::onExportButtonClick() {
  // Mailing needs at least one ticked row; otherwise a toast explains and nothing opens.
  if (checkedRows().empty()) {
    toast("您未选择任何项目！");
    return;
  }
  // The desktop always has a mail composer; whether it can send is asked.
  if (!ui::MailComposeViewController::can_send_mail()) {
    auto alert = std::make_shared<ui::AlertView>("", ui::localized("用户没有设置邮件账户"), ui::localized("确定"));
    alert->show();
    return;
  }
  ui::ShareKit& kit = ui::ShareKit::shared();
  kit.set_email_title(ui::localized("文件分享"));
  ui::ShareRequest request;
  request.app_key = kit.app_key();
  request.platforms = {ui::SharePlatform::email};
  // The page is both the presenter and the share delegate, so picking email comes back in
  // did_select_social_platform.
  kit.present_sheet(*this, std::move(request), this);
}

std::string ZTAlarmEventsManagerViewController::mailBody() const {
  std::string body;
  // Each ticked event becomes a block of time, type and source, followed by a blank line.
  for (size_t r : checkedRows()) {
    const ZTAlarmEventBean& e = *dataList[r];
    body += alarmEventTimeText(e.timestamp) + ",\n" + ZTCodeManager::alarmEventTypeStringByCode(e.subType) + "\n" +
            alarmEventSourceText(e) + ".\n\n";
  }
  return body;
}

void ZTAlarmEventsManagerViewController::did_select_social_platform(ui::SharePlatform platform,
                                                                    ui::ShareRequest&) {
  // Any platform other than email is ignored.
  if (platform != ui::SharePlatform::email) return;
  // The page sends its own mail, with the plain body; the kit, finding a
  // composer up, sends none of its own.
  auto composer = ui::MailComposeViewController::create();
  composer->set_delegate(this);
  composer->set_subject(ui::localized("文件分享"));
  composer->set_message_body(mailBody());
  // Held weakly: the presented composer is owned elsewhere, and the destructor uses this pointer
  // only to clear the delegate.
  mail_ = composer;
  present(composer, true);
}

void ZTAlarmEventsManagerViewController::mail_compose_did_finish(ui::MailComposeViewController&,
                                                                 ui::MailComposeResult result, const std::string&) {
  // Maps the result to a log line and a toast key, so every outcome, cancelled or failed included,
  // is both logged and shown.
  const MailResultTexts texts = mailResultTexts(result);
  PELORA_LOG_INFO("%s", texts.line);
  KLORToast::showWithText(ui::localized(texts.toast));
  // Dismisses the composer presented in did_select_social_platform.
  dismiss(true);
}

// ---- live view and playback ----------------------------------------------------------

ZTChannelInfoRef ZTAlarmEventsManagerViewController::channelOfRow(ui::IndexPath indexPath) {
  const auto row = static_cast<size_t>(indexPath.row);
  if (row >= dataList.size()) return nullptr;
  // Opening live view or playback marks the event read first; the table and count refresh only
  // when the store accepted it.
  if (markRead(row)) {
    tableView->reload_data();
    updateAlarmStatus();
  }
  const ZTAlarmEventBean& event = *dataList[row];
  // Events without a device id look up the channel under an empty id.
  ZTChannelInfoRef channel = channels->channelInfoWithDeviceId(event.deviceId.value_or(""), event.channelIndex);
  // The row stays read even when its channel is missing and nothing opens.
  if (!channel) toast("通道不存在！");
  return channel;
}

void ZTAlarmEventsManagerViewController::loginThen(const ZTChannelInfoRef& channel, std::function<void()> push) {
  // The page that opens dismisses the indicator once it has started.
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto pending = pending_;
  ++*pending;
  ZTDeviceInfoManager* m = manager;
  // The channel is copied into the step, so the login uses it even if the lists change meanwhile.
  platform::global_queue()->async([weak, pending, m, channel, push = std::move(push)]() mutable {
    // Queues the login of an off-line device, not awaited.
    if (weak.lock()) m->loginPlayingChannelList({channel});
    platform::main_queue_async([weak, pending, push = std::move(push)] {
      // The page is pushed only if this page still exists when the step returns.
      if (weak.lock()) push();
      --*pending;
    });
  });
}

void ZTAlarmEventsManagerViewController::pushPage(std::shared_ptr<ui::ViewController> page) {
  // The new page is given the full screen frame before it is pushed.
  page->view()->set_frame(ui::Screen::bounds());
  // The app's own navigation controller opens pages through jumpToNextViewController; any other
  // uses a plain animated push; with none, nothing opens.
  if (auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller()))
    nav->jumpToNextViewController(std::move(page));
  else if (navigation_controller())
    navigation_controller()->push(std::move(page), true);
}

void ZTAlarmEventsManagerViewController::startLiveWithIndexPath(ui::IndexPath indexPath) {
  const ZTChannelInfoRef channel = channelOfRow(indexPath);
  if (!channel) return;
  loginThen(channel, [this, channel] {
    // The page comes from the storyboard registry; if the cast fails, nothing is pushed, and the
    // indicator from loginThen is left for that page to dismiss.
    auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTLiveViewController");
    auto* live = dynamic_cast<ZTLiveViewController*>(page.get());
    if (!live) return;
    live->alarmEventChannel = channel;
    pushPage(std::move(page));
  });
}

void ZTAlarmEventsManagerViewController::playbackWithIndexPath(ui::IndexPath indexPath) {
  const ZTChannelInfoRef channel = channelOfRow(indexPath);
  if (!channel) return;
  // Playback starts 5 s before the event.
  const std::string alarmTime =
      ZTPublicUtil::getGregorianDateStringWithTimeStamp(dataList[static_cast<size_t>(indexPath.row)]->timestamp - 5);
  loginThen(channel, [this, channel, alarmTime] {
    auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTRecordingsViewController");
    auto* recordings = dynamic_cast<ZTRecordingsViewController*>(page.get());
    if (!recordings) return;
    // Tells the recordings page to start at alarmTime.
    recordings->isAlram = true;
    recordings->channelInfoBean = channel;
    recordings->alarmTime = alarmTime;
    pushPage(std::move(page));
  });
}

// ---- scenes ----------------------------------------------------------------------------

void registerAlarmEventsScenes() {
  // The same id names the storyboard, the scene and the navigation controller.
  const std::string id = "EventsManagerNavigationController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, [id] {
    // Each instantiation builds a new page wrapped as the root of a new navigation controller.
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTAlarmEventsManagerViewController>(), id);
  });
}

}  // namespace pelora::app
