// The model behind the live page: the windows of all pages, bound channels,
// the windows per page (1, 4, 9 or 16), the selected window and the page
// cache; and the machinery that starts and stops the windows' streams.
//
// Two orders. The grid pages sideways and fills each page column by column,
// so the window list holds each page's windows in that order (list index k);
// the model speaks of positions (reading order, row by row). With n windows a
// page they are exchanged by the transposition t(k, n) of
// ZTPublicUtil::sortLiveIndex. Binding and the start order use positions.
//
// Callers only say which windows should play (the start list). Two worker
// threads, "liveStartThread" and "liveStopThread", created on demand and
// ending when the start list and the list of playing windows agree, start
// and stop one window per step through the device or VMS bridge. The model
// owns and joins them.
//
// The page calls the model on the main thread; the start and stop requests
// and the login reactions may come from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/threading/klor_save_mutable_array.h"
#include "app/live/cell/zt_live_cell_bean.h"
#include "app/live/sound/pcm_data_player.h"
#include "devsdk/include/syrvex_sdk.h"
#include "vmssdk/include/survms_sdk.h"

namespace pelora::app {

using ZTLiveCellList = KLORSaveMutableArray<ZTLiveCellRef>;

class ZTDeviceInfoManager;

// What the live model asks of the device list: the app's device manager
// (ZTDeviceManagerDirectory) unless another is set.
class ZTLiveDeviceDirectory {
 public:
  virtual ~ZTLiveDeviceDirectory() = default;
  virtual ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& deviceId) = 0;
  // Counts the demo device's plays and queues a login of each off-line
  // device of the channels; does not wait for the logins.
  virtual void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) = 0;
  virtual void playingChannelList(const std::vector<ZTChannelInfoRef>& channels) = 0;
  virtual void noPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) = 0;
  // Queues a login of each off-line device of the channels, counting nothing.
  virtual void loginChannelDevices(const std::vector<ZTChannelInfoRef>& channels) = 0;
  // Stores a camera's live stream type; false for other kinds.
  virtual bool saveDeviceLiveStreamType(const ZTDeviceInfoRef& device, int32_t type) = 0;
};

class ZTDeviceManagerDirectory final : public ZTLiveDeviceDirectory {
 public:
  explicit ZTDeviceManagerDirectory(ZTDeviceInfoManager& manager) : manager_(manager) {}
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& deviceId) override;
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) override;
  void playingChannelList(const std::vector<ZTChannelInfoRef>& channels) override;
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) override;
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>& channels) override;
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef& device, int32_t type) override;

 private:
  ZTDeviceInfoManager& manager_;
};

// The eight media callbacks a start hands the bridges (the live media
// module installs them). The VMS bridge registers its `videoCallBack`
// position for parsed frames and its `recordingCallBack` position for
// pictures, so the model passes the VMS pair crosswise.
struct ZTLiveMediaCallBacks {
  SYRVEX_DecodeVideoMediaDataCB liveDecodeVideoCallBack = nullptr;
  SYRVEX_ParseVideoDataCB liveParseVideoCallBack = nullptr;
  SYRVEX_DecodeAudioMediaDataCB liveDecodeAudioCallBack = nullptr;
  SYRVEX_SourceMediaDataCB liveRealDataCallBack = nullptr;
  SURVMS_PlayDecodeVideoCallBack liveVmsDecodeVideoCallBack = nullptr;
  SURVMS_PlayParseCallBack liveVmsParseVideoCallBack = nullptr;
  SURVMS_PlayDecodeAudioCallBack liveVmsDecodeAudioCallBack = nullptr;
  SURVMS_PlayDataCallBack liveVmsRealDataCallBack = nullptr;
  // Writes a snapshot of the picture a window holds now; false when it holds
  // none. The page's snapshot button takes its first picture through it.
  bool (*snapshotOfWindow)(ZTLiveCellBean& window) = nullptr;
};

class ZTLiveModel : public std::enable_shared_from_this<ZTLiveModel> {
 public:
  // Process-wide settings of every model; a null directory puts the shared
  // device manager back.
  static void setDeviceDirectory(std::shared_ptr<ZTLiveDeviceDirectory> directory);
  static std::shared_ptr<ZTLiveDeviceDirectory> deviceDirectory();
  // The sound device under each new model's player (none: the system's).
  static void setSoundDeviceMaker(PCMDataPlayer::DeviceMaker maker);
  static PCMDataPlayer::DeviceMaker soundDeviceMaker();
  static void setMediaCallBacks(const ZTLiveMediaCallBacks& callBacks);
  static ZTLiveMediaCallBacks mediaCallBacks();
  // The favourites stores the layouts go to (none: the app's shared ones).
  static void setFavoritesStores(ZTFavoritesDao* groups, ZTFavoritesChannelDao* channels);

