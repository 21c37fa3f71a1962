#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fstream>

#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/example/example_app.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/screens/status_bar.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {
namespace {

using Log = std::vector<std::string>;

// A page that records its set-up and appearance.
class Recorded : public ViewController {
 public:
  Recorded(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  void init_data() override { note("init_data"); }
  void init_views() override {
    note("init_views");
    auto l = std::make_shared<Label>(Rect(10, 10, 200, 30));
    l->set_text("标题");
    auto inner = std::make_shared<View>(Rect(0, 50, 300, 100));
    auto b = std::make_shared<Button>(Rect(10, 10, 100, 40));
    b->set_title("确定");
    b->set_title("取消", kStateSelected);
    inner->add_subview(b);
    view()->add_subview(l);
    view()->add_subview(inner);
  }
  void load_theme() override { note("load_theme"); }
  void init_listener() override { note("init_listener"); }
  void load_data() override { note("load_data"); }
  void view_will_appear(bool) override { note("will_appear"); }
  void view_did_appear(bool) override { note("did_appear"); }
  void view_will_disappear(bool) override { note("will_disappear"); }
  void view_did_disappear(bool) override { note("did_disappear"); }
  bool rotates = false;
  bool should_autorotate() const override { return rotates; }
  unsigned supported_orientations() const override { return rotates ? kOrientationAllButUpsideDown : kOrientationPortrait; }
  void will_rotate(Orientation to, double) override {
    // As the live page does: no status bar in landscape.
    StatusBar::set_hidden(is_landscape(to));
    note("will_rotate " + std::to_string(int(Screen::bounds().width())));
  }
  void will_animate_rotation(Orientation, double) override {
    note("will_animate " + std::to_string(int(Screen::bounds().width())));
  }
  void did_rotate(Orientation) override { note("did_rotate"); }

 private:
  void note(const std::string& what) { log_->push_back(name_ + " " + what); }
  std::string name_;
  Log* log_;
};

class UiScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen::configure(Size{320, 568}, 1);
    Screen::set_orientation(Orientation::Portrait);
    window = std::make_shared<Window>();
    window->make_key_and_visible();
  }
  void TearDown() override {
    for (auto& a : AlertView::shown()) a->dismiss_with_clicked_button(-1);
    set_root_view_controller(*window, nullptr);
    Screen::set_orientation(Orientation::Portrait);
  }
  // The window's root goes mid-slide and `page` with it (the test held its
  // last reference); then the slide ends, logged afresh.
  template <typename Page>
  void releaseMidSlide(std::shared_ptr<Page>& page) {
    set_root_view_controller(*window, nullptr);
    std::weak_ptr<Page> gone = page;
    page.reset();
    ASSERT_TRUE(gone.expired());
    log.clear();
    View::finish_all_animations();
  }
  Driver driver;
  std::shared_ptr<Window> window;
  Log log;
};

TEST_F(UiScreensTest, PageSetUpRunsTheTemplateThenLocalisesEveryText) {
  pelora::testing::TempDir bundle;
  ::mkdir(bundle.file("en.lproj").c_str(), 0755);
  std::ofstream(bundle.file("en.lproj/Localizable.strings")) << "\"标题\" = \"Title\";\n\"确定\" = \"OK\";\n\"取消\" = \"Cancel\";\n";
  platform::set_bundle_path(bundle.path());
  platform::set_preferred_languages({"en-US"});
  platform::reload_localization();
  auto page = std::make_shared<Recorded>("p", &log);
  EXPECT_TRUE(log.empty());  // nothing loads before the view is asked for
  page->view();
  EXPECT_EQ(log, (Log{"p init_data", "p init_views", "p load_theme", "p init_listener", "p load_data"}));
  auto* button = dynamic_cast<Button*>(page->view()->subviews()[1]->subviews()[0].get());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->title(kStateNormal), "OK");
  EXPECT_EQ(button->title(kStateSelected), "Cancel");
  EXPECT_EQ(button->own_title(kStateHighlighted), "");  // still falls back to normal
  EXPECT_EQ(dynamic_cast<Label*>(page->view()->subviews()[0].get())->text(), "Title");
  // Texts set after the pass stay as set.
  dynamic_cast<Label*>(page->view()->subviews()[0].get())->set_text("标题");
  page->view();
  EXPECT_EQ(dynamic_cast<Label*>(page->view()->subviews()[0].get())->text(), "标题");
  platform::set_preferred_languages({});
  platform::set_bundle_path("");
  platform::reload_localization();
}

