// The live page's stream menu and the user-defined stream sheet: switching
// the selected window between clear, balanced and fluent, and editing the
// size, frame rate and bit rate of the channel's user-defined stream within
// the capacity the other streams leave.
#include <string>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_thumb.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/live/page/zt_live_view_controller.h"
#include "app/live/stream/zt_stream_define_table_view_cell.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {

// The sheet stacks a 45-point title, the 180-point table and a 45-point button row: 45 + 180 + 45
// = 270, so the buttons start at y 225.
constexpr double kSheetHeight = 270;
constexpr double kSheetRowHeight = 45;
constexpr double kSheetTableHeight = 180;
// Section 0 only shows the stream type and never has rows; sections 1 to 3 hold the choosable
// values and open or close through their headers.
constexpr int kSheetSections = 4;
// Each header button's tag is its section plus this base, and refreshSection and
// selectCellWithIndexPath subtract it again: section 2 gets tag 12, and 12 − 10 gives back 2.
constexpr int kHeaderTagBase = 10;
// okAction compares the window's playing type with this to decide whether the window is restarted
// after a write.
constexpr int32_t kFluent = 3;

const ui::Color kSheetBlue = ui::Color::rgb(74, 150, 225);

// Builds one of the sheet's bottom buttons: localized title, black text and a flat light-gray
// highlight image sized to the button's frame.
std::shared_ptr<ui::Button> sheetButton(const char* title, const ui::Rect& frame) {
  auto b = std::make_shared<ui::Button>(frame);
  b->set_title(ui::localized(title));
  b->set_title_color(ui::Color::black());
  b->set_background_image(UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString("#f5f5f5"), frame.size), ui::kStateHighlighted);
  return b;
}

// The selected window, its channel and the channel's device (each none when
// missing).
struct SelectedWindow {
  ZTLiveCellRef cell;
  ZTChannelInfoRef channel;
  ZTDeviceInfoRef device;
};

// Each link is looked up only when the one before exists, so a non-null device implies a non-null
// channel and cell. Callers that test only the device rely on this when they then use the channel.
// The device also needs the page's deviceLookup.
SelectedWindow selectedWindowOf(const ZTLiveViewController& page) {
  SelectedWindow w;
  w.cell = page.liveModel() ? page.liveModel()->getSelectLiveCell() : nullptr;
  w.channel = w.cell ? w.cell->channelInfo() : nullptr;
  const auto id = w.channel ? w.channel->deviceId() : std::nullopt;
  w.device = id && page.deviceLookup ? page.deviceLookup(*id) : nullptr;
  return w;
}

}  // namespace

