// The window list of the live model without devices: binding by position,
// layout changes and paging with what they ask to start and stop, deletion,
// selection repair, and the start list changed from several threads while
// the workers end and start again.
#include "app/live/model/zt_live_model.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/public_util/zt_public_util.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/queue.h"

namespace pelora::app {
namespace {

using pelora::testing::wait_until;
using namespace std::chrono_literals;

// Records which channels the model asked to log in for playing (one call
// per start request) and which it reported as playing.
class Directory final : public ZTLiveDeviceDirectory {
 public:
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string&) override { return nullptr; }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) override {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& c : channels) {
      asked.insert(c->channelDetailInfo()->channelIndex.load());
      ++counts[c->channelDetailInfo()->channelIndex.load()];
    }
  }
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) override {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& c : channels) --counts[c->channelDetailInfo()->channelIndex.load()];
  }
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>& channels) override {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& c : channels) again.insert(c->channelDetailInfo()->channelIndex.load());
  }
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
  std::set<int32_t> takeAsked() {
    pelora::platform::run_global_queue();
    std::lock_guard<std::mutex> g(mu);
    auto out = asked;
    asked.clear();
    return out;
  }
  std::mutex mu;
  std::set<int32_t> asked;
  std::set<int32_t> again;
  std::map<int32_t, int> counts;  // plays counted up minus counted down, by channel
  // The channels whose count is not 0.
  std::map<int32_t, int> counted() {
    std::lock_guard<std::mutex> g(mu);
    std::map<int32_t, int> out;
    for (const auto& [k, v] : counts)
      if (v != 0) out[k] = v;
    return out;
  }
};

class LiveModel : public ::testing::Test {
 protected:
  void SetUp() override { ZTLiveModel::setDeviceDirectory(directory); }
  void TearDown() override {
    if (model) idle();
    model.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
  }
  // Channel i of a device that is not in the list: its start fails at once.
  static ZTChannelInfoRef channel(int32_t i) {
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId("absent");
    c->channelDetailInfo()->channelIndex = i;
    return c;
  }
  void idle() {
    ASSERT_TRUE(wait_until([&] { return !model->liveStartThreadRunning() && !model->liveStopThreadRunning(); }, 20s));
  }
  // liveIndex of each window in position order (-1 empty).
  std::vector<int32_t> byPosition() {
    const auto list = model->getLiveCellList();
    std::vector<int32_t> out;
    for (size_t p = 0; p < list.size(); ++p) {
      const auto& c = list[static_cast<size_t>(ZTPublicUtil::sortLiveIndex(static_cast<int32_t>(p), model->screenModel()))];
      out.push_back(c->cellStatus == 1 ? c->liveIndex.load() : -1);
    }
    return out;
  }
  std::set<int32_t> stoppedSince(const std::vector<ZTLiveCellRef>& marked) {
    std::set<int32_t> out;
    for (const auto& c : marked)
      if (!c->isPlayAudio) out.insert(c->cellStatus == 1 ? c->liveIndex.load() : -1);
    return out;
  }
  static void markSound(const std::vector<ZTLiveCellRef>& cells) {
    for (const auto& c : cells) c->isPlayAudio = true;
  }

  pelora::platform::ScopedHeldGlobalQueue held;
  std::shared_ptr<Directory> directory = std::make_shared<Directory>();
  std::shared_ptr<ZTLiveModel> model;
};

TEST_F(LiveModel, SixChannelsInFourWindowsAPageFillTwoPagesByPosition) {
  model = ZTLiveModel::initWithScreenModel(4);
  EXPECT_EQ(ZTLiveModel::currentModel(), model);
  std::vector<ZTChannelInfoRef> six;
  for (int32_t i = 0; i < 6; ++i) six.push_back(channel(i));
  six.push_back(channel(2));  // shown already: not bound again
  model->addLiveCellListWithChannelInfoList(six);
  const auto list = model->getLiveCellList();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(model->getPageCount(), 2);
  EXPECT_EQ(model->getStuffCellNum(), 6);
  // list index -> liveIndex (-1 empty): the page's columns are read row by row.
  const std::vector<int32_t> want = {0, 2, 1, 3, 4, -1, 5, -1};
  for (size_t k = 0; k < list.size(); ++k) {
    EXPECT_EQ(list[k]->cellStatus == 1 ? list[k]->liveIndex.load() : -1, want[k]) << k;
    if (list[k]->cellStatus == 1) {
      EXPECT_EQ(list[k]->channelInfo()->channelDetailInfo()->channelIndex.load(), want[k]);
    }
  }
  EXPECT_EQ(byPosition(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, -1, -1}));

  // Binding at a list index goes to the first empty position from its position.
  model->bindLiveCellWithChannelInfo(channel(9), 5);  // list 5 is position 6
  EXPECT_EQ(byPosition(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, -1}));
  model->bindLiveCellWithChannelInfo(channel(9), 7);  // shown: nothing
  model->bindChannelInfo(channel(10), 2);             // full from 2 on but 7
  model->bindChannelInfo(channel(11), 9);             // nothing free at or after 9: a page, liveIndex 9
  EXPECT_EQ(byPosition(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 9, -1, -1, -1}));

  // The flag list follows the list order with empty records for empty windows.
  const auto flags = model->channelFlagListFromLiveCellList();
  ASSERT_EQ(flags.size(), 12u);
  EXPECT_EQ(flags[1]->channelDetailInfo()->channelIndex.load(), 2);
  EXPECT_EQ(flags[1]->deviceId(), "absent");
  EXPECT_FALSE(flags[11]->deviceId().has_value());
}