  // A model of n (1, 4, 9 or 16) empty windows, none selected yet; it
  // becomes the one the media callbacks reach (`currentModel`).
  static std::shared_ptr<ZTLiveModel> initWithScreenModel(uint64_t n);
  // The model made last, while it lives; the callbacks get no model from the
  // libraries. A callback holds it only for its own call, inside a
  // `MediaCallbackScope`.
  static std::shared_ptr<ZTLiveModel> currentModel();
  // Marks the calling thread, while it lives, as a library thread inside a
  // media callback. A model whose last reference goes there is released on
  // the background queue instead: its release stops the streams left, and
  // stopping a stream from its own delivery thread would join that thread
  // from itself and free the picture queue the callback returns into.
  class MediaCallbackScope {
   public:
    MediaCallbackScope();
    ~MediaCallbackScope();
    MediaCallbackScope(const MediaCallbackScope&) = delete;
    MediaCallbackScope& operator=(const MediaCallbackScope&) = delete;
  };
  // Makes this model the one the callbacks reach: a live page coming back
  // on screen over a newer one that went takes its streams back.
  void makeCurrent();

  // Withdraws every window and lets the workers stop what still plays (a
  // bridge call under way ends first), then joins them. A model let go on
  // the main thread while a worker runs or a window plays is destroyed on
  // the background queue: a stop to an unreachable recorder waits for the
  // library's time-outs, and the page must not.
  ~ZTLiveModel();
  // Whether the release would wait for a worker (one runs, or a window
  // still plays and has to be stopped).
  bool releaseWaits() const;
  ZTLiveModel(const ZTLiveModel&) = delete;
  ZTLiveModel& operator=(const ZTLiveModel&) = delete;

  // ---- windows, pages and selection ----
  // Replaces the list with n new empty windows.
  void initCellList();
  std::vector<ZTLiveCellRef> getLiveCellList() const;
  ZTLiveCellList& liveCellList() { return liveCellList_; }
  int32_t screenModel() const { return screenModel_.load(); }

  // Binds at or after the position of list index k unless a window already
  // shows the same channel; false then (and for no channel).
  bool bindLiveCellWithChannelInfo(const ZTChannelInfoRef& channel, int32_t index);
  // Binds each channel not shown yet from the current page's first position.
  void addLiveCellListWithChannelInfoList(const std::vector<ZTChannelInfoRef>& channels);
  // Into the first empty window at or after position s, else a new page.
  void bindChannelInfo(const ZTChannelInfoRef& channel, int32_t startIndex);
  // Changes the windows per page keeping every bound window's position;
  // stops the windows that leave the current page and starts the ones that
  // enter it.
  ZTLiveCellList& updateScreenWithNewModel(uint64_t n);
  // Element i of the result is element t(i, n) of `array`.
  static std::vector<ZTLiveCellRef> sortLiveCellList(const std::vector<ZTLiveCellRef>& array, int32_t n);
  static std::vector<ZTLiveCellRef> firstArray(const std::vector<ZTLiveCellRef>& first,
                                               const std::vector<ZTLiveCellRef>& second);

  // False (nothing changed) outside the list; else selects the window and
  // takes over its sound wish.
  bool selectLiveCellWithIndex(int32_t index);
  // The selected window's list index; selects the first window when the
  // selection left the list (0 for an empty list).
  int32_t getSelectIndex();
  ZTLiveCellRef getSelectLiveCell();
  // Without repair.
  ZTLiveCellRef selectLiveCell() const;
  int32_t getCurrentPageNum();
  int32_t getPageCount() const;
  std::vector<ZTLiveCellRef> getCurrentPageCellList();
  std::vector<ZTLiveCellRef> getCachePageCellList();
  // The same into `into`, reusing its storage: the page's 30 Hz refresh
  // allocates nothing.
  void getCachePageCellList(std::vector<ZTLiveCellRef>& into);
  void clearCachePageCellList();
  void setSelectLiveCellWithPageNum(int32_t page);
  // Stops the current page and, when p is another valid page, goes there and
  // starts it. False for the current page (nothing happens) or an invalid one.
  bool jumpNextPage(int32_t page);
  // Empties a window of the current page; its stream is stopped by the stop thread.
  void deleteVideoCellWithIndex(int32_t index);
  void exchangeLiveCellAtIndex(uint64_t a, uint64_t b);
  int32_t getStuffCellNum() const;
  static std::vector<ZTChannelInfoRef> channelListFromCellList(const std::vector<ZTLiveCellRef>& cells);
  // Per window a new channel record with only its device ID and index.
  std::vector<ZTChannelInfoRef> channelFlagListFromLiveCellList() const;
  // The grid item of the selected window.
  int32_t oldIndexPath() const { return oldIndexPath_.load(); }
  void setOldIndexPath(int32_t item) { oldIndexPath_ = item; }

