/*
 * Implements the shared page classes and wires them together. ZTBaseViewController sets up two
 * error handlers and a theme observer that redraws the page on the main queue. Section first pages
 * forward a pan gesture to the nearest side-menu container above them. ZTBaseNavigationController
 * themes its bar and opens that menu; it pushes ordinary pages, while a navigation controller is
 * recorded in ZTAppStorage and made the menu's content. ZTMultStoryboard resolves scene
 * identifiers through a fixed table, the theme manager reads its colour dictionary once on first
 * use, and the select and web pages build their own views in the template's init steps.
 */
#include "app/foundation/shell/zt_base_screens.h"

#include <chrono>
#include <cxxabi.h>
#include <typeinfo>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/encoding.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/status_bar.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace plog = platform::log;

// ---- pages ---------------------------------------------------------------

ZTBaseViewController::~ZTBaseViewController() = default;

namespace {
// Status 2 shows the response's own info text; any other status shows the text ZTCodeManager gives
// for apiErrorCode.
void toastError(const KLORHttpResponse& response) {
  KLORToast::showErrorWithText(response.status == 2 ? response.info
                                                    : ZTCodeManager::httpApiErrorByCode(response.apiErrorCode));
}
}  // namespace

void ZTBaseViewController::init_listener() {
  KLORViewController::init_listener();
  // Neither handler captures the page, so either stays callable after the page is gone.
  toastErrorHandler = [](const KLORHttpResponse& response) { toastError(response); };
  progressHudErrorHandler = [](const KLORHttpResponse& response) {
    KLORProgressHUD::dismiss();
    toastError(response);
  };
  themeObserver_ = platform::NotificationCenter::default_center().observe(
      kEventThemeChange, [this](const platform::Notification&) {
        // Posted from anywhere; the page redraws on the main thread.
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        // The notification may arrive on any thread, so the redraw is queued; the weak pointer
        // lets a page destroyed before the block runs be skipped instead of touched through the
        // raw `this`.
        platform::main_queue_async([weak, this] {
          if (weak.lock()) onChangeTheme();
        });
      });
}

void ZTBaseViewController::view_will_appear(bool animated) {
  KLORViewController::view_will_appear(animated);
  // Each appearance sets the global status bar style again, because a page shown in between may
  // have changed it.
  ui::StatusBar::set_style(isStatusBarStyleDefault ? ui::StatusBar::Style::Default
                                                   : ui::StatusBar::Style::LightContent);
}

void ZTBaseViewController::onNavigationMenuButtonClick() {
  // Only a ZTBaseNavigationController parent can open the menu; under any other navigation
  // controller, or with none, the click does nothing.
  if (auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller())) nav->showMenu();
}

void ZTBaseViewController::onNavigationBackButtonClick() {
  if (auto* nav = navigation_controller()) nav->pop(true);
}

void ZTBaseViewController::showNoNetworkAlertView() {
  // An alert with an empty title, the localised message and a single localised confirm button.
  auto alert = std::make_shared<ui::AlertView>("", ui::localized("当前网络不可用"), ui::localized("确定"));
  alert->show();
}

void ZTBaseHomeViewController::init_listener() {
  ZTBaseViewController::init_listener();
  addMenuGestureRecognizer();
}

void ZTBaseHomeViewController::addMenuGestureRecognizer() {
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  // The handler captures the page raw and casts the recognizer back to the pan type it was created
  // as.
  pan->add_target([this](ui::GestureRecognizer& g) { panGestureRecognized(static_cast<ui::PanGestureRecognizer&>(g)); });
  view()->add_gesture_recognizer(pan);
}

void ZTBaseHomeViewController::panGestureRecognized(ui::PanGestureRecognizer& recognizer) {
  ui::SideMenuContainer* menu = sideMenuOf(*this);
  if (!menu) return;
  // Editing on the menu's view is ended before the pan is forwarded, so an open text entry closes
  // as the menu moves.
  menu->view()->end_editing();
  menu->pan_gesture_recognized(recognizer);
}

ui::SideMenuContainer* sideMenuOf(const ui::ViewController& page) {
  // The search starts at the page's parent, not the page itself, and returns the nearest container
  // going upward, so a nested container wins over an outer one.
  for (ui::ViewController* p = page.parent(); p; p = p->parent())
    if (auto* c = dynamic_cast<ui::SideMenuContainer*>(p)) return c;
  return nullptr;
}

