/*
 * Keeps a paged grid of live-video windows, binds channels into it, saves and reloads its layouts
 * through the favorites stores, and has two worker threads open and close the windows' streams.
 * Process-wide settings (device directory, media callbacks, sound device maker, favorites stores,
 * current model) sit behind one settings mutex. Each model keeps three window lists: every window
 * in page order, the windows wanted playing, and the windows whose stream is open. Callers change
 * only the wanted list and then call startLivePlayManage. The start worker opens what is wanted
 * and not open, and the stop worker closes what is open and not wanted, all under workLock_. Each
 * played window is also counted with the device directory, once up and once down.
 */
#include "app/live/model/zt_live_model.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/threading/thread_hops.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "common/clock.h"
#include "common/thread_name.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {

// Longest a worker with nothing to do sleeps before it looks at the lists again, even when no
// change has been signalled.
constexpr int64_t kIdleWaitMs = 100;

// Guards every global in this file, but none of a model's own state; it is not recursive, so no
// function that holds it may call another that takes it.
std::mutex g_settingsLock;
std::shared_ptr<ZTLiveDeviceDirectory> g_directory;
ZTLiveMediaCallBacks g_callBacks;
// Weak, so being current does not keep a model alive: currentModel returns null once the last
// owner lets go.
std::weak_ptr<ZTLiveModel> g_currentModel;
// Null means the shared instance; these pointers are not owned, so whoever sets them must keep the
// stores alive while models use them.
ZTFavoritesDao* g_groups = nullptr;
ZTFavoritesChannelDao* g_channels = nullptr;

// The lock covers only the choice of store; the store itself is then used without it.
ZTFavoritesDao& groupStore() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  return g_groups ? *g_groups : ZTFavoritesDao::sharedInstance();
}

ZTFavoritesChannelDao& channelStore() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  return g_channels ? *g_channels : ZTFavoritesChannelDao::sharedInstance();
}

// The window counts a saved live layout may bring: 1, 4, 9 or 16 per page.
bool isWindowsPerPage(int32_t n) { return n == 1 || n == 4 || n == 9 || n == 16; }

// Null for a null channel or one without a device id; otherwise whatever the current directory
// returns for that id.
ZTDeviceInfoRef deviceOf(const ZTChannelInfoRef& channel) {
  if (!channel) return nullptr;
  const auto id = channel->deviceId();
  if (!id) return nullptr;
  return ZTLiveModel::deviceDirectory()->deviceInfoByDeviceId(*id);
}

std::string describe(const ZTLiveCellRef& cell) { return cell ? cell->description() : "(null)"; }

// The device's login session (none: 0), by its login number: a VMS
// server's handle is its session's address, which the next login may be
// given again, so a handle does not tell an ended session from a new one.
uint64_t sessionOf(const ZTDeviceInfoRef& device) { return device ? device->loginSession() : 0; }

}  // namespace

// Adapter that forwards each directory call to the device info manager it was built with.
ZTDeviceInfoRef ZTDeviceManagerDirectory::deviceInfoByDeviceId(const std::string& deviceId) {
  return manager_.deviceInfoByDeviceId(deviceId);
}
void ZTDeviceManagerDirectory::loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) {
  manager_.loginPlayingChannelList(channels);
}
void ZTDeviceManagerDirectory::playingChannelList(const std::vector<ZTChannelInfoRef>& channels) {
  manager_.playingChannelList(channels);
}
void ZTDeviceManagerDirectory::noPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) {
  manager_.noPlayingChannelList(channels);
}
// Logs in each offline device once, however many of its channels are passed. Null channels,
// channels without an id and unknown devices are skipped. Example: channels on A (offline), A
// again and B (online) give the list [A]. No call is made when nothing is left.
void ZTDeviceManagerDirectory::loginChannelDevices(const std::vector<ZTChannelInfoRef>& channels) {
  std::vector<ZTDeviceInfoRef> devices;
  for (const auto& channel : channels) {
    const auto id = channel ? channel->deviceId() : std::nullopt;
    const auto device = id ? manager_.deviceInfoByDeviceId(*id) : nullptr;
    if (device && !device->isDeviceOnLine() && std::find(devices.begin(), devices.end(), device) == devices.end())
      devices.push_back(device);
  }
  if (!devices.empty()) manager_.loginDeviceList(devices);
}
bool ZTDeviceManagerDirectory::saveDeviceLiveStreamType(const ZTDeviceInfoRef& device, int32_t type) {
  return manager_.saveDevice(device, type);
}

// Replaces the directory for every model. Setting null makes the next deviceDirectory call build
// the default adapter again.
void ZTLiveModel::setDeviceDirectory(std::shared_ptr<ZTLiveDeviceDirectory> directory) {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_directory = std::move(directory);
}

// Built lazily on first use when nothing was set, so tests can set their own before any model
// asks.
std::shared_ptr<ZTLiveDeviceDirectory> ZTLiveModel::deviceDirectory() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  if (!g_directory) g_directory = std::make_shared<ZTDeviceManagerDirectory>(ZTDeviceInfoManager::sharedInstance());
  return g_directory;
}

namespace {
// Read once, by each model's constructor, for its PCM player: a maker set later reaches only
// models made after it.
PCMDataPlayer::DeviceMaker g_soundDeviceMaker;
}  // namespace

void ZTLiveModel::setSoundDeviceMaker(PCMDataPlayer::DeviceMaker maker) {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_soundDeviceMaker = std::move(maker);
}

PCMDataPlayer::DeviceMaker ZTLiveModel::soundDeviceMaker() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  return g_soundDeviceMaker;
}

void ZTLiveModel::setMediaCallBacks(const ZTLiveMediaCallBacks& callBacks) {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_callBacks = callBacks;
}

// Returned as a copy, so a start uses one consistent set even if the callbacks are replaced
// meanwhile.
ZTLiveMediaCallBacks ZTLiveModel::mediaCallBacks() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  return g_callBacks;
}

void ZTLiveModel::setFavoritesStores(ZTFavoritesDao* groups, ZTFavoritesChannelDao* channels) {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_groups = groups;
  g_channels = channels;
}

namespace {
// How deep the calling thread is in media callbacks.
thread_local int tl_mediaCallbackDepth = 0;

// Deleter of every model made by initWithScreenModel. The destructor blocks until both workers end
// and stops any stream still open. Inside a media callback (counted by MediaCallbackScope), or on
// the main thread while work is left, that wait is moved to the background queue; otherwise the
// model is deleted in place.
void releaseModel(ZTLiveModel* model) {
  // The background queue's threads are none of the model's workers and no
  // library's delivery thread, so its release can wait there for both.
  if (tl_mediaCallbackDepth > 0 || (platform::is_main_thread() && model->releaseWaits())) {
    postBackgroundThread([model] { delete model; });
    return;
  }
  delete model;
}
}  // namespace

