// Organisation trees of VMS servers: one flat list of organisations per
// server, sorted by organisation ID and given their depth below the top
// organisation. A process-wide store keeps one tree per server's device ID.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelora::app {

struct ZTVmsOrganizationTreeNode {
  std::string nodeName;
  int32_t sOrgId = 0;
  // 0 for the top organisation.
  int32_t pOrgId = 0;
  // 1 for the top organisation, parent's depth + 1 below it.
  int32_t nodeDeep = 0;

  static ZTVmsOrganizationTreeNode initTreeNode(const std::string& name, int32_t sOrgId, int32_t pOrgId);
  // "nodeName[..] sOrgId[..] pOrgId[..] nodeDeep[..]"
  std::string description() const;
};

class ZTVmsOrganizationTree {
 public:
  ZTVmsOrganizationTree() = default;
  // Keeps its own copy of the nodes (logged).
  explicit ZTVmsOrganizationTree(std::vector<ZTVmsOrganizationTreeNode> nodes);
  static std::shared_ptr<ZTVmsOrganizationTree> initWithTreeNode(std::vector<ZTVmsOrganizationTreeNode> nodes);

  std::string deviceId;
  std::vector<ZTVmsOrganizationTreeNode> treeNodes;

  // Ascending organisation ID; equal IDs keep their order.
  void sortTree();
  // Depths of a sorted tree whose IDs run 1 to N: the walk up a node's
  // parents reads the parent with ID k at position k - 1. A parent ID outside
  // 1 to N (a gap) or a loop of parents ends the walk (logged), so every
  // node gets a depth after at most N steps.
  void calcTreeNodeDeep();
  // The node list, one description a line.
  std::string description() const;
};

using ZTVmsOrganizationTreeRef = std::shared_ptr<ZTVmsOrganizationTree>;

class ZTVmsOrganizationInfoManager {
 public:
  static ZTVmsOrganizationInfoManager& sharedInstance();

  // The first tree added for the device ID, or none.
  ZTVmsOrganizationTreeRef orgTreeByDeviceId(const std::string& deviceId) const;
  // Appends; a later tree for the same device ID never shadows the first.
  void addOrgTree(ZTVmsOrganizationTreeRef tree);

 private:
  mutable std::mutex lock_;
  std::vector<ZTVmsOrganizationTreeRef> OrgTree_;
};

}  // namespace pelora::app
