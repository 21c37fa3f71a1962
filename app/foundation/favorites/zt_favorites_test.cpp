/*
 * Tests for the favourites stores, run against a database file in a temporary folder, with the
 * signed-in user read from the fixture's user_ field and devices found in the fixture's devices_
 * map. SetUp opens the stores and then installs the user reader, and TearDown removes it. A test
 * changes scope by assigning user_ before its next store call. Each test checks one behaviour in
 * turn: window positions in live layouts, the two fixed layout rows, per-user listing and name
 * lookup, and how channel rows relate to devices and to removed groups.
 */
#include "app/foundation/favorites/zt_favorites.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::app {
namespace {

class Favorites : public ::testing::Test {
 protected:
  void SetUp() override {
    openStores();
    // The reader captures this and returns user_ at the moment of each call, so every later
    // assignment to user_ changes the scope of the next store call.
    setUserIdReader([this] { return user_; });
  }
  // Cleared so that no later code calls a reader that points into a destroyed fixture.
  void TearDown() override { setUserIdReader(nullptr); }

  // Also called in the middle of a test to reopen the same file, which shows that stored rows and
  // the key sequence persist.
  void openStores() {
    // Both stores hold a reference to db_, so they are released before the database they refer to
    // is replaced.
    groups_.reset();
    channels_.reset();
    db_ = std::make_unique<ZTDatabase>(dir_.file("db/test.db"));
    groups_ = std::make_unique<ZTFavoritesDao>(*db_);
    // The lookup returns nullptr for an id that is not listed; in that case the insert stores no
    // device name.
    channels_ = std::make_unique<ZTFavoritesChannelDao>(*db_, [this](const std::string& id) -> ZTDeviceInfoRef {
      auto it = devices_.find(id);
      return it == devices_.end() ? nullptr : it->second;
    });
  }

  // The map key is whatever deviceId() gives for the local record; the tests below list rowids 1
  // and 2 and refer to them as "1" and "2".
  void listDevice(int32_t rowid, const std::string& name) {
    auto local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->rowid = rowid;
    local->deviceName = name;
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setLocalDeviceInfo(local);
    devices_[*d->deviceId()] = d;
  }

  // fid is left at 0 here; the insert sets it from the group. Stream type 2 is the balanced type.
  static ZTFavoritesChannelBean channel(const std::string& deviceId, int32_t index, int32_t cell = 0) {
    ZTFavoritesChannelBean c;
    c.deviceId = deviceId;
    c.channelIndex = index;
    c.channelName = "ch" + std::to_string(index);
    c.cellIndex = cell;
    c.liveStreamType = 2;
    return c;
  }

  // Inserts under the current user_ and returns the bean with the rowid that the insert filled in.
  ZTFavoritesBean group(const std::string& name, int32_t screen = 0) {
    ZTFavoritesBean g;
    g.favoritesName = name;
    g.liveScreenNumber = screen;
    EXPECT_TRUE(groups_->insertFavorites(g));
    return g;
  }

  std::vector<std::string> listedNames() {
    std::vector<std::string> out;
    for (const auto& g : groups_->queryAllFavoritesList()) out.push_back(*g.favoritesName);
    return out;
  }