// Held for the length of a media callback; the count is per thread and nests, so a release from
// inside any callback is deferred.
ZTLiveModel::MediaCallbackScope::MediaCallbackScope() { ++tl_mediaCallbackDepth; }
ZTLiveModel::MediaCallbackScope::~MediaCallbackScope() { --tl_mediaCallbackDepth; }

// The lock is taken only after construction: the constructor reads the sound device maker under
// the same non-recursive lock. The new model replaces any earlier one as current.
std::shared_ptr<ZTLiveModel> ZTLiveModel::initWithScreenModel(uint64_t n) {
  std::shared_ptr<ZTLiveModel> model(new ZTLiveModel(n), releaseModel);
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_currentModel = model;
  return model;
}

std::shared_ptr<ZTLiveModel> ZTLiveModel::currentModel() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  return g_currentModel.lock();
}

// Needs the model to be owned by a shared_ptr; otherwise the stored weak pointer is empty and
// currentModel returns null.
void ZTLiveModel::makeCurrent() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_currentModel = weak_from_this();
}

// screenModel_ is the number of windows per page; the count is narrowed to 32 bits. The model
// starts with one page of empty windows.
ZTLiveModel::ZTLiveModel(uint64_t n)
    : screenModel_(static_cast<int32_t>(n)), player_(std::make_unique<PCMDataPlayer>(soundDeviceMaker())) {
  initCellList();
}

ZTLiveModel::~ZTLiveModel() {
  // No stream may outlive its model (its play port and the recorder's
  // session would run on unwatched): every window is withdrawn and the stop
  // worker stops what still plays, as for any other stop; a start under way
  // ends first and its stream is stopped after it.
  stopLiveWithArray(startLiveCellList_.allObjects());
  {
    // Both workers end only when the wanted and open lists agree, so this waits until every stream
    // left wanted by the stop above is closed. quit_ is set under the same lock, so
    // startLivePlayManage starts no new worker after it.
    std::unique_lock<std::mutex> g(workLock_);
    workChanged_.wait(g, [&] { return !startRunning_ && !stopRunning_; });
    quit_ = true;
  }
  workChanged_.notify_all();
  if (liveStartThread_.joinable()) liveStartThread_.join();
  if (liveStopThread_.joinable()) liveStopThread_.join();
  // Nothing is left after the workers; should a window still count as
  // playing, it is stopped here.
  std::vector<ZTLiveCellRef> living;
  {
    std::lock_guard<std::mutex> g(workLock_);
    living = livingCellList_.allObjects();
  }
  // stopCellChannel takes workLock_ itself, so it is called with the lock released; the counts are
  // let go afterwards under the lock.
  for (const auto& cell : living) stopCellChannel(cell, cell->channelInfo());
  std::lock_guard<std::mutex> g(workLock_);
  for (const auto& cell : living) uncountLocked(cell);
}

// True when the destructor would have to wait for a worker or stop a stream.
bool ZTLiveModel::releaseWaits() const {
  std::lock_guard<std::mutex> g(workLock_);
  return startRunning_ || stopRunning_ || livingCellList_.count() > 0;
}

// ---------------------------------------------------------------- windows

void ZTLiveModel::initCellList() {
  // Replaces the whole list with one page of fresh empty windows (cellStatus 0).
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  std::vector<ZTLiveCellRef> cells;
  for (int32_t i = 0; i < screenModel_; ++i) cells.push_back(std::make_shared<ZTLiveCellBean>());
  liveCellList_.resetObjectsFromArray(cells);
}

std::vector<ZTLiveCellRef> ZTLiveModel::getLiveCellList() const { return liveCellList_.allObjects(); }

// Runs the caller's steps under the recursive list lock; the model's own list calls take that lock
// again, so several of them become one step against other threads.
void ZTLiveModel::withListLock(const std::function<void()>& sequence) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  sequence();
}

// The position is mapped through ZTPublicUtil::sortLiveIndex for the current windows per page; a
// mapped index outside the list gives null.
ZTLiveCellRef ZTLiveModel::cellAtPosition(const std::vector<ZTLiveCellRef>& list, int32_t position) const {
  const int32_t k = ZTPublicUtil::sortLiveIndex(position, screenModel_);
  if (k < 0 || static_cast<size_t>(k) >= list.size()) return nullptr;
  return list[static_cast<size_t>(k)];
}

void ZTLiveModel::bindChannelInfo(const ZTChannelInfoRef& channel, int32_t startIndex) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  bindChannelInfoLocked(channel, startIndex);
}

// Binds to the first empty window at or after position s, in position order. When none is free, a
// whole new page of n windows is appended and its first window is bound with liveIndex max(length,
// s). Example: 4 per page, all 8 windows bound, s = 2: windows 8 to 11 are added and window 8 gets
// the channel with liveIndex 8.
void ZTLiveModel::bindChannelInfoLocked(const ZTChannelInfoRef& channel, int32_t s) {
  // Nothing to show: the window stays empty rather than bound to nothing.
  if (!channel) return;
  auto list = liveCellList_.allObjects();
  const int32_t n = screenModel_;
  const int32_t length = static_cast<int32_t>(list.size());
  // A negative start searches from position 0.
  for (int32_t i = std::max(s, 0); i < length; ++i) {
    const auto cell = cellAtPosition(list, i);
    if (cell && cell->cellStatus == 0) {
      cell->setChannelInfo(channel);
      cell->liveIndex = i;
      cell->cellStatus = 1;
      return;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    auto cell = std::make_shared<ZTLiveCellBean>();
    if (i == 0) {
      cell->setChannelInfo(channel);
      cell->liveIndex = std::max(length, s);
      cell->cellStatus = 1;
    }
    list.push_back(cell);
  }
  liveCellList_.resetObjectsFromArray(list);
}

namespace {
// Windows are compared by isSame on their channels, not by pointer, so another object for the same
// channel still counts as shown.
bool listShows(const std::vector<ZTLiveCellRef>& list, const ZTChannelInfoRef& channel) {
  return std::any_of(list.begin(), list.end(), [&](const ZTLiveCellRef& c) {
    const auto shown = c->channelInfo();
    return shown && channel && shown->isSame(*channel);
  });
}
}  // namespace

// Refuses a null channel or one already shown; the index is mapped through sortLiveIndex before it
// is used as the start position. True also when the channel lands on a new appended page.
bool ZTLiveModel::bindLiveCellWithChannelInfo(const ZTChannelInfoRef& channel, int32_t index) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  if (!channel || listShows(liveCellList_.allObjects(), channel)) return false;
  bindChannelInfoLocked(channel, ZTPublicUtil::sortLiveIndex(index, screenModel_));
  return true;
}

// Each channel is bound from the first position of the current page on, so earlier pages are never
// filled by this call.
void ZTLiveModel::addLiveCellListWithChannelInfoList(const std::vector<ZTChannelInfoRef>& channels) {
  if (channels.empty()) return;
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  const int32_t page = getCurrentPageNum();
  const auto before = liveCellList_.allObjects();
  for (const auto& channel : channels) {
    // Shown before this call, or bound by it onto an existing page.
    if (listShows(before, channel)) continue;
    bindChannelInfoLocked(channel, page * screenModel_);
  }
}

