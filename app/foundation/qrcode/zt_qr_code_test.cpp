/*
 * Checks the QR code store on a database under each test's own fixture directory. The current user
 * id is read from the fixture's user_ field, so a test switches scope just by assigning it. One
 * test walks four users through listing, lookup and delete; the other feeds in quoted serials, bad
 * qrids and an update.
 */
#include "app/foundation/qrcode/zt_qr_code.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::app {
namespace {

class QRCodeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<ZTDatabase>(dir_.file("db/test.db"));
    dao_ = std::make_unique<ZTQRCodeDao>(*db_);
    // The reader captures this fixture; TearDown clears it so that nothing later calls into a
    // destroyed fixture.
    setUserIdReader([this] { return user_; });
  }
  void TearDown() override { setUserIdReader(nullptr); }

  bool save(const std::string& serial, const std::string& qrid) {
    ZTQRCodeBean b;
    b.serialNumber = serial;
    b.qrid = qrid;
    // fileName follows the "<qrid>.png" form that the bean describes.
    b.fileName = qrid + ".png";
    b.deviceName = "device " + serial;
    return dao_->insertQRCode(b);
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& c : dao_->queryAllQRCode()) out.push_back(*c.qrid);
    return out;
  }

  pelora::testing::TempDir dir_;
  std::unique_ptr<ZTDatabase> db_;
  std::unique_ptr<ZTQRCodeDao> dao_;
  std::string user_;  // empty: nobody logged in
};

TEST_F(QRCodeStore, RowsFollowTheUserScope) {
  // Saved while user_ is empty, so the row has no owner, and the cases below show every user sees
  // it, carol included.
  ASSERT_TRUE(save("SN-A", "q-default"));
  user_ = "alice";
  ASSERT_TRUE(save("SN-B", "q-alice"));
  user_ = "bob";
  ASSERT_TRUE(save("SN-A", "q-bob"));

  struct Case {
    std::string user;
    std::vector<std::string> listed;
    bool seesA, seesB;
    std::string firstA;
  };
  const Case cases[] = {
      {"", {"q-default"}, true, false, "q-default"},
      {"alice", {"q-default", "q-alice"}, true, true, "q-default"},
      {"bob", {"q-default", "q-bob"}, true, false, "q-default"},
      {"carol", {"q-default"}, true, false, "q-default"},
  };
  for (const auto& c : cases) {
    user_ = c.user;
    EXPECT_EQ(listed(), c.listed) << c.user;
    EXPECT_EQ(dao_->existQRCodeDeviceSerialNumber("SN-A"), c.seesA) << c.user;
    EXPECT_EQ(dao_->existQRCodeDeviceSerialNumber("SN-B"), c.seesB) << c.user;
    // firstA is q-default even for bob, who also saved SN-A: the default row is the one the serial
    // lookup returns first.
    EXPECT_EQ(*dao_->queryQRCodeWithSerialNumber("SN-A")->qrid, c.firstA) << c.user;
  }
  user_ = "alice";
  // Index 1 is alice's own row, after the default one, and its uid was stamped by insertQRCode.
  EXPECT_EQ(*dao_->queryAllQRCode()[1].uid, "alice");

  // Another user's code of the same device is not this scope's to delete.
  user_ = "carol";
  // carol's scope cannot see alice's SN-B row, so the scoped lookup finds nothing and nothing is
  // deleted.
  EXPECT_FALSE(dao_->deleteQRCodeWithDeviceSerialNumber("SN-B"));
  EXPECT_FALSE(dao_->deleteQRCodeWithDeviceSerialNumber("SN-none"));
  user_ = "alice";
  EXPECT_EQ(listed(), (std::vector<std::string>{"q-default", "q-alice"}));
  EXPECT_TRUE(dao_->deleteQRCodeWithDeviceSerialNumber("SN-B"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"q-default"}));
  user_ = "bob";
  EXPECT_EQ(listed(), (std::vector<std::string>{"q-default", "q-bob"}));
}

TEST_F(QRCodeStore, SerialsWithQuotesAreDataAndBadIdsAreRefused) {
  user_ = "o'brien";
  // The quote in the user id and the SQL-like serial are stored and matched as plain values.
  ASSERT_TRUE(save("SN' OR '1'='1", "ok_ID-9"));
  EXPECT_TRUE(dao_->existQRCodeDeviceSerialNumber("SN' OR '1'='1"));
  EXPECT_FALSE(dao_->existQRCodeDeviceSerialNumber("' OR '1'='1"));

  const std::string tooLong(65, 'a');
  for (const std::string& bad : {std::string(""), std::string("../x"), std::string("a/b"), std::string("a.png"),
                                std::string("id with space"), tooLong}) {
    EXPECT_FALSE(save("SN-X", bad)) << bad;
  }
  ZTQRCodeBean none;
  EXPECT_FALSE(dao_->insertQRCode(none));
  // 64 characters is the longest id accepted.
  EXPECT_TRUE(save("SN-X", std::string(64, 'z')));
  // Listing goes by rowid ascending, and the refused saves added no rows.
  EXPECT_EQ(listed(), (std::vector<std::string>{"ok_ID-9", std::string(64, 'z')}));

  auto row = dao_->queryQRCodeWithSerialNumber("SN-X");
  ASSERT_TRUE(row);
  row->size = 1234;
  ASSERT_TRUE(dao_->updateQRCode(*row));
  EXPECT_EQ(dao_->queryQRCodeWithSerialNumber("SN-X")->size, 1234);
  EXPECT_FALSE(dao_->deleteQRCode(std::nullopt));
}

}  // namespace
}  // namespace pelora::app