  bool selectLiveCellIsDemo();
  int32_t getSelectLiveCellDVRType();
  // False for the demo device; else stores the type in the background.
  bool saveSelectLiveCellLiveStream(int32_t type);

  void startAudio() { isStartAudio = true; }
  void stopAudio() { isStartAudio = false; }
  // Whether the selected window's recording file opened.
  bool startRecording();
  // Whether the selected window's recording was saved (see the window's).
  bool stopRecording();
  // The local time as "yyyy-MM-dd-HH-mm-ss-SSS" (snapshot names).
  static std::string timeLocal();

  // Read by the media callbacks without a lock.
  std::atomic<bool> isStartAudio{false};
  std::atomic<int32_t> captureNum{0};
  std::atomic<int32_t> selectedStreamDataWidth{0};
  std::atomic<int32_t> selectedStreamDataHeight{0};
  std::atomic<int64_t> userDefinedWidth{0};
  std::atomic<int64_t> userDefinedHeight{0};
  std::atomic<int64_t> userDefinedFrameRate{0};
  std::atomic<int64_t> userDefinedBitRate{0};
  std::atomic<int64_t> userDefinedMaxFrameRate{0};
  PCMDataPlayer& player() { return *player_; }
  // The sound output follows the page's play, not the model's life (a media
  // callback or a stop still under way may hold the model after its page
  // went): the page closes it when it stops playing, which joins the
  // output's thread and drops every block handed over later, and opens it
  // again when it plays. The sound flags stay as they are.
  void closeSoundOutput() { player_->stop(); }
  void openSoundOutput() { player_->reopen(); }

  // Runs `sequence` under the lock that serialises every copy, change and
  // put-back of the window list (saved layouts restore through it).
  void withListLock(const std::function<void()>& sequence);

  // ---- stream settings and alarm outputs (zt_live_model_streams.cpp) ----
  // The four values of the user-defined stream, copied whole so that a
  // background write never reads fields the page is still editing.
  struct UserDefinedStream {
    int64_t width = 0, height = 0, frameRate = 0, bitRate = 0;
  };
  UserDefinedStream userDefinedStream() const;
  // 16 x 16 macroblocks per second: ceil(w/16) * ceil(h/16) * f.
  static int64_t calculatorEncodeAbilityWithWidth(int64_t width, int64_t height, int64_t frameRate);
  // Reads the channel's capacity and configuration (blocking) into the
  // channel's figures and flags and the user-defined values; true when a
  // user-defined stream fits beside the other two.
  bool getAllstreamInfoWithDevice(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel);
  // Writes `values` into the user-defined entry, reads the configuration
  // back and answers whether the device kept them (the model's own values
  // when none are given). Needs no model: a background write holds none.
  static bool setAllstreamInfoWithDevice(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel,
                                         const UserDefinedStream& values);
  bool setAllstreamInfoWithDevice(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel);
  // The selected window's device's alarm outputs (empty on refusal, the
  // reason in its `lastErrorCode` and in `errorCode` when given), and
  // switching one (0, or the reason it failed); both wait for the device.
  // Without a selected window's device nothing is asked and the reason is
  // that of a device not on line.
  std::vector<ZTAlarmOutBean> getAlarmOutList(int32_t* errorCode = nullptr);
  int32_t setAlarmOutWithAlarmBean(const ZTAlarmOutBean& bean);