// The sheet's table answers and the rows' listener, for the page.
class ZTLiveViewController::StreamSheetTable final : public ui::TableViewDataSource,
                                                     public ui::TableViewDelegate,
                                                     public ZTStreamDefineTableViewCellDelegate {
 public:
  explicit StreamSheetTable(ZTLiveViewController& page) : page_(page) {}
  // The page sets this right after creating the table and hands it to each row as its delegate, so
  // rows hold the table only weakly.
  std::weak_ptr<StreamSheetTable> self;

  int number_of_sections(ui::TableView&) override { return kSheetSections; }
  // Section 0, closed sections and sections outside the range give no rows; the range test comes
  // before _sections is indexed.
  int number_of_rows(ui::TableView&, int section) override {
    if (section == 0 || section >= kSheetSections || !page_.streamDefine._sections[static_cast<size_t>(section)])
      return 0;
    return static_cast<int>(page_.streamDefine.listOfSection(section).size());
  }
  double height_for_row(ui::TableView&, ui::IndexPath) override { return kSheetRowHeight; }
  double height_for_header(ui::TableView&, int) override { return kSheetRowHeight; }

  // Builds a new header on every call. Its button carries the section's tag, so a tap reaches
  // refreshSection, which toggles that section.
  std::shared_ptr<ui::View> view_for_header(ui::TableView&, int section) override {
    const double W = ui::Screen::bounds().width();
    auto head = std::make_shared<ZTStreamDefineHeadView>(ui::Rect(0, 0, W, kSheetRowHeight));
    head->set_background_color(ui::Color::white());
    head->button->set_tag(section + kHeaderTagBase);
    head->button->add_target(ui::ControlEvent::TouchUpInside,
                             [this](ui::Control& c) { page_.refreshSection(static_cast<ui::Button&>(c)); });
    const auto& data = page_.streamDefine;
    head->leftLabel->set_text(data._headTitleList[static_cast<size_t>(section)]);
    if (section == 0) {
      // The edited stream is always the fluent one.
      head->imageView->remove_from_superview();
      // Without the arrow the label is placed to end 15 points from the right edge: on a 320-point
      // screen it spans x 185 to 305.
      head->rightLabel->set_frame(ui::Rect(W - 135, 0, 120, kSheetRowHeight));
      head->rightLabel->set_text(ui::localized("流畅"));
    } else {
      head->rightLabel->set_text(data.displayOfSection(section));
      // An open section shows "unfold_two" and a closed one "fold_two", the same pairing
      // refreshSection uses after a toggle.
      head->imageView->set_image(
          ui::Image::named(data._sections[static_cast<size_t>(section)] ? "unfold_two" : "fold_two"));
    }
    // The page keeps only the header built last; refreshSection sets this header's arrow before
    // reloading.
    page_._defineHeadView = head;
    return head;
  }

  // Rows past the end of the list get empty text. The chosen mark is cleared before it is set
  // because dequeued cells keep the state of their previous row. A row is marked when its text
  // equals the section's displayed value.
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView& table, ui::IndexPath ip) override {
    auto cell = std::dynamic_pointer_cast<ZTStreamDefineTableViewCell>(
        table.dequeue_reusable_cell(ZTStreamDefineTableViewCell::kReuseIdentifier));
    const auto& list = page_.streamDefine.listOfSection(ip.section);
    const std::string text = ip.row < static_cast<int>(list.size()) ? list[static_cast<size_t>(ip.row)] : "";
    cell->setChosen(false);
    if (text == page_.streamDefine.displayOfSection(ip.section)) cell->setChosen(true);
    cell->setCellWithDelegate(self, ip, text);
    return cell;
  }

  void selectCellWithIndexPath(ui::IndexPath indexPath) override { page_.selectCellWithIndexPath(indexPath); }

 private:
  ZTLiveViewController& page_;
};

// Buttons 1 to 3 switch the window to stream types 1 to 3; button 4 opens the user-defined sheet
// instead.
void ZTLiveViewController::initStreamMenuActions() {
  streamButton1->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onstreamButton1Click(); });
  streamButton2->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onstreamButton2Click(); });
  streamButton3->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onstreamButton3Click(); });
  streamButton4->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onstreamButton4Click(); });
}

// ---- the menu -------------------------------------------------------------

void ZTLiveViewController::showStreamView() {
  const auto [cell, channel, device] = selectedWindowOf(*this);
  if (!device) return;
  // The read blocks the main thread: the indicator is drawn before it starts.
  KLORProgressHUD::showLoading();
  ui::ProgressHud::draw_now();
  liveModel_->getAllstreamInfoWithDevice(device, channel);
  ui::ProgressHud::dismiss_now();
  titleLabel->set_text(ui::localized("图像画质"));
  streamView->set_hidden(false);
  // playStyle 3 marks the menu as shown; hideStreamView puts it back to 0.
  playStyle = 3;
  layOutStreamMenu();
}

// Null whenever the page has no model, no selected window, no channel, no device id or no
// deviceLookup.
ZTDeviceInfoRef ZTLiveViewController::selectedWindowDevice() const { return selectedWindowOf(*this).device; }

void ZTLiveViewController::hideStreamView() {
  titleLabel->set_text(ui::localized("实况"));
  streamView->set_hidden(true);
  playStyle = 0;
}

void ZTLiveViewController::onstreamButton1Click() { actionStreamButton(*streamButton1, 1); }
void ZTLiveViewController::onstreamButton2Click() { actionStreamButton(*streamButton2, 2); }
void ZTLiveViewController::onstreamButton3Click() { actionStreamButton(*streamButton3, 3); }

