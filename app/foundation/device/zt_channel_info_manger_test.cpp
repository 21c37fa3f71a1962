// The channel manager: lookups, adding, removal by snapshot, update in place,
// and walks that race a replacement of a device's channels.
#include "app/foundation/device/zt_channel_info_manger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/log/log.h"

namespace pelora::app {
namespace {

// Status defaults to 0, which the online lookup treats as offline.
ZTChannelInfoRef channel(const std::string& deviceId, int32_t index, const std::string& name, int32_t status = 0) {
  auto c = std::make_shared<ZTChannelInfoBean>();
  c->setDeviceId(deviceId);
  c->channelDetailInfo()->channelIndex = index;
  c->channelDetailInfo()->setChannelName(name);
  c->channelDetailInfo()->statusCode = status;
  return c;
}

std::vector<std::string> names(const std::vector<ZTChannelInfoRef>& list) {
  std::vector<std::string> out;
  // A channel without a name shows as "?".
  for (const auto& c : list) out.push_back(c->channelDetailInfo()->channelName().value_or("?"));
  return out;
}

TEST(ChannelManager, LookupsAddAndDelete) {
  ZTChannelInfoManger m;
  std::vector<ZTChannelInfoRef> demo;
  for (int i = 1; i <= 4; ++i) demo.push_back(channel("1", i, "IPCamera 0" + std::to_string(i)));
  m.addChannelInfoList(demo);
  m.addChannelInfoList({channel("2", 0, "one camera", 1)});
  m.addChannelInfoList({channel("3", 1, "nvr 1", 1), channel("3", 2, "nvr 2", 0), channel("3", 3, "nvr 3", 1)});

  struct Find {
    const char* device;
    int32_t index;
    const char* name;  // nullptr: nothing
  } finds[] = {{"1", 3, "IPCamera 03"}, {"2", 0, "one camera"}, {"2", 1, nullptr}, {"3", 2, "nvr 2"},
               {"4", 1, nullptr},       {"31", 1, nullptr}};
  for (const Find& f : finds) {
    const auto c = m.channelInfoWithDeviceId(f.device, f.index);
    if (f.name) {
      ASSERT_TRUE(c) << f.device << "/" << f.index;
      EXPECT_EQ(c->channelDetailInfo()->channelName(), f.name);
    } else {
      EXPECT_FALSE(c) << f.device << "/" << f.index;
    }
  }
  EXPECT_EQ(names(m.channelInfoListByDeviceId("3")), (std::vector<std::string>{"nvr 1", "nvr 2", "nvr 3"}));
  // Only the channels with status 1 count as online.
  EXPECT_EQ(names(m.onlineChannelInfoListByDeviceId("3")), (std::vector<std::string>{"nvr 1", "nvr 3"}));
  EXPECT_TRUE(m.onlineChannelInfoListByDeviceId("1").empty());  // logged out: all status 0

  std::vector<std::string> logged;
  // The sink collects every log line, so an empty add and a delete of an unknown device are shown
  // to log nothing and to leave the count unchanged.
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& l) { logged.push_back(l); });
  const auto before = m.channelInfoList()->count();
  m.addChannelInfoList({});
  m.deleteChannelInfoListByDeviceId("9");
  platform::log::remove_sink(sink);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(m.channelInfoList()->count(), before);

  m.deleteChannelInfoListByDeviceId("3");
  EXPECT_TRUE(m.channelInfoListByDeviceId("3").empty());
  // Deleting device 3's three channels leaves 4 + 1 = 5.
  EXPECT_EQ(m.channelInfoList()->count(), 5);
}

TEST(ChannelManager, AddOrUpdateKeepsTheListedChannel) {
  ZTChannelInfoManger m;
  const auto listed = channel("5", 1, "old");
  m.addChannelInfoList({listed});
  // The preview object is kept so the check below can show that the update leaves it on the listed
  // record.
  const auto preview = listed->previewInfoBean();
  m.addOrUpdateChannelInfo(channel("5", 1, "new", 1));
  EXPECT_EQ(m.channelInfoList()->count(), 1);
  EXPECT_EQ(m.channelInfoWithDeviceId("5", 1), listed);
  EXPECT_EQ(listed->channelDetailInfo()->channelName(), "new");
  EXPECT_EQ(listed->previewInfoBean(), preview);
  m.addOrUpdateChannelInfo(channel("5", 2, "second"));
  // The channel with index 2 matches no listed record, so it is appended after the updated one.
  EXPECT_EQ(names(m.channelInfoListByDeviceId("5")), (std::vector<std::string>{"new", "second"}));
}

