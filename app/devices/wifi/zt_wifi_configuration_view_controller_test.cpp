// The Wi-Fi provisioning page, driven like a user from the settings page,
// with the current network's name injected. Every test that may start a send
// runs inside a user and network namespace this test makes, where the only
// interface is loopback and 239.0.0.0/8 is routed to it, so no datagram can
// leave the machine; a socket joined to the groups of the expected cycle is
// the wire oracle, and dumpcap captures the end-to-end run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/account/settings/zt_option_view_controller.h"
#include "app/devices/wifi/testing/wifi_page_fixture.h"
#include "app/devices/wifi/zt_wifi_configuration_view_controller.h"
#include "app/devices/zlink/zlink_testing.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/foundation/toast/w_toast.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/secrets/secret_box.h"
#include "platform/runtime/wifi/wifi_info.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using testing::Bytes;
using testing::cycle_of;
using Toasts = std::vector<std::string>;
// Its presence in the environment marks the re-executed copy of this binary that runs inside the
// namespace; the host-side test sets it in its shell script.
constexpr const char* kInner = "PELORA_WIFI_PAGE_NETNS";

// Any value counts, even an empty one; only the variable being absent means the host side.
bool inside() { return std::getenv(kInner) != nullptr; }

// The payload as the camera's firmware reads it: 01 03 L1 name L2 password 00.
Bytes bytes(const std::string& name, const std::string& password) {
  // Each length takes one byte. For example, bytes("ab", "") gives 01 03 02 'a' 'b' 00 00, which
  // is the payload the end-to-end test expects after choosing no password.
  Bytes out = {0x01, 0x03, static_cast<uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(static_cast<uint8_t>(password.size()));
  out.insert(out.end(), password.begin(), password.end());
  out.push_back(0);
  return out;
}

// The groups of one payload's cycle, and whether a whole cycle arrived in order.
class CycleReceiver {
 public:
  // cycle_of gives the cycle's destinations in send order; the receiver joins them as a set, so a
  // repeated address is joined once.
  explicit CycleReceiver(const Bytes& payload)
      : cycle_(cycle_of(payload)), receiver_(std::set<std::string>(cycle_.begin(), cycle_.end())) {}
  bool ok() const { return receiver_.ok(); }
  size_t count() { return receiver_.take().size(); }
  // Keeps only the destinations in arrival order and slides a window of the cycle's length over
  // them. With a 5-address cycle and 12 datagrams, the windows start at 0 through 7. With fewer
  // datagrams than one cycle, the loop never runs and the result is false.
  bool saw_cycle() {
    std::vector<std::string> got;
    for (const auto& [dst, bytes] : receiver_.take()) got.push_back(dst);
    for (size_t i = 0; i + cycle_.size() <= got.size(); ++i)
      if (std::equal(cycle_.begin(), cycle_.end(), got.begin() + static_cast<long>(i))) return true;
    return false;
  }

 private:
  // Must stay declared before receiver_, whose initializer reads cycle_; members are built in
  // declaration order.
  std::vector<std::string> cycle_;
  testing::GroupReceiver receiver_;
};

// The set-up instructions on the narrowest screen: each line shows all its
// wrapped lines, none over the next, and the state text starts below them.
TEST(WiFiPageLayout, InstructionsShowEveryLineAboveTheStateText) {
  // The re-executed run uses a filter that leaves this suite out, but a run with kInner set by
  // hand would still skip it here.
  if (inside()) GTEST_SKIP() << "runs outside the namespace";
  pelora::testing::TempDir dir;
  setenv("PELORA_SECRETS_KEYRING", "0", 1);
  // The page's files go under the temporary directory, which is removed with dir at the end of the
  // test.
  platform::set_paths_root(dir.path());
  ui::Screen::configure({320, 568}, 2);
  ui::Driver driver;
  // Injected before the page is built, so the page reads "Office" as the current network; it is
  // cleared at the end so later tests in the same process do not inherit it.
  platform::set_wifi_ssid_for_tests(std::string("Office"));
  auto page = std::make_shared<ZTWiFiConfigurationViewController>();
  auto nav = std::make_shared<ui::NavigationController>(page);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  // Lets the window present the page and lay it out before frames are read.
  driver.advance(100);
  const auto& lines = page->remindLabel->subviews();
  ASSERT_EQ(lines.size(), 3u);
  double bottom = 0;
  for (const auto& line : lines) {
    const ui::Rect f = line->frame();
    SCOPED_TRACE(line->text_content());
    // The height the text needs at the line's width, with height left open, must fit the frame; a
    // larger value means wrapped text is clipped.
    EXPECT_LE(line->size_that_fits({f.width(), 10000}).height, f.height()) << "the line is cut";
    // bottom starts at 0 and then holds the previous line's bottom edge, so each line must begin
    // at or below it.
    EXPECT_GE(f.min_y(), bottom) << "the line lies over the one before";
    bottom = f.max_y();
  }
  EXPECT_LE(bottom, page->remindLabel->bounds().height()) << "the instructions are cut";
  EXPECT_LE(page->remindLabel->frame().max_y(), page->stopStateView->frame().min_y());
  EXPECT_LE(page->stopStateView->frame().max_y(), page->startOrStopButton->frame().min_y());
  // Detaching the root releases the navigation controller and the page before the next test
  // configures the screen again.
  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
  platform::clear_wifi_ssid_for_tests();
}

// Each entry row names what it holds, in a label on the row's left.
TEST(WiFiPageLayout, EveryEntryRowHasItsLabel) {
  if (inside()) GTEST_SKIP() << "runs outside the namespace";
  pelora::testing::TempDir dir;
  setenv("PELORA_SECRETS_KEYRING", "0", 1);
  platform::set_paths_root(dir.path());
  // Scale 1 here, against 2 in the layout test above.
  ui::Screen::configure({320, 568}, 1);
  ui::Driver driver;
  platform::set_wifi_ssid_for_tests(std::string("Office"));
  auto page = std::make_shared<ZTWiFiConfigurationViewController>();
  auto nav = std::make_shared<ui::NavigationController>(page);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  driver.advance(100);
  struct Case {
    const char* label;
    ui::View* entry;
  } cases[] = {
      {"Wi-Fi", page->WFNameTextField.get()},
      {"加密类型", page->passwordTypeLabel.get()},
      {"密码", page->WFPasswordTextField.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ui::Rect entry = c.entry->frame();
    bool named = false;
    // Only the page view's direct subviews are searched for the label.
    for (const auto& v : page->view()->subviews()) {
      auto* l = dynamic_cast<ui::Label*>(v.get());
      // The entry itself is skipped because passwordTypeLabel is a Label and could match by its
      // own text; hidden labels do not count.
      if (!l || l == c.entry || l->hidden() || l->text() != c.label) continue;
      const ui::Rect f = l->frame();
      // Left of the entry and vertically overlapping. For an entry spanning y 100 to 140, a label
      // spanning 110 to 130 counts, but one spanning 140 to 160 does not, since 140 is not below
      // 140.
      named = named || (f.min_x() < entry.min_x() && f.min_y() < entry.max_y() && f.max_y() > entry.min_y());
    }
    EXPECT_TRUE(named) << "no label \"" << c.label << "\" left of the row";
  }
  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
  platform::clear_wifi_ssid_for_tests();
}

// ---- host side: enters the namespace ---------------------------------------

TEST(WiFiPage, InsideItsOwnNetworkNamespace) {
  // The host side only: it starts the inner run and judges that run's output.
  if (inside()) GTEST_SKIP() << "already inside";
  for (const char* tool : {"unshare", "ip", "dumpcap", "tshark"})
    if (!pelora::testing::have_program(tool)) GTEST_SKIP() << tool << " not installed";
  char path[4096];
  // readlink does not add a terminator, so the length it returns builds the string; one byte is
  // kept spare.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(n, 0);
  const std::string self(path, static_cast<size_t>(n));
  const std::string script = std::string("ip link set lo up && ip link set lo multicast on && "
                                         "ip route add 239.0.0.0/8 dev lo && ") +
                             kInner + "=1 exec '" + self + "' --gtest_filter='WiFiPageInNamespace.*'";
  std::string out;
  // --map-root-user makes the unprivileged caller root inside the new user namespace, which lets
  // ip change links and routes in the new network namespace.
  const int rc = pelora::testing::run({"unshare", "--user", "--map-root-user", "--net", "sh", "-c", script}, &out, true);
  // A failure with no gtest banner means the inner binary never started, so the namespace could
  // not be made; that is treated as a skip. Once the banner appears, any failure counts.
  if (rc != 0 && out.find("[==========]") == std::string::npos)
    GTEST_SKIP() << "cannot make a user and network namespace here: " << out;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[  FAILED  ]"), std::string::npos) << out;
  // A SKIPPED line would mean an inner test never ran, which here counts as a failure.
  EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
}

// ---- inside the namespace ----------------------------------------------------

class WiFiPageInNamespace : public WiFiPageFixture {
 protected:
  void SetUp() override {
    // Skips before the fixture's SetUp, so none of its setup runs in the host process.
    if (!inside()) GTEST_SKIP() << "runs inside the namespace WiFiPage.InsideItsOwnNetworkNamespace makes";
    WiFiPageFixture::SetUp();
  }
};

TEST_F(WiFiPageInNamespace, StartPutsTheCycleOnTheWireAndStopEndsIt) {
  pelora::testing::TempDir cap;
  const std::string pcap = cap.file("wifi.pcap");
  // Captures only port 14340 on lo. The receiver and the capture start before the page opens, so
  // the first cycle can be seen.
  pelora::testing::Process capture({"dumpcap", "-q", "-i", "lo", "-f", "udp port 14340", "-w", pcap},
                                   cap.file("dumpcap.log"));
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] { return pelora::testing::read_file(cap.file("dumpcap.log")).find("Capturing on") != std::string::npos; },
      std::chrono::seconds(20)));
  const Bytes expected = {0x01, 0x03, 0x02, 'a', 'b', 0x00, 0x00};
  CycleReceiver wire(expected);
  ASSERT_TRUE(wire.ok());

  auto* page = open("ab");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->WFNameTextField->text(), "ab");
  EXPECT_EQ(page->title(), "Wi-Fi配置") << "the item's text";
  chooseType("无");
  EXPECT_TRUE(page->WFPasswordTextField->hidden());
  tap(kWiFiStartButtonTag);
  EXPECT_TRUE(page->isStart);
  EXPECT_EQ(page->startOrStopButton->title(), "停止");
  EXPECT_FALSE(inputsEnabled(*page));
  EXPECT_TRUE(page->stopStateView->hidden());
  // serveUntil runs the main loop, which the sender needs: its thread waits for the start report
  // to run on the main thread before it sends anything.
  ASSERT_TRUE(serveUntil([&] { return page->zlink->cycles() >= 3 && wire.saw_cycle(); }));

  tapStop();
  EXPECT_TRUE(idle(*page));
  // The receiver's datagram count after the stop is a lower bound on the lines the capture must
  // hold before it is ended.
  const size_t after_stop = wire.count();
  // The capture holds whole cycles of the payload and nothing else.
  auto read_dst = [&] {
    std::string out;
    // One line per packet: destination address, a tab, then the payload in hex.
    pelora::testing::run({"tshark", "-r", pcap, "-T", "fields", "-e", "ip.dst", "-e", "data.data"}, &out);
    return out;
  };
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] {
        const std::string text = read_dst();
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= after_stop;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200)));
  capture.terminate();
  std::istringstream lines(read_dst());
  const auto cycle = cycle_of(expected);
  size_t k = 0, whole = 0;
  for (std::string line; std::getline(lines, line); ++k) {
    EXPECT_EQ(line, cycle[k % cycle.size()] + "\t78") << "datagram " << k;
    // A cycle is counted when its last address is reached, so a partial cycle at the end adds
    // nothing.
    if (k % cycle.size() == cycle.size() - 1) ++whole;
  }
  EXPECT_GE(whole, 3u);
  // This holds because the sender checks for a stop only between cycles.
  EXPECT_EQ(k % cycle.size(), 0u) << "the sender ends after a whole cycle";
}