  // ---- saved layouts and favourites groups ----
  // Every save and restore runs under the window list's sequence lock, so a
  // save never sees a half-restored list whichever queue calls it.
  //
  // Saves the windows as a named group of the current user; false (with an
  // error toast) for a name in use or a failed store.
  bool favoritesWithName(const std::string& name);
  // Stores a channel row per bound window, by position, under the group.
  void saveChannelListWithFavorites(const ZTFavoritesBean& group);
  // The temporary layout "PeloraTemp", only while a window is bound.
  void favoritesCurrentCellList();
  // The automatic layout "PeloraAuto", always (empty windows too).
  void favoritesCurrentCellList2AutoFavorites();
  // Rebuilds the windows from a group; starts nothing, keeps the selection
  // field. A group that is no live layout is laid out in pages of the
  // current windows per page, so the list stays whole pages of
  // `screenModel`.
  void resetLiveCellWithFavorites(const std::optional<ZTFavoritesBean>& group);
  // Restore the temporary (automatic) layout: its windows per page, or -1
  // when none is stored (the windows stay).
  int32_t reloadHistoryCellList();
  int32_t reloadHistoryCellList4AutoFavorites();
  int32_t tempFavoritesChannelNum();
  bool isStuffCellList() const;
  // Saves the temporary layout, stops the current page, empties the windows.
  void clearCellList();
  // Deletes `currentFavorites` with its channels; false keeps it current.
  bool cancelCurrentFavorites();
  std::optional<ZTFavoritesBean> currentFavorites() const;
  void setCurrentFavorites(std::optional<ZTFavoritesBean> group);
  // A device's live stream type edited: its rows of the automatic layout follow.
  static void updateHistoryCellListLiveStreamType2AutoFavorites(int32_t type, const std::string& deviceId);
  // On leaving the cloud account.
  static void clearTempFavorites();
  static void clearAutoFavorites();

  // ---- start and stop ----
  ZTLiveCellList& startLiveCellList() { return startLiveCellList_; }
  ZTLiveCellList& livingCellList() { return livingCellList_; }
  void startLiveWithArray(const std::vector<ZTLiveCellRef>& cells);
  void stopLiveWithArray(const std::vector<ZTLiveCellRef>& cells);
  void startCurrentPageCell();
  void stopCurrentPageCell();
  static void stopSoundAndRecordWithArray(const std::vector<ZTLiveCellRef>& cells);
  static void stopRecordWithArray(const std::vector<ZTLiveCellRef>& cells);
  // Creates whichever worker thread is not running.
  void startLivePlayManage();
  // Whether each worker runs now.
  bool liveStartThreadRunning() const;
  bool liveStopThreadRunning() const;
  // One window's start through its device kind's bridge; the channel it
  // started (none for an empty window). Its outcome is in the channel's
  // preview record.
  ZTChannelInfoRef doStartLiveWithCell(const ZTLiveCellRef& cell);
  void doStopLiveWithCell(const ZTLiveCellRef& cell);
  // Plays the selected window's stream again with its channel's settings,
  // then calls `success` on the main queue (after the new start, whatever
  // its outcome); nothing (no call) without a selected bound window. The
  // workers do it, as every other start and stop: the stop worker stops a
  // playing window, the start worker starts it again, so no stream is ever
  // started beside another of the same window or outside the two lists. A
  // window that is not wanted (its start failed) is asked to play again; one
  // that is on its way out, or a device the list no longer knows, only takes
  // the indicator away.
  void restartLiveWithSuccess(std::function<void()> success);
  // A device logged in: starts again the current page's windows of it,
  // those that failed and those whose stream an ended login took with it.
  void restartOfflineChannelWithDevice(const ZTDeviceInfoRef& device);
  // A device's login failed: its windows show the failure.
  void updatePreviewErrorWithDevice(const ZTDeviceInfoRef& device);
  // The device stream `handle` ended under its window (its media connection
  // or session failed): the window's recording ends with it, finished with
  // what it holds, and a window still wanted plays again, its ended stream
  // stopped first, as any other restart. What each recording came to (saved
  // or lost); windows that were not recording are not listed.
  struct EndedRecording {
    ZTLiveCellRef window;
    bool saved = false;
  };
  std::vector<EndedRecording> liveStreamEnded(int32_t handle);

 private:
  explicit ZTLiveModel(uint64_t n);

