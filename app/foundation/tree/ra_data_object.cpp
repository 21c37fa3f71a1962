/*
 * Builds and edits the camera tree nodes. Each node keeps an immutable child array behind a shared
 * pointer, and every edit copies that array, changes the copy and swaps it in through setChildren.
 * The recursive operations first take their own reference to the current array, so each walk keeps
 * one stable array. Selection moves both ways: selectRADataTree pushes a value down, and
 * calcChildrenSelectedStutas folds leaf state upward as OR-ed bit values.
 */
#include "app/foundation/tree/ra_data_object.h"

#include <algorithm>
#include <utility>

namespace pelora::app {

// Starts with an empty shared array, so children() and hasChild() never dereference null.
RADataObject::RADataObject(std::string n, uint64_t cell, uint64_t devType, std::string devId)
    : cellType(cell),
      name(std::move(n)),
      deviceId(std::move(devId)),
      deviceType(devType),
      children_(std::make_shared<const RADataObjectList>()) {}

RADataObjectRef RADataObject::dataObjectWithName(std::string n, uint64_t cell, uint64_t devType, std::string devId) {
  return std::make_shared<RADataObject>(std::move(n), cell, devType, std::move(devId));
}

void RADataObject::setChildren(RADataObjectList list) {
  children_ = std::make_shared<const RADataObjectList>(std::move(list));
}

void RADataObject::addChild(const RADataObjectRef& child) {
  if (!child) return;
  RADataObjectList copy = *children_;
  copy.push_back(child);
  setChildren(std::move(copy));
}

void RADataObject::removeChild(const RADataObjectRef& child) {
  RADataObjectList copy = *children_;
  // std::erase compares shared pointers, so every occurrence of this exact node goes, while a
  // different node with the same fields removes nothing.
  std::erase(copy, child);
  setChildren(std::move(copy));
}

void RADataObject::selectRADataTree(bool value) {
  selected = value;
  const auto kids = children_;
  for (const auto& c : *kids) c->selectRADataTree(value);
}

// A leaf answers 4 if selected, else 1. A parent ORs its children's answers: all 4 gives 4, all 1
// gives 1, and any mix, such as 4|1 = 5 or 4|2 = 6, gives 2. The parent's own selected flag is
// then overwritten to match.
uint64_t RADataObject::calcChildrenSelectedStutas() {
  const auto kids = children_;
  if (kids->empty()) {
    childSelected = selected ? kAllSelected : kNoneSelected;
    return childSelected;
  }
  uint64_t combined = 0;
  for (const auto& c : *kids) combined |= c->calcChildrenSelectedStutas();
  if (combined == kAllSelected) {
    selected = true;
    childSelected = kAllSelected;
  } else {
    selected = false;
    childSelected = combined == kNoneSelected ? kNoneSelected : kSomeSelected;
  }
  return childSelected;
}

void RADataObject::cameraListModeSingle(bool value) {
  single = value;
  const auto kids = children_;
  for (const auto& c : *kids) c->cameraListModeSingle(value);
}

void RADataObject::cameraListModeFavorite(bool value) {
  isFavoriteListMode = value;
  const auto kids = children_;
  for (const auto& c : *kids) c->cameraListModeFavorite(value);
}

namespace {

// Pre-order: a node is tested before its children. `self` is null when the node is not owned by a
// shared_ptr, so that node is skipped but its children are still visited.
template <class Pick>
void collect(const RADataObject& node, const RADataObjectRef& self, RADataObjectList& out, const Pick& pick) {
  if (self && pick(node)) out.push_back(self);
  const auto kids = node.children();
  for (const auto& c : *kids) collect(*c, c, out, pick);
}

}  // namespace

void RADataObject::allSelectedChanneltoArray(RADataObjectList& out) {
  // In favourites list mode, a selected channel already marked as in favourites is left out.
  collect(*this, weak_from_this().lock(), out, [](const RADataObject& n) {
    return n.cellType == kChannelCell && n.selected && !(n.isFavoriteListMode && n.isSelectedInFavorites);
  });
}

void RADataObject::allSelectedFavoriteChanneltoArray(RADataObjectList& out) {
  collect(*this, weak_from_this().lock(), out,
          [](const RADataObject& n) { return n.cellType == kFavoriteChannelCell && n.selected; });
}

}  // namespace pelora::app
