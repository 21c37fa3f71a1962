/*
 * Registers the example's scenes under storyboard and scene names and builds a side-menu root
 * around them. The root shows the device list scene, with the menu scene as the side menu. All
 * pages share one Model through model_ref, which register_scenes sets; it must be set before any
 * page builds its views. The device list filters by a search field, adds devices and pushes a
 * detail page that can delete one. The live page lays windows out 1, 4, 9 or 16 per page, and the
 * menu swaps the container's content for a fresh scene.
 */
#include "platform/ui/example/example_app.h"

#include <cmath>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"

namespace pelora::ui::example {
namespace {

// Function-local static holding the shared model; empty until register_scenes assigns it.
std::shared_ptr<Model>& model_ref() {
  static std::shared_ptr<Model> m;
  return m;
}

// A section's first page: a menu button in the title bar and a pan on the
// page's view that drags the side menu open.
class HomePage : public ViewController {
 protected:
  void init_listener() override {
    auto pan = std::make_shared<PanGestureRecognizer>();
    // The recognizer is always the pan made above, so the cast holds. It does nothing when the
    // page is not inside a side menu container.
    pan->add_target([this](GestureRecognizer& g) {
      if (auto* c = side_menu_container()) c->pan_gesture_recognized(static_cast<PanGestureRecognizer&>(g));
    });
    view()->add_gesture_recognizer(pan);
  }
  std::shared_ptr<Button> menu_button() {
    // A new button for each call, placed at the left of a page's 48-point bar.
    auto b = std::make_shared<Button>(Rect(8, 8, 60, 32));
    b->set_title("菜单");
    b->set_title_color(Color::rgb(0, 122, 255));
    b->set_tag(kMenuButton);
    b->add_target(ControlEvent::TouchUpInside, [this](Control&) {
      if (auto* c = side_menu_container()) c->present_menu();
    });
    return b;
  }
};

class DetailPage : public ViewController {
 public:
  explicit DetailPage(int index) : index_(index) {}

 protected:
  void init_views() override {
    // index_ is a model index, not a filtered row; the list page converts rows before pushing this
    // page.
    auto& m = *model_ref();
    set_title("设备详情");
    auto name = std::make_shared<Label>(Rect(20, 20, 280, 30));
    name->set_text(m.devices[index_]);
    name->set_tag(kNameLabel);
    view()->add_subview(name);
    auto del = std::make_shared<Button>(Rect(20, 80, 280, 44));
    del->set_title("删除设备");
    del->set_background_color(Color::rgb(230, 60, 60));
    del->set_tag(kDeleteButton);
    del->add_target(ControlEvent::TouchUpInside, [this](Control&) { confirm_delete(); });
    view()->add_subview(del);
  }

 private:
  void confirm_delete() {
    auto alert = std::make_shared<AlertView>("删除设备", "确定删除该设备吗？", "取消", std::vector<std::string>{"确定"},
                                             [this](AlertView&, int index) {
                                               // Only index 1 deletes. The erase is bounds-checked
                                               // because the list may have shrunk, and the page
                                               // pops either way.
                                               if (index != 1) return;
                                               auto& d = model_ref()->devices;
                                               if (index_ < static_cast<int>(d.size())) d.erase(d.begin() + index_);
                                               navigation_controller()->pop(true);
                                             });
    alert->show();
  }
  int index_;
};

class DeviceListPage : public HomePage, public TableViewDataSource, public TableViewDelegate, public TextFieldDelegate {
 public:
  std::string filter;

 protected:
  void init_views() override {
    set_title("设备列表");
    View* v = view();
    v->set_background_color(Color::from_hex("#f0f0f0"));
    auto bar = std::make_shared<View>(Rect(0, 0, v->bounds().width(), 48));
    bar->add_subview(menu_button());
    // The field is inset 76 points on each side, clearing the menu button (8–68) and the add
    // button (width−68 to width−8).
    search_ = std::make_shared<TextField>(Rect(76, 8, v->bounds().width() - 152, 32));
    search_->set_placeholder("设备名称");
    search_->set_background_color(Color::white());
    search_->set_corner_radius(4);
    search_->set_clear_button(true);
    search_->set_tag(kSearchField);
    bar->add_subview(search_);
    auto add = std::make_shared<Button>(Rect(v->bounds().width() - 68, 8, 60, 32));
    add->set_title("添加");
    add->set_title_color(Color::rgb(0, 122, 255));
    add->set_tag(kAddButton);
    add->add_target(ControlEvent::TouchUpInside, [this](Control&) {
      auto& d = model_ref()->devices;
      // Numbered by count before the push: with 3 devices the new one is "Camera 4". Names can
      // repeat after deletions.
      d.push_back("Camera " + std::to_string(d.size() + 1));
      table_->reload_data();
    });
    bar->add_subview(add);
    v->add_subview(bar);
    table_ = std::make_shared<TableView>(Rect(0, 48, v->bounds().width(), v->bounds().height() - 48));
    table_->set_tag(kDeviceTable);
    table_->set_row_height(56);
    v->add_subview(table_);
  }
  void init_listener() override {
    HomePage::init_listener();
    search_->set_delegate(this);
    // EditingChanged comes from user edits and from press_clear, so the filter follows both typing
    // and clearing.
    search_->add_target(ControlEvent::EditingChanged, [this](Control&) {
      filter = search_->text();
      table_->reload_data();
    });
    table_->set_data_source(this);
    table_->set_delegate(this);
  }
  void load_data() override { table_->reload_data(); }
  void view_will_appear(bool) override {
    // The table may not exist yet if the view has not been built.
    if (table_) table_->reload_data();
  }

