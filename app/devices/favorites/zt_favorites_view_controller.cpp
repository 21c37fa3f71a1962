/*
 * Builds the three pages of the favourites section: a list of named groups with a name box for
 * adding and renaming, a page listing one group's stored channel rows, and a chooser that picks
 * channels to add to that group. Group rows and channel rows share one cell class, which forwards
 * tap, long press and delete to a delegate by index path; its channel flag turns tap and long
 * press off. The groups page pushes the channel page with the chosen group and its stores. The
 * channel page pushes the chooser, whose save posts the ticked channels in a notification that the
 * channel page observes and adds. Stores left unset resolve to the shared instances at each use.
 */
#include "app/devices/favorites/zt_favorites_view_controller.h"

#include <algorithm>
#include <utility>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/font.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// One blue for the bar buttons, the confirm button and the field's frame while it is edited.
const ui::Color kBlue = ui::Color::from_hex("#4a96e5");

// The page's place under the title bar, known before the navigation stack
// gives the view that frame.
ui::Rect pageBounds() {
  const ui::Rect screen = ui::Screen::bounds();
  // Full screen width, with the navigation bar's height taken off the screen height; the origin is
  // the page's own top left, not the screen's.
  return {0, 0, screen.width(), screen.height() - ui::NavigationController::kBarHeight};
}

std::shared_ptr<ui::Button> barButton(const std::string& title, int tag, std::function<void()> action) {
  auto b = std::make_shared<ui::Button>();
  b->set_title(title);
  // A "+" title gets a 28 point font so it reads as an icon; any other title gets 16.
  b->set_font(ui::Font::system(title == "+" ? 28 : 16));
  b->set_title_color(kBlue);
  b->set_tag(tag);
  b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  return b;
}

// The screen layout a group of `total` channels opens in.
int32_t screenNumberForCount(size_t total) {
  // Picks the smallest grid that holds every channel: 0 or 1 gives 1, 2 to 4 give 4, 5 to 9 give
  // 9, and anything above 9 gives 16. For example, 6 channels give 9 and 10 give 16.
  if (total <= 1) return 1;
  if (total <= 4) return 4;
  if (total <= 9) return 9;
  return 16;
}

}  // namespace

// Returns a copy and leaves this one unchanged, so a store left null is looked up again on every
// call. A store set by the caller, such as a test's own database, is kept as it is.
ZTFavoritesStores ZTFavoritesStores::resolved() const {
  ZTFavoritesStores s = *this;
  if (!s.favorites) s.favorites = &ZTFavoritesDao::sharedInstance();
  if (!s.favoritesChannels) s.favoritesChannels = &ZTFavoritesChannelDao::sharedInstance();
  if (!s.devices) s.devices = &ZTDeviceInfoManager::sharedInstance();
  if (!s.channels) s.channels = &ZTChannelInfoManger::sharedInstance();
  return s;
}

// ---- row ---------------------------------------------------------------------------

ZTFavoritesTableViewCell::ZTFavoritesTableViewCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, std::move(reuseIdentifier)) {
  // The factory builds cells in code rather than from a nib, so the constructor calls awakeFromNib
  // itself to build the label, button and recognisers.
  awakeFromNib();
}

void ZTFavoritesTableViewCell::awakeFromNib() {
  // No selection highlight, so the only colour change on a row comes from the long press below.
  set_selection_style(ui::CellSelectionStyle::None);
  nameLabel = std::make_shared<ui::Label>();
  nameLabel->set_font(ui::Font::system(15));
  nameLabel->set_text_color(ui::Color::from_hex("#333333"));
  content_view().add_subview(nameLabel);
  deleteButton = std::make_shared<ui::Button>();
  deleteButton->set_tag(kDeleteButtonTag);
  deleteButton->set_image(ui::Image::named("device_delete"));
  deleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButtonClick(); });
  content_view().add_subview(deleteButton);
  auto tapRecognizer = std::make_shared<ui::TapGestureRecognizer>();
  // A tap and a long press both sit on the content view. Which of them fires decides between
  // opening a group and renaming it.
  tapRecognizer->add_target([this](ui::GestureRecognizer&) { tap(); });
  content_view().add_gesture_recognizer(tapRecognizer);
  auto press = std::make_shared<ui::LongPressGestureRecognizer>();
  press->add_target([this](ui::GestureRecognizer& g) { longPress(g); });
  content_view().add_gesture_recognizer(press);
}

void ZTFavoritesTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = content_view().bounds();
  constexpr double kButton = 44;
  // The label starts 15 in and stops before the 44 wide button and its 5 margin, clamped at zero
  // on very narrow rows. For example, a width of 320 gives 320 - 15 - 44 - 5 = 256.
  nameLabel->set_frame({15, 0, std::max(0.0, b.width() - 15 - kButton - 5), b.height()});
  // A 44 square, 5 from the right edge and centred vertically. On a row 60 high its top is at (60
  // - 44) / 2 = 8.
  deleteButton->set_frame({b.width() - kButton - 5, (b.height() - kButton) / 2, kButton, kButton});
}

void ZTFavoritesTableViewCell::setCellWithDelegate(ZTFavoritesTableViewCellDelegate* d, ui::IndexPath ip,
                                                   bool channel) {
  // Must run on every dequeue, because cells are reused. The stored index path is the row at
  // configuration time, so the table is reloaded after each change to its list to keep rows and
  // paths in step.
  delegate = d;
  indexPath = ip;
  isChannel = channel;
}

void ZTFavoritesTableViewCell::tap() {
  // Only group rows open something; a tap on a channel row does nothing.
  if (!isChannel && delegate) delegate->seletedCellWithIndexPath(indexPath);
}

void ZTFavoritesTableViewCell::longPress(ui::GestureRecognizer& recognizer) {
  // Channel rows cannot be renamed.
  if (isChannel) return;
  const auto state = recognizer.state();
  // While the finger is held, the row shows blue as feedback.
  if (state == ui::GestureState::Began || state == ui::GestureState::Changed) {
    content_view().set_background_color(ui::Color::rgb(74, 150, 225));
    return;
  }
  // Ended or cancelled alike: the press meant the rename.
  content_view().set_background_color(ui::Color::white());
  // Every other state that reaches here puts the row back to white and asks for the rename. This
  // also covers a cancel caused by the recogniser being removed part way through.
  if (delegate) delegate->longPressCellWithIndexPath(indexPath);
}

void ZTFavoritesTableViewCell::onDeleteButtonClick() {
  // The delegate decides what a delete means; on the groups page it first asks for confirmation.
  if (delegate) delegate->deleteMethodsWithIndexPath(indexPath);
}

// ---- groups ------------------------------------------------------------------------

ZTFavoritesViewController::~ZTFavoritesViewController() {
  // The table and field hold plain pointers back to this page, so those pointers are cleared
  // before the page is destroyed.
  if (favTableView) {
    favTableView->set_data_source(nullptr);
    favTableView->set_delegate(nullptr);
  }
  if (nameTextField) nameTextField->set_delegate(nullptr);
}

void ZTFavoritesViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  // The title is shown localised.
  set_title(ui::localized("我的收藏"));
  const ui::Rect b = pageBounds();
  view()->set_background_color(ui::Color::white());
  favTableView = std::make_shared<ui::TableView>(b);
  favTableView->set_data_source(this);
  favTableView->set_delegate(this);
  // The same row height as the channel page, since both pages use one cell class.
  favTableView->set_row_height(ZTFavoritesTableViewCell::kRowHeight);
  // This reuse identifier must match the one cell_for_row dequeues, or the static cast there would
  // receive the wrong cell.
  favTableView->register_cell("ZTFavoritesTableViewCell",
                              [] { return std::make_shared<ZTFavoritesTableViewCell>("ZTFavoritesTableViewCell"); });
  view()->add_subview(favTableView);

  // The name box: a dimmed cover with the field in its frame and the two buttons.
  toastView = std::make_shared<ui::View>(b);
  // A half-transparent cover over the whole page. It stays hidden until add or a long press opens
  // it.
  toastView->set_background_color(ui::Color::black().with_alpha(0.5));
  toastView->set_hidden(true);
  // The panel sits 20 in from each side, 80 down and 150 high. For example, a page 320 wide gives
  // a panel 280 wide.
  auto panel = std::make_shared<ui::View>(ui::Rect{20, 80, b.width() - 40, 150});
  panel->set_background_color(ui::Color::white());
  panel->set_corner_radius(5);
  auto label = std::make_shared<ui::Label>(ui::Rect{15, 10, panel->frame().width() - 30, 25});
  label->set_text("请输入名称");
  label->set_font(ui::Font::system(16));
  // The frame around the field is inset 15 on each side, so a 280 wide panel gives 250.
  favBgView = std::make_shared<ui::View>(ui::Rect{15, 43, panel->frame().width() - 30, 45});
  // Filled, so the field shows on the white panel before it is tapped; the
  // blue frame marks it while it is edited.
  favBgView->set_background_color(ui::Color::from_hex("#ededed"));
  favBgView->set_border(0, kBlue);
  // The field sits 5 inside its frame on every side.
  nameTextField = std::make_shared<ui::TextField>(ui::Rect{5, 5, favBgView->frame().width() - 10, 35});
  nameTextField->set_delegate(this);
  favBgView->add_subview(nameTextField);
  // Splits what is left after three 15 point gaps into two buttons. For example, 280 gives (280 -
  // 45) / 2 = 117.5, so cancel spans 15 to 132.5 and confirm spans 147.5 to 265.
  const double half = (panel->frame().width() - 45) / 2;
  cancelButton = std::make_shared<ui::Button>(ui::Rect{15, 100, half, 36});
  cancelButton->set_title("取消");
  cancelButton->set_title_color(ui::Color::black());
  cancelButton->set_background_color(ui::Color::rgb(219, 219, 219));
  cancelButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCancelButtonClick(); });
  trueButton = std::make_shared<ui::Button>(ui::Rect{30 + half, 100, half, 36});
  trueButton->set_title("确定");
  trueButton->set_background_color(kBlue);
  trueButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onTrueButtonClick(); });
  for (const auto& v : {std::static_pointer_cast<ui::View>(label), favBgView,
                        std::static_pointer_cast<ui::View>(cancelButton), std::static_pointer_cast<ui::View>(trueButton)})
    panel->add_subview(v);
  toastView->add_subview(panel);
  // Added after the table so the cover is drawn above it.
  view()->add_subview(toastView);

  // The tag lets the button be found in the view tree without holding a pointer to it.
  set_right_bar_item(barButton("+", kAddButtonTag, [this] { onAddButtonClick(); }));
}

void ZTFavoritesViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  // The list is re-read from the store on every load, and its order is the table's row order.
  list = stores.resolved().favorites->queryAllFavoritesList();
  favTableView->reload_data();
}

std::shared_ptr<ui::TableViewCell> ZTFavoritesViewController::cell_for_row(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::static_pointer_cast<ZTFavoritesTableViewCell>(table.dequeue_reusable_cell("ZTFavoritesTableViewCell"));
  // at() throws if the table asks for a row the list does not have.
  cell->nameLabel->set_text(list.at(static_cast<size_t>(ip.row)).favoritesName.value_or(""));
  cell->setCellWithDelegate(this, ip, false);
  return cell;
}

void ZTFavoritesViewController::onAddButtonClick() {
  // Clearing isEdit makes confirm insert rather than rename. The field is not cleared here,
  // because cancel and hideNameBox always leave it empty.
  isEdit = false;
  toastView->set_hidden(false);
  // Brought to the front again in case anything was added above the cover since.
  view()->bring_subview_to_front(toastView.get());
}

void ZTFavoritesViewController::onCancelButtonClick() {
  // Unlike hideNameBox, this does not resign the field, so the blue frame only goes once editing
  // ends.
  toastView->set_hidden(true);
  nameTextField->set_text("");
}

void ZTFavoritesViewController::hideNameBox() {
  // Resigning first ends editing, so did_end_editing drops the blue frame before the box hides.
  nameTextField->resign_first_responder();
  toastView->set_hidden(true);
  nameTextField->set_text("");
}