TEST_F(LiveModel, LayoutChangesKeepPositionsAndStopOrStartOnlyWhatLeavesOrEntersThePage) {
  struct Case {
    const char* name;
    int32_t from;
    std::vector<int32_t> bind;   // positions bound one after the other
    std::vector<int32_t> empty;  // positions emptied again (list indices of page 0 or 1)
    int32_t selectPosition;
    int32_t to;
    std::vector<int32_t> want;  // liveIndex by position after the change
    int32_t wantPage;
    std::set<int32_t> wantStarted;  // channels asked to start
    std::set<int32_t> wantStopped;  // liveIndex of windows that left the page (-1: empty ones)
  } cases[] = {
      {"4 to 9 with positions 0, 1 and 5 bound", 4, {0, 1, 2, 3, 4, 5}, {2, 3, 4}, 0, 9,
       {0, 1, -1, -1, -1, 5, -1, -1, -1}, 0, {5}, {}},
      {"4 to 1 with 0, 1, 2 bound and 2 selected", 4, {0, 1, 2}, {}, 2, 1, {0, 1, 2}, 2, {}, {0, 1, -1}},
      {"six in 4 to 9", 4, {0, 1, 2, 3, 4, 5}, {}, 0, 9, {0, 1, 2, 3, 4, 5, -1, -1, -1}, 0, {4, 5}, {}},
      {"9 to 4 from the first page", 9, {0, 1, 2, 3, 4, 5}, {}, 4, 4, {0, 1, 2, 3, 4, 5, -1, -1}, 1, {}, {0, 1, 2, 3, -1}},
      {"nothing bound keeps one page of new windows", 4, {}, {}, 0, 16, std::vector<int32_t>(16, -1), 0, {}, {-1}},
      {"16 empty to 1", 16, {}, {}, 0, 1, {-1}, 0, {}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = ZTLiveModel::initWithScreenModel(c.from);
    for (int32_t p : c.bind) model->bindChannelInfo(channel(p), p);
    for (int32_t p : c.empty) {
      const int32_t k = ZTPublicUtil::sortLiveIndex(p, c.from);
      model->setSelectLiveCellWithPageNum(k / c.from);
      model->deleteVideoCellWithIndex(k);
    }
    const int32_t selectedIndex = ZTPublicUtil::sortLiveIndex(c.selectPosition, c.from);
    ASSERT_TRUE(model->selectLiveCellWithIndex(selectedIndex));
    const auto selected = model->selectLiveCell();
    const auto before = model->getLiveCellList();
    markSound(before);
    directory->takeAsked();

    model->updateScreenWithNewModel(c.to);
    EXPECT_EQ(model->screenModel(), c.to);
    EXPECT_EQ(byPosition(), c.want);
    EXPECT_EQ(model->getCurrentPageNum(), c.wantPage);
    if (!c.bind.empty()) {
      EXPECT_EQ(model->selectLiveCell(), selected);
    }
    EXPECT_EQ(model->oldIndexPath(), model->getSelectIndex());
    EXPECT_EQ(directory->takeAsked(), c.wantStarted);
    EXPECT_EQ(stoppedSince(before), c.wantStopped);
    idle();
  }
}

TEST_F(LiveModel, PagingStopsTheOldPageAndStartsTheNewOne) {
  struct Case {
    const char* name;
    int32_t page;
    bool want;
    int32_t wantPage;
    std::set<int32_t> wantStarted;
    std::set<int32_t> wantStopped;
  } cases[] = {
      {"the current page", 0, false, 0, {}, {}},
      {"the next page", 1, true, 1, {4, 5}, {0, 1, 2, 3}},
      {"past the last page", 2, false, 0, {}, {0, 1, 2, 3}},
      {"below the first page", -1, false, 0, {}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = ZTLiveModel::initWithScreenModel(4);
    std::vector<ZTChannelInfoRef> six;
    for (int32_t i = 0; i < 6; ++i) six.push_back(channel(i));
    model->addLiveCellListWithChannelInfoList(six);
    const auto list = model->getLiveCellList();
    markSound(list);
    directory->takeAsked();
    EXPECT_EQ(model->jumpNextPage(c.page), c.want);
    EXPECT_EQ(model->getCurrentPageNum(), c.wantPage);
    if (c.want) {
      EXPECT_EQ(model->oldIndexPath(), 4);
    }
    EXPECT_EQ(directory->takeAsked(), c.wantStarted);
    EXPECT_EQ(stoppedSince(list), c.wantStopped);
    idle();
  }
}

// Whether thread `tid` of this process sleeps in the kernel (waits for a lock).
bool sleepsInKernel(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t end = line.rfind(')');
  if (end == std::string::npos || end + 2 >= line.size()) return false;
  return line[end + 2] == 'S' || line[end + 2] == 'D';
}

// The page's queue starts the current page while the remember button's
// clearing changes which windows are on it (one sequence of the list: the
// page stopped, then the windows replaced). The start reads the page before
// or after that sequence, never within it: windows it stopped and took off
// the page are not asked to play with nobody left to stop them.
TEST_F(LiveModel, TheQueuesStartOfThePageWaitsForAClearingUnderWay) {
  model = ZTLiveModel::initWithScreenModel(4);
  std::vector<ZTChannelInfoRef> four;
  for (int32_t i = 0; i < 4; ++i) four.push_back(channel(i));
  model->addLiveCellListWithChannelInfoList(four);
  std::thread queue;
  std::atomic<pid_t> queueThread{0};
  std::atomic<bool> started{false};
  model->withListLock([&] {
    model->stopCurrentPageCell();
    queue = std::thread([&] {
      queueThread = gettid();
      model->startCurrentPageCell();
      started = true;
    });
    // The start runs through now, or waits for the lock until the clearing is whole.
    EXPECT_TRUE(wait_until([&] { return started || (queueThread != 0 && sleepsInKernel(queueThread)); }, 20s));
    model->initCellList();
  });
  queue.join();
  idle();
  // The page leaves: nothing counts as playing any more.
  model->stopCurrentPageCell();
  idle();
  pelora::platform::run_global_queue();
  EXPECT_EQ(directory->counted(), (std::map<int32_t, int>{})) << "windows counted as playing after their page stopped";
}

TEST_F(LiveModel, DeletionSwapAndSelectionRepair) {
  model = ZTLiveModel::initWithScreenModel(4);
  std::vector<ZTChannelInfoRef> six;
  for (int32_t i = 0; i < 6; ++i) six.push_back(channel(i));
  model->addLiveCellListWithChannelInfoList(six);
  EXPECT_EQ(model->getSelectIndex(), 0);  // the first window, selected on first ask

  model->deleteVideoCellWithIndex(4);  // another page: nothing
  EXPECT_EQ(model->getStuffCellNum(), 6);
  const auto cell = model->getLiveCellList()[1];
  cell->isRecording = true;
  model->deleteVideoCellWithIndex(1);
  EXPECT_EQ(cell->cellStatus.load(), 0u);
  EXPECT_EQ(cell->channelInfo(), nullptr);
  EXPECT_FALSE(cell->isRecording.load());
  EXPECT_EQ(model->getStuffCellNum(), 5);

  const auto page = model->getCachePageCellList();
  model->exchangeLiveCellAtIndex(0, 5);
  EXPECT_EQ(model->getLiveCellList()[5], page[0]);
  EXPECT_NE(model->getCachePageCellList(), page);  // marked stale by the swap

  EXPECT_FALSE(model->selectLiveCellWithIndex(8));
  EXPECT_FALSE(model->selectLiveCellWithIndex(-1));
  model->getLiveCellList()[2]->isPlayAudio = true;
  EXPECT_TRUE(model->selectLiveCellWithIndex(2));
  EXPECT_TRUE(model->isStartAudio.load());
  EXPECT_TRUE(model->selectLiveCellWithIndex(3));
  EXPECT_FALSE(model->isStartAudio.load());
  model->initCellList();  // the selected window left the list
  EXPECT_EQ(model->getSelectIndex(), 0);
  EXPECT_EQ(model->selectLiveCell(), model->getLiveCellList()[0]);
  EXPECT_FALSE(model->selectLiveCellIsDemo());
  EXPECT_EQ(model->getSelectLiveCellDVRType(), 0);
  bool called = false;
  model->restartLiveWithSuccess([&] { called = true; });  // an empty window: nothing
  EXPECT_EQ(pelora::platform::run_global_queue(), 0u);
  EXPECT_FALSE(called);
}

TEST_F(LiveModel, EveryPlayCountedUpIsCountedDownOnce) {
  // Starts fail here (no device): a failed window stays counted while it is
  // wanted, so its device's login can bring it back, and is counted down
  // once it is no longer wanted.
  model = ZTLiveModel::initWithScreenModel(4);
  std::vector<ZTChannelInfoRef> six;
  for (int32_t i = 0; i < 6; ++i) six.push_back(channel(i));
  model->addLiveCellListWithChannelInfoList(six);
  const auto list = model->getLiveCellList();
  struct Step {
    const char* name;
    std::function<void()> act;
    std::map<int32_t, int> want;
  } steps[] = {
      {"page 0 asked twice", [&] { model->startCurrentPageCell(); model->startCurrentPageCell(); },
       {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
      {"to page 1", [&] { model->jumpNextPage(1); }, {{4, 1}, {5, 1}}},
      {"a window of it deleted", [&] { model->deleteVideoCellWithIndex(4); }, {{5, 1}}},
      {"9 a page", [&] { model->updateScreenWithNewModel(9); }, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {5, 1}}},
      {"the page left", [&] { model->stopCurrentPageCell(); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    idle();
    pelora::platform::run_global_queue();
    EXPECT_EQ(directory->counted(), step.want);
  }
  // A failed window asked again asks for its device's login without a count.
  model->startCurrentPageCell();
  idle();
  directory->again.clear();
  model->startCurrentPageCell();
  EXPECT_EQ(directory->again, (std::set<int32_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(directory->counted(), (std::map<int32_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {5, 1}}));
}

TEST_F(LiveModel, BindingsFromSeveralThreadsAreAllKept) {
  // Each binding copies the list, changes the copy and puts it back; two
  // at once must not put back a copy without the other's window.
  model = ZTLiveModel::initWithScreenModel(4);
  std::vector<std::thread> binders;
  for (int t = 0; t < 3; ++t) {
    binders.emplace_back([&, t] {
      for (int32_t i = 0; i < 30; ++i) {
        model->bindChannelInfo(channel(t * 100 + i), 0);
        if (i % 10 == 0) model->exchangeLiveCellAtIndex(0, 1);
      }
    });
  }
  for (auto& b : binders) b.join();
  EXPECT_EQ(model->getStuffCellNum(), 90);
  std::set<int32_t> shown;
  for (const auto& c : model->getLiveCellList())
    if (c->cellStatus == 1) shown.insert(c->channelInfo()->channelDetailInfo()->channelIndex.load());
  EXPECT_EQ(shown.size(), 90u);
}

TEST_F(LiveModel, StartListChangesFromThreeThreadsAreAllWorkedOff) {
  // Empty windows pass through the workers without a bridge call, so the
  // workers end and start again as fast as they can while the lists change.
  model = ZTLiveModel::initWithScreenModel(16);
  const auto windows = model->getLiveCellList();
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      const std::vector<ZTLiveCellRef> mine(windows.begin() + t * 5, windows.begin() + t * 5 + 5);
      for (int round = 0; round < 200; ++round) {
        const std::vector<ZTLiveCellRef> one = {mine[static_cast<size_t>(round % 5)]};
        if (round % 3 == 2) {
          model->stopLiveWithArray(one);
        } else {
          model->startLiveWithArray(one);
        }
        if (round % 50 == 0) pelora::platform::run_global_queue();
      }
      // The last word of each thread: its first three windows play, the others not.
      model->startLiveWithArray({mine[0], mine[1], mine[2]});
      model->stopLiveWithArray({mine[3], mine[4]});
    });
  }
  for (auto& c : callers) c.join();
  idle();
  std::set<ZTLiveCellRef> want;
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 3; ++i) want.insert(windows[static_cast<size_t>(t * 5 + i)]);
  const auto living = model->livingCellList().allObjects();
  EXPECT_EQ(std::set<ZTLiveCellRef>(living.begin(), living.end()), want);
  const auto starting = model->startLiveCellList().allObjects();
  EXPECT_EQ(std::set<ZTLiveCellRef>(starting.begin(), starting.end()), want);
}

}  // namespace
}  // namespace pelora::app
