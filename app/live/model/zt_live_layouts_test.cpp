// Saved live layouts and favourites groups of the live model on a real
// database file: saving by position, restoring into whole pages, the
// temporary and automatic layouts, named groups and their removal, and the
// automatic layout's stream types.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/model/testing/zt_no_device_directory.h"
#include "app/live/model/zt_live_model.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;

// A stored channel row: where, which channel, which stream type.
struct Row {
  int32_t cellIndex;
  std::string deviceId;
  int32_t channelIndex;
  int32_t type;
};

// Each test runs on a fresh database file in a temp dir and a device directory that knows no
// device. The channel manager holds A0..A7 and B0..B3, and the favourites stores are the fixture's
// own DAOs.
class LiveLayouts : public ::testing::Test {
 public:
  void SetUp() override {
    ui::Screen::configure({320, 568}, 1);
    window_ = std::make_shared<ui::Window>();
    window_->make_key_and_visible();
    toasttest::newToastTexts();
    // These setters are static, so TearDown puts each back to null. Otherwise a later test would
    // find this test's stores and directory.
    ZTLiveModel::setDeviceDirectory(std::make_shared<livetest::NoDeviceDirectory>());
    ZTLiveModel::setFavoritesStores(&groups_, &channels_);
    setUserIdReader([] { return std::string("u1"); });
    // The device list knows device "A" with channels 0..7 and "B" with 0..3.
    auto known = std::make_shared<ZTChannelList>();
    // The list is installed empty and then filled one channel at a time. knownChannel later hands
    // out these same objects.
    ZTChannelInfoManger::sharedInstance().setChannelInfoList(known);
    for (const auto& [device, count] : std::map<std::string, int>{{"A", 8}, {"B", 4}})
      for (int32_t i = 0; i < count; ++i) ZTChannelInfoManger::sharedInstance().addChannelInfoList({known_(device, i)});
  }
  void TearDown() override {
    // Waits for the model's start and stop threads before the model and the stores go away.
    if (model) idle();
    model.reset();
    ZTChannelInfoManger::sharedInstance().setChannelInfoList(std::make_shared<ZTChannelList>());
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    ZTLiveModel::setDeviceDirectory(nullptr);
    setUserIdReader(nullptr);
  }

  // Makes a new channel object; knownChannel instead returns the manager's copy. Tests bind that
  // copy, so a stream type set on it shows up in what a model saves.
  static ZTChannelInfoRef known_(const std::string& device, int32_t index) {
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(device);
    c->channelDetailInfo()->channelIndex = index;
    c->channelDetailInfo()->setChannelName(device + std::to_string(index));
    return c;
  }
  static ZTChannelInfoRef knownChannel(const std::string& device, int32_t index) {
    return ZTChannelInfoManger::sharedInstance().channelInfoWithDeviceId(device, index);
  }

  // The ASSERT inside only leaves this helper, not the calling test.
  void idle() {
    ASSERT_TRUE(pelora::testing::wait_until(
        [&] { return !model->liveStartThreadRunning() && !model->liveStopThreadRunning(); }, 20s));
  }

  // A group stored directly, as the favourites pages or an earlier run left it.
  ZTFavoritesBean store(int32_t temp, int32_t liveScreenNumber, const std::vector<Row>& rows) {
    // `temp` picks the store: 1 the temporary group, 2 the automatic one, any other value a named
    // group.
    ZTFavoritesBean g;
    g.liveScreenNumber = liveScreenNumber;
    g.favoritesName = "stored";
    if (temp == 1) EXPECT_TRUE(groups_.insertTempFavorites(g));
    else if (temp == 2) EXPECT_TRUE(groups_.insertAutoFavorites(g));
    else EXPECT_TRUE(groups_.insertFavorites(g));
    std::vector<ZTFavoritesChannelBean> channels;
    for (const auto& r : rows) {
      ZTFavoritesChannelBean c;
      c.cellIndex = r.cellIndex;
      c.deviceId = r.deviceId;
      c.channelIndex = r.channelIndex;
      // Names rows the same way known_ names channels, e.g. "A3".
      c.channelName = r.deviceId + std::to_string(r.channelIndex);
      c.liveStreamType = r.type;
      channels.push_back(c);
    }
    EXPECT_TRUE(channels_.insertFavoritesChannelList(channels, g));
    return g;
  }