void ZTFavoritesViewController::onTrueButtonClick() {
  const std::string name = nameTextField->text();
  if (const std::string warning = favoritesNameWarning(name); !warning.empty()) {
    // A refusal leaves the box open with the typed text, so the user can correct it.
    KLORToast::showErrorWithText(ui::localized(warning));
    return;
  }
  // Also a group's own name: a rename to it changes nothing.
  if (stores.resolved().favorites->existFavoritesName(name)) {
    KLORToast::showErrorWithText(ui::localized("收藏名称已存在"));
    return;
  }
  // selectedIndex is the row the last long press opened.
  if (isEdit)
    modifyFavoritesWithIndex(selectedIndex, name);
  else
    addFavoritesWithName(name);
  // The box closes whether or not the store accepted the change; on failure, the add or rename has
  // already shown its own toast.
  hideNameBox();
}

void ZTFavoritesViewController::addFavoritesWithName(const std::string& name) {
  ZTFavoritesBean group;
  group.favoritesName = name;
  // If the insert fails, nothing is added to the list, so the list and the store stay the same.
  if (!stores.resolved().favorites->insertFavorites(group)) {
    KLORToast::showErrorWithText(ui::localized("添加失败"));
    return;
  }
  // Appended at the end rather than re-queried, so the new group shows as the last row.
  list.push_back(group);
  favTableView->reload_data();
}

void ZTFavoritesViewController::modifyFavoritesWithIndex(int32_t index, const std::string& name) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  ZTFavoritesBean& group = list[static_cast<size_t>(index)];
  // The old name is kept so that a failed update can restore it, leaving the list as the store has
  // it.
  const auto old = group.favoritesName;
  group.favoritesName = name;
  if (!stores.resolved().favorites->updateFavorites(group)) {
    group.favoritesName = old;
    KLORToast::showErrorWithText(ui::localized("修改失败"));
    return;
  }
  favTableView->reload_data();
}

void ZTFavoritesViewController::deleteFavoritesWithIndex(int32_t index) {
  // An index out of range, for example a stale row, is ignored.
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  // The group's channel rows go with it, or neither goes.
  if (!stores.resolved().favorites->deleteFavoritesWithChannels(list[static_cast<size_t>(index)])) {
    KLORToast::showErrorWithText(ui::localized("删除失败"));
    return;
  }
  // The group leaves the list only after the store has deleted it.
  list.erase(list.begin() + index);
  favTableView->reload_data();
}

void ZTFavoritesViewController::jumpFavoritesChannelViewControllerWithIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  // A new channel page is made for each open. If the scene yields some other page type, nothing
  // opens.
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(kFavoritesChannelScene);
  auto* channels = dynamic_cast<ZTFavoritesChannelViewController*>(page.get());
  if (!channels) return;
  channels->favorites = list[static_cast<size_t>(index)];
  // The page gets the stores unresolved, so it resolves them to the same instances this page uses.
  channels->stores = stores;
  if (auto* nav = navigation_controller()) nav->push(page, true);
}

void ZTFavoritesViewController::seletedCellWithIndexPath(ui::IndexPath ip) {
  jumpFavoritesChannelViewControllerWithIndex(ip.row);
}

void ZTFavoritesViewController::longPressCellWithIndexPath(ui::IndexPath ip) {
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= list.size()) return;
  // Remembered for confirm, which renames the group at this index.
  selectedIndex = ip.row;
  nameTextField->set_text(list[static_cast<size_t>(ip.row)].favoritesName.value_or(""));
  toastView->set_hidden(false);
  view()->bring_subview_to_front(toastView.get());
  isEdit = true;
}

void ZTFavoritesViewController::deleteMethodsWithIndexPath(ui::IndexPath ip) {
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= list.size()) return;
  // The rowid is captured rather than the row number, because the list can change before the
  // answer; the callback looks the group up again and does nothing if it is gone.
  const int32_t rowid = list[static_cast<size_t>(ip.row)].rowid;
  // The question names the group it deletes.
  std::string question = ui::localized("确认删除收藏“%s”？");
  // The name replaces the first %s. If the localised text has no %s, the question is shown as it
  // is.
  if (const auto at = question.find("%s"); at != std::string::npos)
    question.replace(at, 2, list[static_cast<size_t>(ip.row)].favoritesName.value_or(""));
  auto alert = std::make_shared<ui::AlertView>(
      "", question, ui::localized("否"), std::vector<std::string>{ui::localized("是")},
      // A shown alert outlives its page: an answer after the page went reaches nothing.
      [weak = weak_from_this(), rowid](ui::AlertView&, int index) {
        auto self = std::dynamic_pointer_cast<ZTFavoritesViewController>(weak.lock());
        // Only index 1, the single other button "是", deletes; "否" and any other index leave the
        // group.
        if (!self || index != 1) return;
        const auto it = std::find_if(self->list.begin(), self->list.end(),
                                     [rowid](const ZTFavoritesBean& g) { return g.rowid == rowid; });
        if (it != self->list.end()) self->deleteFavoritesWithIndex(static_cast<int32_t>(it - self->list.begin()));
      });
  alert->show();
}