// out[i] is array[sortLiveIndex(i, n)], or null when that index falls outside the array; the
// result has the same length.
std::vector<ZTLiveCellRef> ZTLiveModel::sortLiveCellList(const std::vector<ZTLiveCellRef>& array, int32_t n) {
  std::vector<ZTLiveCellRef> out;
  out.reserve(array.size());
  for (size_t i = 0; i < array.size(); ++i) {
    const int32_t k = ZTPublicUtil::sortLiveIndex(static_cast<int32_t>(i), n);
    out.push_back(k >= 0 && static_cast<size_t>(k) < array.size() ? array[static_cast<size_t>(k)] : nullptr);
  }
  return out;
}

// Windows of first that are not in second, compared by pointer, in first's order.
std::vector<ZTLiveCellRef> ZTLiveModel::firstArray(const std::vector<ZTLiveCellRef>& first,
                                                   const std::vector<ZTLiveCellRef>& second) {
  std::vector<ZTLiveCellRef> out;
  for (const auto& c : first)
    if (std::find(second.begin(), second.end(), c) == second.end()) out.push_back(c);
  return out;
}

// Expects a positive count. The windows are put in position order for the old count, trailing
// empty windows are dropped, the list is padded to whole pages of the new count (at least one
// page), and then ordered for the new count. Only windows leaving the visible page are stopped and
// only arriving ones started, so a window on both pages keeps playing.
ZTLiveCellList& ZTLiveModel::updateScreenWithNewModel(uint64_t newN) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  const int32_t n = static_cast<int32_t>(newN);
  const int32_t oldN = screenModel_;
  const auto oldPage = getCurrentPageCellList();
  auto list = sortLiveCellList(liveCellList_.allObjects(), oldN);
  while (!list.empty() && (!list.back() || list.back()->cellStatus == 0)) list.pop_back();
  const int32_t m = static_cast<int32_t>(list.size());
  // Example: 5 windows left and 4 per page give 2 pages, padded to 8; with 9 per page, 1 page
  // padded to 9.
  const int32_t pages = std::max(1, m / n + (m % n != 0 ? 1 : 0));
  for (int32_t i = m; i < pages * n; ++i) list.push_back(std::make_shared<ZTLiveCellBean>());
  list = sortLiveCellList(list, n);
  screenModel_ = n;
  liveCellList_.resetObjectsFromArray(list);

  // The selection keeps its window when that window survived; otherwise the first window is
  // selected.
  const auto selected = selectLiveCell();
  const auto it = std::find(list.begin(), list.end(), selected);
  if (selected && it != list.end()) {
    oldIndexPath_ = static_cast<int32_t>(it - list.begin());
  } else {
    setSelectLiveCellWithPageNum(0);
  }

  // Read after screenModel_ changed, so the page is counted in the new layout.
  const auto newPage = getCurrentPageCellList();
  const auto leaving = firstArray(oldPage, newPage);
  stopSoundAndRecordWithArray(leaving);
  stopLiveWithArray(leaving);
  startLiveWithArray(firstArray(newPage, oldPage));
  clearCachePageCellList();
  return liveCellList_;
}

void ZTLiveModel::setSelected(const ZTLiveCellRef& cell) {
  std::lock_guard<std::mutex> g(selectLock_);
  selectLiveCell_ = cell;
}

ZTLiveCellRef ZTLiveModel::selectLiveCell() const {
  std::lock_guard<std::mutex> g(selectLock_);
  return selectLiveCell_;
}

// Returns false for an index outside the list. Audio follows the chosen window's isPlayAudio flag.
bool ZTLiveModel::selectLiveCellWithIndex(int32_t index) {
  const auto cell = index < 0 ? std::nullopt : liveCellList_.objectAtIndex(static_cast<size_t>(index));
  if (!cell) return false;
  setSelected(*cell);
  if ((*cell)->isPlayAudio) {
    startAudio();
  } else {
    stopAudio();
  }
  return true;
}

// A selection no longer in the list, or no selection, falls back to the first window; 0 is
// returned then and also for an empty list.
int32_t ZTLiveModel::getSelectIndex() {
  // Asked 30 times a second by the page's refresh: looked up in place.
  const auto selected = selectLiveCell();
  const int64_t index = selected ? liveCellList_.indexOfObject(selected) : -1;
  if (index >= 0) return static_cast<int32_t>(index);
  if (liveCellList_.count() > 0)
    if (auto first = liveCellList_.objectAtIndex(0)) setSelected(*first);
  return 0;
}

// Null only when the list is empty.
ZTLiveCellRef ZTLiveModel::getSelectLiveCell() {
  getSelectIndex();
  return selectLiveCell();
}

// Example: selected index 6 with 4 windows per page is page 1.
int32_t ZTLiveModel::getCurrentPageNum() { return getSelectIndex() / screenModel_; }

// Integer division; the builders of the list always make whole pages.
int32_t ZTLiveModel::getPageCount() const { return static_cast<int32_t>(liveCellList_.count()) / screenModel_; }

// Page p covers list indices p*n up to p*n+n-1.
std::vector<ZTLiveCellRef> ZTLiveModel::pageCells(int32_t page) const {
  const int32_t n = screenModel_;
  if (page < 0) return {};
  return liveCellList_.objectsInRange(static_cast<size_t>(page) * n, static_cast<size_t>(n));
}

std::vector<ZTLiveCellRef> ZTLiveModel::getCurrentPageCellList() { return pageCells(getCurrentPageNum()); }

// The page is computed once and served from the cache until clearCachePageCellList; every call
// that changes the list or the page clears it. cacheLock_ is held while the selection lock is
// taken.
std::vector<ZTLiveCellRef> ZTLiveModel::getCachePageCellList() {
  std::lock_guard<std::mutex> g(cacheLock_);
  if (!cachePageFlag_) {
    cachePageCellList_ = getCurrentPageCellList();
    cachePageFlag_ = true;
  }
  return cachePageCellList_;
}

// Same as the overload above, but fills the caller's vector instead of returning a new one.
void ZTLiveModel::getCachePageCellList(std::vector<ZTLiveCellRef>& into) {
  std::lock_guard<std::mutex> g(cacheLock_);
  if (!cachePageFlag_) {
    cachePageCellList_ = getCurrentPageCellList();
    cachePageFlag_ = true;
  }
  into.assign(cachePageCellList_.begin(), cachePageCellList_.end());
}

void ZTLiveModel::clearCachePageCellList() {
  std::lock_guard<std::mutex> g(cacheLock_);
  cachePageFlag_ = false;
}

// Selects the first window of the page. When there is no such window the selection stays as it
// was, but oldIndexPath_ still becomes page * screenModel_.
void ZTLiveModel::setSelectLiveCellWithPageNum(int32_t page) {
  const int32_t item = page * screenModel_;
  const auto cell = item < 0 ? std::nullopt : liveCellList_.objectAtIndex(static_cast<size_t>(item));
  if (cell) setSelected(*cell);
  oldIndexPath_ = item;
}