  // Each bound window by position: "A3/2" (device, channel, stream type);
  // checks that every window's liveIndex is its position.
  std::map<int32_t, std::string> windows() {
    // Unbound windows (cellStatus other than 1) are skipped. Each bound window is keyed by the
    // position sortLiveIndex gives its list index; on a 4-window page list index 1 is position 2,
    // as the last test's comment shows.
    const auto list = model->getLiveCellList();
    std::map<int32_t, std::string> out;
    for (size_t k = 0; k < list.size(); ++k) {
      const auto& cell = list[k];
      if (cell->cellStatus != 1) continue;
      const int32_t p = ZTPublicUtil::sortLiveIndex(static_cast<int32_t>(k), model->screenModel());
      const auto c = cell->channelInfo();
      EXPECT_EQ(cell->liveIndex.load(), p);
      // "?" marks a bound channel that has no device id.
      out[p] = c->deviceId().value_or("?") + std::to_string(c->channelDetailInfo()->channelIndex.load()) + "/" +
               std::to_string(c->previewInfoBean()->liveStreamType.load());
    }
    return out;
  }

  std::vector<Row> storedRows(const std::optional<ZTFavoritesBean>& g) {
    std::vector<Row> out;
    // No group stored yields no rows rather than an error.
    if (!g) return out;
    for (const auto& c : channels_.queryFavoritesChannelByFavoritesId(g->rowid))
      out.push_back({c.cellIndex, c.deviceId.value_or(""), c.channelIndex, c.liveStreamType});
    return out;
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  platform::ScopedHeldGlobalQueue held_;
  std::shared_ptr<ui::Window> window_;
  ZTDatabase db_{dir_.file("db/live.db")};
  ZTFavoritesDao groups_{db_};
  ZTFavoritesChannelDao channels_{db_, [](const std::string&) { return nullptr; }};
  std::shared_ptr<ZTLiveModel> model;
};

// Equality and PrintTo let EXPECT_EQ compare Row vectors and print them readably when they differ.
bool operator==(const Row& a, const Row& b) {
  return a.cellIndex == b.cellIndex && a.deviceId == b.deviceId && a.channelIndex == b.channelIndex &&
         a.type == b.type;
}
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.cellIndex << "," << r.deviceId << r.channelIndex << "/" << r.type << "}";
}

