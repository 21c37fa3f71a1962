// The device, channel and cloud device records: derived answers, sameness,
// the descriptions' hidden passwords and sharing of channel details.
#include "app/foundation/device/zt_device_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/device/zt_cloud_device_records.h"
#include "app/foundation/records/zt_json_mapper.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

// A local record with the given key and address, a name "dev<rowid>" and a known password that the
// description tests look for.
std::shared_ptr<ZTLocalDeviceInfoBean> local(int32_t rowid, const std::string& ip, int32_t port) {
  auto l = std::make_shared<ZTLocalDeviceInfoBean>();
  l->rowid = rowid;
  l->ip = ip;
  l->port = port;
  l->deviceName = "dev" + std::to_string(rowid);
  l->password = "s3cretPW";
  return l;
}

// A cloud record keyed by the serial number, with a known dynamic password the description tests
// must not find.
std::shared_ptr<ZTCloudDeviceInfoBean> cloud(const std::string& sn) {
  auto c = std::make_shared<ZTCloudDeviceInfoBean>();
  c->serialNumber = sn;
  c->deviceName = "cam " + sn;
  c->dynamicPassword = "dynPW99";
  return c;
}

class RecordsTest : public ::testing::Test {
 protected:
  // Points the platform's paths at a fresh temporary directory, so storage used by the tests never
  // touches a real one.
  static void SetUpTestSuite() {
    char dir[] = "/tmp/pelora_device_records_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    platform::set_paths_root(root_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(root_); }
  // Restores the unreported network status -1 after every test, since the online tests change the
  // shared storage singleton.
  void TearDown() override { ZTAppStorage::sharedInstance().setNetworkStatus(-1); }
  static std::string root_;
};
std::string RecordsTest::root_;

TEST_F(RecordsTest, DeviceWithoutRecordsAnswersTheEmptyForms) {
  ZTDeviceInfoBean d;
  EXPECT_FALSE(d.deviceId());
  EXPECT_EQ(d.DVRType(), 0);
  d.setDVRType(1);  // lands nowhere
  EXPECT_EQ(d.DVRType(), 0);
  EXPECT_FALSE(d.getDeviceName());
  EXPECT_TRUE(d.isCloudDevice());
  EXPECT_FALSE(d.isShareDevice());
  EXPECT_FALSE(d.isDemoDevice());
  EXPECT_EQ(d.description(), "未知设备");
  // With no wrapped record even a device compared with itself is not the same.
  EXPECT_FALSE(d.isSame(d));
  EXPECT_EQ(d.userId.load(), -1);
  EXPECT_EQ(d.userId2.load(), 0);
  EXPECT_EQ(d.liveStreamType(), 3);
  EXPECT_EQ(d.linkMode.load(), 1);
  // Handle -1 and type 0 mean the device SDK holds no login.
  EXPECT_FALSE(d.isDeviceOnLine());
}

TEST_F(RecordsTest, KeyTypesAndStreamTypesFollowTheWrappedRecord) {
  ZTDeviceInfoBean d;
  const auto l7 = local(7, "127.0.0.1", 6036);
  d.setLocalDeviceInfo(l7);
  EXPECT_EQ(d.deviceId(), "7");
  EXPECT_EQ(d.getDeviceName(), "dev7");

  // Written through to (a changed copy of) the local record; a snapshot a
  // reader took before keeps its values.
  d.setLiveStreamType(2);
  // DVRType is written into a changed copy of the local record, not into l7.
  d.setDVRType(1);
  EXPECT_EQ(d.liveStreamType(), 2);
  EXPECT_EQ(d.localDeviceInfo()->liveStreamType, 2);
  EXPECT_EQ(d.localDeviceInfo()->DVRType, 1);
  EXPECT_EQ(l7->liveStreamType, 3);

  auto replaced = local(8, "127.0.0.2", 1);
  replaced->liveStreamType = 1;
  d.setLocalDeviceInfo(replaced);
  EXPECT_EQ(d.liveStreamType(), 1);
  // The new local record brings its own DVRType (0); the 1 written before lived only in the
  // replaced copy.
  EXPECT_EQ(d.DVRType(), 0);

  ZTDeviceInfoBean c;
  c.setCloudDeviceInfo(cloud("0123456"));
  EXPECT_EQ(c.deviceId(), "0123456");  // digits stay a text, leading zero kept
  EXPECT_TRUE(c.isCloudDevice());
  c.setDVRType(2);
  EXPECT_EQ(c.cloudDeviceInfo()->DVRType, 2);
  c.setRecordingStreamType(1);  // the record's own copy
  EXPECT_EQ(c.recordingStreamType(), 1);
}

// Each case sets a type and both handles; only the handle of the SDK that serves that type
// decides.
TEST_F(RecordsTest, OnLineFollowsTheHandleOfTheKindsSdk) {
  struct Case {
    int32_t dvrType, userId;
    ZTVmsHandle userId2;
    bool online;
  } cases[] = {
      {0, 0, 0, true},    // 0 is a valid device SDK user
      {1, -1, 0, false},  //
      {2, 5, 0, false},   // a VMS is served by the VMS SDK only
      {2, -1, 0x1234, true},
  };
  for (const Case& c : cases) {
    ZTDeviceInfoBean d;
    d.setLocalDeviceInfo(local(1, "h", 1));
    d.setDVRType(c.dvrType);
    d.userId = c.userId;
    d.userId2 = c.userId2;
    EXPECT_EQ(d.isDeviceOnLine(), c.online) << c.dvrType << " " << c.userId;
  }
}

TEST_F(RecordsTest, SamenessShareAndDemoMarks) {
  ZTDeviceInfoBean a, b, c;
  a.setLocalDeviceInfo(local(1, "127.0.0.9", 80));
  b.setLocalDeviceInfo(local(2, "127.0.0.9", 80));
  c.setCloudDeviceInfo(cloud("SN1"));
  // Records 1 and 2 share the same address and port, and the local records' own comparison treats
  // them as one device.
  EXPECT_TRUE(a.isSame(b));
  EXPECT_FALSE(a.isSame(c));
  EXPECT_FALSE(c.isSame(a));
  ZTDeviceInfoBean c2;
  c2.setCloudDeviceInfo(cloud("SN1"));
  EXPECT_TRUE(c.isSame(c2));
  ZTDeviceInfoBean noSn;
  noSn.setCloudDeviceInfo(cloud(""));
  // A cloud record without a serial number matches nothing, not even itself.
  EXPECT_FALSE(noSn.isSame(noSn));

  // Only the exact text "true" marks a shared device.
  for (const char* flag : {"true", "TRUE", "1", ""}) {
    auto rec = cloud("SN2");
    rec->shareDeviceFlag = flag;
    ZTDeviceInfoBean d;
    d.setCloudDeviceInfo(rec);
    EXPECT_EQ(d.isShareDevice(), std::string(flag) == "true") << flag;
  }
  auto demo = local(3, "h", 1);
  demo->isDemo = true;
  ZTDeviceInfoBean dd;
  dd.setLocalDeviceInfo(demo);
  EXPECT_TRUE(dd.isDemoDevice());
}

// Both kinds of description must show "***" and neither password.
TEST_F(RecordsTest, DescriptionsNeverCarryPasswords) {
  ZTDeviceInfoBean l, c;
  l.setLocalDeviceInfo(local(4, "127.0.0.1", 6036));
  c.setCloudDeviceInfo(cloud("SN4"));
  for (const std::string& d : {l.description(), c.description()}) {
    EXPECT_EQ(d.find("s3cretPW"), std::string::npos) << d;
    EXPECT_EQ(d.find("dynPW99"), std::string::npos) << d;
    EXPECT_NE(d.find("***"), std::string::npos) << d;
  }
  // The exact cloud text pins the field order and the "(null)" form for absent fields.
  EXPECT_EQ(c.description(),
            "serialNumber : SN4 | deviceName : cam SN4 deviceWqName : (null) | username : (null) | "
            "dynamicPassword : ***");
}

TEST_F(RecordsTest, ChannelSamenessOnlineAndSharedDetails) {
  auto a = std::make_shared<ZTChannelInfoBean>();
  auto b = std::make_shared<ZTChannelInfoBean>();
  a->setDeviceId("1");
  b->setDeviceId("2");
  a->channelDetailInfo()->channelIndex = 3;
  b->channelDetailInfo()->channelIndex = 3;
  // The same channel index on different devices is not the same channel.
  EXPECT_FALSE(a->isSame(*b));
  b->setDeviceId("1");
  b->channelDetailInfo()->setChannelName("other name");
  // Names play no part in sameness; the device id and index decide.
  EXPECT_TRUE(a->isSame(*b));

  a->channelDetailInfo()->statusCode = 1;
  struct Net {
    int32_t status;
    bool online;
  } nets[] = {{-1, true}, {0, false}, {1, true}, {2, true}};
  for (const Net& n : nets) {
    ZTAppStorage::sharedInstance().setNetworkStatus(n.status);
    EXPECT_EQ(a->isOnline(), n.online) << n.status;
  }

  const auto previewBefore = a->previewInfoBean();
  // After the update both channels share one detail record, while a's preview record stays the one
  // it had.
  a->updateWithNewChannelInfo(*b);
  EXPECT_EQ(a->previewInfoBean(), previewBefore);
  b->channelDetailInfo()->setChannelName("renamed");
  EXPECT_EQ(a->channelDetailInfo()->channelName(), "renamed");
  a->channelDetailInfo()->statusCode = 1;
  // Sharing works both ways: a write through a shows through b.
  EXPECT_EQ(b->channelDetailInfo()->statusCode.load(), 1);

  EXPECT_EQ(a->description(),
            "{ deviceId=>1, channelDetailInfo=>{ channelIndex=>3, isIPC=>1, channelName=>renamed, statusCode=>1, "
            "streamNum=>0, cameraTypeCode=>0, ipAddress=>(null) }, previewInfoBean=>{ streamHandle=>0, "
            "lastErrorCode=>0, liveStreamType=>3, recordingStreamType=>3, linkMode=>1 } }");
}

// A writer thread runs 2000 rounds while the main thread keeps reading until the writer sets
// `stop`.
TEST_F(RecordsTest, FieldsWrittenAndReadOnDifferentThreads) {
  // A login thread writes while a page reads: every read sees a whole value
  // (a text or a stream configuration half old, half new would show here).
  ZTDeviceInfoBean d;
  d.setLocalDeviceInfo(local(5, "h", 1));
  ZTChannelInfoBean ch;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      d.userId = i;
      d.setLiveStreamType(1 + i % 3);
      ch.channelDetailInfo()->setChannelName(i % 2 ? "odd" : "even");
      tagSYRVEXVideoCfg cfg{};
      // Width and height are always written equal, so a reader that saw a torn copy would find
      // them different.
      cfg.iVinWidth = cfg.iVinHeight = i;
      ch.setAllStreamInfo(cfg);
    }
    stop = true;
  });
  while (!stop) {
    const int32_t t = d.liveStreamType();
    EXPECT_TRUE(t >= 1 && t <= 3);
    const auto name = ch.channelDetailInfo()->channelName();
    EXPECT_TRUE(!name || *name == "odd" || *name == "even");
    const tagSYRVEXVideoCfg cfg = ch.allStreamInfo();
    EXPECT_EQ(cfg.iVinWidth, cfg.iVinHeight);
  }
  writer.join();
}