// The menu buttons change at once, then the window is restarted, and the outcome is settled in the
// restart's callback.
void ZTLiveViewController::actionStreamButton(ui::Button& button, int32_t streamType) {
  if (!liveModel_) return;
  const auto cell = liveModel_->getSelectLiveCell();
  const auto channel = cell ? cell->channelInfo() : nullptr;
  const auto preview = channel ? channel->previewInfoBean() : nullptr;
  // Tapping the type already playing returns before any button changes.
  if (preview && preview->liveStreamTypePlaying.load() == streamType) return;
  for (auto* b : {&streamButton1, &streamButton2, &streamButton3, &streamButton4}) (*b)->set_selected(false);
  button.set_selected(true);
  // A recording window stops recording through the video button before its stream is closed.
  if (cell && cell->isRecording) onVideoButtonClickWithButton(*videoButton);
  resetRemindView();
  // Without a window or a preview, or with cellStatus 0, nothing is restarted, yet the tapped
  // button stays selected.
  if (!cell || !preview || cell->cellStatus.load() == 0) return;

  // The type is the window's wish only while it is tried: a window that does
  // not come back playing it keeps the type it had (and shows its error).
  const int32_t previous = preview->liveStreamType.load();
  preview->liveStreamType = streamType;
  // The callback may run after the page is gone; it then does nothing.
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  ui::Button* tapped = &button;
  liveModel_->restartLiveWithSuccess([weak, cell, preview, streamType, previous, tapped] {
    auto self = weak.lock();
    if (!self || !self->liveModel_) return;
    const bool plays = preview->liveStreamTypePlaying.load() == streamType;
    if (!plays) {
      // The wish is put back only if no later tap changed it. Example: previous 2, tapped 1,
      // refused, still 1, so it returns to 2. Had another tap set 3 meanwhile, 3 stays.
      if (preview->liveStreamType.load() == streamType) preview->liveStreamType = previous;
      tapped->set_selected(false);
    }
    self->updateBarStatus();
    self->updateStreamStatus();
    // The type is saved only when it plays and the window that asked is still the selected one; a
    // selection change during the restart skips the save.
    if (plays && self->liveModel_->selectLiveCell() == cell) self->liveModel_->saveSelectLiveCellLiveStream(streamType);
  });
}

// ---- the user-defined stream ----------------------------------------------

void ZTLiveViewController::onstreamButton4Click() {
  // A non-null device guarantees the channel used below.
  const auto [cell, channel, device] = selectedWindowOf(*this);
  if (!device) return;
  // The sheet needs all three capability flags. The model's values are loaded and the frame-rate
  // choices are rebuilt from the channel's remaining capacity, and only then is the check run. A
  // failed check shows the invalid-parameter toast and no sheet.
  if (channel->isNvrStreamCapSupport && channel->isIpcStreamCapSupport && channel->isThirdStreamSupport) {
    getUserDefineDataFromModel();
    refreshUserDefineFrameRate();
    if (updateUserDefineStreamData())
      userDefineStreamView();
    else
      KLORToast::showWithText(ui::localized("无效参数"));
    return;
  }
  // With a flag missing, the reason is picked in this order: the IPC capability first, then the
  // NVR capability with the device's last error code in brackets, and otherwise the third stream.
  if (!channel->isIpcStreamCapSupport) {
    KLORToast::showWithText(ui::localized("获取配置失败，请升级IPC版本"));
  } else if (!channel->isNvrStreamCapSupport) {
    KLORToast::showWithText(ui::localized("设备不支持") + "(" + std::to_string(device->lastErrorCode.load()) + ")");
  } else {
    KLORToast::showWithText(ui::localized("请确认设备侧已开启多路码流"));
  }
}

// Loads the model's four user-defined values into the sheet's data; the sheet edits only this
// copy.
void ZTLiveViewController::getUserDefineDataFromModel() {
  if (!liveModel_) return;
  streamDefine.userDefinedWidth = liveModel_->userDefinedWidth;
  streamDefine.userDefinedHeight = liveModel_->userDefinedHeight;
  streamDefine.userDefinedFrameRate = liveModel_->userDefinedFrameRate;
  streamDefine.userDefinedBitRate = liveModel_->userDefinedBitRate;
}

// Copies the sheet's values back to the model. Only okAction calls this, so cancel leaves the
// model as it was.
void ZTLiveViewController::setUserDefineDataFromModel() {
  if (!liveModel_) return;
  liveModel_->userDefinedWidth = streamDefine.userDefinedWidth;
  liveModel_->userDefinedHeight = streamDefine.userDefinedHeight;
  liveModel_->userDefinedFrameRate = streamDefine.userDefinedFrameRate;
  liveModel_->userDefinedBitRate = streamDefine.userDefinedBitRate;
}

