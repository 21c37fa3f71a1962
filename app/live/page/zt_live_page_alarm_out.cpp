// The live page's alarm-output panel: the outputs of the selected window's
// channel on its recorder, one switch each, in a panel that slides up from
// the bottom over a dimmed backdrop. Reading and switching are device
// requests on the main thread, each bounded by the device SDK's request
// time-out; a refused read or switch is told with the code's text, and a
// refused switch goes back to the state the device kept.
#include <algorithm>

#include "app/devices/alarmout/zt_alarm_out_cells.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_thumb.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/live/page/zt_live_view_controller.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {

// Builds the panel on demand, keeps only weak references to its views, and lets one long-lived
// `AlarmOutPanelTable` serve its table. `loadAlarmOutView` builds the backdrop, the panel and its
// rows, fills the page's `_chlAlarmOutList` through `reload`, and then slides the panel up. The
// table reads its row count and rows from that shared list, and a row's switch calls back into the
// same object, which sends the change to the model. A tap outside the panel, or Cancel, slides the
// panel back down and then removes the backdrop. A rotation lays the views out again from the new
// screen size and reads the outputs again.
constexpr double kPanelHeight = 270;
constexpr double kPanelRowHeight = 45;
constexpr double kSlideSeconds = 0.3;
constexpr const char* kReuseIdentifier = "alarmOutCellIdentifier";

// Walks from the model to the selected cell, its channel and its detail. Any missing link gives
// -1, and `reload` then keeps only the outputs whose `chlIndex` is -1.
int32_t selectedChannelIndex(const ZTLiveModel* model) {
  const auto cell = model ? model->selectLiveCell() : nullptr;
  const auto channel = cell ? cell->channelInfo() : nullptr;
  const auto detail = channel ? channel->channelDetailInfo() : nullptr;
  return detail ? detail->channelIndex.load() : -1;
}

}  // namespace

// The panel's table answers and the rows' listener, for the page.
class ZTLiveViewController::AlarmOutPanelTable final : public ui::TableViewDataSource,
                                                       public ui::TableViewDelegate,
                                                       public ZTAlarmOutTableViewCellDelegate {
 public:
  explicit AlarmOutPanelTable(ZTLiveViewController& page) : page_(page) {}
  // `loadAlarmOutView` sets this right after creating the object and before any row is filled,
  // because each row gets it as its listener and needs it to call back without owning the table
  // object.
  std::weak_ptr<AlarmOutPanelTable> self;

  // Reads the selected window's channel's outputs from the device, then
  // reloads the table: one read per reload, however often the table asks
  // for its row count.
  void reload(ui::TableView& table) {
    // The list is cleared first, so with no model or an empty read the table shows nothing instead
    // of the previous channel's rows.
    page_._chlAlarmOutList.clear();
    int32_t code = 0;
    // `code` stays 0 when there is no model, so that case shows no toast. A failed read still goes
    // through the filter with whatever list came back.
    const auto all = page_.liveModel() ? page_.liveModel()->getAlarmOutList(&code) : std::vector<ZTAlarmOutBean>{};
    if (code != 0) KLORToast::showWithText(ZTCodeManager::errorStringByCode(code));
    const int32_t index = selectedChannelIndex(page_.liveModel());
    for (const auto& b : all)
      if (b.chlIndex == index) page_._chlAlarmOutList.push_back(std::make_shared<ZTAlarmOutBean>(b));
    table.reload_data();
  }

  int number_of_sections(ui::TableView&) override { return 1; }
  int number_of_rows(ui::TableView&, int) override { return static_cast<int>(page_._chlAlarmOutList.size()); }
  double height_for_row(ui::TableView&, ui::IndexPath) override { return kPanelRowHeight; }
  double height_for_header(ui::TableView&, int) override { return 0; }
  std::shared_ptr<ui::View> view_for_header(ui::TableView&, int) override { return nullptr; }

  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView& table, ui::IndexPath ip) override {
    auto cell = std::dynamic_pointer_cast<ZTAlarmOutTableViewCell>(table.dequeue_reusable_cell(kReuseIdentifier));
    const auto& list = page_._chlAlarmOutList;
    // A row past the end of the list is filled with a null bean instead of indexing out of range.
    const auto bean = ip.row < static_cast<int>(list.size()) ? list[static_cast<size_t>(ip.row)] : nullptr;
    fillAlarmOutRow(*cell, bean, ip.row, self);
    return cell;
  }

  void will_display_cell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath) override {
    zeroAlarmOutRowInsets(cell);
  }

  // A null bean or a missing model does nothing. On a nonzero code, the row's switch is set back,
  // in the table view if it still exists, before the code's text is shown.
  void alarmOutButtonWithBean(const ZTAlarmOutRef& bean) override {
    if (!bean || !page_.liveModel()) return;
    const int32_t code = page_.liveModel()->setAlarmOutWithAlarmBean(*bean);
    if (code == 0) return;
    revertAlarmOutSwitch(page_.alarmOutTableView.lock().get(), bean);
    KLORToast::showWithText(ZTCodeManager::errorStringByCode(code));
  }

 private:
  ZTLiveViewController& page_;
};

