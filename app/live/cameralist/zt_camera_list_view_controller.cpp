/*
 * Builds and shows a tree of cameras for choosing channels: devices from the stores become trees
 * of RADataObject nodes (device, organisation, VMS device, channel, favourites group), held as
 * roots in `data` and indexed by device ID or group name in two dictionaries. The controller is
 * both data source and delegate of a lazily made TreeView, which asks it for counts, children and
 * cells by raw node pointers into those roots. view_will_appear picks which trees to build from
 * cameraListMode, and the rebuilding methods hand their roots to replaceData, which drops ticks
 * and expansion state before any layout. Tapping a cell's tick button pushes the state through the
 * node's subtree, recomputes its root and collects that device's or group's chosen channels
 * afresh.
 */
#include "app/live/cameralist/zt_camera_list_view_controller.h"

#include <set>
#include <unordered_map>
#include <utility>

#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {
namespace {

// Organisation that becomes a VMS device's root node; it is never linked under a parent, even if
// its record names one.
constexpr int32_t kRootOrganization = 1;

// Value lookup used when removing ticked entries: only the "deviceId" key is answered, and any
// other key or a null node gives no value.
std::optional<std::string> nodeValueForKey(const RADataObjectRef& node, const std::string& key) {
  if (node && key == "deviceId") return node->deviceId;
  return std::nullopt;
}

// Organisations and VMS devices are matched by the decimal text of their ID, so ID 12 is looked up
// as "12".
std::string idText(int32_t id) { return std::to_string(id); }

}  // namespace

// The tree view is shared and holds this controller as raw data source and delegate, so both are
// cleared here in case the view outlives the controller.
ZTCameraListViewController::~ZTCameraListViewController() {
  if (treeView_) {
    treeView_->set_data_source(nullptr);
    treeView_->set_delegate(nullptr);
  }
}

// ---- set-up ----------------------------------------------------------------------

ui::TreeView& ZTCameraListViewController::treeView() {
  // Made on first use, which is why other methods go through treeView() rather than treeView_. The
  // cell registration must exist before cell_for_item dequeues a cell.
  if (!treeView_) {
    treeView_ = std::make_shared<ui::TreeView>();
    treeView_->set_data_source(this);
    treeView_->set_delegate(this);
    treeView_->table().set_separator(false);
    treeView_->set_background_color(ui::Color{0.97, 0.97, 0.97, 1});
    treeView_->table().set_background_color(ui::Color{0.97, 0.97, 0.97, 1});
    treeView_->table().register_cell(RATableViewCell::kReuseIdentifier, [] { return RATableViewCell::loadFromNib(); });
  }
  return *treeView_;
}

void ZTCameraListViewController::view_did_load() {
  ZTBaseViewController::view_did_load();
  load_data();
}

// Starts with no ticks in either list and with favourite-list mode off.
void ZTCameraListViewController::init_data() {
  ZTBaseViewController::init_data();
  checkBoxArray.clear();
  checkFavoritesArray.clear();
  isFavoriteModeList = false;
}

void ZTCameraListViewController::init_views() {
  ZTBaseViewController::init_views();
  // The page's own layout: the tree over the whole page until a subclass
  // moves it into its container.
  treeView().set_frame(view()->bounds());
  view()->add_subview(treeView_);
}

void ZTCameraListViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  // While isLocalVMSCallBack is set the shown trees are left as they are, not even reloaded.
  if (isLocalVMSCallBack) return;
  // Mode 1 shows favourites groups above the devices, but rebuilds nothing when favourite-list
  // mode is on; any other mode shows devices only.
  if (cameraListMode != 1)
    constructDeviceTrees();
  else if (!isFavoriteModeList)
    constructDeviceAndFavoritesTrees();
  treeView().reload_data();
}

// ---- building the trees ----------------------------------------------------------