// Asking for the page already shown returns false and changes nothing. The current page is stopped
// before the range is checked, so for a page outside the list it stays stopped and false is
// returned.
bool ZTLiveModel::jumpNextPage(int32_t page) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  if (page == getCurrentPageNum()) return false;
  clearCachePageCellList();
  const auto current = getCurrentPageCellList();
  stopSoundAndRecordWithArray(current);
  stopLiveWithArray(current);
  if (page < 0 || page >= getPageCount()) return false;
  setSelectLiveCellWithPageNum(page);
  startLiveWithArray(getCurrentPageCellList());
  return true;
}

void ZTLiveModel::deleteVideoCellWithIndex(int32_t index) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  // Only windows of the page on screen can be deleted; any other index is ignored.
  if (index < 0 || index / screenModel_ != getCurrentPageNum()) return;
  const auto found = liveCellList_.objectAtIndex(static_cast<size_t>(index));
  if (!found) return;
  const ZTLiveCellRef cell = *found;
  stopSoundAndRecordWithArray({cell});
  {
    // The stream the window showed is stopped by the stop thread through a
    // stand-in that keeps the former channel; the window is free at once.
    std::lock_guard<std::mutex> w(workLock_);
    startLiveCellList_.removeObject(cell);
    if (livingCellList_.containsObject(cell)) {
      // A window the stop worker is already stopping is left alone: that worker finishes with the
      // channel it took.
      if (cell != stoppingCell_) {
        auto former = std::make_shared<ZTLiveCellBean>();
        former->setChannelInfo(cell->channelInfo());
        former->cellStatus = cell->cellStatus.load();
        former->liveIndex = cell->liveIndex.load();
        livingCellList_.removeObject(cell);
        livingCellList_.addObject(former);
        moveCountLocked(cell, former);
        if (const auto it = streams_.find(cell); it != streams_.end()) {
          streams_[former] = it->second;
          streams_.erase(it);
        }
      }
    } else if (cell != startingCell_) {
      uncountLocked(cell);
    }
    cell->setChannelInfo(nullptr);
    cell->cellStatus = 0;
    cell->hasVideoData = false;
    listsChangedLocked();
  }
  startLivePlayManage();
  clearCachePageCellList();
}

// Swaps two windows in place without stopping or starting anything.
void ZTLiveModel::exchangeLiveCellAtIndex(uint64_t a, uint64_t b) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  liveCellList_.exchangeObjectAtIndex(a, b);
  clearCachePageCellList();
}

// Counts bound windows (cellStatus 1) across all pages.
int32_t ZTLiveModel::getStuffCellNum() const {
  const auto list = liveCellList_.allObjects();
  return static_cast<int32_t>(std::count_if(list.begin(), list.end(), [](const ZTLiveCellRef& c) { return c->cellStatus == 1; }));
}

std::vector<ZTChannelInfoRef> ZTLiveModel::channelListFromCellList(const std::vector<ZTLiveCellRef>& cells) {
  std::vector<ZTChannelInfoRef> out;
  for (const auto& c : cells) {
    if (!c || c->cellStatus != 1) continue;
    if (auto channel = c->channelInfo()) out.push_back(channel);
  }
  return out;
}

// One entry per window, empty ones included, so positions line up with the list; each entry
// carries only the device id and the channel index.
std::vector<ZTChannelInfoRef> ZTLiveModel::channelFlagListFromLiveCellList() const {
  std::vector<ZTChannelInfoRef> out;
  for (const auto& c : liveCellList_.allObjects()) {
    auto flag = std::make_shared<ZTChannelInfoBean>();
    if (const auto channel = c->channelInfo()) {
      flag->setDeviceId(channel->deviceId());
      flag->channelDetailInfo()->channelIndex = channel->channelDetailInfo()->channelIndex.load();
    }
    out.push_back(flag);
  }
  return out;
}

bool ZTLiveModel::selectLiveCellIsDemo() {
  const auto cell = selectLiveCell();
  const auto device = cell ? deviceOf(cell->channelInfo()) : nullptr;
  return device && device->localDeviceInfo() && device->localDeviceInfo()->isDemo;
}

// 0 when nothing is selected or its device is unknown.
int32_t ZTLiveModel::getSelectLiveCellDVRType() {
  const auto cell = selectLiveCell();
  const auto device = cell ? deviceOf(cell->channelInfo()) : nullptr;
  return device ? device->DVRType() : 0;
}

// Demo devices are refused. The channel is taken now, its device is looked up when the background
// task runs, and true means only that the save was queued.
bool ZTLiveModel::saveSelectLiveCellLiveStream(int32_t type) {
  if (selectLiveCellIsDemo()) return false;
  const auto cell = selectLiveCell();
  const auto channel = cell ? cell->channelInfo() : nullptr;
  postBackgroundThread([channel, type] {
    if (const auto device = deviceOf(channel)) deviceDirectory()->saveDeviceLiveStreamType(device, type);
  });
  return true;
}

bool ZTLiveModel::startRecording() {
  const auto cell = selectLiveCell();
  return cell && cell->startRecording();
}

bool ZTLiveModel::stopRecording() {
  const auto cell = selectLiveCell();
  return cell && cell->stopRecording();
}

std::string ZTLiveModel::timeLocal() { return ztLocalTimeText("%Y-%m-%d-%H-%M-%S"); }

// ------------------------------------------------------- saved layouts

std::vector<ZTFavoritesChannelBean> ZTLiveModel::channelRowsLocked() const {
  std::vector<ZTFavoritesChannelBean> rows;
  const auto list = liveCellList_.allObjects();
  const int32_t n = screenModel_;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& cell = list[i];
    const auto channel = cell->cellStatus != 0 ? cell->channelInfo() : nullptr;
    if (!channel) continue;
    ZTFavoritesChannelBean row;
    row.cellIndex = ZTPublicUtil::sortLiveIndex(static_cast<int32_t>(i), n);
    if (const auto detail = channel->channelDetailInfo()) {
      row.channelIndex = detail->channelIndex.load();
      row.channelName = detail->channelName();
    }
    row.deviceId = channel->deviceId();
    if (const auto preview = channel->previewInfoBean()) row.liveStreamType = preview->liveStreamType.load();
    rows.push_back(std::move(row));
  }
  return rows;
}

void ZTLiveModel::saveChannelListWithFavorites(const ZTFavoritesBean& group) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  auto rows = channelRowsLocked();
  // Nothing is written when no window is bound.
  if (!rows.empty()) channelStore().insertFavoritesChannelList(rows, group);
}

// A taken name is refused with an error toast. The new group becomes the current favorites before
// its windows are saved under it.
bool ZTLiveModel::favoritesWithName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  auto& groups = groupStore();
  if (groups.existFavoritesName(name)) {
    KLORToast::showErrorWithText(platform::localized("收藏名称已存在"));
    return false;
  }
  ZTFavoritesBean group;
  group.favoritesName = name;
  group.liveScreenNumber = screenModel_;
  if (!groups.insertFavorites(group)) {
    KLORToast::showErrorWithText(platform::localized("收藏失败"));
    return false;
  }
  setCurrentFavorites(group);
  saveChannelListWithFavorites(group);
  KLORToast::showWithText(platform::localized("收藏成功"));
  return true;
}