void ZTLiveViewController::showAlarmOutSelectView() { loadAlarmOutView(); }

void ZTLiveViewController::loadAlarmOutView() {
  // Opening again removes the previous backdrop, and the old panel with it, so only one panel is
  // ever on the page.
  if (auto old = alarmOutBgView.lock()) old->remove_from_superview();
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();

  auto backdrop = std::make_shared<ui::View>(screen);
  backdrop->set_background_color(ui::Color::black().with_alpha(0.5));
  view()->add_subview(backdrop);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->add_target([this](ui::GestureRecognizer& g) { removeAlarmOutViewAction(g); });
  // Controls in the panel keep their taps.
  tap->should_receive_touch = [](ui::GestureRecognizer&, ui::View* touched) {
    return dynamic_cast<ui::Control*>(touched) == nullptr;
  };
  backdrop->add_gesture_recognizer(tap);
  alarmOutBgView = backdrop;

  // The panel starts at the bottom edge with zero height. The animation below moves it to y = H -
  // 270 with the full 270 height.
  auto panel = std::make_shared<ui::View>(ui::Rect(0, H, W, 0));
  panel->set_background_color(ui::Color::white());
  backdrop->add_subview(panel);
  alarmOutView = panel;

  auto title = std::make_shared<ui::Label>(ui::Rect(0, 0, W, 45));
  title->set_text(ui::localized("告警输出"));
  title->set_alignment(ui::TextAlignment::Center);
  title->set_font(ui::Font::bold_system(18));
  title->set_number_of_lines(0);
  panel->add_subview(title);
  alarmOutTitleLabel = title;

  auto line = std::make_shared<ui::ImageView>(ui::Rect(0, 43.5, W, 1.5));
  line->set_image(ui::Image::named("share_line"));
  panel->add_subview(line);
  imageViewSeparte = line;

  // The table object is created once and reused each time the panel opens. The page holds the
  // owning pointer, and the table view gets only raw pointers to it.
  if (!alarmOutPanelTable_) {
    alarmOutPanelTable_ = std::make_shared<AlarmOutPanelTable>(*this);
    alarmOutPanelTable_->self = alarmOutPanelTable_;
  }
  // With a 270-point panel the table is 180 high, from y 45 to 225. That is where the cancel line
  // (223.5) and the button (225 to 270) begin.
  auto table = std::make_shared<ui::TableView>(ui::Rect(0, 45, W, kPanelHeight - 90));
  table->register_cell(kReuseIdentifier, [] { return std::make_shared<ZTAlarmOutTableViewCell>(kReuseIdentifier); });
  table->set_data_source(alarmOutPanelTable_.get());
  table->set_delegate(alarmOutPanelTable_.get());
  table->set_table_footer_view(std::make_shared<ui::View>(ui::Rect(0, 0, W, 0)));
  panel->add_subview(table);
  alarmOutTableView = table;

  auto cancelLine = std::make_shared<ui::ImageView>(ui::Rect(0, 223.5, W, 1.5));
  cancelLine->set_image(ui::Image::named("share_line"));
  panel->add_subview(cancelLine);
  cancelSeparte = cancelLine;

  auto cancel = std::make_shared<ui::Button>(ui::Rect(0, 225, W, 45));
  cancel->set_title(ui::localized("取消"));
  cancel->set_title_color(ui::Color::gray());
  cancel->set_background_image(
      UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString("#f5f5f5"), ui::Size{W, 45}),
      ui::kStateHighlighted);
  cancel->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { alarmOutCancelAction(); });
  panel->add_subview(cancel);
  cancelButton = cancel;

  // Rows are filled before the slide starts, so the panel rises already showing the outputs.
  alarmOutPanelTable_->reload(*table);
  std::weak_ptr<ui::View> weakPanel = panel;
  ui::View::animate(kSlideSeconds, [weakPanel, W, H] {
    if (auto p = weakPanel.lock()) p->set_frame(ui::Rect(0, H - kPanelHeight, W, kPanelHeight));
  });
}