TEST_F(UiScreensTest, NavigationPushPopAndAppearanceOrder) {
  auto a = std::make_shared<Recorded>("a", &log);
  auto b = std::make_shared<Recorded>("b", &log);
  auto c = std::make_shared<Recorded>("c", &log);
  auto nav = std::make_shared<NavigationController>(a);
  set_root_view_controller(*window, nav);
  log.clear();
  nav->push(b, true);
  // Mid-slide both pages are on screen; the appear/disappear pairs straddle it.
  EXPECT_EQ(log, (Log{"b init_data", "b init_views", "b load_theme", "b init_listener", "b load_data", "a will_disappear",
                      "b will_appear"}));
  driver.advance(400);
  EXPECT_EQ(log.back(), "b did_appear");
  EXPECT_EQ(b->navigation_controller(), nav.get());
  nav->push(c, false);
  EXPECT_EQ(nav->view_controllers().size(), 3u);
  EXPECT_EQ(nav->title_label().text(), "");
  c->set_title("详情");
  EXPECT_TRUE(driver.shows_text("详情"));
  log.clear();
  auto dropped = nav->pop_to_root(false);
  EXPECT_EQ(dropped.size(), 2u);
  EXPECT_EQ(nav->top(), a.get());
  EXPECT_EQ(log, (Log{"c will_disappear", "a will_appear", "c did_disappear", "a did_appear"}));
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_EQ(nav->pop(false), nullptr);  // the root stays
  // The back button pops.
  nav->push(b, false);
  driver.tap(&nav->back_button());
  driver.advance(400);
  EXPECT_EQ(nav->top(), a.get());
}

// A window torn down mid-slide finishes the slide after its navigation
// controller is gone: the finish settles nothing (and touches no freed memory).
TEST_F(UiScreensTest, ASlideFinishedAfterItsControllerIsGoneSettlesNothing) {
  auto a = std::make_shared<Recorded>("a", &log);
  auto b = std::make_shared<Recorded>("b", &log);
  auto nav = std::make_shared<NavigationController>(a);
  set_root_view_controller(*window, nav);
  nav->push(b, true);
  ASSERT_NO_FATAL_FAILURE(releaseMidSlide(nav));
  EXPECT_EQ(std::find(log.begin(), log.end(), "b did_appear"), log.end());
}

// A presenter released while its modal page slides in or out (the window's
// root replaced meanwhile) is gone when the slide finishes: the finish
// settles only the pages still alive.
TEST_F(UiScreensTest, AModalSlideFinishedAfterItsPresenterIsGoneTouchesOnlyThePagesStillAlive) {
  for (const bool dismissing : {false, true}) {
    SCOPED_TRACE(dismissing ? "dismiss" : "present");
    auto a = std::make_shared<Recorded>("a", &log);
    auto m = std::make_shared<Recorded>("m", &log);
    set_root_view_controller(*window, a);
    bool done = false;
    if (dismissing) {
      a->present(m, false);
      m->dismiss(true, [&] { done = true; });
    } else {
      a->present(m, true, [&] { done = true; });
    }
    ASSERT_NO_FATAL_FAILURE(releaseMidSlide(a));
    EXPECT_FALSE(done) << "the completion belongs to a page that is gone";
    EXPECT_EQ(std::find(log.begin(), log.end(), "a did_appear"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "a did_disappear"), log.end());
  }
}

TEST_F(UiScreensTest, ModalPageCoversTheWindowUntilDismissed) {
  auto a = std::make_shared<Recorded>("a", &log);
  auto m = std::make_shared<Recorded>("m", &log);
  set_root_view_controller(*window, a);
  log.clear();
  bool presented = false;
  a->present(m, true, [&] { presented = true; });
  EXPECT_FALSE(presented);
  driver.advance(400);
  EXPECT_TRUE(presented);
  EXPECT_EQ(m->view()->frame(), window->bounds());
  EXPECT_EQ(a->presented(), m.get());
  EXPECT_EQ(top_view_controller(*window), m.get());
  m->dismiss(false);
  EXPECT_EQ(a->presented(), nullptr);
  EXPECT_EQ(m->view()->superview(), nullptr);
  EXPECT_EQ(log.back(), "a did_appear");
}

