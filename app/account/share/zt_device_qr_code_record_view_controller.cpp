/*
 * Builds the QR code records screen: a two-column grid of cards, with an edit mode whose bottom
 * bar selects all, shares, exports or deletes codes. init_data makes the model over the store,
 * init_views builds the header, grid and hidden bar, init_listener subscribes to the detail page's
 * requests, and load_data fetches the list newest first. qrCodeArray holds the shown records and
 * cellSelectedArray the selected ones, kept in step with each record's isSelected flag and the
 * select-all button. Drawing a cell writes its card JPEG through the model, and sharing and export
 * read those cards back. Deleting revokes the codes at the service before their files and rows are
 * removed.
 */
#include "app/account/share/zt_device_qr_code_record_view_controller.h"

#include <algorithm>
#include <filesystem>

#include "app/account/share/zt_device_qr_code_detail_view_controller.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/helpers/klor_compose.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Matches the 20-point height of the selection mark at the cell's top right, so the saved card
// leaves the mark out.
constexpr double kCardStrip = 20;  // the selection mark's strip, left off the card

// Every toast text is a localization key, shown in the user's language.
void toast(const char* text) { KLORToast::showWithText(ui::localized(text)); }

// Labels that are not centred keep the Label's default alignment.
std::shared_ptr<ui::Label> label(double fontSize, bool centred) {
  auto l = std::make_shared<ui::Label>();
  l->set_font(ui::Font::system(fontSize));
  if (centred) l->set_alignment(ui::TextAlignment::Center);
  return l;
}

// An id that yields no file path gives an empty image, so nothing is read from the folder for it.
ui::Image qrImage(const ZTQRCodeBean& bean) {
  const std::string path = ZTQRCodeModel::qrImagePathWithQrid(bean.qrid.value_or(""));
  return path.empty() ? ui::Image() : ui::Image::from_file(path);
}

// Changes only the height and keeps the origin; a negative delta shrinks the view.
void setHeight(ui::View& v, double delta) {
  ui::Rect f = v.frame();
  f.size.height += delta;
  v.set_frame(f);
}

}  // namespace

// ---- cell ------------------------------------------------------------------------

ZTQRCodeCollectionViewCell::ZTQRCodeCollectionViewCell() : ui::CollectionViewCell(kReuseIdentifier) {
  // Subviews are made once here; their frames come from bounds_size_changed, which is called at
  // the end so a fresh cell is laid out before any resize.
  iconImageView = std::make_shared<ui::ImageView>();
  iconImageView->set_image(media::icon("云设备", {41, 41}));
  add_subview(iconImageView);
  nameLabel = label(14, true);
  nameLabel->set_number_of_lines(0);
  add_subview(nameLabel);
  validityLabel = label(10, false);
  validityLabel->set_text(ui::localized("有效期"));
  add_subview(validityLabel);
  expirationTimeLabel = label(10, true);
  expirationTimeLabel->set_number_of_lines(0);
  add_subview(expirationTimeLabel);
  qrCodeImageView = std::make_shared<ui::ImageView>();
  add_subview(qrCodeImageView);
  hintLabel = label(9, true);
  hintLabel->set_text(ui::localized("扫一扫二维码后输入密码，添加共享设备"));
  add_subview(hintLabel);
  selectButton = std::make_shared<ui::Button>();
  selectButton->set_image(media::icon("selected_1", {20, 20}));
  selectButton->set_image(media::icon("selected_2", {20, 20}), ui::kStateSelected);
  selectButton->set_user_interaction_enabled(false);  // a tap on the cell toggles it
  add_subview(selectButton);
  bounds_size_changed();
}

// The QR square is W-50 points wide from y 106, so it ends at W+56 and the hint starts 5 points
// below it at W+61. The max(0, …) guards stop a very narrow cell from getting negative sizes.
void ZTQRCodeCollectionViewCell::bounds_size_changed() {
  const double W = bounds().width();
  iconImageView->set_frame({10, 10, 41, 41});
  nameLabel->set_frame({51, 10, std::max(0.0, W - 61), 41});
  validityLabel->set_frame({10, 51, 60, 50});
  expirationTimeLabel->set_frame({70, 51, std::max(0.0, W - 70), 50});
  qrCodeImageView->set_frame({25, 106, std::max(0.0, W - 50), std::max(0.0, W - 50)});
  hintLabel->set_frame({0, W + 61, W, 25});
  selectButton->set_frame({W - 20, 0, 20, 20});
}

