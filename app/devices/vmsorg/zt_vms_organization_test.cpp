/*
 * Checks the organisation tree and its store. The first test runs a table of parent lists, broken
 * parents included, through initWithTreeNode, sortTree and calcTreeNodeDeep in that order and
 * compares the resulting IDs and depths. The second checks that the tree copies its input and
 * checks the description strings. The third uses the process-wide store, which keeps its trees
 * between tests, so its device IDs are unique to that test.
 */
#include "app/devices/vmsorg/zt_vms_organization.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelora::app {
namespace {

struct Org {
  int32_t id, parent;
};

// Names each node "org" followed by its ID, and the description checks below rely on that.
std::vector<ZTVmsOrganizationTreeNode> nodes(const std::vector<Org>& orgs) {
  std::vector<ZTVmsOrganizationTreeNode> out;
  for (const auto& o : orgs) out.push_back(ZTVmsOrganizationTreeNode::initTreeNode("org" + std::to_string(o.id), o.id, o.parent));
  return out;
}

TEST(VmsOrganizationTree, SortsByIdAndGivesDepthsEvenWhenParentsAreBroken) {
  // Each case gives {id, parent} pairs, then the IDs expected after sorting and the depths in that
  // sorted order; in "two parents of each other" each walk takes one step before its depth reaches
  // the count of 2.
  struct Case {
    const char* name;
    std::vector<Org> given;
    std::vector<int32_t> sortedIds;
    std::vector<int32_t> depths;
  } cases[] = {
      {"a chain given out of order", {{3, 2}, {1, 0}, {2, 1}}, {1, 2, 3}, {1, 2, 3}},
      {"two branches", {{4, 2}, {2, 1}, {3, 1}, {1, 0}, {5, 3}}, {1, 2, 3, 4, 5}, {1, 2, 2, 3, 3}},
      // The walk stops where a parent is not in the list: that node counts as a top.
      {"a parent past the end", {{1, 0}, {2, 9}, {3, 2}}, {1, 2, 3}, {1, 1, 2}},
      {"a negative parent", {{1, 0}, {2, -4}}, {1, 2}, {1, 1}},
      // Loops end; no depth exceeds the number of organisations.
      {"two parents of each other", {{1, 2}, {2, 1}}, {1, 2}, {2, 2}},
      {"its own parent", {{1, 0}, {2, 2}, {3, 2}}, {1, 2, 3}, {1, 3, 3}},
      {"empty", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Depths are computed only after sorting, as calcTreeNodeDeep expects.
    auto tree = ZTVmsOrganizationTree::initWithTreeNode(nodes(c.given));
    tree->sortTree();
    tree->calcTreeNodeDeep();
    std::vector<int32_t> ids, depths;
    for (const auto& n : tree->treeNodes) {
      ids.push_back(n.sOrgId);
      depths.push_back(n.nodeDeep);
    }
    EXPECT_EQ(ids, c.sortedIds);
    EXPECT_EQ(depths, c.depths);
  }
}

TEST(VmsOrganizationTree, TreeKeepsItsOwnCopyAndDescribesItsNodes) {
  auto given = nodes({{2, 1}, {1, 0}});
  // given is passed by value, so the tree holds a copy and changing given[0] afterwards must leave
  // treeNodes as they were.
  auto tree = ZTVmsOrganizationTree::initWithTreeNode(given);
  given[0].sOrgId = 99;
  tree->sortTree();
  tree->calcTreeNodeDeep();
  // After sorting, position 1 holds ID 2, and its parent 1 makes its depth 2.
  EXPECT_EQ(tree->treeNodes[1].sOrgId, 2);
  EXPECT_EQ(tree->treeNodes[1].description(), "nodeName[org2] sOrgId[2] pOrgId[1] nodeDeep[2]");
  EXPECT_NE(tree->description().find("nodeName[org1] sOrgId[1] pOrgId[0] nodeDeep[1]"), std::string::npos);
}

TEST(VmsOrganizationInfoManager, TheFirstTreeAddedForADeviceIsTheOneFound) {
  auto& store = ZTVmsOrganizationInfoManager::sharedInstance();
  // Two calls return the same object.
  EXPECT_EQ(&store, &ZTVmsOrganizationInfoManager::sharedInstance());
  auto first = ZTVmsOrganizationTree::initWithTreeNode(nodes({{1, 0}}));
  first->deviceId = "vms-first-wins";
  auto second = ZTVmsOrganizationTree::initWithTreeNode(nodes({{1, 0}, {2, 1}}));
  second->deviceId = "vms-first-wins";
  auto other = std::make_shared<ZTVmsOrganizationTree>();
  other->deviceId = "vms-other";
  store.addOrgTree(first);
  store.addOrgTree(other);
  // second shares first's device ID but is added later, so the lookup must still return first;
  // adding the null tree has no effect.
  store.addOrgTree(second);
  store.addOrgTree(nullptr);
  EXPECT_EQ(store.orgTreeByDeviceId("vms-first-wins"), first);
  EXPECT_EQ(store.orgTreeByDeviceId("vms-other"), other);
  // Only an exact match counts: a prefix of a stored ID finds nothing.
  EXPECT_EQ(store.orgTreeByDeviceId("vms-first"), nullptr);
  EXPECT_EQ(store.orgTreeByDeviceId(""), nullptr);
}

}  // namespace
}  // namespace pelora::app