std::string navigationClassName(const ui::ViewController& controller) {
  // A ZTBaseNavigationController with a non-empty scene identifier is recorded under that
  // identifier; any other controller falls back to its type name.
  if (auto* nav = dynamic_cast<const ZTBaseNavigationController*>(&controller); nav && !nav->sceneIdentifier().empty())
    return nav->sceneIdentifier();
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(controller).name(), nullptr, nullptr, &status);
  // If demangling fails, the raw typeid name is used as it stands.
  std::string out = status == 0 && name ? name : typeid(controller).name();
  // __cxa_demangle allocates the buffer with malloc; freeing a null pointer after a failure does
  // nothing.
  std::free(name);
  const auto colon = out.rfind("::");
  // Namespaces are cut at the last "::": "pelora::app::FooController" becomes "FooController", and
  // a name without "::" is returned unchanged.
  return colon == std::string::npos ? out : out.substr(colon + 2);
}

// ---- navigation ----------------------------------------------------------

ZTBaseNavigationController::ZTBaseNavigationController(std::shared_ptr<ui::ViewController> root,
                                                       std::string sceneIdentifier)
    : ui::NavigationController(std::move(root)), sceneIdentifier_(std::move(sceneIdentifier)) {}

void ZTBaseNavigationController::load_view() {
  ui::NavigationController::load_view();
  // The bar colours are applied after the base class has built the bar, so they are not
  // overwritten by its defaults.
  set_bar_colors(theme::barColor(), theme::barTextColor());
}

void ZTBaseNavigationController::showMenu() {
  // The check avoids loading this controller's view just to end editing on it.
  if (is_view_loaded()) view()->end_editing();
  ui::SideMenuContainer* menu = sideMenuOf(*this);
  if (!menu) return;
  menu->view()->end_editing();
  menu->present_menu();
}

void ZTBaseNavigationController::jumpToNextViewController(std::shared_ptr<ui::ViewController> controller) {
  // A null controller is ignored.
  if (!controller) return;
  if (dynamic_cast<ui::NavigationController*>(controller.get())) {
    ui::SideMenuContainer* menu = sideMenuOf(*this);
    // A navigation controller with no side menu above this one is dropped without being shown.
    if (!menu) return;
    // The name is read before set_content, because the controller is moved into set_content and
    // this object may be released there.
    ZTAppStorage::sharedInstance().setCurrentNavigationClass(navigationClassName(*controller));
    menu->set_content(std::move(controller));  // releases this controller last
    return;
  }
  push(std::move(controller), true);
}

// ---- scenes --------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& ZTMultStoryboard::sceneTable() {
  // The table is built once on first call. Lookups scan it in order, so the first entry with a
  // given identifier wins.
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"MenuViewController", "Root"},
      {"LoginNavigationController", "Account"},
      {"CloudLoginNavigationController", "Account"},
      {"CloudLoginViewController", "Account"},
      {"CloudAccountNavigationController", "Account"},
      {"ZTModifyUserNameViewController", "Account"},
      {"ZTModifyPhonenumberOrEmailViewController", "Account"},
      {"ZTAddNewPhonenumberOrEmailViewController", "Account"},
      {"LiveNavigationController", "Live"},
      {"ZTLiveViewController", "Live"},
      {"RecordingsNavigationController", "Record"},
      {"ZTRecordingsViewController", "Record"},
      {"VideoCameraListViewController", "CameraList"},
      {"ZTFavoritesCameraListViewController", "CameraList"},
      {"ZTLiveCameraListViewController", "CameraList"},
      {"ZTRecordingCameraListViewController", "CameraList"},
      {"DevicesManagerNavigationController", "Device"},
      {"ZTAddDeviceViewController", "Device"},
      {"ZTModifyCloudDeviceViewController", "Device"},
      {"ZTModifyLocalDeviceViewController", "Device"},
      {"ZTShareDeviceViewController", "Device"},
      {"ZTAlarmOutViewController", "Device"},
      {"ZTFavoritesChannelViewController", "Device"},
      {"FilesManagerNavigationController", "File"},
      {"ZTPictureViewController", "File"},
      {"ZTVideoViewController", "File"},
      {"FavoritesNavigationController", "Favorites"},
      {"PushSettingNavigationController", "Alarm"},
      {"EventsManagerNavigationController", "Alarm"},
      {"OptionNavigationController", "Option"},
      {"ZTGeustruePWDCheckViewController", "Option"},
      {"ZTPasswordProtectionViewController", "Option"},
      {"BaseSelectViewController", "Option"},
      {"ZTTextPWDCheckViewController", "Option"},
      {"ZTWiFiConfigurationViewController", "Option"},
      {"ZTTrafficStatisticsViewController", "Option"},
      {"ZTAboutViewController", "Option"},
      {"HelpNavigationController", "Help"},
      {"ZTBaseWebViewController", "Help"},
      // Pages of the main storyboard that the sections open by name: listed,
      // so that opening one is a plain lookup and not a miss logged as an error.
      {"ZTCloudSignUpViewController", "Main"},
      {"ZTCloudForgotPasswordViewController", "Main"},
      {"ZTModifyCloudPasswordViewController", "Main"},
      {"ZTDeviceSharePasswordViewController", "Main"},
      {"ZTDeviceShareRecordViewController", "Main"},
      {"ZTScanQRCodeViewController", "Main"},
      {"ZTAutoSearchDeviceViewController", "Main"},
  };
  return table;
}

