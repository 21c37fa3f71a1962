// The favourites pages in a headless window over a database file of the
// test's own, the channel tree filled by real logins against the simulated
// recorder and camera: the name box's rules, add, rename and delete of
// groups (a group's channel rows go with it), and channels added through
// the chooser with the group's screen layout and window positions.
#include "app/devices/favorites/zt_favorites_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/favorites/testing/favorites_pages_fixture.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/text/text.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment);

TEST_F(FavoritesPages, NameBoxRulesAddRenameAndDeleteWithTheGroupsChannels) {
  openGroups();
  EXPECT_TRUE(groupNames().empty());
  addGroup("G");
  addGroup("Yard");
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"G", "Yard"}));

  // Refusals leave the box open and store nothing.
  driver_.tap(driver_.find_tag(ZTFavoritesViewController::kAddButtonTag));
  struct Refusal {
    std::string name, toast;
  };
  const std::string cjk33 = [] {
    std::string s;
    for (int i = 0; i < 33; ++i) s += "名";
    return s;
  }();
  for (const Refusal& r : {Refusal{"   ", "收藏名称不能为空"}, Refusal{"", "收藏名称不能为空"},
                           Refusal{cjk33, "收藏名过长"}, Refusal{"G", "收藏名称已存在"}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(submit(r.name), std::vector<std::string>{r.toast});
    EXPECT_FALSE(groups->toastView->hidden());
  }
  EXPECT_EQ(favorites->queryAllFavoritesList().size(), 2u);

  // Typing stops at 32 characters, and 32 are taken; the field's frame is blue while edited.
  groups->nameTextField->set_text("");
  driver_.type_into(*groups->nameTextField, std::string(40, 'a'));
  EXPECT_EQ(groups->nameTextField->text(), std::string(32, 'a'));
  EXPECT_EQ(groups->favBgView->border_width(), 2);
  EXPECT_EQ(groups->favBgView->border_color(), ui::Color::from_hex("#4a96e5"));
  toasttest::newToastTexts();
  driver_.tap(groups->trueButton.get());
  EXPECT_TRUE(toasttest::newToastTexts().empty());
  EXPECT_EQ(groups->favBgView->border_width(), 0);
  EXPECT_EQ(groupNames().back(), std::string(32, 'a'));

  // A long press opens the rename box with the name; its own name or another's is refused.
  driver_.long_press(groupRow(1));
  ASSERT_FALSE(groups->toastView->hidden());
  EXPECT_TRUE(groups->isEdit);
  EXPECT_EQ(groups->nameTextField->text(), "Yard");
  EXPECT_EQ(submit("Yard"), std::vector<std::string>{"收藏名称已存在"});
  EXPECT_EQ(submit("G"), std::vector<std::string>{"收藏名称已存在"});
  EXPECT_TRUE(submit("Court").empty());
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"G", "Court", std::string(32, 'a')}));
  EXPECT_TRUE(favorites->existFavoritesName("Court"));
  EXPECT_FALSE(favorites->existFavoritesName("Yard"));

  // A long press cancelled half-way (its recogniser goes) still opens the rename box.
  auto* row = groupRow(0);
  ASSERT_NE(row, nullptr);
  const auto center = driver_.center_of(row);
  driver_.press(center);
  driver_.advance(700);
  EXPECT_EQ(row->content_view().background_color(), ui::Color::rgb(74, 150, 225));
  std::shared_ptr<ui::GestureRecognizer> press;
  for (const auto& g : row->content_view().gesture_recognizers())
    if (std::string(g->kind()) == "long-press") press = g;
  ASSERT_TRUE(press);
  row->content_view().remove_gesture_recognizer(press.get());
  driver_.release();
  EXPECT_EQ(row->content_view().background_color(), ui::Color::white());
  EXPECT_FALSE(groups->toastView->hidden());
  EXPECT_EQ(groups->nameTextField->text(), "G");
  driver_.tap(groups->cancelButton.get());
  EXPECT_TRUE(groups->toastView->hidden());
  EXPECT_EQ(groups->nameTextField->text(), "");

  // Deleting a group takes its channel rows with it.
  const auto g = favorites->FavoritesByName("G");
  ASSERT_TRUE(g);
  std::vector<ZTFavoritesChannelBean> rows(2);
  rows[0].deviceId = "1";
  rows[0].channelIndex = 1;
  rows[1].deviceId = "1";
  rows[1].channelIndex = 2;
  ASSERT_TRUE(favoriteChannels->insertFavoritesChannelList(rows, *g));
  ASSERT_EQ(favoriteChannels->queryFavoritesChannelByFavoritesId(g->rowid).size(), 2u);
  // The delete asks first; "否" keeps the group.
  driver_.tap(groupRow(0)->deleteButton.get());
  ASSERT_FALSE(ui::AlertView::shown().empty());
  EXPECT_EQ(ui::AlertView::shown().back()->message(), "确认删除收藏“G”？");  // it names the group
  ASSERT_TRUE(driver_.answer("否"));
  driver_.advance(100);
  EXPECT_TRUE(favorites->existFavoritesName("G"));
  EXPECT_EQ(favoriteChannels->queryFavoritesChannelByFavoritesId(g->rowid).size(), 2u);
  driver_.tap(groupRow(0)->deleteButton.get());
  ASSERT_TRUE(driver_.answer("是"));
  driver_.advance(100);
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"Court", std::string(32, 'a')}));
  EXPECT_FALSE(favorites->existFavoritesName("G"));
  EXPECT_TRUE(favoriteChannels->queryFavoritesChannelByFavoritesId(g->rowid).empty());
}

