/*
 * Builds and fills one row of the camera trees. The constructor makes the arrow, kind icon, name
 * and type labels and the check box, and routes the box's tap through additionButtonTapped to the
 * installed action. setupWithData first gives every subview a default look. It then overrides that
 * by the node's cell kind, then by its device type and net type, and finally by selection state.
 * Last it sets cellLeading from the node's level and asks for layout, and layout_subviews places
 * everything from that leading.
 */
#include "app/live/cameralist/ra_table_view_cell.h"

#include "app/foundation/helpers/klor_helpers.h"
#include "platform/media/icons/icons.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// Grey for the text of off-line nodes. kTypeGrey is the type line's colour for on-line ones.
constexpr const char* kGrey = "#B2B2B2";
constexpr const char* kTypeGrey = "#707070";

ui::Color hexColor(const char* text) { return UIColorKLOR::colorWithHexString(text); }

// Node kinds and type codes of the camera trees.
enum : uint64_t { kDeviceRoot = 0, kOrganisation = 1, kVmsDevice = 2, kChannel = 3, kGroup = 4, kGroupChannel = 5 };
// Codes of the node's deviceType, matched by setupWithData's second switch. Other values leave the
// type text empty.
enum : uint64_t { kTypeNvr = 0, kTypeIpc = 1, kTypeVms = 2, kTypeGroup = 3, kTypeUnknown = 4 };

}  // namespace

// Builds the cell in code, the same as the constructor.
std::shared_ptr<RATableViewCell> RATableViewCell::loadFromNib() { return std::make_shared<RATableViewCell>(); }

RATableViewCell::RATableViewCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  arrow = std::make_shared<ui::ImageView>();
  arrow->set_content_mode(ui::ContentMode::Center);
  content_view().add_subview(arrow);
  deviceIcon = std::make_shared<ui::ImageView>();
  deviceIcon->set_content_mode(ui::ContentMode::AspectFit);
  content_view().add_subview(deviceIcon);
  deviceName = std::make_shared<ui::Label>();
  deviceName->set_font(ui::Font::system(15));
  content_view().add_subview(deviceName);
  deviceType = std::make_shared<ui::Label>();
  deviceType->set_font(ui::Font::system(12));
  content_view().add_subview(deviceType);
  selectBtn = std::make_shared<RAButton>();
  // The control raising this event is selectBtn, which this constructor made as an RAButton, so
  // the cast matches.
  selectBtn->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) {
    additionButtonTapped(static_cast<RAButton&>(c));
  });
  content_view().add_subview(selectBtn);
  set_selection_style(ui::CellSelectionStyle::None);
}

void RATableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = content_view().bounds();
  // cellLeading moves the arrow, icon and text, but not the check box, which keeps to the right
  // edge. At level 2 (20 points) the arrow is at x=28, the icon at 52 and the text at 88.
  const double x = 8 + cellLeading;
  const double box = 44;
  arrow->set_frame({x, (b.height() - 20) / 2, 20, 20});
  deviceIcon->set_frame({x + 24, (b.height() - 30) / 2, 30, 30});
  const double textX = x + 60;
  // The text stops 4 points before the 44-point box. It is clamped at zero so a deep indent in a
  // narrow row gives an empty width, not a negative one. At width 320 with no leading: 320 - 44 -
  // 4 - 68 = 204.
  const double textW = std::max(0.0, b.width() - box - 4 - textX);
  deviceName->set_frame({textX, 8, textW, 22});
  deviceType->set_frame({textX, 30, textW, 18});
  selectBtn->set_frame({b.width() - box - 4, (b.height() - box) / 2, box, box});
}

// Net types 0 to 2 each choose one of two icons by statue. Any other value returns before
// set_image and keeps the current icon.
void RATableViewCell::divceIconWithType(uint64_t netType, bool statue) {
  ui::Image image;
  switch (netType) {
    case 0: image = statue ? media::icon("本地设备") : media::icon("本地设备灰"); break;
    case 1: image = statue ? media::icon("云设备") : media::icon("云设备灰"); break;
    case 2: image = statue ? media::icon("共享设备") : media::icon("共享设备灰"); break;
    default: return;
  }
  deviceIcon->set_image(image);
}