TEST_F(UiScreensTest, SideMenuShowsHidesAndReplacesContentWhole) {
  auto content = std::make_shared<Recorded>("c", &log);
  auto menu = std::make_shared<Recorded>("m", &log);
  auto root = std::make_shared<SideMenuContainer>(content, menu);
  set_root_view_controller(*window, root);
  EXPECT_FALSE(root->menu_showing());
  root->present_menu();
  driver.advance(400);
  EXPECT_TRUE(root->menu_showing());
  EXPECT_NEAR(content->view()->frame().x(), 320 * SideMenuContainer::kOpenFraction, 0.5);
  // A tap on the content moved aside hides the menu.
  driver.tap_at(Point{300, 300});
  driver.advance(800);
  EXPECT_FALSE(root->menu_showing());
  EXPECT_EQ(content->view()->frame().x(), 0);
  // New content: the old page goes away entirely.
  std::weak_ptr<ViewController> old = content;
  log.clear();
  content.reset();
  auto next = std::make_shared<Recorded>("n", &log);
  root->set_content(next);
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(log.back(), "n did_appear");
  EXPECT_EQ(next->side_menu_container(), root.get());
}

// The stack's title bar is every page's one header: the first page in a side
// menu leaves by the menu button, a pushed page by the back button (unless it
// must not be left), and a page with a head bar of its own hides the title
// bar only while it is on top, so that the pages it pushes still get theirs.
TEST_F(UiScreensTest, TheTitleBarCarriesTheMenuButtonOnAFirstPageAndTheBackButtonOnAPushedOne) {
  auto first = std::make_shared<Recorded>("a", &log);
  auto nav = std::make_shared<NavigationController>(first);
  auto root = std::make_shared<SideMenuContainer>(nav, std::make_shared<Recorded>("m", &log));
  set_root_view_controller(*window, root);
  auto ownHead = std::make_shared<Recorded>("own", &log);
  ownHead->set_hides_navigation_bar(true);
  auto locked = std::make_shared<Recorded>("lock", &log);
  locked->set_hides_back_button(true);
  auto plain = std::make_shared<Recorded>("plain", &log);
  struct Case {
    const char* what;
    std::function<void()> step;
    bool bar, menu, back;
  } cases[] = {
      {"the first page", [] {}, true, true, false},
      {"a page with its own head", [&] { nav->push(ownHead, false); }, false, false, true},
      {"a page pushed from it", [&] { nav->push(plain, false); }, true, false, true},
      {"back to the page with its own head", [&] { driver.tap(&nav->back_button()); }, false, false, true},
      {"a page that must not be left", [&] { nav->push(locked, false); }, true, false, false},
      {"back at the first page", [&] { nav->pop_to_root(false); }, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.step();
    driver.advance(400);
    EXPECT_EQ(!nav->bar().hidden(), c.bar);
    EXPECT_EQ(nav->top()->view()->frame().y(), c.bar ? NavigationController::kBarHeight : 0);
    EXPECT_EQ(!nav->menu_button().hidden(), c.menu);
    EXPECT_EQ(!nav->back_button().hidden(), c.back);
  }
  // The menu button slides the menu in.
  driver.tap(&nav->menu_button());
  driver.advance(400);
  EXPECT_TRUE(root->menu_showing());
  // Outside a side menu a first page has nothing to leave by.
  auto alone = std::make_shared<NavigationController>(std::make_shared<Recorded>("b", &log));
  set_root_view_controller(*window, alone);
  EXPECT_TRUE(alone->menu_button().hidden());
  EXPECT_TRUE(alone->back_button().hidden());
}

TEST_F(UiScreensTest, SceneRegistryFindsScenesByIdentifier) {
  SceneRegistry::add("Option", "ZTWiFiConfigurationViewController", [&] { return std::make_shared<Recorded>("w", &log); });
  EXPECT_NE(SceneRegistry::instantiate("Option", "ZTWiFiConfigurationViewController"), nullptr);
  EXPECT_EQ(SceneRegistry::instantiate("Main", "ZTWiFiConfigurationViewController"), nullptr);
  EXPECT_EQ(SceneRegistry::instantiate("Option", "Nope"), nullptr);
  EXPECT_TRUE(SceneRegistry::has("Option", "ZTWiFiConfigurationViewController"));
}

TEST_F(UiScreensTest, AlertAndSheetButtonIndices) {
  struct Case {
    bool sheet;
    const char* tapped;
    int index;
  } cases[] = {
      {false, "下次更新", 0}, {false, "访问Store", 1},
      {true, "清晰", 0}, {true, "流畅", 2}, {true, "取消", 3},
  };
  for (auto& c : cases) {
    int got = -9;
    std::shared_ptr<AlertView> a;
    if (c.sheet)
      a = std::make_shared<ActionSheet>("请选择码流", "取消", "", std::vector<std::string>{"清晰", "均衡", "流畅"},
                                        [&](AlertView&, int i) { got = i; });
    else
      a = std::make_shared<AlertView>("版本更新", "", "下次更新", std::vector<std::string>{"访问Store"},
                                      [&](AlertView&, int i) { got = i; });
    a->show();
    ASSERT_EQ(AlertView::shown().size(), 1u);
    ASSERT_TRUE(driver.answer(c.tapped)) << c.tapped;
    EXPECT_EQ(got, c.index) << c.tapped;
    EXPECT_TRUE(AlertView::shown().empty());
    EXPECT_FALSE(driver.shows_text(c.tapped));
  }
}

TEST_F(UiScreensTest, AlertWindowLiesAboveTheMainWindowWhileShown) {
  auto a = std::make_shared<Recorded>("a", &log);
  set_root_view_controller(*window, a);
  EXPECT_TRUE(window->is_key());
  auto alert = std::make_shared<AlertView>("", "当前网络不可用", "确定");
  alert->show();
  ASSERT_EQ(Window::windows().size(), 2u);
  EXPECT_EQ(Window::windows().back()->level(), Window::kLevelAlert);
  EXPECT_TRUE(Window::windows().back()->is_key());
  // Touches go to the alert, not to the page beneath it.
  EXPECT_EQ(driver.find<Label>()->text_content(), "当前网络不可用");
  int taps = 0;
  auto tap = std::make_shared<TapGestureRecognizer>();
  tap->add_target([&](GestureRecognizer&) { ++taps; });
  a->view()->add_gesture_recognizer(tap);
  driver.tap_at(Point{10, 10});
  EXPECT_EQ(taps, 0);
  // The window's picture shows the alert over the page.
  Image shot = window->render();
  EXPECT_NE(shot.pixel(10, 10), Color::white());
  EXPECT_TRUE(driver.answer("确定"));
  EXPECT_TRUE(window->is_key());
  driver.tap_at(Point{10, 10});
  EXPECT_EQ(taps, 1);
}

TEST_F(UiScreensTest, ResizingTheWindowToLandscapeRotatesWhenThePageAllows) {
  auto page = std::make_shared<Recorded>("p", &log);
  auto nav = std::make_shared<NavigationController>(page);
  set_root_view_controller(*window, nav);
  log.clear();
  window->set_frame(Rect(0, 0, 568, 320));  // what the user's resize does
  window->on_resized(Size{568, 320});
  EXPECT_TRUE(log.empty());  // portrait-only page
  EXPECT_EQ(Screen::orientation(), Orientation::Portrait);
  page->rotates = true;
  window->on_resized(Size{568, 320});
  EXPECT_EQ(log, (Log{"p will_rotate 320", "p will_animate 568", "p did_rotate"}));
  EXPECT_EQ(Screen::bounds(), Rect(0, 0, 568, 320));
  EXPECT_EQ(page->view()->frame().width(), 568);
  EXPECT_EQ(StatusBar::orientation(), Orientation::LandscapeRight);
  EXPECT_TRUE(StatusBar::hidden());
  // Ctrl+R turns it back; the window follows the screen.
  log.clear();
  driver.key('r', true);
  EXPECT_EQ(log, (Log{"p will_rotate 568", "p will_animate 320", "p did_rotate"}));
  EXPECT_EQ(window->frame(), Rect(0, 0, 320, 568));
  EXPECT_EQ(Screen::orientation(), Orientation::Portrait);
  EXPECT_FALSE(StatusBar::hidden());
}

// The example app end to end: a table, a field with a rule, an alert, a push
// and a pop, the side menu and the paged grid, all from the driver.
TEST_F(UiScreensTest, ExampleAppDrivenLikeAUser) {
  auto model = std::make_shared<example::Model>();
  for (int i = 1; i <= 30; ++i) model->devices.push_back("Camera " + std::to_string(i));
  example::register_scenes(model);
  auto root = example::make_root();
  set_root_view_controller(*window, root);
  EXPECT_TRUE(driver.shows_text("Camera 1"));
  EXPECT_FALSE(driver.shows_text("Camera 30"));
  // The search field refuses spaces and keeps 16 characters.
  auto* field = dynamic_cast<TextField*>(driver.find_tag(example::kSearchField));
  ASSERT_NE(field, nullptr);
  driver.type_into(*field, "Camera 2");
  EXPECT_EQ(field->text(), "Camera2");
  driver.backspace();
  driver.backspace();
  driver.type("a 2");
  EXPECT_EQ(field->text(), "Camera2");
  field->set_text("");
  driver.type(" 3");
  EXPECT_EQ(field->text(), "3");
  EXPECT_TRUE(driver.shows_text("Camera 3"));
  EXPECT_TRUE(driver.shows_text("Camera 30"));
  field->set_text("");
  driver.type("x");
  driver.backspace();
  driver.tap_at(Point{160, 30});  // the title bar, away from the field: the keyboard closes
  EXPECT_FALSE(field->is_first_responder());
  // Tap the second row, see its page, delete it through the alert.
  auto* table = dynamic_cast<TableView*>(driver.find_tag(example::kDeviceTable));
  ASSERT_NE(table, nullptr);
  Rect row = table->convert_rect_to(table->rect_for_row(IndexPath{0, 1}), nullptr);
  driver.tap_at(Point{row.mid_x(), row.mid_y()});
  driver.advance(400);
  EXPECT_TRUE(driver.shows_text("设备详情"));
  EXPECT_EQ(driver.find_tag(example::kNameLabel)->text_content(), "Camera 2");
  driver.tap(driver.find_tag(example::kDeleteButton));
  EXPECT_TRUE(driver.shows_text("确定删除该设备吗？"));
  driver.tap(driver.find_text("确定"));
  driver.advance(400);
  EXPECT_EQ(model->devices.size(), 29u);
  EXPECT_TRUE(driver.shows_text("设备列表"));
  EXPECT_FALSE(driver.shows_text("Camera 2"));
  // A sideways drag on the list opens the menu; the live entry switches section.
  driver.pan(Point{20, 300}, Point{250, 300}, 10, 16);
  driver.advance(400);
  EXPECT_TRUE(root->menu_showing());
  driver.tap(driver.find_tag(example::kMenuLive));
  driver.advance(400);
  EXPECT_FALSE(root->menu_showing());
  EXPECT_TRUE(driver.shows_text("实时预览"));
  // The grid: four windows a page, column by column; swipe to page 2 and pick a window.
  auto* grid = dynamic_cast<CollectionView*>(driver.find_tag(example::kGrid));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->visible_cells().size(), 4u);
  EXPECT_TRUE(driver.shows_text("窗口 2"));
  EXPECT_FALSE(driver.shows_text("窗口 5"));
  Rect g = grid->convert_rect_to(grid->bounds(), nullptr);
  driver.pan(Point{g.max_x() - 20, g.mid_y()}, Point{g.min_x() + 100, g.mid_y()}, 4, 16);
  driver.advance(400);
  EXPECT_EQ(grid->current_page(), 1);
  EXPECT_TRUE(driver.shows_text("窗口 5"));
  // Bottom-left window of page 2 is the second in the page's order.
  driver.tap_at(Point{g.min_x() + 40, g.max_y() - 40});
  driver.advance(400);
  EXPECT_TRUE(driver.shows_text("选中 6"));
  driver.tap(driver.find_tag(example::kLayoutButton1 + 16));
  EXPECT_EQ(grid->visible_cells().size(), 16u);
  EXPECT_EQ(grid->current_page(), 0);
  Image shot = window->render();
  EXPECT_EQ(shot.pixel_width(), 320);
}

}  // namespace
}  // namespace pelora::ui