bool ZTLiveViewController::updateUserDefineStreamData() { return streamDefine.updateUserDefineStreamData(); }

void ZTLiveViewController::refreshUserDefineFrameRate() {
  const auto [cell, channel, device] = selectedWindowOf(*this);
  if (!device) return;
  // The choices depend on the capacity the channel still has and on the model's highest frame
  // rate. They are also rebuilt whenever a row of section 1 is chosen.
  streamDefine.refreshUserDefineFrameRate(channel->remainStreamCap.load(), liveModel_->userDefinedMaxFrameRate.load());
}

void ZTLiveViewController::userDefineStreamView() {
  const ui::Rect screen = view()->bounds();
  const double W = screen.width(), H = screen.height();
  // Any earlier dimming view is removed first, so repeated openings leave a single sheet on
  // screen.
  if (markView) markView->remove_from_superview();
  markView = std::make_shared<ui::View>(ui::Rect(0, 0, W, H));
  markView->set_background_color(ui::Color::black().with_alpha(0.5));
  view()->add_subview(markView);

  selectSheetView = std::make_shared<ui::View>(ui::Rect(0, H - kSheetHeight, W, kSheetHeight));
  selectSheetView->set_background_color(ui::Color::white());
  markView->add_subview(selectSheetView);

  auto title = std::make_shared<ui::Label>(ui::Rect(10, 0, W - 10, 45));
  title->set_text(ui::localized("自定义"));
  title->set_text_color(kSheetBlue);
  title->set_font(ui::Font::system(18));
  selectSheetView->add_subview(title);
  auto titleLine = std::make_shared<ui::View>(ui::Rect(0, 43.5, W, 1.5));
  titleLine->set_background_color(kSheetBlue);
  selectSheetView->add_subview(titleLine);

  // The data source is made once and kept by the page. The table view and its buttons are rebuilt
  // on each opening and point at it with a raw pointer.
  if (!streamSheetTable_) {
    streamSheetTable_ = std::make_shared<StreamSheetTable>(*this);
    streamSheetTable_->self = streamSheetTable_;
  }
  defineTableView = std::make_shared<ui::TableView>(ui::Rect(0, 45, W, kSheetTableHeight));
  defineTableView->register_cell(ZTStreamDefineTableViewCell::kReuseIdentifier,
                                 [] { return ZTStreamDefineTableViewCell::loadFromNib(); });
  defineTableView->set_data_source(streamSheetTable_.get());
  defineTableView->set_delegate(streamSheetTable_.get());
  selectSheetView->add_subview(defineTableView);
  // Reloading after the data source and delegate are set builds the headers, which also records
  // the last one in _defineHeadView.
  defineTableView->reload_data();

  // The line sits on the table's last point, one above 45 + 180 = 225. Below it, cancel, a 1-point
  // separator and OK fill the width: on 320 points, cancel spans 0 to 160, the separator 160 to
  // 161 and OK 161 to 320.
  auto bottomLine = std::make_shared<ui::ImageView>(ui::Rect(0, 224, W, 1));
  bottomLine->set_image(ui::Image::named("share_line"));
  selectSheetView->add_subview(bottomLine);
  auto cancel = sheetButton("取消", ui::Rect(0, 225, W / 2, 45));
  cancel->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { cancelAction(); });
  selectSheetView->add_subview(cancel);
  auto separator = std::make_shared<ui::ImageView>(ui::Rect(W / 2, 225, 1, 45));
  separator->set_image(ui::Image::named("btn_realstream_separate"));
  selectSheetView->add_subview(separator);
  auto ok = sheetButton("确认", ui::Rect(W / 2 + 1, 225, W / 2 - 1, 45));
  ok->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { okAction(); });
  selectSheetView->add_subview(ok);
}