void ZTCameraListViewController::replaceData(std::vector<RADataObjectRef> roots) {
  data = std::move(roots);
  // What counts as chosen is what the new, unticked trees show; ticks of
  // the replaced nodes would otherwise be handed on unseen.
  checkBoxArray.clear();
  checkFavoritesArray.clear();
  if (treeView_) {
    // Expansion remembered for the replaced nodes is dropped along with them.
    treeView_->forget_expanded();
    // The rows still name the replaced nodes: never let a layout reach them.
    treeView_->reload_data();
  }
  // Runs only after both tick lists are empty.
  chosenListsReset();
}

void ZTCameraListViewController::constructDeviceTrees() {
  replaceData(constructDeviceTreesWithArray(store().devices->deviceInfoList()));
}

void ZTCameraListViewController::constructDeviceAndFavoritesTrees() {
  const ZTCameraListStores s = store();
  std::vector<RADataObjectRef> roots;
  // Groups are added first, so they sit above all device trees.
  for (const auto& group : s.favorites->queryAllFavoritesList()) roots.push_back(constructFavoritesTree(group));
  for (auto& root : constructDeviceTreesWithArray(s.devices->deviceInfoList())) roots.push_back(std::move(root));
  replaceData(std::move(roots));
}

void ZTCameraListViewController::constructDeviceTrees(const std::vector<ZTDeviceInfoRef>& list) {
  // An empty list keeps the current trees instead of clearing them.
  if (list.empty()) return;
  replaceData(constructDeviceTreesWithArray(list));
}

void ZTCameraListViewController::resetCamerListViewControllerWithDevideInfo(const ZTDeviceInfoRef& device) {
  replaceData(constructDeviceTreesWithArray({device}));
  // replaceData reloads only an existing tree view; this call also creates it if it was not made
  // yet.
  treeView().reload_data();
}

// Null entries are skipped. A demo device is built as an NVR whatever its DVRType; otherwise
// DVRType 0, 1 and 2 choose IPC, NVR and VMS, and any other type still gets a bare device node.
std::vector<RADataObjectRef> ZTCameraListViewController::constructDeviceTreesWithArray(
    const std::vector<ZTDeviceInfoRef>& list) {
  std::vector<RADataObjectRef> roots;
  for (const auto& device : list) {
    if (!device) continue;
    RADataObjectRef root;
    if (device->isDemoDevice()) {
      root = constructDemoDeviceTree(device);
    } else {
      switch (const int32_t type = device->DVRType()) {
        case 2: root = constructVmsDeviceTree(device); break;
        case 1: root = constructNvrDeviceTree(device); break;
        case 0: root = constructIpcDeviceTree(device); break;
        default:
          PELORA_LOG_ERROR("unknown Device Type %d", type);
          root = constructUnknownDeviceTree(device);
          break;
      }
    }
    // Of the builders, only the VMS one returns null (when organisation 1 is missing); such a
    // device is left out, and the logged pointer is then always null.
    if (!root) {
      PELORA_LOG_ERROR("err: rootDevice=%p", static_cast<void*>(root.get()));
      continue;
    }
    // Net type 0 marks a local device, 2 a shared one and 1 any other remote device.
    if (device->localDeviceInfo())
      root->deviceNetType = 0;
    else
      root->deviceNetType = device->isShareDevice() ? 2 : 1;
    // The mode flags are set on roots only.
    if (cameraListMode == 0) root->cameraListModeSingle(true);
    if (isFavoriteModeList) root->cameraListModeFavorite(true);
    roots.push_back(std::move(root));
  }
  return roots;
}