TEST_F(LiveLayouts, RestoringLaysTheGroupOutInWholePagesByPosition) {
  // A group of five that is no live layout: stored order, whatever cellIndex says.
  const auto restoreFive = [](LiveLayouts& t) {
    t.model->resetLiveCellWithFavorites(
        t.store(0, 0, {{7, "A", 4, 3}, {7, "B", 0, 2}, {0, "A", 0, 3}, {3, "B", 3, 1}, {1, "A", 6, 3}}));
    return t.model->screenModel();
  };
  const std::map<int32_t, std::string> fiveShown = {{0, "A4/3"}, {1, "B0/2"}, {2, "A0/3"}, {3, "B3/1"}, {4, "A6/3"}};
  struct Case {
    const char* name;
    uint64_t windowsPerPage;                    // the model's before the restore
    std::function<int32_t(LiveLayouts&)> act;   // restores; its answer
    int32_t answer;
    size_t windows;
    int32_t screenModel;
    std::map<int32_t, std::string> shown;
  } cases[] = {
      {"4-layout saved with 0 and 3, restored under 9", 9,
       [](LiveLayouts& t) {
         // The saver is a separate 4-window model. B2's type is set to 1 after the bind and before
         // the save, and the restored B2/1 shows the save reads the shared channel object.
         // Restored into a 9-window model, the layout brings back its own 4.
         auto saver = ZTLiveModel::initWithScreenModel(4);
         saver->bindChannelInfo(knownChannel("A", 1), 0);
         saver->bindChannelInfo(knownChannel("B", 2), 3);
         knownChannel("B", 2)->previewInfoBean()->liveStreamType = 1;
         saver->favoritesCurrentCellList2AutoFavorites();
         return t.model->reloadHistoryCellList4AutoFavorites();
       },
       4, 4, 4, {{0, "A1/3"}, {3, "B2/1"}}},
      {"largest position 9 at 4 a page", 16,
       [](LiveLayouts& t) {
         // Position 9 at 4 a page needs three pages, so 12 windows. Device "Gone" is unknown to
         // the manager and is still restored as "Gone2/2".
         t.model->resetLiveCellWithFavorites(t.store(0, 4, {{9, "Gone", 2, 2}, {2, "A", 5, 1}}));
         return t.model->screenModel();
       },
       4, 12, 4, {{2, "A5/1"}, {9, "Gone2/2"}}},
      {"5 channels, no live layout, under 4", 4, restoreFive, 4, 8, 4, fiveShown},
      {"5 channels, no live layout, under 9: the page keeps its count", 9, restoreFive, 9, 9, 9, fiveShown},
      {"empty automatic layout of 9", 4,
       [](LiveLayouts& t) {
         // Saving a layout with no bound window stores an automatic group with no rows. Its
         // restore still answers that group's 9.
         auto saver = ZTLiveModel::initWithScreenModel(9);
         saver->favoritesCurrentCellList2AutoFavorites();
         EXPECT_TRUE(t.storedRows(t.groups_.queryAutoFavorites()).empty());
         return t.model->reloadHistoryCellList4AutoFavorites();
       },
       9, 9, 9, {}},
      {"nothing stored: -1, windows untouched", 4,
       [](LiveLayouts& t) {
         // With no temporary group reloadHistoryCellList answers -1, and the window bound before
         // it is left bound.
         t.model->bindChannelInfo(knownChannel("A", 2), 1);
         const int32_t a = t.model->reloadHistoryCellList();
         EXPECT_EQ(t.model->reloadHistoryCellList4AutoFavorites(), -1);
         return a;
       },
       -1, 4, 4, {{1, "A2/3"}}},
      {"temporary save without a bound window changes nothing", 1,
       [](LiveLayouts& t) {
         // With no bound window, favoritesCurrentCellList keeps the stored temporary group, same
         // rowid and its one row. The reload then lays out the group's 16 windows.
         t.store(1, 16, {{5, "A", 3, 2}});
         const auto before = t.groups_.queryTempFavorites();
         t.model->favoritesCurrentCellList();
         EXPECT_EQ(t.groups_.queryTempFavorites()->rowid, before->rowid);
         EXPECT_EQ(t.model->tempFavoritesChannelNum(), 1);
         return t.model->reloadHistoryCellList();
       },
       16, 16, 16, {{5, "A3/2"}}},
      {"stream types outside 1..3 restore as 3", 4,
       [](LiveLayouts& t) {
         // Stored types 7 and 0 fall outside 1..3 and come back as 3; the 2 is kept.
         t.model->resetLiveCellWithFavorites(t.store(0, 4, {{0, "A", 1, 7}, {1, "A", 2, 0}, {2, "A", 3, 2}}));
         return t.model->screenModel();
       },
       4, 4, 4, {{0, "A1/3"}, {1, "A2/3"}, {2, "A3/2"}}},
  };
  // Groups are cleared and every known channel's type is set back to 3 before each case. Cases
  // change types on the shared channel objects (as the first case does with B2), and that would
  // leak into later cases.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZTLiveModel::clearTempFavorites();
    ZTLiveModel::clearAutoFavorites();
    for (const auto& g : groups_.queryAllFavoritesList()) groups_.deleteFavoritesWithChannels(g);
    for (const auto& device : {"A", "B"})
      for (const auto& ch : ZTChannelInfoManger::sharedInstance().channelInfoListByDeviceId(device))
        ch->previewInfoBean()->liveStreamType = 3;
    // Replacing the model drops the previous one; the idle() at the end of each case lets its
    // threads finish first.
    model = ZTLiveModel::initWithScreenModel(c.windowsPerPage);
    EXPECT_EQ(c.act(*this), c.answer);
    EXPECT_EQ(model->getLiveCellList().size(), c.windows);
    EXPECT_EQ(model->screenModel(), c.screenModel);
    EXPECT_EQ(windows(), c.shown);
    idle();
  }
}