// The mark shows only in edit mode and copies the record's own flag; a missing name or expiry
// shows as empty text.
void ZTQRCodeCollectionViewCell::setCellWithIsEdit(bool isEdit, const ZTQRCodeBeanPtr& bean) {
  qrCodeBean = bean;
  selectButton->set_hidden(!isEdit);
  selectButton->set_selected(bean->isSelected);
  nameLabel->set_text(bean->deviceName.value_or(""));
  expirationTimeLabel->set_text(bean->expirationTime.value_or(""));
  qrCodeImageView->set_image(qrImage(*bean));
}

// For a 150 × 225 cell the card is the 150 × 205 region starting 20 points down.
ui::Image ZTQRCodeCollectionViewCell::cardImage() const {
  const ui::Rect b = bounds();
  return imageFromView(*this, {0, kCardStrip, b.width(), b.height() - kCardStrip});
}

// ---- page ------------------------------------------------------------------------

ZTDeviceQRCodeRecordViewController::~ZTDeviceQRCodeRecordViewController() = default;

// 12 is the two insets of 1 plus the spacing of 10. For a width of 375 each cell is 181.5 wide and
// 272.25 tall. drawMissingCards uses the same size, so its cards match the grid's.
ui::Size ZTDeviceQRCodeRecordViewController::cellSizeForWidth(double width) {
  const double w = (width - 12) / 2;
  return {w, w * 1.5};
}

void ZTDeviceQRCodeRecordViewController::init_data() {
  ZTBaseViewController::init_data();
  qrCodeArray.clear();
  cellSelectedArray.clear();
  isEdit = false;
  // A null qrCodes makes the model fall back to the store's shared instance.
  qrCodeModel = std::make_shared<ZTQRCodeModel>(qrCodes);
}

void ZTDeviceQRCodeRecordViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("我的二维码记录"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::from_hex("#f0f0f0"));
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();

  header = makeQRCodeHeader(W, "我的二维码记录");
  header.backButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onLeftBarButtonClick(); });
  // The selected state, with its "repeal" icon, marks edit mode; onRightBarButtonClick reads it to
  // decide which way to switch.
  editButton = std::make_shared<ui::Button>(ui::Rect{W - 44, 20, 44, 44});
  // Insets of 12 on every side leave the icon 20 points square.
  editButton->set_image(media::icon("edit_three", {20, 20}));
  editButton->set_image(media::icon("repeal", {20, 20}), ui::kStateSelected);
  editButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onRightBarButtonClick(); });
  header.bar->add_subview(editButton);

  // The item size is worked out from the screen width, which is also the grid's width.
  ui::FlowLayout layout;
  layout.item_size = cellSizeForWidth(W);
  layout.section_inset = ui::EdgeInsets{1, 1, 1, 1};
  layout.interitem_spacing = 10;
  layout.line_spacing = 10;
  // The grid fills the screen below the header; edit mode shrinks it by the bar's height.
  collectionView = std::make_shared<ui::CollectionView>(
      ui::Rect{0, kQRCodeHeaderHeight, W, H - kQRCodeHeaderHeight}, layout);
  collectionView->set_background_color(ui::Color::white());
  collectionView->register_cell(ZTQRCodeCollectionViewCell::kReuseIdentifier,
                                [] { return std::make_shared<ZTQRCodeCollectionViewCell>(); });
  collectionView->set_data_source(this);
  collectionView->set_delegate(this);
  root.add_subview(collectionView);
  // Added after the grid so the header lies above it.
  root.add_subview(header.bar);

  std::vector<std::shared_ptr<ui::Button>> buttons;
  // The buttons come back in the order given here, and the four assignments below rely on that
  // order.
  bottomView = makeQRCodeBottomBar(ui::Rect{0, 0, W, H},
                                   {{"selectall_1", "selectall_2", true},
                                    {"share_two_1", "share_two_2", false},
                                    {"export_1", "export_2", false},
                                    {"delete_two_1", "delete_two_2", false}},
                                   buttons);
  selectedAllButton = buttons[0];
  shareButton = buttons[1];
  exportButton = buttons[2];
  deleteButton = buttons[3];
  selectedAllButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSelectedAllButtonClick(); });
  shareButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onShareButtonClick(); });
  exportButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onExportButton(); });
  deleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButton(); });
  // Shown only while edit mode is on.
  bottomView->set_hidden(true);
  root.add_subview(bottomView);
}