std::string ZTMultStoryboard::storyboardForIdentifier(const std::string& identifier) {
  // A linear scan: "ZTLiveViewController" gives "Live".
  for (const auto& [id, board] : sceneTable())
    if (id == identifier) return board;
  plog::logf(plog::Level::warning, "!!!err: not find %s in storyboard", identifier.c_str());
  // A miss, such as "Unknown", logs a warning and is still instantiated from "Main".
  return "Main";
}

std::shared_ptr<ui::ViewController> ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(
    const std::string& identifier) {
  // The timing covers both the table lookup and the instantiation, and is logged at debug level in
  // milliseconds.
  const auto start = std::chrono::steady_clock::now();
  const std::string board = storyboardForIdentifier(identifier);
  auto vc = ui::SceneRegistry::instantiate(board, identifier);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  plog::logf(plog::Level::debug, "DSB interVal %f (ms)", ms);
  return vc;
}

// ---- theme ---------------------------------------------------------------

ZTThemeManager& ZTThemeManager::sharedInstance() {
  // The instance is never deleted, so it stays usable even while other statics are being
  // destroyed.
  static ZTThemeManager* instance = new ZTThemeManager();
  return *instance;
}

ZTThemeManager::ZTThemeManager() { loadColorDataFromFile(); }

void ZTThemeManager::loadColorDataFromFile() {
  const auto path = platform::path_for_resource("colors", "plist");
  // With no "colors" resource, or a plist whose root is not a dictionary, the current dictionary
  // is kept as it is; it is empty straight after construction.
  if (!path) return;
  const auto value = platform::plist_read_file(*path);
  if (value && value->dict()) defaultColorDictionary_ = *value->dict();
}

ui::Color ZTThemeManager::themeColorWithName(const std::string& name) const {
  const auto it = defaultColorDictionary_.find(name);
  // A name missing from the dictionary passes an empty hex string to colorWithHexString.
  return UIColorKLOR::colorWithHexString(it == defaultColorDictionary_.end() ? "" : it->second.to_string());
}

ui::Image ZTThemeManager::themeImageWithName(const std::string& name) const { return ui::Image::named(name); }

// ---- single choice -------------------------------------------------------

void ZTBaseSelectViewController::init_data() {
  ZTBaseViewController::init_data();
  // An out-of-range index is reset to 0; with 3 texts, an index of 5 becomes 0. With an empty list
  // it stays 0, and since there are no rows, no mark is shown.
  if (selectedIndex < 0 || selectedIndex >= static_cast<int32_t>(stringList.size())) selectedIndex = 0;
}

void ZTBaseSelectViewController::init_views() {
  ZTBaseViewController::init_views();
  // The table takes the view's bounds at this point; view_will_appear sizes it again once the
  // navigation controller has laid the page out.
  tableView = std::make_shared<ui::TableView>(view()->bounds());
  // cell_for_row casts dequeued cells to UISelectedTableViewCell and relies on this factory being
  // registered under the same identifier.
  tableView->register_cell("UISelectedTableViewCell", [] { return std::make_shared<UISelectedTableViewCell>(); });
  view()->add_subview(tableView);
  UITableViewKLOR::setExtraCellLineHidden(*tableView);
  UITableViewKLOR::initSeparatorInset(*tableView);
  set_title(navigationTitle);
}

void ZTBaseSelectViewController::init_listener() {
  ZTBaseViewController::init_listener();
  tableView->set_delegate(this);
  tableView->set_data_source(this);
  // The reload comes after both delegate and data source are set, so the first rows come from this
  // page's list.
  tableView->reload_data();
}

void ZTBaseSelectViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  // The list fills the page as the navigation controller sized it.
  tableView->set_frame(view()->bounds());
}

int ZTBaseSelectViewController::number_of_rows(ui::TableView&, int) { return static_cast<int>(stringList.size()); }

std::shared_ptr<ui::TableViewCell> ZTBaseSelectViewController::cell_for_row(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<UISelectedTableViewCell>(table.dequeue_reusable_cell("UISelectedTableViewCell"));
  // ip.row indexes stringList directly, which is in range because number_of_rows returns the
  // list's size.
  cell->text_label().set_text(stringList[static_cast<size_t>(ip.row)]);
  // Only the row equal to selectedIndex shows the mark. Choosing a row does not change
  // selectedIndex, because the page goes back right away.
  cell->showButton->set_hidden(ip.row != selectedIndex);
  return cell;
}