TEST_F(LiveLayouts, TheTemporaryLayoutFollowsBindsAndTheClearButton) {
  model = ZTLiveModel::initWithScreenModel(4);
  EXPECT_FALSE(model->isStuffCellList());
  EXPECT_EQ(model->tempFavoritesChannelNum(), 0);
  model->bindChannelInfo(knownChannel("A", 0), 2);
  // Position 4 on a 4-window model lies on a second page, and the save keeps that position.
  model->bindChannelInfo(knownChannel("A", 1), 4);  // a second page
  model->favoritesCurrentCellList();
  const auto first = groups_.queryTempFavorites();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->favoritesName, kTempFavoritesName);
  EXPECT_EQ(first->liveScreenNumber, 4);
  EXPECT_EQ(storedRows(first), (std::vector<Row>{{2, "A", 0, 3}, {4, "A", 1, 3}}));

  // Clearing saves once more (the old rows go with the old group), stops
  // and empties the windows; the restore brings them back.
  model->bindChannelInfo(knownChannel("B", 3), 0);
  // Clearing saves the three bound windows into a new temporary group, removes the old group's
  // rows, and leaves one empty page of 4.
  model->clearCellList();
  EXPECT_EQ(model->getLiveCellList().size(), 4u);
  EXPECT_FALSE(model->isStuffCellList());
  const auto second = groups_.queryTempFavorites();
  ASSERT_TRUE(second);
  EXPECT_NE(second->rowid, first->rowid);
  EXPECT_TRUE(channels_.queryFavoritesChannelByFavoritesId(first->rowid).empty());
  EXPECT_EQ(model->tempFavoritesChannelNum(), 3);
  // The reload answers the stored group's liveScreenNumber, 4, and binds the three channels at
  // their saved positions.
  EXPECT_EQ(model->reloadHistoryCellList(), 4);
  EXPECT_EQ(windows(), (std::map<int32_t, std::string>{{0, "B3/3"}, {2, "A0/3"}, {4, "A1/3"}}));

  ZTLiveModel::clearTempFavorites();
  EXPECT_FALSE(groups_.queryTempFavorites());
  EXPECT_TRUE(channels_.queryFavoritesChannelByFavoritesId(second->rowid).empty());
  // With the temporary group gone, the reload has nothing to restore and answers -1.
  EXPECT_EQ(model->reloadHistoryCellList(), -1);
}

TEST_F(LiveLayouts, NamedGroupsRefuseTakenNamesAndGoWithTheirChannels) {
  model = ZTLiveModel::initWithScreenModel(9);
  model->bindChannelInfo(knownChannel("A", 4), 4);
  // A new name stores the group, shows the success toast and makes the group current.
  ASSERT_TRUE(model->favoritesWithName("Hall"));
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"收藏成功"});
  const auto hall = model->currentFavorites();
  ASSERT_TRUE(hall);
  EXPECT_EQ(hall->liveScreenNumber, 9);
  EXPECT_EQ(hall->temp, 0);
  EXPECT_EQ(storedRows(hall), (std::vector<Row>{{4, "A", 4, 3}}));

  // A taken name: the error toast, nothing stored, the group stays current.
  model->bindChannelInfo(knownChannel("B", 0), 0);
  EXPECT_FALSE(model->favoritesWithName("Hall"));
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"收藏名称已存在"});
  EXPECT_EQ(model->currentFavorites()->rowid, hall->rowid);
  EXPECT_EQ(groups_.queryAllFavoritesList().size(), 1u);

  // Cancelling removes the group with its channel rows and forgets it.
  ASSERT_TRUE(model->favoritesWithName("Yard"));
  // Yard is saved after B0 was bound at 0, so it holds both A4 and B0.
  const auto yard = model->currentFavorites();
  EXPECT_EQ(storedRows(yard).size(), 2u);
  EXPECT_TRUE(model->cancelCurrentFavorites());
  EXPECT_FALSE(model->currentFavorites());
  EXPECT_FALSE(groups_.existFavoritesName("Yard"));
  EXPECT_TRUE(channels_.queryFavoritesChannelByFavoritesId(yard->rowid).empty());
  EXPECT_EQ(storedRows(hall).size(), 1u);
  // A cancel with no current group still answers true.
  EXPECT_TRUE(model->cancelCurrentFavorites());  // none current: nothing to do
}