// Every channel node carries the device's ID, so a tick on it finds its root through
// deviceDictionary_. For example, three channels all already in existingChannelList give inList 3,
// equal to the count, and the root is marked chosen too.
RADataObjectRef ZTCameraListViewController::constructChannelDeviceTree(const ZTDeviceInfoRef& device, uint64_t type,
                                                                       bool alwaysOnline) {
  const std::string id = device->deviceId().value_or("");
  const bool deviceOnline = device->isDeviceOnLine();
  auto root = RADataObject::dataObjectWithName(device->getDeviceName().value_or(""), kDeviceCell, type, id);
  root->onLine = alwaysOnline || deviceOnline;
  const auto channels = store().channels->channelInfoListByDeviceId(id);
  size_t inList = 0;
  RADataObjectList children;
  children.reserve(channels.size());
  for (const auto& channel : channels) {
    const auto detail = channel->channelDetailInfo();
    auto node = RADataObject::dataObjectWithName(detail->channelName().value_or(""), kChannelCell, kTypeNone, id);
    node->chlId = detail->channelIndex.load();
    // A channel counts as online only when both its device and the channel are, unless
    // alwaysOnline forces it.
    node->onLine = alwaysOnline || (deviceOnline && channel->isOnline());
    node->isSelectedInFavorites = ZTCameraListModel::channelInfo(*channel, existingChannelList);
    if (node->isSelectedInFavorites) ++inList;
    children.push_back(std::move(node));
  }
  root->setChildren(std::move(children));
  // Every channel already in the list (or none at all): nothing to choose.
  if (inList == channels.size()) root->isSelectedInFavorites = true;
  // A later device with the same ID replaces this entry.
  deviceDictionary_[id] = root;
  return root;
}

RADataObjectRef ZTCameraListViewController::constructIpcDeviceTree(const ZTDeviceInfoRef& device) {
  return constructChannelDeviceTree(device, kTypeIpc, false);
}

RADataObjectRef ZTCameraListViewController::constructNvrDeviceTree(const ZTDeviceInfoRef& device) {
  return constructChannelDeviceTree(device, kTypeNvr, false);
}

RADataObjectRef ZTCameraListViewController::constructDemoDeviceTree(const ZTDeviceInfoRef& device) {
  // The demo device logs in only while it plays, yet is always there to choose.
  return constructChannelDeviceTree(device, kTypeNvr, true);
}

// No children are built and the node is always shown offline.
RADataObjectRef ZTCameraListViewController::constructUnknownDeviceTree(const ZTDeviceInfoRef& device) {
  const std::string id = device->deviceId().value_or("");
  auto root = RADataObject::dataObjectWithName(device->getDeviceName().value_or(""), kDeviceCell, kTypeUnknown, id);
  root->onLine = false;
  deviceDictionary_[id] = root;
  return root;
}

