/*
 * Walks the shared kit through one session: registration, a sheet with hiding on, a mail share
 * whose text the delegate clears, and a sheet with hiding off. The kit is reset at the start and
 * the end because its state is process-wide.
 */
#include "platform/runtime/push/share_kit.h"

#include <gtest/gtest.h>

#include <QUrl>

#include "platform/runtime/app/app_test_support.h"

namespace pelora::platform {
namespace {

class ClearingDelegate : public ShareDelegate {
 public:
  std::vector<SharePlatform> chosen;
  void did_select_platform(SharePlatform p, ShareRequest& r) override {
    chosen.push_back(p);
    r.text.clear();  // as the picture viewer does
  }
};

TEST(ShareKit, SheetTellsTheDelegateAndSendsMailThroughTheDesktop) {
  testing::QtApp qt;
  testing::RecordingDelegate app_delegate;
  Application app(&app_delegate);
  ShareKit& kit = ShareKit::shared();
  kit.reset();
  kit.register_app("0123456789abcdef01234567");
  kit.set_platform(SharePlatform::wechat_session, "wx0123456789abcdef", "0123456789abcdef0123456789abcdef",
                   "https://127.0.0.1/store");
  kit.set_hide_uninstalled(true);
  EXPECT_TRUE(kit.platform_registered(SharePlatform::wechat_session));
  EXPECT_FALSE(kit.platform_registered(SharePlatform::qq));
  EXPECT_FALSE(kit.handle_open_url("wx0123456789abcdef://oauth"));

  ClearingDelegate delegate;
  kit.set_email_title("文件分享");
  kit.present_sheet({"key", "文件分享", "/tmp/x.jpg",
                     {SharePlatform::wechat_session, SharePlatform::wechat_timeline, SharePlatform::qq,
                      SharePlatform::weibo, SharePlatform::sms, SharePlatform::email}},
                    &delegate);
  EXPECT_EQ(kit.sheet_platforms(), (std::vector<SharePlatform>{SharePlatform::sms, SharePlatform::email}))
      << "chat apps are not installed here and are hidden";
  // qq is hidden, so choosing it fails before the delegate is told.
  EXPECT_FALSE(kit.choose(SharePlatform::qq));
  EXPECT_TRUE(delegate.chosen.empty());

  // The desktop's mail handler receives the title; the delegate cleared the text.
  kit.choose(SharePlatform::email);
  EXPECT_EQ(delegate.chosen, (std::vector<SharePlatform>{SharePlatform::email}));
  EXPECT_FALSE(kit.sheet_open());
  const QUrl sent(QString::fromStdString(kit.last_opened_url()));
  EXPECT_EQ(sent.scheme(), "mailto");
  // Only the subject remains, because the delegate emptied the text before the URL was built.
  EXPECT_EQ(sent.query(QUrl::FullyDecoded).toStdString(), "subject=文件分享");

  kit.set_hide_uninstalled(false);
  kit.present_sheet({"key", "", "", {SharePlatform::qq, SharePlatform::email}}, &delegate);
  EXPECT_EQ(kit.sheet_platforms().size(), 2u);
  // With hiding off qq is listed, so the delegate hears the choice even though the share itself
  // fails.
  EXPECT_FALSE(kit.choose(SharePlatform::qq)) << "no chat service behind the kit";
  EXPECT_EQ(delegate.chosen.back(), SharePlatform::qq);
  kit.reset();
}

}  // namespace
}  // namespace pelora::platform