// Skipped when no window is bound, so an earlier temporary layout survives an empty grid.
// Otherwise the old temporary group's rows are deleted before the new group is stored.
void ZTLiveModel::favoritesCurrentCellList() {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  if (!isStuffCellList()) return;
  auto& groups = groupStore();
  if (const auto old = groups.queryTempFavorites()) channelStore().deleteFavoritesChannelWithFavoritesId(old->rowid);
  ZTFavoritesBean group;
  group.liveScreenNumber = screenModel_;
  // Rows under a group that was never stored would hang on key 0.
  if (groups.insertTempFavorites(group)) saveChannelListWithFavorites(group);
}

// Unlike the temporary layout, this one is replaced even when no window is bound; then it is
// stored without rows.
void ZTLiveModel::favoritesCurrentCellList2AutoFavorites() {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  auto& groups = groupStore();
  if (const auto old = groups.queryAutoFavorites()) channelStore().deleteFavoritesChannelWithFavoritesId(old->rowid);
  ZTFavoritesBean group;
  group.liveScreenNumber = screenModel_;
  if (groups.insertAutoFavorites(group)) saveChannelListWithFavorites(group);
}

// Replaces the list with windows built from the group's rows; no stream is started or stopped
// here. v is the number of positions needed: the highest saved cellIndex + 1 for a live layout,
// otherwise the row count. That is rounded up to whole pages of w.
void ZTLiveModel::resetLiveCellWithFavorites(const std::optional<ZTFavoritesBean>& group) {
  if (!group) return;
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  const auto rows = channelStore().queryFavoritesChannelByFavoritesId(group->rowid);
  // A live layout brings its own windows per page. Any other group (and a
  // stored count the grid cannot show) is laid out in pages of the current
  // count, which the page keeps: model and page always agree on it.
  const bool live = group->isLiveFavorites() && isWindowsPerPage(group->liveScreenNumber);
  const int32_t w = live ? group->liveScreenNumber : screenModel_.load();
  int32_t v = static_cast<int32_t>(rows.size());
  if (live) {
    v = 0;
    for (const auto& row : rows) v = std::max(v, row.cellIndex + 1);
  }
  // Example: live, 4 per page, rows at cellIndex 0 and 5 give v = 6 and 4 * ((6 - 1) / 4 + 1) = 8
  // windows. No rows give one page of w.
  const int32_t windows = v <= 0 ? w : w * ((v - 1) / w + 1);
  std::vector<ZTLiveCellRef> cells;
  cells.reserve(static_cast<size_t>(windows));
  for (int32_t i = 0; i < windows; ++i) cells.push_back(std::make_shared<ZTLiveCellBean>());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const int32_t position = live ? row.cellIndex : static_cast<int32_t>(i);
    const int32_t k = ZTPublicUtil::sortLiveIndex(position, w);
    // Rows whose position maps outside the new windows are dropped.
    if (position < 0 || k < 0 || k >= windows) continue;
    // A stored stream type outside 1 to 3 becomes 3.
    const int32_t type = row.liveStreamType >= 1 && row.liveStreamType <= 3 ? row.liveStreamType : 3;
    auto channel = ZTChannelInfoManger::sharedInstance().channelInfoWithDeviceId(row.deviceId.value_or(""),
                                                                                 row.channelIndex);
    if (!channel) {
      // The device or channel is gone: a stand-alone record of what was
      // saved, whose start then fails in the bridge and shows in its window.
      channel = std::make_shared<ZTChannelInfoBean>();
      channel->setDeviceId(row.deviceId);
      auto detail = std::make_shared<ZTChannelDetailInfoBean>();
      detail->channelIndex = row.channelIndex;
      detail->setChannelName(row.channelName);
      channel->setChannelDetailInfo(detail);
    }
    channel->previewInfoBean()->liveStreamType = type;
    const auto& cell = cells[static_cast<size_t>(k)];
    cell->setChannelInfo(channel);
    cell->liveIndex = position;
    cell->cellStatus = 1;
  }
  screenModel_ = w;
  liveCellList_.resetObjectsFromArray(cells);
}

// -1 when there is no group; otherwise the windows per page now in use.
int32_t ZTLiveModel::reloadLayout(const std::optional<ZTFavoritesBean>& group) {
  if (!group) return -1;
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  resetLiveCellWithFavorites(group);
  // The stored count, unless it was one the grid cannot show.
  return screenModel_;
}

int32_t ZTLiveModel::reloadHistoryCellList() { return reloadLayout(groupStore().queryTempFavorites()); }

int32_t ZTLiveModel::reloadHistoryCellList4AutoFavorites() { return reloadLayout(groupStore().queryAutoFavorites()); }

// 0 when no temporary layout is stored.
int32_t ZTLiveModel::tempFavoritesChannelNum() {
  const auto temp = groupStore().queryTempFavorites();
  if (!temp) return 0;
  return static_cast<int32_t>(channelStore().queryFavoritesChannelByFavoritesId(temp->rowid).size());
}

bool ZTLiveModel::isStuffCellList() const { return getStuffCellNum() > 0; }

// The layout is saved as the temporary one first, while its windows are still bound; then the page
// is stopped and the grid emptied.
void ZTLiveModel::clearCellList() {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  favoritesCurrentCellList();
  stopCurrentPageCell();
  initCellList();
}

// No current group counts as success; when the delete fails the group stays current and false is
// returned.
bool ZTLiveModel::cancelCurrentFavorites() {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  const auto current = currentFavorites();
  if (!current) return true;
  if (!groupStore().deleteFavoritesWithChannels(*current)) return false;
  setCurrentFavorites(std::nullopt);
  return true;
}

std::optional<ZTFavoritesBean> ZTLiveModel::currentFavorites() const {
  std::lock_guard<std::mutex> g(favoritesLock_);
  return currentFavorites_;
}

void ZTLiveModel::setCurrentFavorites(std::optional<ZTFavoritesBean> group) {
  std::lock_guard<std::mutex> g(favoritesLock_);
  currentFavorites_ = std::move(group);
}

// Rewrites the stream type of every row of that device in the automatic layout, then writes all of
// its rows back.
void ZTLiveModel::updateHistoryCellListLiveStreamType2AutoFavorites(int32_t type, const std::string& deviceId) {
  const auto group = groupStore().queryAutoFavorites();
  if (!group) return;
  auto& channels = channelStore();
  auto rows = channels.queryFavoritesChannelByFavoritesId(group->rowid);
  for (auto& row : rows)
    if (row.deviceId == deviceId) row.liveStreamType = type;
  if (!rows.empty()) channels.insertFavoritesChannelList(rows, *group);
}