// Only sections 1 to 3 and rows inside the current list are accepted. The choice is recorded, a
// section-1 choice rebuilds the frame-rate list, and the section's header is toggled, which closes
// the section the row was tapped in.
void ZTLiveViewController::selectCellWithIndexPath(ui::IndexPath indexPath) {
  const int s = indexPath.section;
  if (s < 1 || s >= kSheetSections || !defineTableView) return;
  const auto& list = streamDefine.listOfSection(s);
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(list.size())) return;
  const std::string text = list[static_cast<size_t>(indexPath.row)];
  if (auto* cell = dynamic_cast<ZTStreamDefineTableViewCell*>(defineTableView->cell_for_row(indexPath)))
    cell->setChosen(true);
  streamDefine.chooseRow(s, text);
  if (s == 1) refreshUserDefineFrameRate();
  if (auto* header = markView ? dynamic_cast<ui::Button*>(markView->view_with_tag(s + kHeaderTagBase)) : nullptr)
    refreshSection(*header);
}

void ZTLiveViewController::refreshSection(ui::Button& button) {
  const int s = button.tag() - kHeaderTagBase;
  if (s < 0 || s >= kSheetSections || !defineTableView) return;
  const bool wasOpen = streamDefine._sections[static_cast<size_t>(s)];
  streamDefine._sections[static_cast<size_t>(s)] = !wasOpen;
  // wasOpen means the section is now closed, hence "fold_two".
  if (_defineHeadView) _defineHeadView->imageView->set_image(ui::Image::named(wasOpen ? "fold_two" : "unfold_two"));
  defineTableView->reload_data();
  scrollToHeader(s);
}

void ZTLiveViewController::scrollToHeader(int section) {
  if (!defineTableView) return;
  // An open section scrolls its first row to the top. Otherwise the table scrolls to a rectangle
  // 57 points per section down, for example y 114 for section 2.
  if (defineTableView->number_of_rows(section) > 0)
    defineTableView->scroll_to_row(ui::IndexPath{section, 0}, ui::ScrollPosition::Top, true);
  else
    defineTableView->scroll_rect_to_visible(ui::Rect(0, 57.0 * section, defineTableView->frame().height(), 0), true);
}

// The sheet closes before any check, so each failure below leaves it closed and shows a toast.
void ZTLiveViewController::okAction() {
  if (markView) markView->remove_from_superview();
  if (!liveModel_) return;
  const auto cell = liveModel_->selectLiveCell();
  if (!cell) {
    KLORToast::showWithText(ui::localized("请选择通道"));
    return;
  }
  if (cell->cellStatus.load() == 0) {
    KLORToast::showWithText(ui::localized("暂无视频信息"));
    return;
  }
  const auto channel = cell->channelInfo();
  const auto id = channel ? channel->deviceId() : std::nullopt;
  const auto device = id && deviceLookup ? deviceLookup(*id) : nullptr;
  if (!device) {
    KLORToast::showWithText("device not playing");
    return;
  }
  // The confirmed values reach the model here and are then copied out for the writer.
  setUserDefineDataFromModel();
  KLORProgressHUD::showLoading();
  const auto preview = channel->previewInfoBean();
  // Whether to restart is decided from the type playing at confirmation, not from the type playing
  // after the write.
  const bool playedFluent = preview && preview->liveStreamTypePlaying.load() == kFluent;
  // The writer gets its own copy: the page may edit its fields again meanwhile.
  const ZTLiveModel::UserDefinedStream values = liveModel_->userDefinedStream();
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  // The write and the read of the device's last error code run together on a background queue; the
  // outcome goes back to the main queue.
  platform::global_queue()->async([weak, device, channel, values, playedFluent] {
    const bool written = ZTLiveModel::setAllstreamInfoWithDevice(device, channel, values);
    const int32_t code = device->lastErrorCode.load();
    platform::main_queue_async([weak, written, code, playedFluent] {
      // The toast and the dismissal run even if the page is gone; a failed write shows the text
      // for its error code.
      KLORToast::showWithText(written ? ui::localized("成功") : ZTCodeManager::errorStringByCode(code));
      KLORProgressHUD::dismiss();
      auto self = weak.lock();
      // A window that played fluent is restarted whether or not the write succeeded.
      if (!self || !self->liveModel_ || !playedFluent) return;
      self->liveModel_->restartLiveWithSuccess([weak] {
        auto page = weak.lock();
        if (!page) return;
        page->updateBarStatus();
        page->updateStreamStatus();
      });
    });
  });
}

// Only closes the sheet; the edited values stay in streamDefine and the model is not touched.
void ZTLiveViewController::cancelAction() {
  if (markView) markView->remove_from_superview();
}

}  // namespace pelora::app