// A device's report replaces its channels: the ones it reports again stay
// the records a live window holds, with the reported names and their play
// state; the others go, new ones come in the report's order, other
// devices' channels stay.
TEST(ChannelManager, AReportKeepsTheRecordsOfReportedChannelsWithTheReportedNames) {
  ZTChannelInfoManger m;
  std::vector<ZTChannelInfoRef> standIns;
  for (int i = 1; i <= 3; ++i) standIns.push_back(channel("demo", i, "IPCamera 0" + std::to_string(i)));
  m.addChannelInfoList(standIns);
  m.addChannelInfoList({channel("other", 1, "Yard")});
  // A stream handle on the record for index 2 checks that its play state survives the report.
  standIns[1]->previewInfoBean()->streamHandle = 42;

  // The report lists 2, 1, 4, so the kept records come first in that order and the new one comes
  // last.
  m.replaceChannelInfoListByDeviceId("demo", {channel("demo", 2, "Lobby", 1), channel("demo", 1, "Gate", 1),
                                              channel("demo", 4, "Stairs", 1)});
  const auto now = m.channelInfoListByDeviceId("demo");
  EXPECT_EQ(names(now), (std::vector<std::string>{"Lobby", "Gate", "Stairs"}));
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0], standIns[1]);
  EXPECT_EQ(now[1], standIns[0]);
  EXPECT_EQ(standIns[1]->channelDetailInfo()->channelName(), "Lobby");
  EXPECT_EQ(standIns[1]->channelDetailInfo()->statusCode.load(), 1);
  EXPECT_EQ(standIns[1]->previewInfoBean()->streamHandle.load(), 42);
  // Index 3 is not reported again, so it is removed.
  EXPECT_FALSE(m.channelInfoWithDeviceId("demo", 3));
  EXPECT_EQ(names(m.channelInfoListByDeviceId("other")), (std::vector<std::string>{"Yard"}));
}

TEST(ChannelManager, UpdateWithDeviceSetsStreamTypesAndCameraNames) {
  struct Case {
    int32_t dvrType;
    const char* wantName;
  } cases[] = {{1, "ch"}, {0, "front door"}};
  for (const Case& c : cases) {
    ZTChannelInfoManger m;
    auto rec = std::make_shared<ZTLocalDeviceInfoBean>();
    // The test expects this record to give the device id "6", which the first channel below
    // carries.
    rec->rowid = 6;
    rec->deviceName = "front door";
    rec->DVRType = c.dvrType;
    ZTDeviceInfoBean dev;
    dev.setLocalDeviceInfo(rec);
    dev.setLiveStreamType(1);
    dev.setRecordingStreamType(2);
    m.addChannelInfoList({channel("6", 0, "ch"), channel("7", 0, "other")});
    m.updateChannelWithDevice(dev);
    const auto ch = m.channelInfoWithDeviceId("6", 0);
    EXPECT_EQ(ch->previewInfoBean()->liveStreamType.load(), 1);
    EXPECT_EQ(ch->previewInfoBean()->recordingStreamType.load(), 2);
    EXPECT_EQ(ch->channelDetailInfo()->channelName(), c.wantName);
    // The channel of device 7 is untouched and keeps the live stream type it was made with, which
    // the test takes to be 3.
    EXPECT_EQ(m.channelInfoWithDeviceId("7", 0)->previewInfoBean()->liveStreamType.load(), 3);
  }
}

TEST(ChannelManager, WalksSurviveAnotherThreadReplacingChannels) {
  ZTChannelInfoManger m;
  m.addChannelInfoList({channel("other", 0, "o")});
  auto fourChannels = [] {
    std::vector<ZTChannelInfoRef> v;
    for (int i = 1; i <= 4; ++i) v.push_back(channel("9", i, "ch" + std::to_string(i), 1));
    return v;
  };
  m.addChannelInfoList(fourChannels());
  std::atomic<bool> done{false};
  // Three hundred rounds of removal and re-adding race the walks below, the way logins on
  // background tasks do.
  std::thread relogin([&] {
    for (int round = 0; round < 300; ++round) {
      m.deleteChannelInfoListByDeviceId("9");
      m.addChannelInfoList(fourChannels());
    }
    done = true;
  });
  int64_t walks = 0;
  // The loop runs until the other thread is done and at least once, so at least one walk always
  // happens.
  while (!done || walks == 0) {
    for (const auto& c : m.channelInfoListByDeviceId("9")) {
      EXPECT_EQ(c->deviceId(), "9");
      EXPECT_EQ(c->channelDetailInfo()->statusCode.load(), 1);
    }
    // A lookup may miss while the channels are being replaced, but any record it finds must be the
    // right one.
    const auto found = m.channelInfoWithDeviceId("9", 2);
    if (found) {
      EXPECT_EQ(found->channelDetailInfo()->channelName(), "ch2");
    }
    ASSERT_TRUE(m.channelInfoWithDeviceId("other", 0));  // never moved by the replacements
    ++walks;
  }
  relogin.join();
  // Once the thread has joined, the last round's four channels are the device's only ones, in
  // order.
  EXPECT_EQ(names(m.channelInfoListByDeviceId("9")), (std::vector<std::string>{"ch1", "ch2", "ch3", "ch4"}));
}

}  // namespace
}  // namespace pelora::app