void ZTLiveModel::clearTempFavorites() {
  if (const auto group = groupStore().queryTempFavorites()) groupStore().deleteFavoritesWithChannels(*group);
}

void ZTLiveModel::clearAutoFavorites() {
  if (const auto group = groupStore().queryAutoFavorites()) groupStore().deleteFavoritesWithChannels(*group);
}

// ------------------------------------------------------------ start, stop

void ZTLiveModel::listsChangedLocked() {
  ++workGeneration_;
  workChanged_.notify_all();
}

// Equal means every wanted window is open and nothing else is.
bool ZTLiveModel::listsAgree() const { return startLiveCellList_.isEqualToArray(livingCellList_.allObjects()); }

// Each worker keeps running while this is true.
bool ZTLiveModel::workLeftLocked() const {
  if (!listsAgree()) return true;
  // A restart's stop under way: the start worker starts the window after it.
  if (stoppingCell_ && startLiveCellList_.containsObject(stoppingCell_)) return true;
  // A start under way: its window may be let go before the start ends, and
  // then the stream it opened is the stop worker's to end. A stop worker that
  // left now would leave that stream playing and the start worker waiting.
  if (startingCell_) return true;
  for (const auto& cell : restartStops_)
    if (livingCellList_.containsObject(cell)) return true;
  return false;
}

// One dismiss per waiter matches the one loading HUD each restart call shows; success runs only
// when the restart's start ran and a callback was given.
void ZTLiveModel::finishRestarts(std::vector<RestartWaiter> waiters, bool started) {
  if (waiters.empty()) return;
  postMainThread([waiters = std::move(waiters), started] {
    for (const auto& waiter : waiters) {
      KLORProgressHUD::dismiss();
      if (started && waiter.success) waiter.success();
    }
  });
}

// Every passed window joins the wanted list, empty ones too. countedPlays_ maps a window to the
// channel it was counted up with. A window counted for the first time is counted up; one already
// counted but not open (for example after a failed start) has its offline device logged in again.
// The list is kept sorted by liveIndex; the start worker takes the first window of its work.
void ZTLiveModel::startLiveWithArray(const std::vector<ZTLiveCellRef>& cells) {
  {
    std::lock_guard<std::mutex> g(workLock_);
    // The manager queues the logins itself; asking it here, in the order of
    // the requests, keeps every count-up ahead of its count-down.
    std::vector<ZTChannelInfoRef> fresh, again;
    for (const auto& cell : cells) {
      const auto channel = cell->channelInfo();
      if (cell->cellStatus != 1 || !channel) continue;
      if (countedPlays_.emplace(cell, channel).second) {
        fresh.push_back(channel);
      } else if (!livingCellList_.containsObject(cell)) {
        again.push_back(channel);
      }
    }
    const auto directory = deviceDirectory();
    if (!fresh.empty()) directory->loginPlayingChannelList(fresh);
    if (!again.empty()) directory->loginChannelDevices(again);
    startLiveCellList_.addDiffObjectsFromArray(cells);
    startLiveCellList_.sortUsingComparator(
        [](const ZTLiveCellRef& a, const ZTLiveCellRef& b) { return a->liveIndex < b->liveIndex; });
    listsChangedLocked();
  }
  startLivePlayManage();
}

// Pending restarts of these windows are dropped and their waiters answered as failed outside the
// lock. The stop worker then closes the ones still open.
void ZTLiveModel::stopLiveWithArray(const std::vector<ZTLiveCellRef>& cells) {
  std::vector<RestartWaiter> dropped;
  {
    std::lock_guard<std::mutex> g(workLock_);
    for (const auto& cell : cells) {
      // Never started (or failed): no stop will count it down.
      if (!livingCellList_.containsObject(cell) && cell != startingCell_) uncountLocked(cell);
      // A window that is no longer wanted is not restarted.
      restartStops_.erase(cell);
      if (const auto it = restartWaiters_.find(cell); it != restartWaiters_.end()) {
        for (auto& waiter : it->second) dropped.push_back(std::move(waiter));
        restartWaiters_.erase(it);
      }
    }
    startLiveCellList_.resetObjectsFromArray(startLiveCellList_.subObjectsInArray(cells));
    listsChangedLocked();
  }
  finishRestarts(std::move(dropped), false);
  startLivePlayManage();
}

// The page's queue runs these beside the main thread's swipes, layout
// changes and clearing: the page read and the request made of it are one
// step of the list's sequences, so a window that has just left the page is
// never asked to play after its page was stopped.
void ZTLiveModel::startCurrentPageCell() {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  startLiveWithArray(getCurrentPageCellList());
}

void ZTLiveModel::stopCurrentPageCell() {
  std::lock_guard<std::recursive_mutex> g(listSequenceLock_);
  const auto page = getCurrentPageCellList();
  stopRecordWithArray(page);
  stopLiveWithArray(page);
}

// Turns audio off and ends any recording; stopRecordWithArray below leaves audio as it is.
void ZTLiveModel::stopSoundAndRecordWithArray(const std::vector<ZTLiveCellRef>& cells) {
  for (const auto& c : cells) {
    c->isPlayAudio = false;
    c->stopRecording();
    c->isRecording = false;
  }
}

void ZTLiveModel::stopRecordWithArray(const std::vector<ZTLiveCellRef>& cells) {
  for (const auto& c : cells) {
    c->stopRecording();
    c->isRecording = false;
  }
}

// Must be called without workLock_. A worker whose flag is clear has made its last look and only
// has to return, so the join here waits briefly.
void ZTLiveModel::startLivePlayManage() {
  std::lock_guard<std::mutex> g(workLock_);
  if (quit_) return;
  // A worker clears its flag under this lock after its last look at the
  // lists, so a change made before this call is either seen by the running
  // worker or finds no worker and makes a new one.
  if (!startRunning_) {
    if (liveStartThread_.joinable()) liveStartThread_.join();
    startRunning_ = true;
    liveStartThread_ = std::thread([this] { startThreadBody(); });
  }
  if (!stopRunning_) {
    if (liveStopThread_.joinable()) liveStopThread_.join();
    stopRunning_ = true;
    liveStopThread_ = std::thread([this] { stopThreadBody(); });
  }
}

// Reports the flag only; the thread may still be returning.
bool ZTLiveModel::liveStartThreadRunning() const {
  std::lock_guard<std::mutex> g(workLock_);
  return startRunning_;
}

bool ZTLiveModel::liveStopThreadRunning() const {
  std::lock_guard<std::mutex> g(workLock_);
  return stopRunning_;
}

// Debug logging of both lists after each worker step.
void ZTLiveModel::logLists(const char* thread) const {
  PELORA_LOG_DEBUG("%s startLiveCellList:%s", thread, startLiveCellList_.description(describe).c_str());
  PELORA_LOG_DEBUG("%s livingCellList:%s", thread, livingCellList_.description(describe).c_str());
}

