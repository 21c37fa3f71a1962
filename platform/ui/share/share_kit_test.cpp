/*
 * Tests the share kit against a window with a root page, a driver that taps, finds and advances
 * time, and fake mail and message composers. A recording delegate logs each choice and the text it
 * saw, clears the text, and can present its own mail composer. The tests cover the sheet's order,
 * names and disabled chat buttons; the mail and text paths with picture and cleared text; a
 * delegate's own composer winning; hiding uninstalled platforms; cancel; registration lookups; and
 * the recording fake sheet.
 */
#include "platform/ui/share/share_kit.h"

#include <gtest/gtest.h>

#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/testing/driver.h"

namespace pelora::ui {
namespace {

// Listed in the enum's declaration order, which is also the order the sheet must keep.
const std::vector<SharePlatform> kAll = {SharePlatform::wechat_session, SharePlatform::wechat_timeline,
                                         SharePlatform::qq,             SharePlatform::weibo,
                                         SharePlatform::sms,            SharePlatform::email};

// As the picture viewer does: clears the text. Optionally presents its own
// mail composer, as the alarm events page does.
struct Delegate : ShareDelegate {
  std::vector<SharePlatform> chosen;
  std::vector<std::string> texts_seen;
  ViewController* own_composer_on = nullptr;
  // Records the text before clearing it, so a test can show the delegate runs before the composer
  // is filled.
  void did_select_social_platform(SharePlatform p, ShareRequest& r) override {
    chosen.push_back(p);
    texts_seen.push_back(r.text);
    r.text.clear();
    if (own_composer_on) {
      auto mail = MailComposeViewController::create();
      mail->set_subject("own");
      own_composer_on->present(mail, false);
    }
  }
};

class ShareKitTest : public ::testing::Test {
 protected:
  Driver driver;
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::shared_ptr<ViewController> page = std::make_shared<ViewController>();
  // The kit is a process-wide singleton, so SetUp and TearDown both reset it to keep tests
  // independent.
  ShareKit& kit = ShareKit::shared();
  Delegate delegate;
  Image picture = Image::filled({32, 24}, Color::from_hex("#4a96e5"));
  void SetUp() override {
    kit.reset();
    window->make_key_and_visible();
    set_root_view_controller(*window, page);
    kit.register_app("");
    kit.set_email_title("文件分享");
  }
  void TearDown() override {
    kit.reset();
    if (page->presented()) page->dismiss(false);
    // Advancing half a second lets dismiss animations and the queued release of the sheet window
    // finish before the root page is removed.
    driver.advance(500);
    set_root_view_controller(*window, nullptr);
  }
  ShareRequest request(std::vector<SharePlatform> platforms = kAll) { return {"", "文件分享", picture, platforms}; }
};

TEST_F(ShareKitTest, SheetListsSixPlatformsInOrderAndMailTakesTheTitleAndPictureButNoClearedText) {
  // Mail can be sent here and text cannot, matching the per-case flags in the text-message test.
  FakeComposers composers(true, false);
  kit.present_sheet(*page, request(), &delegate);
  ASSERT_TRUE(kit.sheet_open());
  EXPECT_EQ(kit.sheet_platforms(), kAll);
  std::vector<std::string> names;
  for (const std::string& t : driver.texts())
    for (SharePlatform p : kAll)
      if (t == share_platform_name(p)) names.push_back(t);
  EXPECT_EQ(names, (std::vector<std::string>{"微信好友", "微信朋友圈", "QQ", "新浪微博", "短信", "邮件"}));

  // The chat platforms have no service here: shown, but disabled.
  auto* qq = dynamic_cast<Button*>(driver.find_tag(ShareKit::kPlatformTag + static_cast<int>(SharePlatform::qq)));
  ASSERT_NE(qq, nullptr);
  EXPECT_FALSE(qq->enabled());
  // The tap is swallowed by the disabled button, so neither the delegate nor the sheet sees it.
  driver.tap(qq);
  EXPECT_TRUE(delegate.chosen.empty());
  EXPECT_TRUE(kit.sheet_open());

  ASSERT_TRUE(driver.answer("邮件"));
  driver.advance(500);
  EXPECT_FALSE(kit.sheet_open());
  EXPECT_EQ(delegate.chosen, (std::vector<SharePlatform>{SharePlatform::email}));
  EXPECT_EQ(delegate.texts_seen, (std::vector<std::string>{"文件分享"})) << "the delegate is asked first";
  ASSERT_EQ(composers.mails().size(), 1u);
  auto mail = composers.mails()[0];
  EXPECT_EQ(page->presented(), mail.get());
  EXPECT_EQ(mail->message().subject, "文件分享");
  // Empty because the kit builds the mail from its copy of the request after the delegate has
  // cleared the text.
  EXPECT_EQ(mail->message().body, "") << "the cleared text stays out of the mail";
  ASSERT_EQ(mail->message().attachments.size(), 1u);
  EXPECT_EQ(mail->message().attachments[0].mime_type, "image/jpeg");
  // The attachment went through JPEG encoding, so only its decoded width is compared, not its
  // pixels.
  EXPECT_EQ(Image::from_data(mail->message().attachments[0].data).pixel_width(), picture.pixel_width());

  // Cancelling reaches the kit's mail delegate, which dismisses the composer from the page.
  mail->cancel();  // the kit dismisses its composer
  driver.advance(500);
  EXPECT_EQ(page->presented(), nullptr);
}

TEST_F(ShareKitTest, ADelegatesOwnComposerTakesThePlace) {
  FakeComposers composers(true, false);
  delegate.own_composer_on = page.get();
  kit.present_sheet(*page, request({SharePlatform::email}), &delegate);
  // True with no kit composer: the presented page changed during the delegate call, so the kit
  // leaves the share to it.
  EXPECT_TRUE(kit.choose(SharePlatform::email));
  ASSERT_EQ(composers.mails().size(), 1u);
  EXPECT_EQ(composers.mails()[0]->message().subject, "own");
  EXPECT_EQ(page->presented(), composers.mails()[0].get());
}

TEST_F(ShareKitTest, TextMessagesAndHiddenAppsAndCancel) {
  struct Case {
    const char* what;
    bool can_text;
    bool shared;
    size_t messages;
  };
  // Both cases still tell the delegate; only the phone case produces a message composer and
  // returns true.
  const Case cases[] = {{"the desktop cannot send texts", false, false, 0}, {"a phone can", true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeComposers composers(true, c.can_text);
    // A fresh delegate per case keeps `chosen` holding just this case's pick.
    delegate = Delegate{};
    kit.present_sheet(*page, request(), &delegate);
    EXPECT_EQ(kit.choose(SharePlatform::sms), c.shared);
    EXPECT_EQ(delegate.chosen, (std::vector<SharePlatform>{SharePlatform::sms}));
    ASSERT_EQ(composers.messages().size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(composers.messages()[0]->attachments().size(), 1u);
      EXPECT_EQ(composers.messages()[0]->body(), "");
      composers.messages()[0]->finish(MessageComposeResult::sent);
      driver.advance(500);
    }
    EXPECT_EQ(page->presented(), nullptr);
  }

  kit.set_hide_uninstalled(true);
  delegate = Delegate{};
  kit.present_sheet(*page, request(), &delegate);
  // With hiding on, only the two platforms app_installed accepts remain on the sheet.
  EXPECT_EQ(kit.sheet_platforms(), (std::vector<SharePlatform>{SharePlatform::sms, SharePlatform::email}));
  EXPECT_FALSE(driver.shows_text("QQ"));
  // QQ is not listed, so choose refuses before the delegate is called, which the empty `chosen`
  // below also shows.
  EXPECT_FALSE(kit.choose(SharePlatform::qq));
  ASSERT_TRUE(driver.answer("取消"));
  driver.advance(100);
  EXPECT_FALSE(kit.sheet_open());
  EXPECT_TRUE(delegate.chosen.empty());
  EXPECT_FALSE(kit.choose(SharePlatform::email)) << "the sheet is closed";
}

TEST_F(ShareKitTest, RegistrationAndTheFakeSheet) {
  kit.set_platform(SharePlatform::wechat_session, "wx0123456789abcdef", "0123456789abcdef0123456789abcdef",
                   "https://127.0.0.1/store");
  EXPECT_TRUE(kit.platform_registered(SharePlatform::wechat_session));
  EXPECT_FALSE(kit.platform_registered(SharePlatform::qq));
  // The kit claims no URL, whatever its scheme.
  EXPECT_FALSE(kit.handle_open_url("wx0123456789abcdef://oauth"));
  kit.set_image_message(SharePlatform::qq, true);
  EXPECT_TRUE(kit.image_message(SharePlatform::qq));
  EXPECT_FALSE(kit.image_message(SharePlatform::weibo));

  FakeShareSheet fake;
  kit.present_sheet(*page, request({SharePlatform::email}), &delegate);
  EXPECT_FALSE(kit.sheet_open()) << "the fake only records";
  ASSERT_EQ(fake.presented().size(), 1u);
  EXPECT_EQ(fake.presented()[0].email_title, "文件分享");
  // The fake runs the delegate on a copy, so the returned request shows the cleared text.
  const ShareRequest after = fake.choose(SharePlatform::email);
  EXPECT_EQ(after.text, "");
  EXPECT_EQ(delegate.chosen, (std::vector<SharePlatform>{SharePlatform::email}));
}

}  // namespace
}  // namespace pelora::ui