// The name box on its white panel shows where to type before the field is
// tapped: its frame stands out from the panel around it.
TEST_F(FavoritesPages, TheNameFieldIsSeenBeforeItIsTapped) {
  openGroups();
  driver_.tap(driver_.find_tag(ZTFavoritesViewController::kAddButtonTag));
  ASSERT_FALSE(groups->toastView->hidden());
  ASSERT_FALSE(groups->nameTextField->is_first_responder());
  const ui::View* panel = groups->favBgView->superview();
  ASSERT_NE(panel, nullptr);
  const ui::Image drawn = driver_.render(panel);
  const double scale = drawn.pixel_width() / panel->bounds().width();
  const auto at = [&](double x, double y) {
    return drawn.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale));
  };
  const ui::Rect box = groups->favBgView->frame();
  const ui::Color around = at(box.min_x() - 5, box.mid_y());
  for (const auto& [x, y] : {std::pair{box.min_x() + 2, box.mid_y()}, std::pair{box.max_x() - 2, box.mid_y()},
                             std::pair{box.mid_x(), box.min_y() + 2}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const ui::Color c = at(x, y);
    EXPECT_GT(std::abs(c.r - around.r) + std::abs(c.g - around.g) + std::abs(c.b - around.b), 0.05);
  }
  driver_.tap(groups->cancelButton.get());
}

TEST_F(FavoritesPages, ChannelsAddedThroughTheChooserTakeTheGroupsLayoutAndFreeWindows) {
  apitest::Recorder rec({"--channels", "8"});
  ASSERT_TRUE(rec.ok());
  const auto row = store(rec.http_port(), "admin", apitest::kPassword, 1);
  manager->initDeviceList();
  const auto recorder = listed(row);
  ASSERT_TRUE(recorder);
  ZTError e;
  manager->loginDevice(recorder, &e);
  ASSERT_EQ(e.code, 0);
  ASSERT_EQ(channels.channelInfoListByDeviceId(recorder->deviceId().value()).size(), 8u);
  const std::string deviceName = recorder->getDeviceName().value_or("");

  openGroups();
  addGroup("G");
  driver_.tap(groupRow(0));
  driver_.advance(400);  // a single tap waits out the double tap
  auto& page = onTop<ZTFavoritesChannelViewController>();
  EXPECT_EQ(page.title(), "G");
  EXPECT_TRUE(page.dataList.empty());

  // Chooses `indexes` of the recorder and saves.
  auto choose = [&](const std::vector<int32_t>& indexes, const std::vector<int32_t>& taken) {
    driver_.tap(driver_.find_tag(ZTFavoritesChannelViewController::kEditButtonTag));
    auto& chooser = onTop<ZTFavoritesCameraListViewController>();
    EXPECT_TRUE(chooser.isFavoriteModeList);
    chooser.treeView().set_frame({0, 0, 320, 4000});
    ASSERT_EQ(chooser.data.size(), 1u);
    const auto root = chooser.data[0];
    chooser.treeView().expand(root.get());
    chooser.treeView().layout_if_needed();
    for (const auto& c : *root->children()) {
      const bool inGroup = std::count(taken.begin(), taken.end(), c->chlId) > 0;
      auto* r = chooserRow(chooser, c);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->selectBtn->enabled(), !inGroup) << c->chlId;
      if (inGroup) {
        EXPECT_EQ(r->selectBtn->image().source(), "不可选");
      }
    }
    for (int32_t i : indexes) tick(chooser, (*root->children())[static_cast<size_t>(i - 1)]);
    driver_.tap(chooser.view()->view_with_tag(ZTFavoritesCameraListViewController::kSaveButtonTag));
    onTop<ZTFavoritesChannelViewController>();
  };
  auto stored = [&] {
    std::vector<std::pair<int32_t, int32_t>> out;  // channel -> window
    for (const auto& c : favoriteChannels->queryFavoritesChannelByFavoritesId(page.favorites->rowid))
      out.emplace_back(c.channelIndex, c.cellIndex);
    std::sort(out.begin(), out.end());
    return out;
  };

  // Five: a 9 layout, windows 0 to 4, the rows named by device and channel.
  choose({1, 2, 3, 4, 5}, {});
  EXPECT_EQ(favorites->FavoritesByName("G")->liveScreenNumber, 9);
  EXPECT_EQ(stored(), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}));
  ASSERT_EQ(page.dataList.size(), 5u);
  auto* first = dynamic_cast<ZTFavoritesTableViewCell*>(page.devTableView->cell_for_row({0, 0}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->nameLabel->text(), deviceName + " " + page.dataList[0].channelName.value_or(""));

  // One more: the group's six still open in 9, the new one in window 5.
  choose({6}, {1, 2, 3, 4, 5});
  EXPECT_EQ(favorites->FavoritesByName("G")->liveScreenNumber, 9);
  EXPECT_EQ(stored(), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}));

  // Nothing ticked: nothing added and the layout kept.
  toasttest::newToastTexts();
  choose({}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"添加失败"});
  EXPECT_EQ(favorites->FavoritesByName("G")->liveScreenNumber, 9);
  EXPECT_EQ(stored().size(), 6u);

  // A channel row's delete; a tap on it opens nothing.
  driver_.tap(page.devTableView->cell_for_row({0, 1}));
  driver_.advance(400);
  EXPECT_EQ(favNav->top(), &page);
  auto* second = dynamic_cast<ZTFavoritesTableViewCell*>(page.devTableView->cell_for_row({0, 1}));
  ASSERT_NE(second, nullptr);
  driver_.tap(second->deleteButton.get());
  EXPECT_EQ(page.dataList.size(), 5u);
  EXPECT_EQ(stored(), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}));

  // The freed window is the next one taken.
  choose({2}, {1, 3, 4, 5, 6});
  EXPECT_EQ(stored(), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}));
}

}  // namespace
}  // namespace pelora::app
