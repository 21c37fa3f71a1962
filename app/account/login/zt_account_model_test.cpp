// The remembered accounts in their property-list file, as another reader
// (Python's plistlib) sees it: order, sealed digests, the file's mode, the
// cleared password, a missing or foreign file and the older layout's
// migration; and the list row's reports to a page that may be gone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/login/zt_account_model.h"
#include "app/account/login/zt_user_info_view_cell.h"
#include "common/testing/test_support.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/secrets/secret_box.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/testing/driver.h"

namespace pelora::app {
namespace {

using Accounts = std::vector<std::string>;

class AccountStore : public ::testing::Test {
 protected:
  // Each fixture gets its own temporary root, and the documents folder is created so that the
  // first save can write into it.
  AccountStore() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    std::filesystem::create_directories(platform::documents_path());
  }
  std::string path() const { return ZTAccountModel::getPlistPath(); }
  std::string oldPath() const { return platform::documents_path() + "/" + kOldAccountListFileName; }
  // The file as Python's plistlib reads it: one "key=value" line per element.
  std::vector<std::string> plistlibLines() const {
    std::string out;
    // Runs python3 with the file's path as argv[1]. Every element must be a one-pair dictionary of
    // strings; anything else makes the unpacking or the concatenation fail, which gives a non-zero
    // exit code.
    const int rc = pelora::testing::run(
        {"/usr/bin/python3", "-c",
         "import plistlib,sys\n"
         "for e in plistlib.load(open(sys.argv[1],'rb')):\n"
         "  (k, v), = e.items(); print(k + '=' + v)",
         path()},
        &out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits the output into lines. print always ends its line, so no trailing text is lost.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(out.substr(start, nl - start));
    return lines;
  }
  pelora::testing::TempDir dir_;
};

// Hex digests are used as the passwords, as the login page would store them; saveAccount does not
// check their shape.
const std::string kDigestA = platform::md5_hex("pass-a");
const std::string kDigestB = platform::md5_hex("pass-b");

TEST_F(AccountStore, SavesOldestFirstWithSealedDigestsInAnOwnerOnlyFile) {
  ZTAccountModel model;
  // Before any save there is no file, so the result is nullopt, not an empty list.
  EXPECT_FALSE(model.readAccounts().has_value());
  model.saveAccount("13800000001", kDigestA);
  model.saveAccount("bob@example.org", kDigestB);
  model.saveAccount("13800000001", kDigestB);  // again: its new digest, moved to the end

  const auto lines = plistlibLines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind(prefix, 0) == 0 means the line begins with the account, "=" and the sealed form's
  // prefix, so the value on disk is sealed.
  EXPECT_EQ(lines[0].rfind("bob@example.org=pls1:", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("13800000001=pls1:", 0), 0u) << lines[1];
  const std::string bytes = pelora::testing::read_file(path());
  // Neither digest appears anywhere in the raw bytes, so every value was sealed, not just the
  // first one.
  EXPECT_EQ(bytes.find(kDigestA), std::string::npos);
  EXPECT_EQ(bytes.find(kDigestB), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second instance sees the same: nothing is cached.
  ZTAccountModel other;
  // The newest login comes first: 13800000001 was saved last, with its second digest.
  EXPECT_EQ(other.readAccounts(), (Accounts{"13800000001", "bob@example.org"}));
  EXPECT_EQ(other.readPasswordWithAccount("13800000001"), kDigestB);
  EXPECT_EQ(other.readPasswordWithAccount("bob@example.org"), kDigestB);
  EXPECT_TRUE(other.existAccount("bob@example.org"));
  // Lookup is case-sensitive.
  EXPECT_FALSE(other.existAccount("BOB@example.org"));
}

TEST_F(AccountStore, ClearingAndForgettingKeepTheOthersInPlace) {
  ZTAccountModel model;
  for (const char* a : {"a", "b", "c"}) model.saveAccount(a, kDigestA);

  // After each step, the whole list and b's password are checked. nullopt means b is not
  // remembered; an empty string means it is remembered with a cleared password.
  struct Step {
    const char* what;
    std::function<void()> run;
    Accounts accounts;
    std::optional<std::string> passwordOfB;
  } steps[] = {
      {"clear the middle one", [&] { model.deletePasswordWithAccount("b"); }, {"c", "b", "a"}, std::string()},
      {"clear one not remembered", [&] { model.deletePasswordWithAccount("zz"); }, {"c", "b", "a"}, std::string()},
      {"forget one not remembered", [&] { model.deleteAccount("zz"); }, {"c", "b", "a"}, std::string()},
      {"forget the oldest", [&] { model.deleteAccount("a"); }, {"c", "b"}, std::string()},
      {"save the cleared one again", [&] { model.saveAccount("b", kDigestB); }, {"b", "c"}, kDigestB},
      {"forget it", [&] { model.deleteAccount("b"); }, {"c"}, std::nullopt},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.run();
    EXPECT_EQ(model.readAccounts(), s.accounts);
    EXPECT_EQ(model.readPasswordWithAccount("b"), s.passwordOfB);
  }
  EXPECT_EQ(model.readPasswordWithAccount("c"), kDigestA);
}

TEST_F(AccountStore, MissingOrForeignFileReadsAsNoAccounts) {
  ZTAccountModel model;
  model.deleteAccount("a");
  model.deletePasswordWithAccount("a");
  // Both calls return before writing when there is no store.
  EXPECT_FALSE(std::filesystem::exists(path())) << "nothing to change writes nothing";
  EXPECT_FALSE(model.readAccounts().has_value());
  EXPECT_FALSE(model.readPasswordWithAccount("a").has_value());

  // A dictionary where the array belongs, then a file that is no list at all.
  for (const std::string& content :
       {platform::plist_xml(platform::Value(platform::Value::Dict{{"x", platform::Value("y")}})),
        std::string("not a property list")}) {
    { std::ofstream(path()) << content; }
    EXPECT_FALSE(model.readAccounts().has_value());
    EXPECT_FALSE(model.existAccount("x"));
    // Saving over a foreign file replaces it with a one-entry list instead of failing.
    model.saveAccount("a", kDigestA);
    EXPECT_EQ(model.readAccounts(), (Accounts{"a"}));
    // The file is removed so the next content starts from no file.
    std::filesystem::remove(path());
  }
}

TEST_F(AccountStore, OldLayoutMergesOnceAndPlainValuesBecomeSealedDigests) {
  // The current store written by an older version: a digest in the clear.
  platform::Value::Array current{platform::Value(platform::Value::Dict{{"shared", platform::Value(kDigestA)}}),
                                 platform::Value(platform::Value::Dict{{"kept", platform::Value(kDigestA)}})};
  // Written with plist_write_file, unsealed, so the digests are in the clear.
  ASSERT_TRUE(platform::plist_write_file(path(), platform::Value(current)));
  // The older layout: one dictionary; a password as typed, a digest, an empty one.
  ASSERT_TRUE(platform::plist_write_file(
      oldPath(), platform::Value(platform::Value::Dict{{"13900000002", platform::Value("typed-pw")},
                                                       {"shared", platform::Value(kDigestB)},
                                                       {"zed@example.org", platform::Value("")}})));

  // Constructing the model runs the migration.
  ZTAccountModel model;
  EXPECT_FALSE(std::filesystem::exists(oldPath()));
  // The old file's keys in its own (sorted) order, each moved to the end.
  EXPECT_EQ(model.readAccounts(), (Accounts{"zed@example.org", "shared", "13900000002", "kept"}));
  // "typed-pw" is not 32 hex characters, so it was stored as its digest.
  EXPECT_EQ(model.readPasswordWithAccount("13900000002"), platform::md5_hex("typed-pw"));
  EXPECT_EQ(model.readPasswordWithAccount("shared"), kDigestB) << "the old file's value wins";
  // An empty old password stays empty; it is not replaced by a digest of the empty string.
  EXPECT_EQ(model.readPasswordWithAccount("zed@example.org"), "");
  EXPECT_EQ(model.readPasswordWithAccount("kept"), kDigestA);
  // Every value in the file ends up sealed or empty, including kept, which was only rewritten by
  // the saves.
  for (const std::string& line : plistlibLines()) {
    const std::string value = line.substr(line.find('=') + 1);
    EXPECT_TRUE(value.empty() || platform::SecretBox::is_sealed(value)) << line;
  }
  // Later models find nothing more to merge.
  ZTAccountModel again;
  // The old file is gone, so a second model merges nothing and the count stays at four.
  EXPECT_EQ(again.readAccounts()->size(), 4u);
}

// Records the rows a cell reports, standing in for the login page as the cell's delegate.
class Rows : public ZTUserInfoViewCellDelegate {
 public:
  void deleteCellWithIndexPath(ui::IndexPath ip) override { deleted.push_back(ip.row); }
  void selectCellWithIndexPath(ui::IndexPath ip) override { selected.push_back(ip.row); }
  std::vector<int> deleted, selected;
};

TEST(UserInfoRow, ReportsItsRowWhileThePageLivesAndNothingAfter) {
  ui::Driver driver;
  ZTUserInfoViewCell cell;
  auto page = std::make_shared<Rows>();
  // The index path is section 0, row 3, so both reports below must carry row 3.
  cell.setCellWithDelegate(page, {0, 3}, "13800000001");
  EXPECT_EQ(cell.accountLabel->text(), "13800000001");
  // send_actions fires the TouchUpInside handlers directly, without a simulated touch.
  cell.selectButton->send_actions(ui::ControlEvent::TouchUpInside);
  cell.deleteButton->send_actions(ui::ControlEvent::TouchUpInside);
  EXPECT_EQ(page->selected, std::vector<int>{3});
  EXPECT_EQ(page->deleted, std::vector<int>{3});
  // Once the page is released, the taps below must reach nothing. The test passes if they run
  // without fault and nothing is recorded anywhere.
  page.reset();
  cell.selectButton->send_actions(ui::ControlEvent::TouchUpInside);
  cell.deleteButton->send_actions(ui::ControlEvent::TouchUpInside);
}

}  // namespace
}  // namespace pelora::app
