// TEMPORARY stand-in until the live model lands; never lands on main.
#pragma once
#include <functional>
#include <vector>
#include "app/live/page/stub_live_cell_bean.h"
#include "platform/ui/lists/index_path.h"
namespace pelora::app {
class ZTLiveModel {
 public:
  // The model starts with one page of screenModel empty windows, and n_ is the number of windows
  // per page, so the page count is list_.size() / n_.
  explicit ZTLiveModel(uint64_t screenModel) : n_(screenModel) { list_.resize(screenModel); for (auto& c : list_) c = std::make_shared<ZTLiveCellBean>(); }
  void addLiveCellListWithChannelInfoList(const std::vector<ZTChannelInfoRef>& l) {
    // Each channel goes to the next window without one, in list order; when none is left, a whole
    // page of n_ new windows is appended, so with n_ = 4 a fifth channel opens a second page of
    // four.
    size_t i = 0; for (auto& ch : l) { while (i < list_.size() && list_[i]->cellStatus == 1) ++i;
      if (i == list_.size()) { for (uint64_t k = 0; k < n_; ++k) list_.push_back(std::make_shared<ZTLiveCellBean>()); }
      list_[i]->channelInfo = ch; list_[i]->cellStatus = 1; } }
  std::vector<ZTLiveCellRef> getLiveCellList() const { return list_; }
  // This needs list_ to hold at least (page_ + 1) * n_ windows.
  std::vector<ZTLiveCellRef> getCurrentPageCellList() const { return {list_.begin() + page_ * n_, list_.begin() + (page_ + 1) * n_}; }
  // The cache is rebuilt only after clearCachePageCellList or updateScreenWithNewModel marks it
  // stale; otherwise the earlier copy is returned even if the list changed.
  const std::vector<ZTLiveCellRef>& getCachePageCellList() { if (stale_) { cache_ = getCurrentPageCellList(); stale_ = false; } return cache_; }
  void clearCachePageCellList() { stale_ = true; }
  int64_t getCurrentPageNum() const { return page_; }
  int64_t getPageCount() const { return list_.size() / n_; }
  int64_t getSelectIndex() const { return sel_; }
  ZTLiveCellRef getSelectLiveCell() const { return list_[sel_]; }
  ui::IndexPath oldIndexPath() const { return {0, static_cast<int>(sel_)}; }
  bool selectLiveCellWithIndex(int64_t i) { sel_ = i; return true; }
  void startCurrentPageCell() {}
  void stopCurrentPageCell() {}
  void restartOfflineChannelWithDevice(const ZTDeviceInfoRef&) {}
  void updatePreviewErrorWithDevice(const ZTDeviceInfoRef&) {}
  void restartLiveWithSuccess(std::function<void(bool)>) {}
  void updateScreenWithNewModel(uint64_t n) { n_ = n; stale_ = true; }
  // Only windows whose status is 1 are counted.
  uint64_t getStuffCellNum() const { uint64_t k = 0; for (auto& c : list_) k += c->cellStatus == 1; return k; }
 private:
  uint64_t n_; int64_t page_ = 0, sel_ = 0; bool stale_ = true;
  std::vector<ZTLiveCellRef> list_, cache_;
};
}  // namespace pelora::app