TEST_F(WiFiPageInNamespace, PageCases) {
  struct Case {
    const char* what;
    std::optional<std::string> ssid;
    // Remembered before the page opens: name -> password.
    std::vector<std::pair<std::string, std::string>> before;
    // The page's default when nullptr is given is WPA.
    const char* type;  // chosen on the sheet, or nullptr (the page's default WPA)
    std::optional<std::string> password;  // typed
    Toasts toasts;         // after Start
    // nullopt means nothing may be sent and the page must stay idle.
    std::optional<Bytes> sent;
    // An empty list here means the remembered set must equal before.
    std::vector<std::pair<std::string, std::string>> after;  // remembered afterwards
  } cases[] = {
      // A press with a field missing names the field and stays idle.
      {"WPA with an empty password asks for it", "home", {}, nullptr, std::nullopt, {"请输入Wi-Fi密码"},
       std::nullopt, {}},
      {"no network: an empty name asks for one", std::nullopt, {}, "无", std::nullopt, {"请输入Wi-Fi名称"},
       std::nullopt, {}},
      {"an empty name is asked for first", std::nullopt, {}, nullptr, std::nullopt, {"请输入Wi-Fi名称"}, std::nullopt,
       {}},
      {"none sends an empty password and remembers nothing", "home", {}, "无", std::nullopt, {}, bytes("home", ""), {}},
      {"a second save replaces the first and keeps the others", "home", {{"home", "old-pass"}, {"cafe", "latte"}},
       nullptr, "new-pass", {}, bytes("home", "new-pass"),
       {{"home", "new-pass"}, {"cafe", "latte"}}},
      {"a non-ASCII name toasts and stays idle", "咖啡", {}, "无", std::nullopt,
       {"配置失败，设备仅支持名称为英文、数字、符号的Wi-Fi"}, std::nullopt, {}},
      {"a name over 32 bytes is refused", std::string(33, 'n'), {}, "无", std::nullopt, {"名称或密码过长"},
       std::nullopt, {}},
      {"a password over 64 bytes is refused", "home", {}, nullptr, std::string(65, 'p'), {"名称或密码过长"},
       std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(ZTWiFiConfigurationViewController::getPlistPath().c_str());
    for (const auto& [name, password] : c.before) {
      // Remembered the way the page remembers them.
      ZTWiFiConfigurationViewController writer;
      writer.ssidString = name;
      writer.passwordString = password;
      // A separate controller writes through the same saveWiFiPassword and file path as the page.
      writer.saveWiFiPassword();
    }
    auto* page = open(c.ssid);
    ASSERT_NE(page, nullptr);
    // Called here so that only toasts raised by Start reach the comparison below.
    toasts();
    if (c.type) chooseType(c.type);
    if (c.password) typePassword(*page, *c.password);
    // The button stays enabled even with a field missing; the refusal comes on the tap, as a
    // toast.
    EXPECT_TRUE(page->startOrStopButton->user_interaction_enabled());
    std::unique_ptr<CycleReceiver> wire;
    // Made before the tap, so the groups are joined before the first datagram.
    if (c.sent) wire = std::make_unique<CycleReceiver>(*c.sent);
    tap(kWiFiStartButtonTag);
    EXPECT_EQ(toasts(), c.toasts);
    if (c.sent) {
      ASSERT_TRUE(serveUntil([&] { return wire->saw_cycle(); }));
      tapStop();
    } else {
      EXPECT_TRUE(idle(*page));
    }
    std::vector<std::pair<std::string, std::string>> now;
    for (const auto& [name, sealed] : remembered()) {
      ASSERT_NE(sealed.string(), nullptr);
      // Each stored value must unseal with the standard box; the plain password is then compared.
      auto u = platform::SecretBox::standard().unseal(*sealed.string());
      EXPECT_TRUE(u.ok);
      now.emplace_back(name, u.value);
    }
    // For example, "none sends an empty password and remembers nothing" has before and after both
    // empty, so nothing may be stored.
    auto want = c.after.empty() ? c.before : c.after;
    // Both sides are sorted, since the order read back need not match the order of saving.
    std::sort(want.begin(), want.end());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, want);
    ClockTicker ticker(driver_.clock());
    // Returns to the settings page, so the next case's open starts from the root with a new page.
    nav_->pop_to_root(false);
    driver_.advance(100);
  }
}

