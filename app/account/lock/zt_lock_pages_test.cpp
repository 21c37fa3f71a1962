// The app lock pages, driven like a user: patterns drawn with touches, digits
// typed through the keyboard, the root container's check at start and on a
// return, and the settings flow from the options page to the protection
// page and back. Secrets are checked only through the settings store's
// lock-secret helper.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/lock/zt_lock_pages.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_lock_secret.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/foundation/toast/w_toast.h"
#include "common/testing/test_support.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// The options page as far as the lock flow needs it: it asks for the check
// with a back button when a lock is set, and opens the protection page on a
// right entry.
class OptionPage : public ZTBaseViewController,
                   public ZTOptionPageBase,
                   public ZTTextPWDCheckDelegate,
                   public ZTGeustruePWDCheckDelegate {
 public:
  // Each verdict from either check page is appended here in order, so tests can compare the whole
  // run of results, not just the last one.
  std::vector<bool> verdicts;
  void openLockSettings(int type) {
    // A gesture lock opens the pattern check; any other type opens the digit check page.
    const char* id = type == kPasswordTypeGesture ? "ZTGeustruePWDCheckViewController" : "ZTTextPWDCheckViewController";
    auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(id);
    // The page is told apart by which check base it derives from; each kind gets a back button and
    // this page as its delegate, unlike the check that the root container shows.
    if (auto* text = dynamic_cast<ZTTextPWDCheckPage*>(page.get())) {
      text->isShowBackButton = true;
      text->delegate = this;
    } else if (auto* pattern = dynamic_cast<ZTGeustruePWDCheckPage*>(page.get())) {
      pattern->isShowBackButton = true;
      pattern->delegate = this;
    }
    navigation_controller()->push(page, true);
  }
  void onTextPWDCheckResult(bool result, ZTTextPWDCheckPage&) override { verdict(result); }
  void onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckPage&) override { verdict(result); }

 private:
  // Only a true verdict opens the protection page, pushed above the check page, so the stack
  // becomes options, check, protection (three pages, as the digit check test asserts).
  void verdict(bool result) {
    verdicts.push_back(result);
    if (result)
      navigation_controller()->push(
          ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTPasswordProtectionViewController"), true);
  }
};

class LockPages : public ::testing::Test {
 protected:
  // Each test gets its own temporary paths root and a 320 by 568 screen at scale 2; the lock
  // scenes are registered before the shell's, as registerLockScenes requires.
  LockPages() {
    // The final argument 1 overwrites any value that the outer environment already holds.
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    platform::set_bundle_path(dir_.file("bundle"));
    ui::Screen::configure({320, 568}, 2);
    registerLockScenes();
    registerShellScenes();
    // The shared store begins every test with no secret and the type set to none, so no lock from
    // an earlier test is left behind.
    store().remove(kPasswordMD5String);
    store().set(kPasswordType, platform::Value(int64_t{kPasswordTypeNone}));
    window_ = std::make_shared<ui::Window>();
  }
  // Hiding the window and detaching its root releases the pages; clearing the registry lets the
  // next test register the scenes again.
  ~LockPages() override {
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    ui::SceneRegistry::clear();
  }

  platform::Settings& store() { return ZTAppStorage::sharedInstance().store(); }
  // A lock as a page would leave it (a cheap hash count keeps the tests quick;
  // the check reads the count from the stored value).
  void setLock(int type, const std::string& secret) {
    store().set(kPasswordType, platform::Value(int64_t{type}));
    // kMinIterations keeps hashing quick; the check reads the count back from the stored value. A
    // failed store ends only setLock, while the test goes on with its own asserts.
    ASSERT_TRUE(ZTLockSecret::store(store(), secret, ZTLockSecret::kMinIterations));
  }
  int64_t lockType() { return store().integer(kPasswordType); }
  // Empty when no secret is stored, which the failure cases rely on.
  std::string stored() { return store().string(kPasswordMD5String); }