bool ZTFavoritesViewController::should_change(ui::TextField& field, ui::TextRange range, const std::string&) {
  // For the name field, a change is allowed only when it starts before kFavoritesNameMax, so
  // typing one character at a time stops at that many. The replacement's length is not checked
  // here.
  return &field != nameTextField.get() || range.location < kFavoritesNameMax;
}

void ZTFavoritesViewController::did_begin_editing(ui::TextField& field) {
  // A 2 point blue frame marks the field while it is edited; 0 hides it again.
  if (&field == nameTextField.get()) favBgView->set_border(2, kBlue);
}

void ZTFavoritesViewController::did_end_editing(ui::TextField& field) {
  if (&field == nameTextField.get()) favBgView->set_border(0, kBlue);
}

// ---- a group's channels ------------------------------------------------------------

ZTFavoritesChannelViewController::~ZTFavoritesChannelViewController() {
  // Clears the table's pointers back to this page, as the groups page does.
  if (devTableView) {
    devTableView->set_data_source(nullptr);
    devTableView->set_delegate(nullptr);
  }
}

void ZTFavoritesChannelViewController::init_views() {
  ZTBaseViewController::init_views();
  view()->set_background_color(ui::Color::white());
  devTableView = std::make_shared<ui::TableView>(pageBounds());
  devTableView->set_data_source(this);
  devTableView->set_delegate(this);
  devTableView->set_row_height(ZTFavoritesTableViewCell::kRowHeight);
  // Uses the same cell class under its own reuse identifier; cell_for_row dequeues by that
  // identifier.
  devTableView->register_cell("ZTFavoritesChannelTableViewCell", [] {
    return std::make_shared<ZTFavoritesTableViewCell>("ZTFavoritesChannelTableViewCell");
  });
  view()->add_subview(devTableView);
  // The tag lets the chooser button be found by tag.
  set_right_bar_item(barButton("+", kEditButtonTag, [this] { onEditButtonClick(); }));
}

void ZTFavoritesChannelViewController::init_listener() {
  ZTBaseViewController::init_listener();
  // Each chooser save posts this notification, and this page adds the posted channels to its
  // group.
  observer_ = platform::NotificationCenter::default_center().observe(
      kGetFavoritesNotification, [this](const platform::Notification& n) { getCheckBox(n); });
}

void ZTFavoritesChannelViewController::load_data() {
  ZTBaseViewController::load_data();
  // Without a group there is no title and no rows.
  if (!favorites) return;
  set_title(favorites->favoritesName.value_or(""));
  // Rows are re-read from the store, so each one carries the window it was stored with.
  dataList = stores.resolved().favoritesChannels->queryFavoritesChannelByFavoritesId(favorites->rowid);
  devTableView->reload_data();
}

std::shared_ptr<ui::TableViewCell> ZTFavoritesChannelViewController::cell_for_row(ui::TableView& table,
                                                                                 ui::IndexPath ip) {
  auto cell = std::static_pointer_cast<ZTFavoritesTableViewCell>(
      table.dequeue_reusable_cell("ZTFavoritesChannelTableViewCell"));
  const auto& c = dataList.at(static_cast<size_t>(ip.row));
  // Device name, a space, then channel name. If both are missing, the label shows a single space.
  cell->nameLabel->set_text(c.deviceName.value_or("") + " " + c.channelName.value_or(""));
  // The channel flag turns off tap and rename for these rows.
  cell->setCellWithDelegate(this, ip, true);
  return cell;
}

