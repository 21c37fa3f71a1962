// The classes every page stands on: the page template, the app's page with
// its theme observer and error handlers, a section's first page (a pan opens
// the side menu), the sections' navigation controller, pages by scene
// identifier, the theme colours, the single-choice list page and the web page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/cloud/klor_http_util.h"
#include "app/foundation/helpers/klor_views.h"
#include "platform/runtime/data/value.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/web_view.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/side_menu.h"

namespace pelora::app {

inline constexpr const char* kEventThemeChange = "EVENT_THEME_CHANGE";

// The page template: init_data, init_views, load_theme, init_listener and
// load_data run in that order once the view is loaded, then the texts of the
// new view tree are localised. Overrides call the inherited step first.
class KLORViewController : public ui::ViewController {};

class ZTBaseViewController : public KLORViewController {
 public:
  ~ZTBaseViewController() override;
  // YES: dark status bar text; NO: light.
  bool isStatusBarStyleDefault = false;
  // Set up with the listeners: a cloud request's failure as a toast (the
  // transfer's text for a network failure, else the service code's text);
  // the second hides the loading indicator first.
  KLORHttpResponseBlock toastErrorHandler;
  KLORHttpResponseBlock progressHudErrorHandler;

  void view_will_appear(bool animated) override;
  void onNavigationMenuButtonClick();
  // The title bar's back button: one level back unless a page goes elsewhere.
  virtual void onNavigationBackButtonClick();
  void back_button_pressed() override { onNavigationBackButtonClick(); }
  // The title bar's menu button (on a section's first page).
  void menu_button_pressed() override { onNavigationMenuButtonClick(); }
  void showNoNetworkAlertView();
  // The theme changed: the page draws its colours again.
  void onChangeTheme() { load_theme(); }

 protected:
  void init_listener() override;

 private:
  platform::Observation themeObserver_;
};

class ZTBaseHomeViewController : public ZTBaseViewController {
 public:
  bool should_autorotate() const override { return false; }
  void panGestureRecognized(ui::PanGestureRecognizer& recognizer);

 protected:
  void init_listener() override;
  // A pan on the page drags the side menu open; pages may leave it out.
  virtual void addMenuGestureRecognizer();
};

// Every section's stack: its title bar is the header of all its pages, in
// the theme's bar colours.
class ZTBaseNavigationController : public ui::NavigationController {
 public:
  // `sceneIdentifier` names the section (recorded when it becomes the content).
  explicit ZTBaseNavigationController(std::shared_ptr<ui::ViewController> root = nullptr,
                                      std::string sceneIdentifier = "");
  const std::string& sceneIdentifier() const { return sceneIdentifier_; }

  void showMenu();
  // A navigation controller becomes the side menu's content (its name is
  // recorded as the current section); any other page is pushed, animated.
  void jumpToNextViewController(std::shared_ptr<ui::ViewController> controller);
  // The first page of the stack of class T (or a subclass); nullptr when none.
  template <class T>
  T* getViewControllerWithClass() const {
    for (const auto& vc : view_controllers())
      if (auto* t = dynamic_cast<T*>(vc.get())) return t;
    return nullptr;
  }

 protected:
  void load_view() override;

 private:
  std::string sceneIdentifier_;
};

// The side-menu container above a page (nullptr when there is none).
ui::SideMenuContainer* sideMenuOf(const ui::ViewController& page);
// The name a section is recorded under: its scene identifier.
std::string navigationClassName(const ui::ViewController& controller);

// Pages by scene identifier: the storyboard of each identifier comes from the
// app's table; an identifier not in the table is looked for in "Main".
class ZTMultStoryboard {
 public:
  static std::string storyboardForIdentifier(const std::string& identifier);
  static std::shared_ptr<ui::ViewController> ZTInstantiateViewControllerWithidentifier(const std::string& identifier);
  // The whole table (identifier, storyboard).
  static const std::vector<std::pair<std::string, std::string>>& sceneTable();
};

// Theme colours by name from the bundle's property list "colors".
class ZTThemeManager {
 public:
  static ZTThemeManager& sharedInstance();
  void loadColorDataFromFile();
  ui::Color themeColorWithName(const std::string& name) const;
  ui::Image themeImageWithName(const std::string& name) const;

 private:
  ZTThemeManager();
  platform::Value::Dict defaultColorDictionary_;
};

class ZTBaseSelectViewDelegate {
 public:
  virtual ~ZTBaseSelectViewDelegate() = default;
  virtual void didSelectRow(int64_t row) = 0;
};

// One choice out of a list of texts: the chosen row carries the mark;
// choosing a row tells the delegate and goes back.
class ZTBaseSelectViewController : public ZTBaseViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
 public:
  int32_t selectedIndex = 0;
  std::vector<std::string> stringList;
  std::shared_ptr<ui::TableView> tableView;
  std::string navigationTitle;
  ZTBaseSelectViewDelegate* delegate = nullptr;

  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  void did_select_row(ui::TableView&, ui::IndexPath ip) override;
  void view_will_appear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
};

// The app's web page: bundled HTML only, no scripts; images wider than 320
// points are shrunk to 320 with their height scaled; the loading indicator
// shows while a page loads.
class ZTBaseWebView : public ui::WebView, public ui::WebViewDelegate {
 public:
  static constexpr double kImageWidth = 320;
  explicit ZTBaseWebView(const ui::Rect& frame);
  void did_start_load(ui::WebView&) override;
  void did_finish_load(ui::WebView&) override;
  void did_fail_load(ui::WebView&, int code) override;
};

class ZTBaseWebViewController : public ZTBaseViewController {
 public:
  std::string navigationTitle;
  std::string urlString;
  std::shared_ptr<ZTBaseWebView> webView;

 protected:
  void load_view() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;
};

}  // namespace pelora::app