  // A device name: at most 16 characters and no spaces.
  bool should_change(TextField& f, TextRange r, const std::string& s) override {
    // Example: text "Camera 12" (9), inserting "abc" over nothing gives 9 − 0 + 3 = 12 ≤ 16, so it
    // is accepted. The lengths mix UTF-8 bytes and UTF-16 units.
    if (s.find(' ') != std::string::npos) return false;
    return f.text().size() - r.length + s.size() <= 16;
  }
  bool should_return(TextField& f) override {
    // Resigning ends editing, and returning true also sends EditingDidEndOnExit.
    f.resign_first_responder();
    return true;
  }

  std::vector<int> shown() const {
    // Model indices of the devices whose names contain the filter as a substring; all of them when
    // the filter is empty. Recomputed on every call, so rows always map through the current
    // filter.
    std::vector<int> out;
    auto& d = model_ref()->devices;
    for (int i = 0; i < static_cast<int>(d.size()); ++i)
      if (filter.empty() || d[i].find(filter) != std::string::npos) out.push_back(i);
    return out;
  }
  int number_of_rows(TableView&, int) override { return static_cast<int>(shown().size()); }
  std::shared_ptr<TableViewCell> cell_for_row(TableView& t, IndexPath ip) override {
    auto c = t.dequeue_reusable_cell("device");
    if (!c) {
      c = std::make_shared<TableViewCell>(CellStyle::Subtitle, "device");
      c->set_accessory(CellAccessory::DisclosureIndicator);
    }
    // Table rows index the filtered list, which gives the model index.
    int i = shown()[ip.row];
    c->text_label().set_text(model_ref()->devices[i]);
    // Model indices 0, 3, 6, … show offline.
    c->detail_text_label().set_text(i % 3 == 0 ? "离线" : "在线");
    return c;
  }
  void did_select_row(TableView& t, IndexPath ip) override {
    t.deselect_row(ip, true);
    // Passes the model index, so the detail page deletes the right device even while a filter is
    // active.
    navigation_controller()->push(std::make_shared<DetailPage>(shown()[ip.row]), true);
  }

 private:
  std::shared_ptr<TextField> search_;
  std::shared_ptr<TableView> table_;
};

class WindowCell : public CollectionViewCell {
 public:
  WindowCell() : CollectionViewCell("window") {
    set_background_color(Color::rgb(30, 30, 30));
    label_ = std::make_shared<Label>();
    label_->set_text_color(Color::white());
    label_->set_alignment(TextAlignment::Center);
    label_->set_font(Font::system(12));
    add_subview(label_);
  }
  void configure(int index, bool selected) {
    label_->set_text("窗口 " + std::to_string(index + 1));
    // The selected window gets a 2-point blue border; others get none.
    set_border(selected ? 2 : 0, Color::rgb(0, 160, 255));
  }

 protected:
  // The label runs along the cell's bottom 20 points at full width.
  void layout_subviews() override { label_->set_frame(Rect(0, bounds().height() - 20, bounds().width(), 20)); }

 private:
  std::shared_ptr<Label> label_;
};

class LivePage : public HomePage, public CollectionViewDataSource, public CollectionViewDelegate {
 protected:
  void init_views() override {
    set_title("实时预览");
    View* v = view();
    v->set_background_color(Color::from_hex("#f0f0f0"));
    auto bar = std::make_shared<View>(Rect(0, 0, v->bounds().width(), 48));
    bar->add_subview(menu_button());
    selected_ = std::make_shared<Label>(Rect(76, 8, 160, 32));
    selected_->set_tag(kSelectedLabel);
    bar->add_subview(selected_);
    v->add_subview(bar);
    double w = v->bounds().width();
    FlowLayout l;
    l.direction = ScrollDirection::Horizontal;
    l.line_spacing = 2;
    l.interitem_spacing = 2;
    l.section_inset = EdgeInsets{1, 1, 1, 1};
    // The grid is square, w by w, under the 48-point bar; paging moves one screenful at a time.
    grid_ = std::make_shared<CollectionView>(Rect(0, 48, w, w), l);
    grid_->set_paging_enabled(true);
    grid_->set_tag(kGrid);
    grid_->register_cell("window", [] { return std::make_shared<WindowCell>(); });
    v->add_subview(grid_);
    double x = 10;
    for (int n : {1, 4, 9, 16}) {
      auto b = std::make_shared<Button>(Rect(x, 48 + w + 12, 60, 36));
      b->set_title(std::to_string(n));
      b->set_title_color(Color::white());
      b->set_background_color(Color::rgb(0, 122, 255));
      b->set_corner_radius(4);
      b->set_tag(kLayoutButton1 + n);
      // A tap changes the page layout, reloads, and scrolls to the selected window so it stays on
      // screen.
      b->add_target(ControlEvent::TouchUpInside, [this, n](Control&) {
        model_ref()->windows_per_page = n;
        grid_->reload_data();
        grid_->scroll_to_item(IndexPath{0, model_ref()->selected_window}, false);
      });
      v->add_subview(b);
      // Buttons are 60 points wide with 16-point gaps.
      x += 76;
    }
  }
  void init_listener() override {
    HomePage::init_listener();
    grid_->set_data_source(this);
    grid_->set_delegate(this);
  }
  void load_data() override {
    grid_->reload_data();
    refresh_selected();
  }