TEST_F(LiveLayouts, AFailedStoreKeepsEverything) {
  model = ZTLiveModel::initWithScreenModel(4);
  model->bindChannelInfo(knownChannel("A", 0), 0);
  ASSERT_TRUE(model->favoritesWithName("Kept"));
  toasttest::newToastTexts();
  const auto kept = model->currentFavorites();
  // The group's row cannot be deleted: the removal of its channel rows
  // before it is undone, and it stays current; a new group fails with its toast.
  ASSERT_TRUE(db_.execute("CREATE TRIGGER refuse BEFORE DELETE ON ZTFavorites BEGIN "
                          "SELECT RAISE(ABORT, 'refused'); END"));
  // The trigger aborts the group row's delete. The cancel fails, and the channel row count staying
  // at 1 shows that their removal was rolled back.
  EXPECT_FALSE(model->cancelCurrentFavorites());
  EXPECT_EQ(model->currentFavorites()->rowid, kept->rowid);
  EXPECT_TRUE(groups_.existFavoritesName("Kept"));
  EXPECT_EQ(storedRows(kept).size(), 1u);
  ASSERT_TRUE(db_.execute("DROP TRIGGER refuse"));
  ASSERT_TRUE(db_.execute("CREATE TRIGGER refuse BEFORE INSERT ON ZTFavorites BEGIN "
                          "SELECT RAISE(ABORT, 'refused'); END"));
  // The insert trigger makes a new named group fail: the failure toast is shown and the earlier
  // group stays current.
  EXPECT_FALSE(model->favoritesWithName("Other"));
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"收藏失败"});
  EXPECT_EQ(model->currentFavorites()->rowid, kept->rowid);
}

TEST_F(LiveLayouts, ADevicesTypeChangeReachesOnlyItsRowsOfTheAutomaticLayout) {
  model = ZTLiveModel::initWithScreenModel(4);
  model->bindChannelInfo(knownChannel("A", 0), 0);
  model->bindChannelInfo(knownChannel("B", 1), 1);
  model->bindChannelInfo(knownChannel("A", 2), 2);
  model->favoritesCurrentCellList();
  model->favoritesCurrentCellList2AutoFavorites();
  // Only device A's rows in the automatic group take type 1. B's row and all rows of the temporary
  // group keep 3.
  ZTLiveModel::updateHistoryCellListLiveStreamType2AutoFavorites(1, "A");
  // Rows go in list order: the 4-window page holds positions 0, 2, 1, 3.
  EXPECT_EQ(storedRows(groups_.queryAutoFavorites()),
            (std::vector<Row>{{0, "A", 0, 1}, {2, "A", 2, 1}, {1, "B", 1, 3}}));
  EXPECT_EQ(storedRows(groups_.queryTempFavorites()),
            (std::vector<Row>{{0, "A", 0, 3}, {2, "A", 2, 3}, {1, "B", 1, 3}}));
  ZTLiveModel::clearAutoFavorites();
  EXPECT_FALSE(groups_.queryAutoFavorites());
  // With no automatic group stored, the update changes nothing and leaves the temporary group in
  // place.
  ZTLiveModel::updateHistoryCellListLiveStreamType2AutoFavorites(2, "B");  // none stored: nothing
  EXPECT_TRUE(groups_.queryTempFavorites());
}

TEST_F(LiveLayouts, ABindWithoutAChannelLeavesTheWindowEmpty) {
  model = ZTLiveModel::initWithScreenModel(4);
  // Binding a null channel by either call leaves the window empty. The list call skips the null
  // entry, so A1 lands at position 0.
  model->bindLiveCellWithChannelInfo(nullptr, 1);
  model->bindChannelInfo(nullptr, 0);
  model->addLiveCellListWithChannelInfoList({nullptr, knownChannel("A", 1)});
  EXPECT_EQ(model->getLiveCellList().size(), 4u);
  EXPECT_EQ(windows(), (std::map<int32_t, std::string>{{0, "A1/3"}}));
}

}  // namespace
}  // namespace pelora::app