// Organisations become nodes first; organisation 1's node is then turned into the device node,
// keeping the organisations linked under it.
RADataObjectRef ZTCameraListViewController::constructVmsDeviceTree(const ZTDeviceInfoRef& device) {
  const ZTCameraListStores s = store();
  const std::string id = device->deviceId().value_or("");
  const bool serverOnline = device->isDeviceOnLine();

  // Organisations, kept by the text of their ID.
  const auto organizations = s.vmsOrganizations->inVmsOrganizationInfoBeanListByVmsDeviceId(id);
  std::unordered_map<std::string, RADataObjectRef> orgMap;
  std::vector<RADataObjectRef> orgNodes;
  orgNodes.reserve(organizations.size());
  for (const auto& org : organizations) {
    auto node = RADataObject::dataObjectWithName(org->orgName.value_or(""), kOrganizationCell, kTypeNone, id);
    node->onLine = serverOnline;
    orgMap[idText(org->orgId)] = node;
    orgNodes.push_back(std::move(node));
  }
  // Linking. The server's answer could name an organisation as its own
  // ancestor; such a link would make the tree endless, so it is left out
  // like one whose parent is missing. Organisation 1 is the top: it is
  // never placed below another.
  std::unordered_map<const RADataObject*, const RADataObject*> parentOf;
  for (size_t i = 0; i < organizations.size(); ++i) {
    if (organizations[i]->orgId == kRootOrganization) continue;
    auto parent = orgMap.find(idText(organizations[i]->parentOrgId));
    if (parent == orgMap.end()) continue;
    const RADataObject* self = orgNodes[i].get();
    bool cycle = false;
    // Walks up from the proposed parent through links already made. Example: org 3 (parent 4) is
    // linked first, so parentOf[3] = 4; for org 4 (parent 3) the walk goes 3, then 4, which is
    // self, so 4 is not linked.
    for (const RADataObject* p = parent->second.get(); p; p = parentOf.count(p) ? parentOf[p] : nullptr) {
      if (p == self) {
        cycle = true;
        break;
      }
    }
    if (cycle) continue;
    parent->second->addChild(orgNodes[i]);
    parentOf[self] = parent->second.get();
  }

  auto rootIt = orgMap.find(idText(kRootOrganization));
  // Without organisation 1 there is no root and the whole VMS device is dropped by the caller.
  if (rootIt == orgMap.end()) return nullptr;
  RADataObjectRef root = rootIt->second;
  root->name = device->getDeviceName().value_or("");
  root->cellType = kDeviceCell;
  root->deviceType = kTypeVms;
  root->deviceId = id;
  root->onLine = serverOnline;

  std::unordered_map<std::string, RADataObjectRef> deviceMap;
  for (const auto& vmsDevice : s.vmsDevices->inVmsdeviceInfoBeanListByVmsDeviceId(id)) {
    // VMS devices whose organisation is unknown are dropped, and so are their channels, as
    // deviceMap never holds them.
    auto org = orgMap.find(idText(vmsDevice->orgId));
    if (org == orgMap.end()) continue;
    uint64_t type = kTypeUnknown;
    switch (vmsDevice->devType) {
      case 0: type = kTypeIpc; break;
      case 1: type = kTypeNvr; break;
      case 2: type = kTypeVms; break;
      default: break;
    }
    auto node = RADataObject::dataObjectWithName(vmsDevice->devName.value_or(""), kVmsDeviceCell, type, id);
    // Online status narrows downward: server, then VMS device, then channel.
    node->onLine = serverOnline && vmsDevice->isOnline();
    deviceMap[idText(vmsDevice->devId)] = node;
    org->second->addChild(node);
  }

  for (const auto& vmsChannel : s.vmsChannels->inVmsChannelInfoBeanListByVmsDeviceId(id)) {
    auto owner = deviceMap.find(idText(vmsChannel->devId));
    if (owner == deviceMap.end()) continue;
    auto node = RADataObject::dataObjectWithName(vmsChannel->chlName.value_or(""), kChannelCell, kTypeNone, id);
    node->chlId = vmsChannel->chlId;
    node->onLine = serverOnline && owner->second->onLine && vmsChannel->isOnline();
    // A bean holding just the device ID and channel index lets VMS channels be checked against
    // existingChannelList by the same lookup as plain channels.
    ZTChannelInfoBean probe;
    probe.setDeviceId(id);
    probe.channelDetailInfo()->channelIndex = vmsChannel->chlId;
    node->isSelectedInFavorites = ZTCameraListModel::channelInfo(probe, existingChannelList);
    owner->second->addChild(node);
  }

  deviceDictionary_[id] = root;
  return root;
}

RADataObjectRef ZTCameraListViewController::constructFavoritesTree(const ZTFavoritesBean& favorites) {
  const std::string name = favorites.favoritesName.value_or("");
  // The group's name also stands in as deviceId on the group and on each of its channels, so a
  // tick finds the group in favoritesDictionary_; two groups with the same name share one entry.
  auto group = RADataObject::dataObjectWithName(name, kFavoritesCell, kTypeFavorites, name);
  group->onLine = true;
  RADataObjectList children;
  for (const auto& c : store().favoritesChannels->queryFavoritesChannelByFavoritesId(favorites.rowid)) {
    auto node = RADataObject::dataObjectWithName(c.deviceName.value_or("") + " " + c.channelName.value_or(""),
                                                 kFavoriteChannelCell, kTypeNone, name);
    node->onLine = true;
    children.push_back(std::move(node));
  }
  group->setChildren(std::move(children));
  favoritesDictionary_[name] = group;
  return group;
}

// ---- rows ------------------------------------------------------------------------

