// The account page in a real window on an X server, photographed through X
// (not our own rendering): after a login through the side menu's account
// entry the account page shows its log-out button in its colour and the
// user's name; after the log-out the login page shows with the name filled in.
// A login to a service that cannot be reached says so in a toast drawn on
// the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "app/account/profile/testing/account_pages_fixture.h"
#include "app/foundation/toast/w_toast.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/media/testing/xvfb_environment.h"

namespace pelora::app {
namespace {

bool near(ui::Color a, ui::Color b, double tolerance) {
  return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
}

media::testing::Xvfb* server() { return &media::testing::Xvfb::shared(); }

class AccountPageOnX : public accounttest::AccountPages {
 protected:
  void SetUp() override {
    if (!server()->ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
    AccountPages::SetUp();
  }

  std::string photographUntil(const std::function<std::string(const ui::Image&)>& missing) {
    return server()->photograph_until(dir.file("screen.png"), [&] { driver_.settle(); }, missing);
  }
  // Opens the side menu's account entry and presses log-in on what is typed
  // into its login page.
  void logInThroughTheAccountEntry(const std::string& account, const std::string& password) {
    openAccountEntry();
    ASSERT_TRUE(onTop<ZTCloudLoginViewController>());
    auto& login = top<ZTCloudLoginViewController>();
    login.manager = manager.get();
    type(*login.accountTextField, account);
    type(*login.passwordTextField, password);
    login.loginButton->send_actions(ui::ControlEvent::TouchUpInside);
  }
  // A point of a view as a pixel of the screenshot.
  ui::Color pixel(const ui::Image& img, const ui::View& v, ui::Point p) const {
    const ui::Rect win = window_->frame();
    const ui::Point w = v.convert_point_to(p, nullptr);
    return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
  }
  // Pixels of the view that differ from `background`: drawn text.
  int inkOf(const ui::Image& img, const ui::View& v, ui::Color background) const {
    int ink = 0;
    const ui::Rect b = v.bounds();
    for (double y = 0; y < b.height(); y += 1)
      for (double x = 0; x < b.width(); x += 1)
        if (!near(pixel(img, v, {x, y}), background, 0.2)) ++ink;
    return ink;
  }
};

// The toast on the window, if one shows.
std::shared_ptr<WToast> toastOn(ui::Window& window) {
  for (const auto& v : window.subviews())
    if (auto t = std::dynamic_pointer_cast<WToast>(v)) return t;
  return nullptr;
}

TEST_F(AccountPageOnX, ALoginToAServiceThatCannotBeReachedSaysSoOnTheScreen) {
  ASSERT_TRUE(storage().writeCloudSiteURL(kAppModelChina, "http://pelora-no-such-host.invalid"));
  ASSERT_NO_FATAL_FAILURE(logInThroughTheAccountEntry("13800002101", "pw-2101"));
  std::shared_ptr<WToast> toast;
  ASSERT_TRUE(pump([&] { return (toast = toastOn(*window_)) != nullptr; }));
  driver_.advance(300);  // faded in
  ASSERT_FALSE(toast->subviews().empty());
  EXPECT_EQ(toast->subviews().front()->text_content(), "无法连接服务器，请检查网络设置");
  EXPECT_TRUE(onTop<ZTCloudLoginViewController>());
  EXPECT_EQ(photographUntil([&](const ui::Image& img) -> std::string {
              // Inside its rounded corners, which show the page behind.
              const ui::Rect b = toast->bounds();
              const ui::testing::PixelArea a =
                  ui::testing::onScreen(*toast, ui::Rect(b.x() + 6, b.y() + 6, b.width() - 12, b.height() - 12));
              const int ink = ui::testing::pixelsStandingOut(img, a, ui::testing::commonColour(img, a), 3.0);
              return ink >= 60 ? "" : "the toast's text is not drawn (" + std::to_string(ink) + " pixels)";
            }),
            "");
}

TEST_F(AccountPageOnX, AfterALoginTheAccountPageShowsAndAfterTheLogOutTheLoginPage) {
  addAccount("fay2101", "13800002101", "", "pw-2101");
  ASSERT_NO_FATAL_FAILURE(logInThroughTheAccountEntry("13800002101", "pw-2101"));
  ASSERT_TRUE(pump([&] { return onTop<ZTCloudAccountViewController>(); }));
  driver_.advance(500);
  auto& page = top<ZTCloudAccountViewController>();
  page.manager = manager.get();
  ASSERT_EQ(page.usernameLabel->text(), "fay2101");

  const ui::Color blue = ui::Color::from_hex("#8abff5");
  EXPECT_EQ(photographUntil([&](const ui::Image& img) {
              std::string out;
              const ui::Rect b = page.changeAccountButton->bounds();
              // Corners of the button, clear of its centred title.
              for (ui::Point p : {ui::Point{4, 4}, ui::Point{b.width() - 4, b.height() - 4}})
                if (!near(pixel(img, *page.changeAccountButton, p), blue, 0.04)) out += " button colour";
              if (inkOf(img, *page.usernameLabel, ui::Color::white()) < 20) out += " no user name";
              return out;
            }),
            "");

  driver_.tap(page.changeAccountButton.get());
  ASSERT_TRUE(pump([&] { return onTop<ZTCloudLoginViewController>(); }));
  driver_.advance(500);
  auto& again = top<ZTCloudLoginViewController>();
  ASSERT_EQ(again.accountTextField->text(), "fay2101");
  EXPECT_EQ(photographUntil([&](const ui::Image& img) {
              std::string out;
              if (!near(pixel(img, *again.loginButton, {4, 4}), blue, 0.04)) out += " login button";
              if (inkOf(img, *again.accountTextField, ui::Color::white()) < 20) out += " no account";
              return out;
            }),
            "");
}

}  // namespace
}  // namespace pelora::app