  // The settings flow: a section whose first page is the options page.
  void showOptions() {
    options_ = std::make_shared<OptionPage>();
    // The options page is the first page of the stack, so the lock pages' way back to the settings
    // page finds it here.
    nav_ = std::make_shared<ZTBaseNavigationController>(options_, "OptionNavigationController");
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    // Lets the pushed views load and lay out before any touch.
    driver_.advance(100);
  }
  // The launch: the root container checks the lock when its view loads.
  void launch() {
    ZTAppStorage::sharedInstance().writeLaunchFlag(true);
    // The root checks the lock when its view loads, so the check page is already on top of the
    // content stack after the advance below.
    root_ = ZTRootViewController::fromMainStoryboard();
    app_.launch();
    ui::set_root_view_controller(*window_, root_);
    window_->make_key_and_visible();
    driver_.advance(100);
  }
  ui::NavigationController& content() { return *dynamic_cast<ui::NavigationController*>(root_->content()); }

  template <class T>
  T* top(ui::NavigationController& nav) {
    // Null when the top page is of another type, so an ASSERT_NE on the result also proves which
    // page is showing.
    return dynamic_cast<T*>(nav.top());
  }

  // Draws through the circles with a finger, a few samples between each two.
  void draw(GesturePwdView& pad, const std::string& circles) {
    // Circles are named by digit characters; c - '0' turns '1' to '9' into the number
    // getPointByNumber takes, and the centre is converted out of the pad's own coordinates before
    // the driver touches it.
    auto at = [&](char c) { return pad.convert_point_to(pad.getPointByNumber(c - '0'), nullptr); };
    driver_.press(at(circles.front()));
    for (size_t i = 1; i < circles.size(); ++i) {
      const ui::Point a = at(circles[i - 1]), b = at(circles[i]);
      // Three samples per segment, at a third, two thirds and the end: from x 0 to 90 the finger
      // moves to 30, 60, then exactly 90, so each circle is reached.
      for (int step = 1; step <= 3; ++step)
        driver_.move_to({a.x + (b.x - a.x) * step / 3, a.y + (b.y - a.y) * step / 3});
    }
    driver_.release();
    // Gives the pad time to report the pattern and the page time to react before the test checks
    // the outcome.
    driver_.advance(400);
  }
  void tap(int tag) {
    ui::View* v = driver_.find_tag(tag);
    ASSERT_NE(v, nullptr) << tag;
    driver_.tap(v);
    driver_.advance(400);
  }
  ui::TextField& field(int tag) {
    auto* f = dynamic_cast<ui::TextField*>(driver_.find_tag(tag));
    EXPECT_NE(f, nullptr) << tag;
    return *f;
  }
  // The texts of the toasts shown since the last call, oldest first.
  std::vector<std::string> toasts() { return toasttest::newToastTexts(); }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  platform::Application app_{nullptr};
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<OptionPage> options_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
  std::shared_ptr<ZTRootViewController> root_;
};

using Toasts = std::vector<std::string>;

// A full setting run: protection page, pattern button, the same pattern twice, then the stored
// secret.
TEST_F(LockPages, APatternDrawnTwiceIsStoredAsASaltedSecret) {
  showOptions();
  options_->navigation_controller()->push(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTPasswordProtectionViewController"), false);
  driver_.advance(100);
  tap(kLockGestureButtonTag);
  auto* page = top<ZTModifyGesturePasswordViewController>(*nav_);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isFirstStep);
  // Five circles, enough for a first pattern; it moves the page to its second step.
  draw(*page->maxPWDView, "12369");
  EXPECT_FALSE(page->isFirstStep);
  EXPECT_EQ(page->titleLabel->text_content(), "再次绘制解锁图案");
  EXPECT_TRUE(page->maxPWDView->linePoints().empty()) << "the large pad is ready again";
  // The preview joins the first pattern's circles in its order.
  const GesturePwdView& preview = *page->minPWDView;
  ASSERT_EQ(preview.linePoints().size(), 5u);
  // The preview's line visits the same circles as the first pattern, in the same order.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(preview.linePoints()[i], preview.getPointByNumber("12369"[i] - '0'));
  EXPECT_FALSE(preview.user_interaction_enabled());

  draw(*page->maxPWDView, "12369");
  EXPECT_EQ(toasts(), Toasts{"手势密码设置成功！"});
  EXPECT_EQ(lockType(), kPasswordTypeGesture);
  const std::string secret = stored();
  EXPECT_TRUE(ZTLockSecret::matches("12369", secret));
  EXPECT_FALSE(ZTLockSecret::matches("96321", secret));
  std::string md5sum;
  // md5sum prints 32 hex characters followed by a file name, so the first 32 characters are the
  // plain digest of the pattern.
  ASSERT_EQ(pelora::testing::run({"sh", "-c", "printf %s 12369 | md5sum"}, &md5sum), 0);
  // The plain digest must appear nowhere inside the stored secret.
  EXPECT_EQ(secret.find(md5sum.substr(0, 32)), std::string::npos);
  // rfind at position 0 is a prefix test: the secret starts with the pbkdf2-sha256 tag.
  EXPECT_EQ(secret.rfind("pbkdf2-sha256$", 0), 0u);
  // The page returns to the options page on its own after the success toast.
  driver_.advance(500);
  EXPECT_EQ(nav_->top(), options_.get()) << "back to the options page";
}

