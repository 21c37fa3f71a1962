/*
 * Builds and stores organisation trees of VMS servers. A tree is a flat vector of nodes: callers
 * sort it with sortTree and then call calcTreeNodeDeep, whose walk up the parents indexes the
 * sorted vector by ID, so those two calls must run in that order. The store is a single
 * process-wide instance that appends trees under a mutex and finds one by device ID.
 */
#include "app/devices/vmsorg/zt_vms_organization.h"

#include <algorithm>
#include <cstdio>

#include "platform/runtime/log/log.h"

namespace pelora::app {

ZTVmsOrganizationTreeNode ZTVmsOrganizationTreeNode::initTreeNode(const std::string& name, int32_t sOrgId,
                                                                  int32_t pOrgId) {
  ZTVmsOrganizationTreeNode node;
  node.nodeName = name;
  node.sOrgId = sOrgId;
  node.pOrgId = pOrgId;
  return node;
}

std::string ZTVmsOrganizationTreeNode::description() const {
  return "nodeName[" + nodeName + "] sOrgId[" + std::to_string(sOrgId) + "] pOrgId[" + std::to_string(pOrgId) +
         "] nodeDeep[" + std::to_string(nodeDeep) + "]";
}

ZTVmsOrganizationTree::ZTVmsOrganizationTree(std::vector<ZTVmsOrganizationTreeNode> nodes)
    : treeNodes(std::move(nodes)) {
  PELORA_LOG_DEBUG("%s", description().c_str());
}

std::shared_ptr<ZTVmsOrganizationTree> ZTVmsOrganizationTree::initWithTreeNode(
    std::vector<ZTVmsOrganizationTreeNode> nodes) {
  return std::make_shared<ZTVmsOrganizationTree>(std::move(nodes));
}

void ZTVmsOrganizationTree::sortTree() {
  // Stable, so nodes that share an ID keep the order they were given in.
  std::stable_sort(treeNodes.begin(), treeNodes.end(),
                   [](const ZTVmsOrganizationTreeNode& a, const ZTVmsOrganizationTreeNode& b) {
                     return a.sOrgId < b.sOrgId;
                   });
}

void ZTVmsOrganizationTree::calcTreeNodeDeep() {
  // Signed 64-bit, so the bounds check below compares a negative parent ID with the count without
  // unsigned wraparound.
  const auto count = static_cast<int64_t>(treeNodes.size());
  for (auto& node : treeNodes) {
    node.nodeDeep = 1;
    const ZTVmsOrganizationTreeNode* current = &node;
    // Example on sorted {1:0, 2:1, 3:2}: node 3 starts at depth 1, steps to node 2 (depth 2), then
    // to node 1 (depth 3), and node 1's parent 0 ends the walk.
    while (current->pOrgId != 0) {
      const int64_t parent = current->pOrgId;
      // An ID below 1 or above the count has no position in the vector, so the walk stops and the
      // node keeps the depth it has reached.
      if (parent < 1 || parent > count) {
        PELORA_LOG_WARN("organisation %d: parent %lld is not in the tree of %lld", current->sOrgId,
                        static_cast<long long>(parent), static_cast<long long>(count));
        break;
      }
      // No chain of parents among N organisations is deeper than N: this one loops.
      if (node.nodeDeep >= count) {
        PELORA_LOG_WARN("organisation %d: its parents form a loop", node.sOrgId);
        break;
      }
      ++node.nodeDeep;
      current = &treeNodes[static_cast<size_t>(parent - 1)];
    }
  }
}

std::string ZTVmsOrganizationTree::description() const {
  std::string out = "(\n";
  for (const auto& node : treeNodes) out += "    " + node.description() + ",\n";
  out += ")";
  return out;
}

ZTVmsOrganizationInfoManager& ZTVmsOrganizationInfoManager::sharedInstance() {
  // A function-local static is built once, on the first call, and C++ makes that initialisation
  // thread-safe.
  static ZTVmsOrganizationInfoManager instance;
  return instance;
}

ZTVmsOrganizationTreeRef ZTVmsOrganizationInfoManager::orgTreeByDeviceId(const std::string& deviceId) const {
  std::lock_guard<std::mutex> hold(lock_);
  // A linear scan in insertion order, so the earliest tree with that device ID is the one
  // returned; null entries are skipped.
  for (const auto& tree : OrgTree_)
    if (tree && tree->deviceId == deviceId) return tree;
  return nullptr;
}

void ZTVmsOrganizationInfoManager::addOrgTree(ZTVmsOrganizationTreeRef tree) {
  // A null tree is dropped before the lock is taken, so the list never holds one from here.
  if (!tree) return;
  std::lock_guard<std::mutex> hold(lock_);
  OrgTree_.push_back(std::move(tree));
}

}  // namespace pelora::app