TEST_F(WiFiPageInNamespace, ARememberedPasswordFillsInAtOpenAndWhenWPAIsChosenAgain) {
  ZTWiFiConfigurationViewController writer;
  writer.ssidString = "home";
  writer.passwordString = "s3cret-pass";
  writer.saveWiFiPassword();
  auto* page = open("home");
  ASSERT_NE(page, nullptr);
  // The page fills in the password remembered for its network when it opens.
  EXPECT_EQ(page->WFPasswordTextField->text(), "s3cret-pass");
  EXPECT_TRUE(page->startOrStopButton->user_interaction_enabled());
  chooseType("无");
  EXPECT_EQ(page->WFPasswordTextField->text(), "");
  // Choosing WPA again brings back the remembered password, not an empty field.
  chooseType("WPA/WPA2");
  EXPECT_FALSE(page->WFPasswordTextField->hidden());
  EXPECT_EQ(page->WFPasswordTextField->text(), "s3cret-pass");
  EXPECT_TRUE(page->startOrStopButton->user_interaction_enabled());
  // Another network's page opens with an empty password.
  nav_->pop_to_root(false);
  driver_.advance(100);
  page = open("other");
  EXPECT_EQ(page->WFPasswordTextField->text(), "");

  // The file: a dictionary of names to sealed values, owner-only.
  page->ssidString = "other";
  page->passwordString = "plain-text-pass";
  page->saveWiFiPassword();
  const std::string file = ZTWiFiConfigurationViewController::getPlistPath();
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Owner read and write only, with no group or other bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string raw = pelora::testing::read_file(file);
  EXPECT_EQ(raw.find("s3cret-pass"), std::string::npos);
  // Neither password may appear in plain text anywhere in the raw file.
  EXPECT_EQ(raw.find("plain-text-pass"), std::string::npos);
  std::string out;
  // plistlib parses the file independently of the app, checks that it is a dictionary, and prints
  // the sorted keys and whether every value carries the pls1: prefix.
  ASSERT_EQ(pelora::testing::run({"/usr/bin/python3", "-c",
                                  "import plistlib,sys\n"
                                  "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                  "assert isinstance(d,dict)\n"
                                  "print(sorted(d), all(v.startswith('pls1:') for v in d.values()))",
                                  file},
                                 &out, true),
            0)
      << out;
  EXPECT_EQ(out, "['home', 'other'] True\n");
}