// Both cases draw a good first pattern and a bad second one (too short, or a different pattern),
// and each must put the page back to its first step with nothing stored.
TEST_F(LockPages, AFailedSecondPatternStartsOver) {
  struct Case {
    const char* first;
    const char* second;
    const char* toast;
  } cases[] = {
      {"14789", "123", "至少连接4个点，请重新绘制！"},
      {"2589", "14789", "两次绘制图案不一致，请重新绘制！"},
  };
  showOptions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // A fresh page per case, so the first-step flag and both stored patterns start empty.
    auto page = std::make_shared<ZTModifyGesturePasswordViewController>();
    nav_->push(page, false);
    driver_.advance(100);
    // A too-short first pattern is refused the same way.
    draw(*page->maxPWDView, "12");
    EXPECT_EQ(toasts(), Toasts{"至少连接4个点，请重新绘制！"});
    EXPECT_TRUE(page->isFirstStep);
    draw(*page->maxPWDView, c.first);
    draw(*page->maxPWDView, c.second);
    EXPECT_EQ(toasts(), Toasts{c.toast});
    EXPECT_TRUE(page->isFirstStep);
    EXPECT_EQ(page->titleLabel->text_content(), "请绘制解锁图案");
    EXPECT_TRUE(page->minPWDView->linePoints().empty()) << "an empty preview";
    EXPECT_TRUE(page->maxPWDView->user_interaction_enabled());
    EXPECT_EQ(lockType(), kPasswordTypeNone);
    EXPECT_TRUE(stored().empty());
    // Removing the page leaves the store as the case found it for the next case.
    nav_->pop_to_root(false);
    driver_.advance(100);
  }
}

TEST_F(LockPages, ThePatternCheckAtAReturnHoldsUntilTheRightPattern) {
  setLock(kPasswordTypeGesture, "12369");
  launch();
  // Right pattern at launch: the page goes.
  auto* check = top<ZTGeustruePWDCheckViewController>(content());
  ASSERT_NE(check, nullptr);
  draw(*check->maxPWDView, "12369");
  // A right pattern closes the check, leaving only the container's first content page.
  EXPECT_EQ(content().view_controllers().size(), 1u);

  // Going to the background and back puts the check in front again.
  app_.enter_background();
  driver_.advance(100);
  app_.enter_foreground();
  driver_.advance(500);
  check = top<ZTGeustruePWDCheckViewController>(content());
  ASSERT_NE(check, nullptr);
  // The check shown on a return has no back button, so it cannot be left without the right
  // pattern.
  EXPECT_FALSE(check->isShowBackButton);
  EXPECT_TRUE(content().back_button().hidden());
  // A spy beside the container hears the verdicts.
  struct Spy : ZTGeustruePWDCheckDelegate {
    ZTGeustruePWDCheckDelegate* next;
    std::vector<bool> verdicts;
    void onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckPage& vc) override {
      verdicts.push_back(result);
      next->onGeustruePWDCheckResult(result, vc);
    }
  } spy;
  spy.next = check->delegate;
  check->delegate = &spy;
  for (int i = 0; i < 10; ++i) {
    // Ten wrong patterns in a row, alternately a four-circle prefix of the right one and its
    // reverse; the page never stops taking touches or leaves the stack.
    draw(*check->maxPWDView, i % 2 ? "96321" : "1236");
    EXPECT_EQ(toasts(), Toasts{"密码不正确，请重新绘制！"});
    EXPECT_EQ(content().top(), check);
    EXPECT_TRUE(check->maxPWDView->user_interaction_enabled());
  }
  // Too short: a toast, no verdict.
  draw(*check->maxPWDView, "123");
  EXPECT_EQ(toasts(), Toasts{"至少连接4个点，请重新绘制！"});
  // The too-short pattern added no verdict, so the spy holds exactly the ten false verdicts.
  EXPECT_EQ(spy.verdicts, std::vector<bool>(10, false));
  draw(*check->maxPWDView, "12369");
  EXPECT_EQ(spy.verdicts.back(), true);
  driver_.advance(500);
  EXPECT_EQ(content().view_controllers().size(), 1u);
}

