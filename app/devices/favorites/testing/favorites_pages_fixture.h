// The favourites pages over the device list fixture's database and device
// manager: the groups page as its section's root, and the steps of its name
// box, its rows and the channel chooser.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/devices/favorites/zt_favorites_view_controller.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/cameralist/ra_table_view_cell.h"

namespace pelora::app {

class FavoritesPages : public AddDeviceFixture {
 protected:
  explicit FavoritesPages(ui::Driver::ClockMode mode = ui::Driver::ClockMode::Process) : AddDeviceFixture(mode) {}

  void SetUp() override {
    AddDeviceFixture::SetUp();
    registerFavoritesScenes();
    favorites = std::make_unique<ZTFavoritesDao>(*db);
    favoriteChannels = std::make_unique<ZTFavoritesChannelDao>(
        *db, [this](const std::string& id) { return manager->deviceInfoByDeviceId(id); });
  }
  void TearDown() override {
    ui::set_root_view_controller(*window_, nullptr);
    favNav.reset();
    AddDeviceFixture::TearDown();
  }

  ZTFavoritesViewController& openGroups() {
    auto page = std::make_shared<ZTFavoritesViewController>();
    page->stores = {favorites.get(), favoriteChannels.get(), manager.get(), &channels};
    favNav = std::make_shared<ZTBaseNavigationController>(page, kFavoritesSection);
    ui::set_root_view_controller(*window_, favNav);
    window_->make_key_and_visible();
    EXPECT_TRUE(pump([&] { return page->is_appeared(); }));
    groups = page.get();
    return *page;
  }
  template <class Page>
  Page& onTop() {
    Page* p = nullptr;
    EXPECT_TRUE(pump([&] {
      if (!(p = dynamic_cast<Page*>(favNav->top())) || !p->is_appeared()) return false;
      // The slide is over: only the top page's view is in place.
      for (const auto& vc : favNav->view_controllers())
        if (vc.get() != p && vc->is_view_loaded() && vc->view()->superview()) return false;
      return p->view()->frame().origin.x == 0;
    }));
    if (!p) std::abort();
    window_->layout_if_needed();
    return *p;
  }
  ZTFavoritesTableViewCell* groupRow(int i) {
    return dynamic_cast<ZTFavoritesTableViewCell*>(groups->favTableView->cell_for_row({0, i}));
  }
  std::vector<std::string> groupNames() {
    std::vector<std::string> out;
    for (int i = 0; i < groups->favTableView->number_of_rows(0); ++i)
      out.push_back(groupRow(i) ? groupRow(i)->nameLabel->text() : "(no row)");
    return out;
  }
  // The name box's OK with `name` in the field; the toasts it gave.
  std::vector<std::string> submit(const std::string& name) {
    groups->nameTextField->set_text(name);
    toasttest::newToastTexts();
    driver_.tap(groups->trueButton.get());
    return toasttest::newToastTexts();
  }
  void addGroup(const std::string& name) {
    driver_.tap(driver_.find_tag(ZTFavoritesViewController::kAddButtonTag));
    ASSERT_FALSE(groups->toastView->hidden());
    EXPECT_TRUE(submit(name).empty());
    EXPECT_TRUE(groups->toastView->hidden());
  }
  // The chooser's row of `node` made and its box touched.
  static void tick(ZTFavoritesCameraListViewController& chooser, const RADataObjectRef& node) {
    ASSERT_TRUE(node);
    auto* r = dynamic_cast<RATableViewCell*>(chooser.treeView().cell_for_item(node.get()));
    ASSERT_NE(r, nullptr) << node->name;
    r->selectBtn->send_actions(ui::ControlEvent::TouchUpInside);
  }
  static RATableViewCell* chooserRow(ZTFavoritesCameraListViewController& chooser, const RADataObjectRef& node) {
    return dynamic_cast<RATableViewCell*>(chooser.treeView().cell_for_item(node.get()));
  }

  std::unique_ptr<ZTFavoritesDao> favorites;
  std::unique_ptr<ZTFavoritesChannelDao> favoriteChannels;
  std::shared_ptr<ZTBaseNavigationController> favNav;
  ZTFavoritesViewController* groups = nullptr;
};

}  // namespace pelora::app