  pelora::testing::TempDir dir_;
  std::unique_ptr<ZTDatabase> db_;
  std::unique_ptr<ZTFavoritesDao> groups_;
  std::unique_ptr<ZTFavoritesChannelDao> channels_;
  std::map<std::string, ZTDeviceInfoRef> devices_;
  std::string user_;
};

// In a live layout the given cells are ignored and each new channel takes the lowest free window.
// For example, with old windows {0,1,3} the three new channels get 2, then 4, then 5.
TEST_F(Favorites, NewChannelsOfALiveLayoutTakeTheFreeWindows) {
  struct Case {
    std::vector<int32_t> old;
    int screen;
    std::vector<int32_t> given, expected;
  };
  const Case cases[] = {
      {{0, 1, 3}, 4, {9, 9, 9}, {2, 4, 5}},
      {{}, 4, {7, 7}, {0, 1}},
      {{1, 0}, 9, {0}, {2}},
      {{0, 1, 3}, 0, {9, 8, 7}, {9, 8, 7}},  // a plain group keeps what it was given
  };
  for (const auto& c : cases) {
    // The old-channel count and the screen number make each case's group name unique.
    auto g = group("layout " + std::to_string(c.old.size()) + "/" + std::to_string(c.screen), c.screen);
    std::vector<ZTFavoritesChannelBean> old;
    // Old channels use channel indexes below 10 and the added ones start at 10, which lets the
    // loop at 223 pick out only the added channels.
    for (int32_t cell : c.old) old.push_back(channel("1", cell, cell));
    ASSERT_TRUE(channels_->insertFavoritesChannelList(old, g));  // keeps their windows
    std::vector<ZTFavoritesChannelBean> added;
    for (size_t i = 0; i < c.given.size(); ++i) added.push_back(channel("1", 10 + static_cast<int32_t>(i), c.given[i]));
    // The old list is read back from the store, not taken from the local vector.
    ASSERT_TRUE(channels_->insertFavoritesChannelList(added, g, channels_->queryFavoritesChannelByFavoritesId(g.rowid)));
    std::vector<int32_t> cells;
    for (const auto& s : channels_->queryFavoritesChannelByFavoritesId(g.rowid)) {
      EXPECT_EQ(s.fid, g.rowid);
      if (s.channelIndex >= 10) cells.push_back(s.cellIndex);
    }
    EXPECT_EQ(cells, c.expected) << *g.favoritesName;
  }
}

// The temporary row stored for alice is replaced by one stored with no user. Both fixed rows are
// then read while bob is signed in.
TEST_F(Favorites, FixedLayoutsAreSingleRowsOfAnyScopeAndNeverListed) {
  user_ = "alice";
  ZTFavoritesBean first;
  first.liveScreenNumber = 4;
  ASSERT_TRUE(groups_->insertTempFavorites(first));
  std::vector<ZTFavoritesChannelBean> windows = {channel("1", 0, 0)};
  ASSERT_TRUE(channels_->insertFavoritesChannelList(windows, first));
  user_ = "";
  ZTFavoritesBean second;
  second.liveScreenNumber = 9;
  ASSERT_TRUE(groups_->insertTempFavorites(second));
  ZTFavoritesBean automatic;
  ASSERT_TRUE(groups_->insertAutoFavorites(automatic));
  group("mine");

  EXPECT_EQ(countRecords<ZTFavoritesBean>(*db_, "temp = 1", {}), 1);
  // The replacement gets a new, larger key instead of reusing the first row's key.
  EXPECT_GT(second.rowid, first.rowid);
  user_ = "bob";  // the fixed rows belong to nobody
  auto temp = groups_->queryTempFavorites();
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->rowid, second.rowid);
  EXPECT_EQ(*temp->uid, kDefaultUID);
  EXPECT_EQ(temp->liveScreenNumber, 9);
  EXPECT_EQ(*temp->favoritesName, kTempFavoritesName);
  EXPECT_EQ(*groups_->queryAutoFavorites()->favoritesName, kAutoFavoritesName);
  // The replaced layout's channels stay until their owner deletes them.
  EXPECT_EQ(channels_->queryFavoritesChannelByFavoritesId(first.rowid).size(), 1u);

  struct Case {
    std::string user;
    bool tempByName;
    std::vector<std::string> listed;
  };
  // Both the no-user scope and bob see only "mine"; only the name lookup differs between them.
  const Case cases[] = {
      {"", true, {"mine"}},  // without a login the name test has no temp test
      {"bob", false, {"mine"}},
  };
  for (const auto& c : cases) {
    user_ = c.user;
    EXPECT_EQ(groups_->existFavoritesName(kTempFavoritesName), c.tempByName) << c.user;
    EXPECT_EQ(listedNames(), c.listed) << c.user;
  }
  // The deletes also succeed while user_ is still "bob", the scope the last loop case left.
  EXPECT_TRUE(groups_->deleteTempFavorites());
  EXPECT_TRUE(groups_->deleteAutoFavorites());
  EXPECT_FALSE(groups_->queryTempFavorites());
  EXPECT_FALSE(groups_->queryAutoFavorites());
}