  int number_of_items(CollectionView&, int) override { return model_ref()->windows; }
  std::shared_ptr<CollectionViewCell> cell_for_item(CollectionView& cv, IndexPath ip) override {
    auto c = std::static_pointer_cast<WindowCell>(cv.dequeue_reusable_cell("window", ip));
    c->configure(ip.row, ip.row == model_ref()->selected_window);
    return c;
  }
  Size size_for_item(CollectionView& cv, IndexPath) override {
    // d windows per row and column. The 2·d points taken off are the 1-point insets on both sides
    // plus 2 points between each pair. Example: width 320, 4 per page gives d = 2 and (320 − 4) /
    // 2 = 158.
    int d = static_cast<int>(std::lround(std::sqrt(model_ref()->windows_per_page)));
    Rect b = cv.bounds();
    return Size{(b.width() - 2 * d) / d, (b.height() - 2 * d) / d};
  }
  void did_select_item(CollectionView& cv, IndexPath ip) override {
    model_ref()->selected_window = ip.row;
    // Only visible cells are reconfigured. Others get the right border when dequeued, because
    // cell_for_item compares against selected_window.
    for (auto* c : cv.visible_cells()) {
      IndexPath at;
      if (cv.index_path_for_cell(c, &at)) static_cast<WindowCell*>(c)->configure(at.row, at.row == ip.row);
    }
    refresh_selected();
  }

 private:
  void refresh_selected() { selected_->set_text("选中 " + std::to_string(model_ref()->selected_window + 1)); }
  std::shared_ptr<CollectionView> grid_;
  std::shared_ptr<Label> selected_;
};

class MenuPage : public ViewController {
 protected:
  void init_views() override {
    view()->set_background_color(Color::rgb(40, 44, 52));
    struct Entry {
      const char* title;
      int tag;
      const char* storyboard;
      // The storyboard and scene names must match those passed to SceneRegistry::add in
      // register_scenes.
      const char* scene;
    } entries[] = {{"实时预览", kMenuLive, "Live", "LiveNavigationController"},
                   {"设备管理", kMenuDevices, "Device", "DevicesManagerNavigationController"}};
    double y = 80;
    for (auto& e : entries) {
      auto b = std::make_shared<Button>(Rect(20, y, 180, 44));
      b->set_title(e.title);
      b->set_tag(e.tag);
      std::string sb = e.storyboard, id = e.scene;
      b->add_target(ControlEvent::TouchUpInside, [this, sb, id](Control&) {
        auto* c = side_menu_container();
        if (!c) return;
        // A fresh scene is made on every tap, so the previous content's navigation stack is not
        // kept.
        c->set_content(SceneRegistry::instantiate(sb, id));
        c->hide_menu();
      });
      view()->add_subview(b);
      y += 54;
    }
  }
};

}  // namespace

void register_scenes(std::shared_ptr<Model> model) {
  // Must run before make_root or any page build, since the pages dereference the model.
  model_ref() = std::move(model);
  SceneRegistry::add("Root", "MenuViewController", [] { return std::make_shared<MenuPage>(); });
  SceneRegistry::add("Device", "DevicesManagerNavigationController", [] {
    auto nav = std::make_shared<NavigationController>(std::make_shared<DeviceListPage>());
    return nav;
  });
  SceneRegistry::add("Live", "LiveNavigationController", [] {
    auto nav = std::make_shared<NavigationController>(std::make_shared<LivePage>());
    return nav;
  });
}

std::shared_ptr<SideMenuContainer> make_root() {
  // Builds the container from fresh instances of the device list scene and the menu scene, so the
  // scenes must already be registered.
  return std::make_shared<SideMenuContainer>(SceneRegistry::instantiate("Device", "DevicesManagerNavigationController"),
                                             SceneRegistry::instantiate("Root", "MenuViewController"));
}

std::shared_ptr<Window> open_window(std::shared_ptr<Model> model) {
  // Order matters: scenes are registered before the root is built from them, and the root is set
  // before the window is shown.
  register_scenes(std::move(model));
  auto w = std::make_shared<Window>();
  w->set_title("Pelora");
  set_root_view_controller(*w, make_root());
  w->make_key_and_visible();
  return w;
}

}  // namespace pelora::ui::example