void ZTFavoritesChannelViewController::onEditButtonClick() {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(kFavoritesCameraListScene);
  auto* chooser = dynamic_cast<ZTCameraListViewController*>(page.get());
  if (!chooser) return;
  // The chooser's stores are a different type, so they are copied field by field. They stay
  // unresolved, so both pages resolve to the same instances.
  const ZTFavoritesStores s = stores;
  chooser->stores.devices = s.devices;
  chooser->stores.channels = s.channels;
  chooser->stores.favorites = s.favorites;
  chooser->stores.favoritesChannels = s.favoritesChannels;
  // Passes shells of the group's current channels, so the chooser knows which ones the group
  // already holds.
  chooser->setExistingChannelList(channelInfoListFromFavoritesChannelList(dataList));
  chooser->setCameraListMode(1);
  if (auto* nav = navigation_controller()) nav->push(page, true);
}

void ZTFavoritesChannelViewController::deleteFavoritesChannelWithIndex(int32_t index) {
  // An index out of range is ignored.
  if (index < 0 || static_cast<size_t>(index) >= dataList.size()) return;
  if (!stores.resolved().favoritesChannels->deleteFavoritesChannel(dataList[static_cast<size_t>(index)])) {
    KLORToast::showErrorWithText(ui::localized("删除失败"));
    return;
  }
  // Erased locally without a re-query, so the remaining rows keep their stored windows and the
  // deleted row's window is left free.
  dataList.erase(dataList.begin() + index);
  devTableView->reload_data();
}

void ZTFavoritesChannelViewController::getCheckBox(const platform::Notification& notification) {
  if (!favorites) return;
  const auto* received = notification.info<std::vector<ZTChannelInfoRef>>("checkBoxArray");
  // Missing info counts as an empty choice, which ends in the failure toast below.
  const std::vector<ZTChannelInfoRef> channels = received ? *received : std::vector<ZTChannelInfoRef>{};
  // The layout the whole group will open in, set before the new channels go
  // in so that they take the free windows of that layout. Nothing added
  // leaves the group as it was.
  if (!channels.empty()) {
    // Existing plus new channels decide the layout. For example, 5 stored and 1 new give 6, which
    // is a 9 layout; 6 stored and 4 new give 10, which is a 16 layout.
    favorites->liveScreenNumber = screenNumberForCount(dataList.size() + channels.size());
    // A failed write is only logged; the in-memory layout still changes and the insert still goes
    // ahead.
    if (!stores.resolved().favorites->updateFavorites(*favorites))
      PELORA_LOG_ERROR("getCheckBox: the group's layout was not stored");
  }
  // Called even when nothing was chosen, so an empty save shows the failure toast.
  addFavoritesChannelList(favoritesChannelListFromChannelInfoList(channels));
}

void ZTFavoritesChannelViewController::addFavoritesChannelList(const std::vector<ZTFavoritesChannelBean>& channels) {
  std::vector<ZTFavoritesChannelBean> rows = channels;
  const ZTFavoritesStores s = stores.resolved();
  // The insert receives the rows already in the group along with the group whose layout was just
  // set. After success, the list is re-read so it shows the windows as stored.
  if (!rows.empty() && favorites && s.favoritesChannels->insertFavoritesChannelList(rows, *favorites, dataList)) {
    dataList = s.favoritesChannels->queryFavoritesChannelByFavoritesId(favorites->rowid);
    devTableView->reload_data();
    return;
  }
  // One toast covers three cases: nothing chosen, no group, and a failed insert.
  KLORToast::showErrorWithText(ui::localized("添加失败"));
}