// The detail page posts these two notifications; the observations are kept in members so the
// handlers stay registered.
void ZTDeviceQRCodeRecordViewController::init_listener() {
  ZTBaseViewController::init_listener();
  auto& center = platform::NotificationCenter::default_center();
  exportObserver_ =
      center.observe(kNotificationExportQRCodeImage, [this](const platform::Notification& n) { exportQRCodeImage(n); });
  deleteObserver_ =
      center.observe(kNotificationDeleteQRCodeImage, [this](const platform::Notification& n) { deleteQRCodeImage(n); });
}

// The list comes back newest first as new record objects, so no selection flags are carried over.
void ZTDeviceQRCodeRecordViewController::load_data() {
  ZTBaseViewController::load_data();
  qrCodeArray = qrCodeModel->listByDateOrder();
  collectionView->reload_data();
}

void ZTDeviceQRCodeRecordViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  ownHeader_.pageWillAppear(*this);
}

void ZTDeviceQRCodeRecordViewController::view_will_disappear(bool animated) {
  ZTBaseViewController::view_will_disappear(animated);
  ownHeader_.pageWillDisappear(*this);
}

// ---- grid ------------------------------------------------------------------------

int ZTDeviceQRCodeRecordViewController::number_of_items(ui::CollectionView&, int) {
  // The grid has one section; the section argument is ignored.
  return static_cast<int>(qrCodeArray.size());
}

// A row out of range returns the dequeued cell unconfigured.
std::shared_ptr<ui::CollectionViewCell> ZTDeviceQRCodeRecordViewController::cell_for_item(ui::CollectionView& cv,
                                                                                          ui::IndexPath ip) {
  auto cell = std::static_pointer_cast<ZTQRCodeCollectionViewCell>(
      cv.dequeue_reusable_cell(ZTQRCodeCollectionViewCell::kReuseIdentifier, ip));
  if (ip.row < 0 || ip.row >= static_cast<int>(qrCodeArray.size())) return cell;
  cell->set_background_color(ui::Color::clear());
  // The card is drawn at the cell's own size, before the grid places it.
  cell->set_frame(cv.frame_for_item(ip));
  const ZTQRCodeBeanPtr& bean = qrCodeArray[ip.row];
  cell->setCellWithIsEdit(isEdit, bean);
  // Each time a cell is drawn its card file is rewritten under the record's creation second.
  // Records never scrolled into view have no card yet, which drawMissingCards makes up for.
  qrCodeModel->saveDetailQRCodeImage(cell->cardImage(), bean->creationDate.value_or(""));
  return cell;
}

// Outside edit mode a tap opens the detail page; in edit mode it toggles the record's selection.
void ZTDeviceQRCodeRecordViewController::did_select_item(ui::CollectionView& cv, ui::IndexPath ip) {
  cv.deselect_item(ip, false);
  if (ip.row < 0 || ip.row >= static_cast<int>(qrCodeArray.size())) return;
  const ZTQRCodeBeanPtr bean = qrCodeArray[ip.row];
  if (!isEdit) {
    auto detail = std::make_shared<ZTDeviceQRCodeDetailViewController>();
    detail->qrCodeBean = bean;
    if (auto* nav = navigation_controller()) nav->push(detail, true);
    return;
  }
  auto* cell = dynamic_cast<ZTQRCodeCollectionViewCell*>(cv.cell_for_item(ip));
  // The visible cell's mark is read first; with no cell on screen the record's flag decides.
  const bool wasSelected = cell ? cell->selectButton->selected() : bean->isSelected;
  if (wasSelected) {
    if (cell) cell->selectButton->set_selected(false);
    bean->isSelected = false;
    // Removing any one record means the whole list is no longer selected.
    selectedAllButton->set_selected(false);
    cellSelectedArray.erase(std::remove(cellSelectedArray.begin(), cellSelectedArray.end(), bean),
                            cellSelectedArray.end());
    return;
  }
  if (cell) cell->selectButton->set_selected(true);
  bean->isSelected = true;
  // Select all lights only once every listed record is marked.
  if (std::all_of(qrCodeArray.begin(), qrCodeArray.end(), [](const ZTQRCodeBeanPtr& b) { return b->isSelected; }))
    selectedAllButton->set_selected(true);
  cellSelectedArray.push_back(bean);
}

// ---- header, edit mode, select all --------------------------------------------------

void ZTDeviceQRCodeRecordViewController::onLeftBarButtonClick() {
  // Back returns to the navigation root, not only to the previous page.
  if (auto* nav = navigation_controller()) nav->pop_to_root(true);
}