// For the start worker, work is wanted and not open; for the stop worker, open and not wanted.
// With that empty, the stop worker takes the first open window marked for restart. The taken
// window's channel is null when the window is empty. When only the other worker has work, this
// waits and looks again.
bool ZTLiveModel::takeWork(bool starting, ZTLiveCellRef& cell, ZTChannelInfoRef& channel) {
  std::unique_lock<std::mutex> g(workLock_);
  for (;;) {
    // Ending is decided, and the running flag cleared, under the lock that
    // every list change takes, after this last look at the lists.
    if (quit_ || !workLeftLocked()) {
      (starting ? startRunning_ : stopRunning_) = false;
      // The model's release waits for both workers to end.
      workChanged_.notify_all();
      return false;
    }
    auto work = starting ? startLiveCellList_.subObjectsInArray(livingCellList_.allObjects())
                         : livingCellList_.subObjectsInArray(startLiveCellList_.allObjects());
    if (!starting && work.empty()) {
      // A playing window to restart: its stream ends first.
      for (const auto& living : livingCellList_.allObjects())
        if (restartStops_.count(living)) {
          work.push_back(living);
          break;
        }
    }
    if (!work.empty()) {
      cell = work.front();
      channel = cell->cellStatus != 0 ? cell->channelInfo() : nullptr;
      // A deletion meanwhile leaves this step to finish with the channel taken here.
      (starting ? startingCell_ : stoppingCell_) = cell;
      if (starting) {
        // This start answers the restarts asked for until now.
        if (const auto it = restartWaiters_.find(cell); it != restartWaiters_.end()) {
          startingWaiters_ = std::move(it->second);
          restartWaiters_.erase(it);
        }
      } else {
        restartStops_.erase(cell);
      }
      return true;
    }
    // Only the other worker has work: wait for a change of the lists.
    const uint64_t seen = workGeneration_;
    // Waits for a list change, quit_ or the idle timeout, whichever comes first.
    pelora::clock().wait_for(g, workChanged_, kIdleWaitMs, [&] { return quit_ || workGeneration_ != seen; });
  }
}

// Runs until takeWork finds nothing left. Each start settles one of four ways: empty window,
// failed start, window still bound to the started channel, or window emptied or rebound meanwhile.
void ZTLiveModel::startThreadBody() {
  set_thread_name("liveStartThread");
  ZTLiveCellRef cell;
  ZTChannelInfoRef started;
  while (takeWork(true, cell, started)) {
    const ZTDeviceInfoRef device = started ? deviceOf(started) : nullptr;
    // Read before the start: a login that ends meanwhile makes the stream's
    // session an ended one, never the other way round.
    const Stream stream{0, sessionOf(device)};
    // Handle 0 for an empty window, which is never started.
    const intptr_t handle = started ? startChannel(started, device) : 0;
    std::vector<RestartWaiter> answered;
    {
      std::lock_guard<std::mutex> g(workLock_);
      startingCell_ = nullptr;
      answered = std::move(startingWaiters_);
      startingWaiters_.clear();
      // An empty window counts as open with no stream, so the wanted and open lists can agree.
      if (!started) {
        livingCellList_.addObject(cell);
      } else if (started->previewInfoBean()->lastErrorCode != 0) {
        // A restart asked for while this start ran tries once more, with
        // the settings it was asked with; otherwise the window leaves.
        restartStops_.erase(cell);
        if (restartWaiters_.count(cell) == 0 || !startLiveCellList_.containsObject(cell)) {
          // A failed window stays counted while it is wanted: its device's
          // login brings it back.
          if (!startLiveCellList_.containsObject(cell)) uncountLocked(cell);
          startLiveCellList_.removeObject(cell);
        }
      } else if (cell->channelInfo() == started && cell->cellStatus == 1) {
        livingCellList_.addObject(cell);
        streams_[cell] = Stream{handle, stream.session};
      } else {
        // Emptied or rebound while its stream started: the stop thread stops
        // that stream through a stand-in that carries it.
        auto former = std::make_shared<ZTLiveCellBean>();
        former->setChannelInfo(started);
        former->cellStatus = 1;
        former->liveIndex = cell->liveIndex.load();
        livingCellList_.addObject(former);
        streams_[former] = Stream{handle, stream.session};
        moveCountLocked(cell, former);
        restartStops_.erase(cell);
      }
      listsChangedLocked();
    }
    // The waiters are answered after the lock is released, on the main thread.
    finishRestarts(std::move(answered), true);
    logLists("liveStartThread");
  }
}

// Stops with the channel taken when the window was picked, not the window's current one. The count
// is given back unless the window is wanted again, as with a restart.
void ZTLiveModel::stopThreadBody() {
  set_thread_name("liveStopThread");
  ZTLiveCellRef cell;
  ZTChannelInfoRef channel;
  while (takeWork(false, cell, channel)) {
    stopCellChannel(cell, channel);
    {
      std::lock_guard<std::mutex> g(workLock_);
      stoppingCell_ = nullptr;
      livingCellList_.removeObject(cell);
      if (!startLiveCellList_.containsObject(cell)) uncountLocked(cell);
      listsChangedLocked();
    }
    logLists("liveStopThread");
  }
}

// DVR type 2 goes to the VMS library with its own callback set and reports its stream in
// streamHandle2; any other type goes to the device library and streamHandle. The handle is read
// after the start call returns.
intptr_t ZTLiveModel::startChannel(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device) {
  const auto cb = mediaCallBacks();
  const auto preview = channel->previewInfoBean();
  if (device && device->DVRType() == 2) {
    ZTVmsSDK::startLive(channel, device, cb.liveVmsParseVideoCallBack, cb.liveVmsDecodeVideoCallBack,
                        cb.liveVmsDecodeAudioCallBack, cb.liveVmsRealDataCallBack);
    return preview->streamHandle2.load();
  }
  ZTSDK::startLive(channel, device, cb.liveDecodeVideoCallBack, cb.liveParseVideoCallBack,
                   cb.liveDecodeAudioCallBack, cb.liveRealDataCallBack);
  return preview->streamHandle.load();
}

// With a recorded handle that one stream is stopped; without one, the library's stop by channel is
// used. The device library takes the handle as a 32-bit value.
void ZTLiveModel::stopChannel(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                              std::optional<intptr_t> handle) {
  if (device && device->DVRType() == 2) {
    if (handle)
      ZTVmsSDK::stopLive(channel, *handle);
    else
      ZTVmsSDK::stopLive(channel);
  } else if (handle) {
    ZTSDK::stopLive(channel, static_cast<int32_t>(*handle));
  } else {
    ZTSDK::stopLive(channel);
  }
}

// Starts directly, outside the workers: nothing is added to the lists or to streams_. Empty
// windows give null.
ZTChannelInfoRef ZTLiveModel::doStartLiveWithCell(const ZTLiveCellRef& cell) {
  const auto channel = cell->channelInfo();
  if (cell->cellStatus == 0 || !channel) return nullptr;
  startChannel(channel, deviceOf(channel));
  return channel;
}

// Stops directly with the window's current channel; an empty window stops nothing.
void ZTLiveModel::doStopLiveWithCell(const ZTLiveCellRef& cell) {
  stopCellChannel(cell, cell->cellStatus != 0 ? cell->channelInfo() : nullptr);
}