std::vector<ZTFavoritesChannelBean> ZTFavoritesChannelViewController::favoritesChannelListFromChannelInfoList(
    const std::vector<ZTChannelInfoRef>& channels) {
  std::vector<ZTFavoritesChannelBean> out;
  const ZTFavoritesStores s = stores.resolved();
  for (const auto& channel : channels) {
    if (!channel) continue;
    ZTFavoritesChannelBean row;
    // Rows made without a group carry fid 0.
    row.fid = favorites ? favorites->rowid : 0;
    const auto detail = channel->channelDetailInfo();
    row.channelIndex = detail->channelIndex.load();
    row.channelName = detail->channelName();
    row.deviceId = channel->deviceId();
    // The device name is looked up by id; an unknown device gives an empty name.
    const auto device = s.devices->deviceInfoByDeviceId(channel->deviceId().value_or(""));
    row.deviceName = device ? device->getDeviceName().value_or("") : std::string();
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<ZTChannelInfoRef> ZTFavoritesChannelViewController::channelInfoListFromFavoritesChannelList(
    const std::vector<ZTFavoritesChannelBean>& channels) {
  std::vector<ZTChannelInfoRef> out;
  out.reserve(channels.size());
  for (const auto& row : channels) {
    // These shells carry only the device id and channel index; every other field keeps its
    // default.
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(row.deviceId);
    c->channelDetailInfo()->channelIndex = row.channelIndex;
    out.push_back(std::move(c));
  }
  return out;
}

// ---- choosing channels to add ------------------------------------------------------

void ZTFavoritesCameraListViewController::init_data() {
  ZTCameraListViewController::init_data();
  // Set after the base's init_data, so the base cannot overwrite it.
  isFavoriteModeList = true;
}

void ZTFavoritesCameraListViewController::init_views() {
  ZTCameraListViewController::init_views();
  const ui::Rect b = pageBounds();
  view()->set_background_color(ui::Color::white());
  constexpr double kButtonHeight = 44;
  // The container leaves 44 points at the bottom for the save button.
  conTainerView = std::make_shared<ui::View>(ui::Rect{0, 0, b.width(), b.height() - kButtonHeight});
  view()->add_subview(conTainerView);
  auto save = std::make_shared<ui::Button>(ui::Rect{0, b.height() - kButtonHeight, b.width(), kButtonHeight});
  save->set_tag(kSaveButtonTag);
  save->set_title(ui::localized("保存"));
  save->set_title_color(theme::mainButtonTitleColor());
  // Light blue normally, and the darker #4a96e5 while the button is pressed.
  save->set_background_image(ui::Image::filled(save->bounds().size, UIColorKLOR::colorWithHexString("#8abff5")));
  save->set_background_image(ui::Image::filled(save->bounds().size, UIColorKLOR::colorWithHexString("#4a96e5")),
                             ui::kStateHighlighted);
  save->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSaveButtonClick(); });
  view()->add_subview(save);
}

void ZTFavoritesCameraListViewController::view_did_load() {
  ZTCameraListViewController::view_did_load();
  // Built once: appearing again keeps the ticks.
  constructDeviceTrees();
  // Moves the tree from wherever the base placed it into the container, sized to fill it.
  treeView().remove_from_superview();
  conTainerView->add_subview(treeView().shared_from_this());
  treeView().set_frame(conTainerView->bounds());
}

void ZTFavoritesCameraListViewController::view_did_appear(bool animated) {
  ZTCameraListViewController::view_did_appear(animated);
  // Sized again on every appearance, so the tree keeps filling the container.
  treeView().set_frame(conTainerView->bounds());
}

void ZTFavoritesCameraListViewController::onSaveButtonClick() {
  const ZTCameraListStores s = stores.resolved();
  std::vector<ZTChannelInfoRef> chosen;
  for (const auto& node : checkBoxArray)
    if (auto channel = s.channels->channelInfoWithDeviceId(node->deviceId, node->chlId)) chosen.push_back(channel);
  // Posted before the pop under the key checkBoxArray, which getCheckBox reads. An empty choice is
  // posted too.
  platform::NotificationCenter::default_center().post(kGetFavoritesNotification, {}, {{"checkBoxArray", chosen}});
  if (auto* nav = navigation_controller()) nav->pop(true);
}

// ---- scenes ------------------------------------------------------------------------

void registerFavoritesScenes() {
  const std::string section = kFavoritesSection;
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(section), section, [section] {
    // The section scene is a navigation controller rooted at the groups page; the other two scenes
    // are plain pages that get pushed onto it.
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTFavoritesViewController>(), section);
  });
  const std::string channels = kFavoritesChannelScene;
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(channels), channels,
                         [] { return std::make_shared<ZTFavoritesChannelViewController>(); });
  const std::string chooser = kFavoritesCameraListScene;
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(chooser), chooser,
                         [] { return std::make_shared<ZTFavoritesCameraListViewController>(); });
}

}  // namespace pelora::app