  void bindChannelInfoLocked(const ZTChannelInfoRef& channel, int32_t startIndex);
  std::vector<ZTFavoritesChannelBean> channelRowsLocked() const;
  int32_t reloadLayout(const std::optional<ZTFavoritesBean>& group);
  ZTLiveCellRef cellAtPosition(const std::vector<ZTLiveCellRef>& list, int32_t position) const;
  std::vector<ZTLiveCellRef> pageCells(int32_t page) const;
  void setSelected(const ZTLiveCellRef& cell);
  void listsChangedLocked();
  bool listsAgree() const;
  // Whether a worker has anything left to do (the lists disagree, or a
  // window waits to be restarted or is stopped to be started again).
  bool workLeftLocked() const;
  // A restart's waiters: the indicator goes, and `success` is called when
  // the restart came to its start.
  struct RestartWaiter {
    std::function<void()> success;
  };
  static void finishRestarts(std::vector<RestartWaiter> waiters, bool started);
  // The next window for the start (or stop) worker and the channel to use;
  // false when the lists agree and the worker ends (or the model goes).
  bool takeWork(bool starting, ZTLiveCellRef& cell, ZTChannelInfoRef& channel);
  void startThreadBody();
  void stopThreadBody();
  // Starts the channel; the handle of the stream it started (meaningful
  // only when the channel's preview reports no error).
  intptr_t startChannel(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device);
  // Stops the stream `handle` of the channel; none: the one the channel's
  // record holds.
  void stopChannel(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                   std::optional<intptr_t> handle = std::nullopt);
  // Stops `channel` (none: nothing), then frees the window's pictures.
  void stopCellChannel(const ZTLiveCellRef& cell, const ZTChannelInfoRef& channel);
  void logLists(const char* thread) const;
  void uncountLocked(const ZTLiveCellRef& cell);
  void moveCountLocked(const ZTLiveCellRef& from, const ZTLiveCellRef& to);

  ZTLiveCellList liveCellList_;
  std::atomic<int32_t> screenModel_;
  std::atomic<int32_t> oldIndexPath_{0};
  mutable std::mutex selectLock_;
  ZTLiveCellRef selectLiveCell_;
  std::recursive_mutex listSequenceLock_;
  mutable std::mutex favoritesLock_;
  std::optional<ZTFavoritesBean> currentFavorites_;
  std::mutex cacheLock_;
  bool cachePageFlag_ = false;
  std::vector<ZTLiveCellRef> cachePageCellList_;
  std::unique_ptr<PCMDataPlayer> player_;

  ZTLiveCellList startLiveCellList_;
  ZTLiveCellList livingCellList_;
  // Guards the compound changes of the two lists, the workers' running
  // flags and their decision to end.
  mutable std::mutex workLock_;
  std::condition_variable workChanged_;
  uint64_t workGeneration_ = 0;
  bool quit_ = false;
  bool startRunning_ = false;
  bool stopRunning_ = false;
  ZTLiveCellRef stoppingCell_;  // the stop thread's window while it is stopped
  ZTLiveCellRef startingCell_;  // the start thread's window while it is started
  // Restarts: playing windows whose stream the stop worker ends so that the
  // start worker starts them again; the waiters of each window's next start;
  // and those the start under way will answer.
  std::set<ZTLiveCellRef> restartStops_;
  std::map<ZTLiveCellRef, std::vector<RestartWaiter>> restartWaiters_;
  std::vector<RestartWaiter> startingWaiters_;
  // Each window asked to play is counted once with the device manager (the
  // demo device stays logged in while it is counted) and counted down once:
  // when its stream stopped, or when it stops being wanted without playing.
  std::map<ZTLiveCellRef, ZTChannelInfoRef> countedPlays_;
  // The stream each playing window started. The channel's record holds the
  // handle of its latest stream only, and the registry's record is shared:
  // a window of the same channel started meanwhile (the same channels chosen
  // again right after a stop of all, or a new live page while the former
  // one's windows are still being stopped) writes its own handle there, and
  // a stop that read it would end that new stream and leave its own open at
  // the device.
  //
  // With it, the device's login the stream was started under: a logout ends
  // every stream of its session in the library (a network change logs all
  // devices out), so a window whose stream belongs to an ended session no
  // longer plays, whatever the lists said, and a new login plays it again.
  struct Stream {
    intptr_t handle = 0;
    uint64_t session = 0;  // the login number it was started under
  };
  std::map<ZTLiveCellRef, Stream> streams_;
  std::thread liveStartThread_;
  std::thread liveStopThread_;
};

}  // namespace pelora::app