// Both lists are cleared because after a reload the selection can hold record objects that are no
// longer in qrCodeArray.
void ZTDeviceQRCodeRecordViewController::clearSelection() {
  for (const auto& bean : cellSelectedArray) bean->isSelected = false;
  for (const auto& bean : qrCodeArray) bean->isSelected = false;
  cellSelectedArray.clear();
  selectedAllButton->set_selected(false);
}

// The edit button's state tells whether edit mode is on. Entering clears any old selection and
// shrinks the grid by the bar's height so the last row is not hidden; leaving grows it back.
void ZTDeviceQRCodeRecordViewController::onRightBarButtonClick() {
  if (editButton->selected()) {
    isEdit = false;
    bottomView->set_hidden(true);
    setHeight(*collectionView, kQRCodeBottomBarHeight);
  } else {
    isEdit = true;
    clearSelection();
    bottomView->set_hidden(false);
    setHeight(*collectionView, -kQRCodeBottomBarHeight);
  }
  // The reload shows or hides every visible cell's mark; the button flips only after the branch
  // has read its old state.
  collectionView->reload_data();
  editButton->set_selected(!editButton->selected());
}

// When all are selected this clears them; otherwise it adds only records not yet marked, so none
// appears twice in cellSelectedArray.
void ZTDeviceQRCodeRecordViewController::onSelectedAllButtonClick() {
  if (selectedAllButton->selected()) {
    for (const auto& bean : qrCodeArray) bean->isSelected = false;
    cellSelectedArray.clear();
  } else {
    for (const auto& bean : qrCodeArray) {
      if (bean->isSelected) continue;
      bean->isSelected = true;
      cellSelectedArray.push_back(bean);
    }
  }
  collectionView->reload_data();
  selectedAllButton->set_selected(!selectedAllButton->selected());
}

// ---- share, export, delete --------------------------------------------------------------

void ZTDeviceQRCodeRecordViewController::drawMissingCards(const ZTQRCodeBeanList& list) {
  // One offscreen cell is made on first need and reused. A record whose card file already exists
  // is skipped, including a second record with the same creation second, since both map to one
  // file.
  const ui::Size size = cellSizeForWidth(collectionView->bounds().width());
  std::shared_ptr<ZTQRCodeCollectionViewCell> cell;
  for (const auto& bean : list) {
    const std::string date = bean->creationDate.value_or("");
    if (std::filesystem::exists(ZTQRCodeModel::filePathWithDateString(date))) continue;
    if (!cell) {
      cell = std::make_shared<ZTQRCodeCollectionViewCell>();
      cell->set_frame({0, 0, size.width, size.height});
      cell->set_background_color(ui::Color::clear());
    }
    cell->setCellWithIsEdit(false, bean);
    qrCodeModel->saveDetailQRCodeImage(cell->cardImage(), date);
  }
}

// One record shares its card as a single picture; two or more open the multi-picture sheet. Both
// pass this page as the share delegate.
void ZTDeviceQRCodeRecordViewController::onShareButtonClick() {
  if (cellSelectedArray.empty()) {
    toast("您未选择任何项目！");
    return;
  }
  drawMissingCards(cellSelectedArray);
  if (cellSelectedArray.size() == 1) {
    presentPictureShareSheet(
        *this,
        ui::Image::from_file(
            ZTQRCodeModel::filePathWithDateString(cellSelectedArray.front()->creationDate.value_or(""))),
        this);
    return;
  }
  presentPicturesShareSheet(*this, this);
}

void ZTDeviceQRCodeRecordViewController::did_select_social_platform(ui::SharePlatform platform,
                                                                    ui::ShareRequest& request) {
  // Only SMS and email go through the model's composers, which get all the selected records; the
  // share text is cleared for every platform.
  if (platform == ui::SharePlatform::sms)
    qrCodeModel->shareImageList(cellSelectedArray, kQRCodeSharePlatformMessage, *this);
  else if (platform == ui::SharePlatform::email)
    qrCodeModel->shareImageList(cellSelectedArray, kQRCodeSharePlatformMail, *this);
  request.text.clear();
}

void ZTDeviceQRCodeRecordViewController::alertViewClickedButtonAtIndex(const ui::AlertView& alert, int index) {
  // Button 0 is "否"; only the confirm button acts. Delete also checks for a non-empty selection at
  // confirm time.
  if (index != 1) return;
  if (&alert == exportAlert.get()) {
    exportList(cellSelectedArray);
  } else if (&alert == deleteAlert.get() && !cellSelectedArray.empty()) {
    revokeSelection();
  }
}