int ZTCameraListViewController::number_of_children(ui::TreeView&, ui::TreeItem parent) {
  // A null parent means the top level, taken from `data`.
  if (!parent) return static_cast<int>(data.size());
  return static_cast<int>(nodeOf(parent)->children()->size());
}

ui::TreeItem ZTCameraListViewController::child(ui::TreeView&, int index, ui::TreeItem parent) {
  // Items are raw pointers into nodes owned by `data`; they stay valid only until replaceData
  // swaps the roots. at() throws on an index out of range.
  if (!parent) return data.at(static_cast<size_t>(index)).get();
  return nodeOf(parent)->children()->at(static_cast<size_t>(index)).get();
}

std::shared_ptr<ui::TableViewCell> ZTCameraListViewController::cell_for_item(ui::TreeView& tree, ui::TreeItem item,
                                                                            int level) {
  // The cast assumes that the one registered cell type is the only one dequeued.
  auto cell = std::static_pointer_cast<RATableViewCell>(tree.dequeue_reusable_cell(RATableViewCell::kReuseIdentifier));
  RADataObject* node = nodeOf(item);
  node->level = level;
  cell->setupWithData(node->shared_from_this());
  // Reused cells keep their action, so it is set once per cell; the weak pointer keeps the cell
  // from holding the controller alive.
  if (!cell->additionButtonTapAction) {
    std::weak_ptr<ui::ViewController> page = weak_from_this();
    cell->additionButtonTapAction = [page](RAButton& button) {
      if (auto p = page.lock()) static_cast<ZTCameraListViewController*>(p.get())->buttonSelected(button);
    };
  }
  return cell;
}

// The node's expand flag follows the tree's state, and did_expand then reloads the row so the cell
// shows it.
bool ZTCameraListViewController::should_expand(ui::TreeView&, ui::TreeItem item) {
  nodeOf(item)->expand = true;
  return true;
}

bool ZTCameraListViewController::should_collapse(ui::TreeView&, ui::TreeItem item) {
  nodeOf(item)->expand = false;
  return true;
}

void ZTCameraListViewController::did_expand(ui::TreeView& tree, ui::TreeItem item) {
  tree.reload_rows_for_items({item});
}

void ZTCameraListViewController::did_collapse(ui::TreeView& tree, ui::TreeItem item) {
  tree.reload_rows_for_items({item});
}

void ZTCameraListViewController::did_select_item(ui::TreeView&, ui::TreeItem item) {
  didSelectRowForItem(*nodeOf(item));
}

// ---- ticking ---------------------------------------------------------------------

void ZTCameraListViewController::buttonSelected(ui::Button& sender) {
  // The tapped button is traced up to its cell and that cell's node; favourites nodes are told
  // apart by cell type.
  auto* cell = UIViewKLOR::superviewWithSuperviewClass<RATableViewCell>(sender);
  if (!cell) return;
  const RADataObjectRef node = cell->data.lock();
  if (!node) return;
  const bool favorites = node->cellType == kFavoritesCell || node->cellType == kFavoriteChannelCell;
  auto& dictionary = favorites ? favoritesDictionary_ : deviceDictionary_;
  auto& list = favorites ? checkFavoritesArray : checkBoxArray;
  auto found = dictionary.find(node->deviceId);
  if (found == dictionary.end()) return;
  const RADataObjectRef root = found->second;

  // The new tick state goes through the node's subtree, then the root recomputes its children's
  // selected state.
  node->selectRADataTree(sender.selected());
  root->calcChildrenSelectedStutas();
  // The whole device or group is collected afresh.
  NSMutableArrayRemoveSpecial::removeObjectsByKey(list, "deviceId", node->deviceId, nodeValueForKey);
  if (favorites)
    root->allSelectedFavoriteChanneltoArray(list);
  else
    root->allSelectedChanneltoArray(list);
  // The whole table is reloaded because a tick can change the parent's and siblings' rows too.
  treeView().table().reload_data();
}

}  // namespace pelora::app