void RATableViewCell::setupWithData(const RADataObjectRef& node) {
  data = node;
  // A null node is only recorded. The subviews keep whatever the cell showed last.
  if (!node) return;
  const RADataObject& n = *node;
  const bool online = n.onLine;

  deviceName->set_text(n.name);
  deviceName->set_text_color(online ? ui::Color::black() : hexColor(kGrey));
  deviceType->set_text("");
  deviceType->set_text_color(hexColor(online ? kTypeGrey : kGrey));

  // These defaults hold for every kind. The switch below overrides them, so a reused cell does not
  // keep a hidden icon, arrow or type line from the node it showed before.
  deviceIcon->set_image(media::icon("本地设备"));
  deviceIcon->set_hidden(false);
  if (n.hasChild())
    arrow->set_image(n.expand ? media::icon("箭头下") : media::icon("箭头右"));
  else
    arrow->set_image(ui::Image());
  arrow->set_hidden(false);
  deviceType->set_hidden(false);
  // Nodes marked single get no check box.
  selectBtn->set_hidden(n.single);

  switch (n.cellType) {
    case kDeviceRoot:
    case kVmsDevice:
      divceIconWithType(n.deviceNetType, online);
      break;
    case kOrganisation:
      deviceIcon->set_image(ui::Image());
      deviceIcon->set_hidden(true);
      deviceType->set_hidden(true);
      break;
    case kChannel:
      deviceIcon->set_image(online ? media::icon("通道") : media::icon("通道灰"));
      arrow->set_image(ui::Image());
      arrow->set_hidden(true);
      deviceType->set_hidden(true);
      break;
    case kGroup:
      deviceIcon->set_image(media::icon("收藏夹"));
      break;
    case kGroupChannel: {
      deviceIcon->set_image(media::icon("通道"));
      arrow->set_image(ui::Image());
      arrow->set_hidden(true);
      selectBtn->set_hidden(true);
      // A group channel shows only the part of its name after the last space, so "Recorder Channel
      // 3" shows "3". A name without spaces is shown whole.
      const size_t last = n.name.rfind(' ');
      deviceName->set_text(last == std::string::npos ? n.name : n.name.substr(last + 1));
      break;
    }
    default:
      break;
  }

  std::string typeText;
  switch (n.deviceType) {
    case kTypeNvr: typeText = "NVR"; break;
    case kTypeIpc: typeText = "IPC"; break;
    case kTypeVms: typeText = "VMS"; break;
    // Favourites and unknown types replace the on-line colours chosen above: favourites always
    // read dark, unknown always grey.
    case kTypeGroup:
      typeText = ui::localized("收藏夹");
      deviceName->set_text_color(ui::Color::black());
      deviceType->set_text_color(hexColor(kTypeGrey));
      break;
    case kTypeUnknown:
      typeText = ui::localized("未知");
      deviceName->set_text_color(hexColor(kGrey));
      deviceType->set_text_color(hexColor(kGrey));
      break;
    default: break;
  }
  // An unreachable cloud device may have been reset to another kind.
  if ((n.deviceNetType == 1 || n.deviceNetType == 2) && !online) typeText = ui::localized("未知");

  if (n.cellType == kGroupChannel) {
    // For group channels the type line names the device by the part before the first space, for
    // example "Recorder" from "Recorder Channel 3".
    const size_t first = n.name.find(' ');
    deviceType->set_text(ui::localized("设备") + ":" + (first == std::string::npos ? n.name : n.name.substr(0, first)));
  } else {
    deviceType->set_text(ui::localized("类型") + ":" + typeText);
  }

  // Level 3 gives 30 points. layout_subviews reads the value on its next pass, which
  // set_needs_layout requests.
  cellLeading = static_cast<double>(n.level) * kLevelIndent;
  set_needs_layout();

  // In favourites-list mode a node already in the group is disabled and unticked, and it gets its
  // own image instead of a box state.
  if (n.isFavoriteListMode && n.isSelectedInFavorites) {
    selectBtn->set_enabled(false);
    selectBtn->set_selected(false);
    selectBtn->set_image(media::icon("不可选"));
  } else {
    selectBtn->set_enabled(true);
    selectBtn->set_selected(n.selected);
    selectBtn->set_image(media::icon("勾选"), ui::kStateHighlighted);
    // Ticked takes precedence over partly ticked (some children selected). Otherwise the empty box
    // is shown.
    if (n.selected)
      selectBtn->set_image(media::icon("勾选"));
    else if (n.childSelected == RADataObject::kSomeSelected)
      selectBtn->set_image(media::icon("不完全选中"));
    else
      selectBtn->set_image(media::icon("勾选框"));
  }
}

void RATableViewCell::additionButtonTapped(RAButton& sender) {
  // The flip happens before the action runs, so the action reads the new ticked state.
  sender.set_selected(!sender.selected());
  if (additionButtonTapAction) additionButtonTapAction(sender);
}

}  // namespace pelora::app
