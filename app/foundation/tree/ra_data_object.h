// One row of the camera trees (device groups, organisations, devices,
// channels, favourites groups): what the row shows, what it stands for and
// its selection, with the recursive operations the screens need.
//
// Children are copy-on-write: adding or removing one stores a new immutable
// array, so an array read from `children()` earlier keeps its content while
// a screen walks it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelora::app {

class RADataObject;
using RADataObjectRef = std::shared_ptr<RADataObject>;
using RADataObjectList = std::vector<RADataObjectRef>;

class RADataObject : public std::enable_shared_from_this<RADataObject> {
 public:
  // Kinds the node's own operations give meaning to.
  static constexpr uint64_t kChannelCell = 3;
  static constexpr uint64_t kFavoriteChannelCell = 5;
  // childSelected values.
  static constexpr uint64_t kNoneSelected = 1;
  static constexpr uint64_t kSomeSelected = 2;
  static constexpr uint64_t kAllSelected = 4;

  RADataObject(std::string name, uint64_t cellType, uint64_t deviceType, std::string deviceId);
  static RADataObjectRef dataObjectWithName(std::string name, uint64_t cellType, uint64_t deviceType,
                                            std::string deviceId);

  std::shared_ptr<const RADataObjectList> children() const { return children_; }
  void setChildren(RADataObjectList list);
  void addChild(const RADataObjectRef& child);  // nothing for null
  void removeChild(const RADataObjectRef& child);  // every occurrence of that node
  bool hasChild() const { return !children_->empty(); }

  // Sets `selected` here and on every descendant, depth first.
  void selectRADataTree(bool selected);
  // Recomputes `selected` and `childSelected` bottom-up and answers the latter.
  uint64_t calcChildrenSelectedStutas();
  void cameraListModeSingle(bool single);
  void cameraListModeFavorite(bool favorite);
  // Pre-order: selected channel rows, leaving out in favourites mode those
  // already in the group being edited.
  void allSelectedChanneltoArray(RADataObjectList& out);
  // Pre-order: selected channel rows inside favourites groups.
  void allSelectedFavoriteChanneltoArray(RADataObjectList& out);

  uint64_t cellType = 0;
  std::string name;
  std::string deviceId;
  uint64_t deviceType = 0;
  uint64_t deviceNetType = 0;  // 0 local, 1 own cloud device, 2 shared cloud device
  uint64_t childSelected = 0;
  int64_t level = 0;
  int32_t chlId = 0;
  bool selected = false;
  bool expand = false;
  bool onLine = false;
  bool single = false;
  bool isSelectedInFavorites = false;
  bool isFavoriteListMode = false;

 private:
  std::shared_ptr<const RADataObjectList> children_;
};

}  // namespace pelora::app