TEST(CloudDeviceRecords, KeysPortsUserNamesAndCompleteness) {
  // One JSON object read into two record types: the key "dt" lands in `expired` for the info
  // record but in `deviceType` for the plain cloud record.
  const auto object = *platform::json_parse(R"({"sn":"S1","dt":"2027-01-01","n":"wq","du":"guest;admin"})");
  const auto info = recordFromJSON<ZTCloudDeviceInfoBean>(object);
  EXPECT_EQ(info.expired, "2027-01-01");
  EXPECT_EQ(info.deviceType, "");
  EXPECT_EQ(recordFromJSON<ZTCloudDeviceBean>(object).deviceType, "2027-01-01");
  EXPECT_EQ(info.aUserName(), "admin");
  // Pins the info record's binding count, so adding or dropping a JSON key fails here.
  EXPECT_EQ(ZTCloudDeviceInfoBean::jsonBindings().size(), 17u);

  struct Users {
    const char* du;
    const char* want;
  } users[] = {{"admin;guest", "admin"}, {"guest;admin", "admin"}, {"guest;op", "guest"}, {"", ""}};
  for (const Users& u : users) {
    ZTCloudDeviceInfoBean c;
    c.deviceUserName = u.du;
    EXPECT_EQ(c.aUserName(), u.want) << u.du;
  }

  struct Ports {
    const char *names, *numbers, *key;
    int32_t want;
  } ports[] = {
      {"http;sdk", "80;6036", "sdk", 6036}, {"http;sdk", "80;6036", "rtsp", 0}, {"http;sdk", "80", "sdk", 0},
      {"", "80", "http", 0},                {"http;sdk", "", "http", 0},
  };
  // Port names and numbers are paired by position: an unknown key, a missing number or an empty
  // list gives 0, for local and NAT ports alike.
  for (const Ports& p : ports) {
    ZTCloudDeviceInfoBean c;
    c.ports = p.names;
    c.localPorts = p.numbers;
    c.natPorts = p.numbers;
    EXPECT_EQ(c.localPortWithKey(p.key), p.want) << p.names << " " << p.numbers << " " << p.key;
    EXPECT_EQ(c.natPortWithKey(p.key), p.want);
  }

  ZTCloudDeviceInfoBean product;
  product.deviceName = "cam";
  product.deviceUserName = "admin";
  product.serialNumber = "S";
  product.dynamicPassword = "  \t";
  // A dynamic password of only white space does not make the record complete.
  EXPECT_FALSE(product.isProduct());
  product.dynamicPassword = "x1";
  EXPECT_TRUE(product.isProduct());
}

}  // namespace
}  // namespace pelora::app
