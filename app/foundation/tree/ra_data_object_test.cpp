/*
 * Checks the node's selection roll-up, the downward spread of selection and modes, channel
 * collection with and without favourites mode, and copy-on-write children. Trees are built from a
 * pattern string that gives one channel per character, selected where the character is '1'.
 */
#include "app/foundation/tree/ra_data_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora::app {
namespace {

// Channel rows carry deviceType 5 and deviceId "dev"; only the cell type and the selection matter
// to these checks.
RADataObjectRef channel(const std::string& name, bool selected, uint64_t cell = RADataObject::kChannelCell) {
  auto c = RADataObject::dataObjectWithName(name, cell, 5, "dev");
  c->selected = selected;
  return c;
}

// "11" is a group of two selected channels, "10" one selected and one not.
RADataObjectRef group(const std::string& pattern) {
  auto g = RADataObject::dataObjectWithName("group " + pattern, 0, 0, "dev");
  // Child names are the pattern plus an index, so group "10" holds "100" (selected) and "101"
  // (not).
  for (size_t i = 0; i < pattern.size(); ++i) g->addChild(channel(pattern + std::to_string(i), pattern[i] == '1'));
  return g;
}

std::vector<std::string> names(const RADataObjectList& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n->name);
  return out;
}

TEST(RADataObjectTest, GroupSelectionFollowsItsChannels) {
  struct Case {
    std::vector<std::string> subgroups;  // a single entry is the group itself
    uint64_t expected;
    bool groupSelected;
  };
  // Expected values are kAllSelected 4, kSomeSelected 2 and kNoneSelected 1.
  const Case cases[] = {
      {{"11"}, 4, true},
      {{"10"}, 2, false},
      {{"00"}, 1, false},
      {{"11", "10"}, 2, false},  // all OR some
      {{"11", "00"}, 2, false},  // all OR none
      {{"00", "00"}, 1, false},
      {{"11", "11"}, 4, true},
  };
  for (const auto& c : cases) {
    RADataObjectRef root;
    if (c.subgroups.size() == 1) {
      root = group(c.subgroups[0]);
      root->selected = !c.groupSelected;  // the calculation must overwrite it
    } else {
      // With two subgroups under a plain root, the roll-up runs two levels deep and the root's
      // answer comes from the groups' answers.
      root = RADataObject::dataObjectWithName("root", 0, 0, "");
      root->selected = !c.groupSelected;
      for (const auto& s : c.subgroups) root->addChild(group(s));
    }
    EXPECT_EQ(root->calcChildrenSelectedStutas(), c.expected) << c.subgroups[0];
    EXPECT_EQ(root->childSelected, c.expected);
    EXPECT_EQ(root->selected, c.groupSelected) << c.subgroups[0];
  }
  // A leaf's own selection is left as it is.
  auto leaf = channel("leaf", true);
  // A leaf with no children answers from its own flag, so selected gives 4.
  EXPECT_EQ(leaf->calcChildrenSelectedStutas(), 4u);
  EXPECT_TRUE(leaf->selected);
}

TEST(RADataObjectTest, SelectingATreeReachesEveryRowAndModesSpread) {
  auto root = RADataObject::dataObjectWithName("root", 0, 0, "");
  root->addChild(group("10"));
  root->addChild(group("01"));
  // Selecting from the root reaches every channel, including "101" and "010", which start
  // unselected.
  root->selectRADataTree(true);
  root->cameraListModeSingle(true);
  root->cameraListModeFavorite(true);
  RADataObjectList all;
  root->allSelectedChanneltoArray(all);
  // Group rows have cell type 0 and are not collected; channels come in pre-order, group by group.
  EXPECT_EQ(names(all), (std::vector<std::string>{"100", "101", "010", "011"}));
  for (const auto& g : *root->children()) {
    EXPECT_TRUE(g->single && g->isFavoriteListMode);
    for (const auto& c : *g->children()) EXPECT_TRUE(c->single && c->isFavoriteListMode);
  }
  root->selectRADataTree(false);
  all.clear();
  root->allSelectedChanneltoArray(all);
  EXPECT_TRUE(all.empty());
  // With everything deselected, the two-level roll-up answers kNoneSelected, 1.
  EXPECT_EQ(root->calcChildrenSelectedStutas(), 1u);
}

TEST(RADataObjectTest, CollectingChannelsHonoursFavouritesMode) {
  auto root = RADataObject::dataObjectWithName("root", 0, 0, "");
  // In group "111", the middle channel "1111" is then marked as already in favourites.
  auto g = group("111");
  (*g->children())[1]->isSelectedInFavorites = true;
  root->addChild(g);
  // Cell type 4 is neither channel kind, so the favourites group row itself is never collected.
  auto fav = RADataObject::dataObjectWithName("fav", 4, 3, "f1");
  fav->addChild(channel("f-on", true, RADataObject::kFavoriteChannelCell));
  fav->addChild(channel("f-off", false, RADataObject::kFavoriteChannelCell));
  root->addChild(fav);

  RADataObjectList plain;
  root->allSelectedChanneltoArray(plain);
  // Outside favourites mode the favourites mark has no effect: all three selected channels come
  // back, and the favourite-cell channels do not.
  EXPECT_EQ(names(plain), (std::vector<std::string>{"1110", "1111", "1112"}));

  root->cameraListModeFavorite(true);
  RADataObjectList picked;
  root->allSelectedChanneltoArray(picked);
  // Once favourites mode has spread to every row, "1111" drops out.
  EXPECT_EQ(names(picked), (std::vector<std::string>{"1110", "1112"}));

  RADataObjectList favs;
  root->allSelectedFavoriteChanneltoArray(favs);
  // Only the selected favourite-cell channel is collected; "f-off" is unselected.
  EXPECT_EQ(names(favs), (std::vector<std::string>{"f-on"}));

  // A selected channel row collects itself.
  RADataObjectList self;
  (*g->children())[0]->allSelectedChanneltoArray(self);
  // The child is held by a shared_ptr, so weak_from_this yields it and it lands in its own list.
  EXPECT_EQ(names(self), (std::vector<std::string>{"1110"}));
}

TEST(RADataObjectTest, ChildrenAreCopyOnWrite) {
  auto g = group("10");
  const auto before = g->children();
  auto extra = channel("extra", false);
  g->addChild(extra);
  // A null child is ignored, so the count grows by one only.
  g->addChild(nullptr);
  EXPECT_EQ(before->size(), 2u);  // an earlier walk keeps its array
  EXPECT_EQ(g->children()->size(), 3u);
  // A distinct node is not a member, so the removal leaves the list unchanged.
  g->removeChild(channel("stranger", false));
  EXPECT_EQ(names(*g->children()), (std::vector<std::string>{"100", "101", "extra"}));
  g->addChild(extra);
  // Removal goes by pointer identity and drops the node just added.
  g->removeChild(extra);
  EXPECT_EQ(names(*g->children()), (std::vector<std::string>{"100", "101"}));
  EXPECT_TRUE(g->hasChild());
  EXPECT_FALSE(extra->hasChild());
}

}  // namespace
}  // namespace pelora::app