void ZTBaseSelectViewController::did_select_row(ui::TableView&, ui::IndexPath ip) {
  // The delegate is told before the page pops, and a null delegate is skipped.
  if (delegate) delegate->didSelectRow(ip.row);
  if (auto* nav = navigation_controller()) nav->pop(true);
}

// ---- web page ------------------------------------------------------------

ZTBaseWebView::ZTBaseWebView(const ui::Rect& frame) : ui::WebView(frame) { set_image_width_limit(kImageWidth); }

void ZTBaseWebView::did_start_load(ui::WebView&) { KLORProgressHUD::showLoading(); }

void ZTBaseWebView::did_finish_load(ui::WebView&) { KLORProgressHUD::dismiss(); }

void ZTBaseWebView::did_fail_load(ui::WebView&, int code) {
  // A cancelled load leaves the indicator to the load that replaced it.
  if (code != -999) KLORProgressHUD::dismiss();
}

namespace {
// The web page's view: the page is built at the screen's size and only then
// placed under the title bar, smaller; its web view follows every size it
// gets, so that the text ends inside the window and scrolls to its end.
class ZTWebPageView : public ui::View {
 public:
  using ui::View::View;
  // A weak reference, so this view does not keep the web view alive.
  std::weak_ptr<ui::View> filler;

 protected:
  void layout_subviews() override {
    // On every layout the web view is given the page view's full bounds; once it is gone, layout
    // does nothing.
    if (auto f = filler.lock()) f->set_frame(bounds());
  }
};
}  // namespace

void ZTBaseWebViewController::load_view() {
  auto v = std::make_shared<ZTWebPageView>(ui::Screen::bounds());
  v->set_background_color(ui::Color::white());
  set_view(v);
}

void ZTBaseWebViewController::init_views() {
  ZTBaseViewController::init_views();
  // The web view starts at the screen-sized bounds set in load_view and is resized by the page
  // view's layout afterwards.
  webView = std::make_shared<ZTBaseWebView>(view()->bounds());
  view()->add_subview(webView);
  // The cast fails only if a subclass replaced load_view; then the web view keeps its first frame.
  if (auto* page = dynamic_cast<ZTWebPageView*>(view())) page->filler = webView;
}

void ZTBaseWebViewController::init_listener() {
  ZTBaseViewController::init_listener();
  // The web view is its own delegate, so its load callbacks drive the loading indicator.
  webView->set_delegate(webView.get());
}

void ZTBaseWebViewController::load_data() {
  ZTBaseViewController::load_data();
  // The title is set here rather than in init_views, so a navigationTitle assigned after creation
  // still shows.
  set_title(navigationTitle);
  // Whatever NSStringVerify treats as empty becomes an empty address.
  std::string url = NSStringVerify::isEmpty(urlString) ? "" : urlString;
  // Pages on the web open in the desktop's browser: this page shows the
  // app's own HTML only and runs no scripts.
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
    auto* app = platform::Application::shared();
    // With no shared Application, the address counts as not opened.
    const bool opened = app && app->open_url(url);
    // The page itself would stay empty: it says where the page went, or
    // that no browser took it, with its address to copy or open again.
    auto escape = [](const std::string& text) {
      std::string out;
      // Each character is escaped on its own, so "&" is never escaped twice: `a<"b` becomes
      // `a&lt;&quot;b`.
      for (char c : text) {
        switch (c) {
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '"': out += "&quot;"; break;
          default: out += c;
        }
      }
      return out;
    };
    const std::string said = ui::localized(opened ? "已在浏览器中打开" : "未能打开浏览器，请在浏览器中打开此地址");
    // All three inserted texts are escaped, because the address appears both inside a
    // double-quoted attribute and as link text.
    webView->load_html("<html><body style=\"font-family: sans-serif; margin: 16px;\"><h3>" +
                       escape(navigationTitle) + "</h3><p>" + escape(said) +
                       "</p><p><a href=\"" + escape(url) + "\">" + escape(url) + "</a></p></body></html>");
    // Returning here means load_url never runs for a web address.
    return;
  }
  // A bundled page comes as its path written as an address path, with
  // percent escapes: the file's own name is the one without them.
  if (url.rfind('/', 0) == 0)
    if (auto path = platform::percent_unescape(url)) url = *path;
  // Everything else, including an empty address, goes to load_url unchanged.
  webView->load_url(url);
}

}  // namespace pelora::app