void ZTDeviceQRCodeRecordViewController::onExportButton() {
  if (cellSelectedArray.empty()) {
    toast("您未选择任何项目！");
    return;
  }
  // The alert holds the page weakly, so a tap after the page has gone does nothing.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  exportAlert = std::make_shared<ui::AlertView>(
      "", ui::localized("确认导出二维码到相册？"), ui::localized("否"), std::vector<std::string>{ui::localized("是")},
      [weak](ui::AlertView& a, int index) {
        if (auto self = std::dynamic_pointer_cast<ZTDeviceQRCodeRecordViewController>(weak.lock()))
          self->alertViewClickedButtonAtIndex(a, index);
      });
  exportAlert->show();
}

// Cards are drawn first so that every record has a file for the album.
void ZTDeviceQRCodeRecordViewController::exportList(const ZTQRCodeBeanList& list) {
  drawMissingCards(list);
  KLORProgressHUD::showLoadingWithMessage(ui::localized("正在导出"));
  // The indicator stays until the album has answered for every card.
  qrCodeModel->exportImageList(list, [](bool ok) {
    toast(ok ? "二维码导出成功" : "二维码导出失败");
    KLORProgressHUD::dismiss();
  });
}

// Confirmation is asked first because deletion revokes the codes at the service.
void ZTDeviceQRCodeRecordViewController::onDeleteButton() {
  if (cellSelectedArray.empty()) {
    toast("您未选择任何项目！");
    return;
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  deleteAlert = std::make_shared<ui::AlertView>(
      "", ui::localized("删除后二维码立即失效，确认删除？"), ui::localized("否"),
      std::vector<std::string>{ui::localized("是")}, [weak](ui::AlertView& a, int index) {
        if (auto self = std::dynamic_pointer_cast<ZTDeviceQRCodeRecordViewController>(weak.lock()))
          self->alertViewClickedButtonAtIndex(a, index);
      });
  deleteAlert->show();
}

void ZTDeviceQRCodeRecordViewController::revokeSelection() {
  // A status of 0 is treated as offline: a toast is shown and nothing is sent.
  if (KLORNetworkUtil::currentNetworkStatus() == 0) {
    toast("网络不可用，请检查网络设置");
    return;
  }
  KLORProgressHUD::showLoading();
  std::vector<std::string> qrids;
  for (const auto& bean : cellSelectedArray) qrids.push_back(bean->qrid.value_or(""));
  // The selection is copied so that the records removed after the reply are those that were sent,
  // whatever changes in the meantime.
  const ZTQRCodeBeanList selection = cellSelectedArray;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Errors go to progressHudErrorHandler. On success the local files and rows are removed only if
  // the page still exists; if removal fails the selection is kept.
  ZTHttpApi::deleteQRCodeWithQrids(qrids, progressHudErrorHandler, [weak, selection](const KLORHttpResponse&) {
    KLORProgressHUD::dismiss();
    auto self = std::dynamic_pointer_cast<ZTDeviceQRCodeRecordViewController>(weak.lock());
    if (!self) return;
    if (!self->qrCodeModel->removeImageList(selection)) {
      toast("二维码删除失败");
      return;
    }
    toast("二维码删除成功");
    self->clearSelection();
    self->reloadList();
  });
}

// The reload makes new record objects, so callers clear the selection before calling it.
void ZTDeviceQRCodeRecordViewController::reloadList() {
  qrCodeArray = qrCodeModel->listByDateOrder();
  collectionView->reload_data();
}

// ---- the detail page's requests ----------------------------------------------------------

void ZTDeviceQRCodeRecordViewController::exportQRCodeImage(const platform::Notification& n) {
  // A notification without the key, or with a null record, is ignored; exporting one code leaves
  // the selection alone.
  const ZTQRCodeBeanPtr* bean = n.info<ZTQRCodeBeanPtr>(kQRCodeBeanKey);
  if (!bean || !*bean) return;
  exportList({*bean});
}

// The detail page has already revoked the code, so only the local files and row are removed here.
void ZTDeviceQRCodeRecordViewController::deleteQRCodeImage(const platform::Notification& n) {
  const ZTQRCodeBeanPtr* bean = n.info<ZTQRCodeBeanPtr>(kQRCodeBeanKey);
  if (!bean || !*bean) return;
  if (!qrCodeModel->removeImageList({*bean})) {
    toast("二维码删除失败");
    return;
  }
  toast("二维码删除成功");
  // The new list's records carry no marks: the old selection goes with the old list.
  clearSelection();
  reloadList();
}

}  // namespace pelora::app