// The handle is taken out of streams_ under the lock, and the library stop is made after the lock
// is released, so a slow stop does not hold up list changes. The window's picture state is reset
// after the stop.
void ZTLiveModel::stopCellChannel(const ZTLiveCellRef& cell, const ZTChannelInfoRef& channel) {
  if (!channel) return;
  std::optional<intptr_t> handle;
  {
    std::lock_guard<std::mutex> g(workLock_);
    if (const auto it = streams_.find(cell); it != streams_.end()) {
      handle = it->second.handle;
      streams_.erase(it);
    }
  }
  stopChannel(channel, deviceOf(channel), handle);
  cell->hasVideoData = false;
  cell->freeYUVBuff();
}

// Gives back a window's count once: a second call finds nothing. It is made under workLock_, which
// keeps it in order with the count-ups in startLiveWithArray.
void ZTLiveModel::uncountLocked(const ZTLiveCellRef& cell) {
  const auto it = countedPlays_.find(cell);
  if (it == countedPlays_.end()) return;
  const ZTChannelInfoRef channel = it->second;
  countedPlays_.erase(it);
  deviceDirectory()->noPlayingChannelList({channel});
}

void ZTLiveModel::moveCountLocked(const ZTLiveCellRef& from, const ZTLiveCellRef& to) {
  const auto it = countedPlays_.find(from);
  if (it == countedPlays_.end()) return;
  countedPlays_[to] = it->second;
  countedPlays_.erase(it);
}

// Restarts the selected window; each path that shows the loading HUD ends in one finishRestarts.
// Example: a wanted, open window is marked, the stop worker closes its stream, the start worker
// opens it again and then calls success on the main thread.
void ZTLiveModel::restartLiveWithSuccess(std::function<void()> success) {
  const auto cell = selectLiveCell();
  if (!cell || cell->cellStatus == 0) return;
  KLORProgressHUD::showLoading();
  const auto channel = cell->channelInfo();
  if (!channel) {
    // A bound window without a channel: the HUD is dismissed and nothing else happens.
    finishRestarts({RestartWaiter{}}, false);
    return;
  }
  // Cleared so that only an error from the new start shows.
  channel->previewInfoBean()->lastErrorCode = 0;
  // A device gone from the list: the window's stream still ends and its
  // start tells the failure, but nobody is called back.
  RestartWaiter waiter{deviceOf(channel) ? std::move(success) : nullptr};
  bool leaving = false, askToPlay = false;
  {
    std::lock_guard<std::mutex> g(workLock_);
    const bool wanted = startLiveCellList_.containsObject(cell);
    const bool playing = livingCellList_.containsObject(cell);
    // Open or starting but no longer wanted: it is on its way out, so the restart is answered as
    // failed at once.
    if (!wanted && (playing || cell == startingCell_)) {
      leaving = true;
    } else {
      // A playing window's stream ends first (unless its stop is under way);
      // a start under way took the former settings, so its stream ends too.
      if ((playing && cell != stoppingCell_) || cell == startingCell_) restartStops_.insert(cell);
      restartWaiters_[cell].push_back(std::move(waiter));
      askToPlay = !wanted;
      listsChangedLocked();
    }
  }
  if (leaving) {
    finishRestarts({std::move(waiter)}, false);
  } else if (askToPlay) {
    startLiveWithArray({cell});
  } else {
    startLivePlayManage();
  }
}

// Only windows of the page on screen are restarted. Windows still open under the device's current
// login are already open, so startLiveWithArray leaves them be.
void ZTLiveModel::restartOfflineChannelWithDevice(const ZTDeviceInfoRef& device) {
  const auto id = device ? device->deviceId() : std::nullopt;
  if (!id) return;
  std::vector<ZTLiveCellRef> cells;
  for (const auto& cell : getCurrentPageCellList()) {
    const auto channel = cell->channelInfo();
    if (cell->cellStatus == 0 || !channel || channel->deviceId() != id) continue;
    channel->previewInfoBean()->lastErrorCode = 0;
    cells.push_back(cell);
  }
  if (cells.empty()) return;
  {
    // A stream of an ended login was stopped by that login's logout: its
    // window does not play any more and is started like a failed one. No
    // stop is sent for it: its handle names nothing in the library now.
    std::lock_guard<std::mutex> g(workLock_);
    const uint64_t session = sessionOf(device);
    for (const auto& cell : cells) {
      const auto it = streams_.find(cell);
      if (it == streams_.end() || it->second.session == session || cell == stoppingCell_) continue;
      streams_.erase(it);
      livingCellList_.removeObject(cell);
      restartStops_.erase(cell);
    }
    listsChangedLocked();
  }
  startLiveWithArray(cells);
}

// Finds every window whose recorded stream has this handle. Recordings of device-library windows
// are ended and returned to the caller. Those still wanted and open are marked for restart, so the
// stop worker closes them and the start worker opens them again.
std::vector<ZTLiveModel::EndedRecording> ZTLiveModel::liveStreamEnded(int32_t handle) {
  std::vector<ZTLiveCellRef> ended;
  {
    std::lock_guard<std::mutex> g(workLock_);
    for (const auto& [cell, stream] : streams_)
      if (stream.handle == handle) ended.push_back(cell);
  }
  std::vector<EndedRecording> recordings;
  bool restart = false;
  for (const auto& cell : ended) {
    const auto channel = cell->channelInfo();
    // The handle names a device library stream; a VMS stream's is another library's.
    const auto device = channel ? deviceOf(channel) : nullptr;
    if (device && device->DVRType() == 2) continue;
    // The recording is stopped before workLock_ is taken; the lock is then taken once per window.
    if (cell->isRecording) recordings.push_back({cell, cell->stopRecording()});
    cell->isRecording = false;
    std::lock_guard<std::mutex> g(workLock_);
    const auto it = streams_.find(cell);
    // Stopped or restarted meanwhile: nothing is left to restart.
    if (it == streams_.end() || it->second.handle != handle || cell == stoppingCell_) continue;
    if (!startLiveCellList_.containsObject(cell) || !livingCellList_.containsObject(cell)) continue;
    restartStops_.insert(cell);
    restart = true;
  }
  if (restart) {
    {
      std::lock_guard<std::mutex> g(workLock_);
      listsChangedLocked();
    }
    startLivePlayManage();
  }
  return recordings;
}

// Copies the device's error code to every bound window of that device on every page, not only the
// one on screen.
void ZTLiveModel::updatePreviewErrorWithDevice(const ZTDeviceInfoRef& device) {
  const auto id = device ? device->deviceId() : std::nullopt;
  if (!id) return;
  for (const auto& cell : liveCellList_.allObjects()) {
    const auto channel = cell->channelInfo();
    if (cell->cellStatus == 0 || !channel || channel->deviceId() != id) continue;
    channel->previewInfoBean()->lastErrorCode = device->lastErrorCode.load();
  }
}

}  // namespace pelora::app