// Groups stored with no user are visible to every user, while alice's and bob's groups stay
// private to each. Names containing quotes and "--" are stored and matched exactly as written.
TEST_F(Favorites, GroupsFollowTheScopeAndNamesAreData) {
  group("default's");
  user_ = "alice";
  group("alice's");
  group("it's 'quoted' -- ok");
  user_ = "bob";
  group("bob's");

  struct Case {
    std::string user;
    std::vector<std::string> listed;
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {"", {"default's"}, "alice's", false},
      {"alice", {"default's", "alice's", "it's 'quoted' -- ok"}, "it's 'quoted' -- ok", true},
      {"alice", {"default's", "alice's", "it's 'quoted' -- ok"}, "default's", true},
      {"bob", {"default's", "bob's"}, "alice's", false},
      {"bob", {"default's", "bob's"}, "x' Or '1'='1", false},
  };
  for (const auto& c : cases) {
    user_ = c.user;
    EXPECT_EQ(listedNames(), c.listed) << c.user;
    EXPECT_EQ(groups_->existFavoritesName(c.name), c.exists) << c.user << " " << c.name;
  }
  user_ = "alice";
  auto g = groups_->FavoritesByName("it's 'quoted' -- ok");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g->uid, "alice");
  // Renaming and deleting act on the row found by name under alice.
  g->favoritesName = "renamed";
  ASSERT_TRUE(groups_->updateFavorites(*g));
  EXPECT_TRUE(groups_->existFavoritesName("renamed"));
  ASSERT_TRUE(groups_->deleteFavorites(*g));
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"default's", "alice's"}));
}

// The stored device name comes from the device list and not from the bean: the unlisted device "9"
// loses the name "stale" it was given.
TEST_F(Favorites, DeviceNamesComeFromTheListAndDeletesKeepGroups) {
  listDevice(1, "front door");
  listDevice(2, "yard's recorder");
  auto a = group("a");
  auto b = group("b");
  std::vector<ZTFavoritesChannelBean> inA = {channel("1", 0), channel("2", 1), channel("9", 0)};
  inA[2].deviceName = "stale";
  ASSERT_TRUE(channels_->insertFavoritesChannelList(inA, a));
  std::vector<ZTFavoritesChannelBean> inB = {channel("2", 3)};
  ASSERT_TRUE(channels_->insertFavoritesChannelList(inB, b));

  const auto stored = channels_->queryFavoritesChannelByFavoritesId(a.rowid);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].deviceName, "front door");
  EXPECT_EQ(stored[1].deviceName, "yard's recorder");
  EXPECT_EQ(stored[2].deviceName, std::nullopt);  // no longer listed

  // Removes device 2's channels from both groups, leaving b with no channels while both groups
  // remain listed.
  ASSERT_TRUE(channels_->deleteFavoritesChannelWithDeviceId("2"));
  EXPECT_EQ(channels_->queryFavoritesChannelByFavoritesId(a.rowid).size(), 2u);
  EXPECT_TRUE(channels_->queryFavoritesChannelByFavoritesId(b.rowid).empty());
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(channels_->deleteFavoritesChannel(stored[0]));
  EXPECT_EQ(channels_->queryFavoritesChannelByFavoritesId(a.rowid).size(), 1u);

  // A removed group's leftover channels never join a later group, even
  // after the store is opened again.
  ASSERT_TRUE(groups_->deleteFavorites(b));
  // The insert succeeds even though group b was deleted, which leaves channel rows with no group.
  std::vector<ZTFavoritesChannelBean> left = {channel("1", 5)};
  ASSERT_TRUE(channels_->insertFavoritesChannelList(left, b));
  ASSERT_TRUE(groups_->deleteFavorites(a));
  openStores();
  auto later = group("later");
  // Even after reopening the store, the new group's key is larger than the removed group's, so the
  // leftover rows never appear under it.
  EXPECT_GT(later.rowid, b.rowid);
  EXPECT_TRUE(channels_->queryFavoritesChannelByFavoritesId(later.rowid).empty());
  ASSERT_TRUE(channels_->deleteFavoritesChannelWithFavoritesId(b.rowid));
  EXPECT_TRUE(channels_->queryFavoritesChannelByFavoritesId(b.rowid).empty());
}

}  // namespace
}  // namespace pelora::app