TEST_F(LockPages, TheDigitCheckGivesVerdictsOnlyOnEntriesOfTheRightLength) {
  setLock(kPasswordTypeText, "1234");
  showOptions();
  options_->openLockSettings(kPasswordTypeText);
  driver_.advance(500);
  auto* check = top<ZTTextPWDCheckViewController>(*nav_);
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(nav_->back_button().hidden()) << "the settings flow shows the back button";
  // Verdicts are cumulative across cases; only the cases with an entry of usable length add one.
  struct Case {
    const char* name;
    std::string typed, pasted;  // typed through the keyboard, then pasted at the end
    std::string field;          // what the field holds before OK
    const char* toast;
    std::vector<bool> verdicts;  // all so far
  } cases[] = {
      {"empty", "", "", "", "密码不能为空，请重新输入！", {}},
      {"letters never reach the field", "1a2b", "", "12", "密码不正确，请重新输入！", {false}},
      {"a seventh key is refused", "9876543", "", "987654", "密码不正确，请重新输入！", {false, false}},
      {"a longer paste", "", "1234567", "1234567", "密码长度错误，请重新输入！", {false, false}},
      {"right", "1234", "", "1234", nullptr, {false, false, true}},
  };
  ui::TextField& entry = field(kLockPwdFieldTag);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.type_into(entry, c.typed);
    if (!c.pasted.empty()) entry.insert_text(c.pasted);
    EXPECT_EQ(entry.text(), c.field);
    // Only the last case, with three verdicts, uses the done key instead of the OK button.
    if (c.verdicts.size() == 3) {
      driver_.key_return();  // the done key runs OK
      driver_.advance(500);
    } else {
      tap(kLockOkButtonTag);
    }
    EXPECT_EQ(options_->verdicts, c.verdicts);
    if (c.toast) {
      EXPECT_EQ(toasts(), Toasts{c.toast});
      // Every toast also clears the field, so the next case types into an empty field.
      EXPECT_TRUE(entry.text().empty());
    } else {
      EXPECT_EQ(toasts(), Toasts{});
    }
  }
  // The right entry opened the protection page above the check page.
  auto* protection = top<ZTPasswordProtectionViewController>(*nav_);
  ASSERT_NE(protection, nullptr);
  ASSERT_EQ(nav_->view_controllers().size(), 3u);
  // Its back button goes straight back to the options page.
  driver_.tap(&nav_->back_button());
  driver_.advance(500);
  EXPECT_EQ(nav_->top(), options_.get());
}