TEST_F(WiFiPageInNamespace, BackWhileSendingAsksAndTimersRunWhileThePageWaits) {
  auto* page = open("ab");
  ASSERT_NE(page, nullptr);
  chooseType("无");
  tap(kWiFiStartButtonTag);
  ASSERT_TRUE(serveUntil([&] { return page->zlink->cycles() >= 1; }));

  // A back press during a send asks before leaving.
  page->onNavigationBackButtonClick();
  driver_.advance(100);
  ASSERT_NE(page->checkAlertView, nullptr);
  EXPECT_TRUE(page->checkAlertView->visible());
  EXPECT_EQ(page->checkAlertView->message(), "确定停止配置？");
  ASSERT_TRUE(driver_.answer("取消"));
  driver_.advance(100);
  const uint64_t at_cancel = page->zlink->cycles();
  // After Cancel the sender keeps going: more than two further cycles, with the page still on top.
  EXPECT_TRUE(serveUntil([&] { return page->zlink->cycles() > at_cancel + 2; })) << "still sending";
  EXPECT_EQ(nav_->top(), page);

  // Waiting for the sender to stop keeps the main loop serving: the timer
  // can only fire inside the wait, as nothing else runs the loop here.
  bool fired = false;
  auto timer = platform::Timer::schedule(0.05, false, [&](platform::Timer&) { fired = true; });
  {
    ClockTicker ticker(driver_.clock());
    // The sender's thread reports its end through the main thread and waits for that. A stop that
    // blocked without serving the loop could not finish; fired shows the loop ran.
    page->stopConfig();
  }
  EXPECT_FALSE(page->zlink->isRunning());
  EXPECT_TRUE(fired);

  page->startConfig();
  ASSERT_TRUE(serveUntil([&] { return page->zlink->cycles() >= 1; }));
  page->onNavigationBackButtonClick();
  driver_.advance(100);
  // Kept so the sender can still be checked after the pop destroys the page.
  std::shared_ptr<ZlinkSender> sender = page->zlink;
  {
    ClockTicker ticker(driver_.clock());
    ASSERT_TRUE(driver_.answer("确定"));
    driver_.advance(600);  // the pop's animation; the page stops the sender as it disappears
  }
  EXPECT_TRUE(dynamic_cast<ZTOptionViewController*>(nav_->top())) << "back on the settings page";
  EXPECT_FALSE(sender->isRunning());
  const uint64_t cycles = sender->cycles();
  // Passes if the count never grows while serving, or if the sender is no longer running.
  EXPECT_FALSE(serveUntil([&] { return sender->cycles() > cycles; }) && sender->isRunning());
}

