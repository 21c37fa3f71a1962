// The base page of every camera list: the user's devices as an expandable
// tree (device, channels; a VMS server: server, organisations, devices,
// channels), optionally after the favourites groups, with one channel tapped
// in single selection or any number ticked with tri-state boxes. What the
// choice is for is the subclasses' business; they place the tree view, take
// row taps and may add to the ticking.
//
// Everything runs on the main thread; the builders read the registries and
// the favourites tables synchronously.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/tree/ra_data_object.h"
#include "app/live/cameralist/ra_table_view_cell.h"
#include "app/live/cameralist/zt_camera_list_model.h"
#include "platform/ui/lists/tree_view.h"

namespace pelora::app {

class ZTCameraListViewController : public ZTBaseViewController,
                                   public ui::TreeViewDataSource,
                                   public ui::TreeViewDelegate {
 public:
  static constexpr double kRowHeight = 58;
  // Node kinds.
  static constexpr uint64_t kDeviceCell = 0, kOrganizationCell = 1, kVmsDeviceCell = 2, kChannelCell = 3,
                            kFavoritesCell = 4, kFavoriteChannelCell = 5;
  // Type codes.
  static constexpr uint64_t kTypeNvr = 0, kTypeIpc = 1, kTypeVms = 2, kTypeFavorites = 3, kTypeUnknown = 4,
                            kTypeNone = 5;

  ~ZTCameraListViewController() override;

  // Where the trees come from (the app's shared stores for what is left null;
  // set before the page is shown).
  ZTCameraListStores stores;

  // 0 single selection (rows are tapped), 1 multiple selection (check boxes).
  int cameraListMode = 0;
  bool isFavoriteModeList = false;
  // Appearing neither rebuilds nor reloads (the opener built the tree).
  bool isLocalVMSCallBack = false;
  std::vector<RADataObjectRef> data;
  std::vector<RADataObjectRef> checkBoxArray;
  std::vector<RADataObjectRef> checkFavoritesArray;
  std::vector<ZTChannelInfoRef> existingChannelList;
  // The add-device pop-up; subclasses create and show it.
  std::shared_ptr<ui::View> chooseAddDeviceTypeView;

  ui::TreeView& treeView();
  std::map<std::string, RADataObjectRef>& deviceDictionary() { return deviceDictionary_; }
  std::map<std::string, RADataObjectRef>& favoritesDictionary() { return favoritesDictionary_; }

  void setCameraListMode(int mode) { cameraListMode = mode; }
  void setIsLocalVMSCallBack(bool b) { isLocalVMSCallBack = b; }
  void setExistingChannelList(std::vector<ZTChannelInfoRef> list) { existingChannelList = std::move(list); }

  // Builders. Each one that replaces `data` starts the chosen lists afresh.
  void constructDeviceTrees();
  void constructDeviceAndFavoritesTrees();
  void constructDeviceTrees(const std::vector<ZTDeviceInfoRef>& list);
  std::vector<RADataObjectRef> constructDeviceTreesWithArray(const std::vector<ZTDeviceInfoRef>& list);
  RADataObjectRef constructFavoritesTree(const ZTFavoritesBean& favorites);
  RADataObjectRef constructIpcDeviceTree(const ZTDeviceInfoRef& device);
  RADataObjectRef constructNvrDeviceTree(const ZTDeviceInfoRef& device);
  RADataObjectRef constructDemoDeviceTree(const ZTDeviceInfoRef& device);
  RADataObjectRef constructUnknownDeviceTree(const ZTDeviceInfoRef& device);
  RADataObjectRef constructVmsDeviceTree(const ZTDeviceInfoRef& device);
  // Shows that one device's tree.
  void resetCamerListViewControllerWithDevideInfo(const ZTDeviceInfoRef& device);

  // The check box of a row was tapped (after it flipped its ticked state).
  virtual void buttonSelected(ui::Button& sender);
  // A row was tapped (single selection); nothing here.
  virtual void didSelectRowForItem(RADataObject& node) {}

  // Tree view data source and delegate.
  int number_of_children(ui::TreeView&, ui::TreeItem parent) override;
  ui::TreeItem child(ui::TreeView&, int index, ui::TreeItem parent) override;
  std::shared_ptr<ui::TableViewCell> cell_for_item(ui::TreeView&, ui::TreeItem item, int level) override;
  double height_for_item(ui::TreeView&, ui::TreeItem, int) override { return kRowHeight; }
  bool should_expand(ui::TreeView&, ui::TreeItem item) override;
  bool should_collapse(ui::TreeView&, ui::TreeItem item) override;
  void did_expand(ui::TreeView&, ui::TreeItem item) override;
  void did_collapse(ui::TreeView&, ui::TreeItem item) override;
  void did_select_item(ui::TreeView&, ui::TreeItem item) override;

  void view_will_appear(bool animated) override;

 protected:
  void view_did_load() override;
  void init_data() override;
  void init_views() override;
  // The chosen lists were emptied by a rebuild: subclasses refresh what
  // shows their counts.
  virtual void chosenListsReset() {}

 private:
  RADataObjectRef constructChannelDeviceTree(const ZTDeviceInfoRef& device, uint64_t type, bool alwaysOnline);
  void replaceData(std::vector<RADataObjectRef> roots);
  // The tree's node behind a row item, kept alive by `data`.
  static RADataObject* nodeOf(ui::TreeItem item) {
    return const_cast<RADataObject*>(static_cast<const RADataObject*>(item));
  }
  ZTCameraListStores store() const { return stores.resolved(); }

  std::shared_ptr<ui::TreeView> treeView_;
  std::map<std::string, RADataObjectRef> deviceDictionary_;
  std::map<std::string, RADataObjectRef> favoritesDictionary_;
};

}  // namespace pelora::app