// The panel slides back to zero height at the bottom, and only when that finishes is the backdrop
// removed. Weak captures make both steps do nothing if the views are already gone.
void ZTLiveViewController::dismissAlarmOutSelectView() {
  auto panel = alarmOutView.lock();
  if (!panel) return;
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();
  std::weak_ptr<ui::View> weakPanel = panel;
  std::weak_ptr<ui::View> weakBackdrop = alarmOutBgView;
  ui::View::animate(
      kSlideSeconds,
      [weakPanel, W, H] {
        if (auto p = weakPanel.lock()) p->set_frame(ui::Rect(0, H, W, 0));
      },
      [weakBackdrop](bool) {
        if (auto b = weakBackdrop.lock()) b->remove_from_superview();
      });
}

// The tap's location is taken in backdrop coordinates, the same space as the panel's frame. On a
// 568-point-high screen the panel spans y 298 to 568, so a tap at y 100 closes it and a tap at y
// 400 does not.
void ZTLiveViewController::removeAlarmOutViewAction(ui::GestureRecognizer& tap) {
  auto backdrop = alarmOutBgView.lock();
  auto panel = alarmOutView.lock();
  if (!backdrop || !panel) return;
  if (!panel->frame().contains(tap.location_in(backdrop.get()))) dismissAlarmOutSelectView();
}

void ZTLiveViewController::alarmOutCancelAction() { dismissAlarmOutSelectView(); }

// Does nothing when the panel is closed. Otherwise the backdrop and every row of the panel are
// sized again to the rotated screen's width.
void ZTLiveViewController::reloadRotationAlarmOutView() {
  auto backdrop = alarmOutBgView.lock();
  auto panel = alarmOutView.lock();
  if (!backdrop || !panel) return;
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();
  backdrop->set_frame(screen);
  panel->set_frame(ui::Rect(0, H - kPanelHeight, W, kPanelHeight));
  // After the line above, `h` equals `kPanelHeight`, so the table again gets 180 points.
  const double h = panel->frame().height();
  if (auto v = alarmOutTitleLabel.lock()) v->set_frame(ui::Rect(0, 0, W, 45));
  if (auto v = imageViewSeparte.lock()) v->set_frame(ui::Rect(0, 43.5, W, 1.5));
  auto table = alarmOutTableView.lock();
  if (table) table->set_frame(ui::Rect(0, 45, W, h - 90));
  if (auto v = cancelSeparte.lock()) v->set_frame(ui::Rect(0, 223.5, W, 1.5));
  if (auto v = cancelButton.lock()) v->set_frame(ui::Rect(0, 225, W, 45));
  // Rotating reads the outputs from the device again, the same as opening does.
  if (table && alarmOutPanelTable_) alarmOutPanelTable_->reload(*table);
}

}  // namespace pelora::app