// Each case pastes into both fields on a fresh page, then taps OK.
TEST_F(LockPages, SettingADigitPassword) {
  showOptions();
  struct Case {
    const char* name;
    std::string a, b;  // pasted into the two fields
    const char* toast;
    std::string leftA, leftB;
    bool stored;
  } cases[] = {
      {"empty", "", "1", "新密码不能为空，请重新输入！", "", "1", false},
      {"too long", "1234567", "1234567", "新密码长度错误，请重新输入！", "", "1234567", false},
      {"different", "12", "13", "密码输入不一致，请重新输入！", "", "", false},
      {"one digit", "5", "5", "数字密码设置成功！", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = std::make_shared<ZTModifyTextPasswordViewController>();
    nav_->push(page, false);
    driver_.advance(100);
    // Pasting bypasses the per-key limit, so too-long entries reach the OK check.
    page->pwd1TextField->insert_text(c.a);
    page->pwd2TextField->insert_text(c.b);
    tap(kLockOkButtonTag);
    EXPECT_EQ(toasts(), Toasts{c.toast});
    if (c.stored) {
      EXPECT_EQ(lockType(), kPasswordTypeText);
      EXPECT_TRUE(ZTLockSecret::matches("5", stored()));
      EXPECT_FALSE(ZTLockSecret::matches("6", stored()));
      EXPECT_EQ(nav_->top(), options_.get());
    } else {
      EXPECT_EQ(page->pwd1TextField->text(), c.leftA);
      EXPECT_EQ(page->pwd2TextField->text(), c.leftB);
      EXPECT_EQ(lockType(), kPasswordTypeNone);
      EXPECT_EQ(nav_->top(), page.get());
    }
    nav_->pop_to_root(false);
    driver_.advance(100);
  }
}

TEST_F(LockPages, TheKeysOfTheDigitSettingPage) {
  showOptions();
  auto page = std::make_shared<ZTModifyTextPasswordViewController>();
  nav_->push(page, false);
  driver_.advance(100);
  // The x is refused and keys past six are dropped, leaving "123456".
  driver_.type_into(*page->pwd1TextField, "12x34567");
  EXPECT_EQ(page->pwd1TextField->text(), "123456");
  // Return on the first field moves focus to the second.
  driver_.key_return();  // next: on to the second field
  EXPECT_TRUE(page->pwd2TextField->is_first_responder());
  driver_.type("123456");
  // Return on the second field runs OK, which stores the lock and goes back.
  driver_.key_return();  // done: OK
  driver_.advance(500);
  EXPECT_EQ(lockType(), kPasswordTypeText);
  EXPECT_TRUE(ZTLockSecret::matches("123456", stored()));
  EXPECT_EQ(nav_->top(), options_.get());
}

TEST_F(LockPages, NoLockRemovesTheSecretAndGoesBackToTheOptions) {
  setLock(kPasswordTypeGesture, "14789");
  showOptions();
  options_->openLockSettings(kPasswordTypeGesture);
  driver_.advance(500);
  auto* check = top<ZTGeustruePWDCheckViewController>(*nav_);
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(nav_->back_button().hidden());
  draw(*check->maxPWDView, "14789");
  driver_.advance(500);
  ASSERT_NE(top<ZTPasswordProtectionViewController>(*nav_), nullptr);
  tap(kLockNoneButtonTag);
  driver_.advance(500);
  EXPECT_EQ(lockType(), kPasswordTypeNone);
  // The key itself is removed from the store, not left holding an empty value.
  EXPECT_FALSE(store().contains(kPasswordMD5String));
  EXPECT_EQ(nav_->top(), options_.get());
}

// A secret stored as a plain digest is still accepted once, and on the right entry it is rewritten
// as a salted secret.
TEST_F(LockPages, ALegacyDigestPassesOnceAndIsReplaced) {
  store().set(kPasswordType, platform::Value(int64_t{kPasswordTypeText}));
  store().set(kPasswordMD5String, platform::Value(platform::md5_hex("2468")));
  launch();
  auto* check = top<ZTTextPWDCheckViewController>(content());
  ASSERT_NE(check, nullptr);
  driver_.type_into(*check->pwdTextField, "2468");
  tap(kLockOkButtonTag);
  EXPECT_EQ(content().view_controllers().size(), 1u);
  const std::string now = stored();
  // After the right entry the stored value is no longer in the legacy form but still matches the
  // same digits, and only those.
  EXPECT_FALSE(ZTLockSecret::isLegacy(now));
  EXPECT_TRUE(ZTLockSecret::matches("2468", now));
  EXPECT_FALSE(ZTLockSecret::matches("2469", now));
}

}  // namespace
}  // namespace pelora::app