TEST_F(WiFiPageInNamespace, AnswersGivenAfterThePageWentReachNothing) {
  // The type sheet, left open when the page goes.
  {
    auto* page = open("ab");
    ASSERT_NE(page, nullptr);
    // The weak pointer proves below that the page was really destroyed before the answer arrives.
    const std::weak_ptr<ui::ViewController> gone = page->weak_from_this();
    tap(kWiFiTypeButtonTag);
    nav_->pop_to_root(false);
    driver_.advance(100);
    ASSERT_TRUE(gone.expired());
    // The sheet's answer now has no page to reach; the test passes if this neither crashes nor
    // changes the navigation.
    ASSERT_TRUE(driver_.answer("无"));
    driver_.advance(100);
  }
  // The stop question of a send, left open when the page goes.
  {
    auto* page = open("ab");
    ASSERT_NE(page, nullptr);
    const std::weak_ptr<ui::ViewController> gone = page->weak_from_this();
    chooseType("无");
    tap(kWiFiStartButtonTag);
    ASSERT_TRUE(serveUntil([&] { return page->zlink->cycles() >= 1; }));
    page->onNavigationBackButtonClick();
    driver_.advance(100);
    {
      ClockTicker ticker(driver_.clock());  // the page stops its sender as it goes
      nav_->pop_to_root(false);
      driver_.advance(100);
    }
    ASSERT_TRUE(gone.expired());
    // Confirming the stop after the page is gone must likewise reach nothing.
    ASSERT_TRUE(driver_.answer("确定"));
    driver_.advance(100);
  }
  EXPECT_TRUE(dynamic_cast<ZTOptionViewController*>(nav_->top()));
}

TEST_F(WiFiPageInNamespace, ASendThatEndsByItselfReturnsThePageToIdle) {
  auto* page = open("ab");
  ASSERT_NE(page, nullptr);
  // The replacement's thread ends on its own. The delegate is set to the page so its end report
  // reaches the page and returns it to idle.
  page->zlink = std::make_shared<NoSocketSender>();
  page->zlink->setDelegate(page);
  chooseType("无");
  // Clears earlier toasts, so only the failure toast is compared at the end.
  toasts();
  tap(kWiFiStartButtonTag);
  ASSERT_TRUE(serveUntil([&] { return !page->isStart; }));
  EXPECT_TRUE(idle(*page));
  driver_.advance(100);
  EXPECT_EQ(toasts(), Toasts{"配置失败"});
}

}  // namespace
}  // namespace pelora::app
