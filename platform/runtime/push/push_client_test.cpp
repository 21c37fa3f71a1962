/*
 * Tests the push client against a launched Application with a recording delegate and a presenter
 * that collects what would reach the desktop. Every test starts and ends with reset() on the
 * shared client, because the client's state outlives the fixtures. Results sent through the main
 * queue are first checked absent and then checked present after drain_main_queue(), which shows
 * they never arrive inline. The socket test runs the pelora-push tool as a child process and pumps
 * Qt events while it waits.
 */
#include "platform/runtime/push/push_client.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/runtime/app/app_test_support.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::platform {
namespace {

using pelora::testing::wait_until;

class PushDelegate : public testing::RecordingDelegate {
 public:
  std::vector<std::string> tokens;
  std::vector<Value> payloads;
  void did_register_for_remote_notifications(const std::string& token) override { tokens.push_back(token); }
  void did_receive_remote_notification(const Value& payload) override { payloads.push_back(payload); }
};

class PushTest : public ::testing::Test {
 protected:
  testing::QtApp qt_;
  PushDelegate delegate_;
  Application app_{&delegate_};
  std::vector<LocalNotification> shown_;
  void SetUp() override {
    // The client is a process-wide singleton, so state left by another test would leak in without
    // this.
    PushClient::shared().reset();
    app_.set_notification_presenter([this](const LocalNotification& n) { shown_.push_back(n); });
    app_.launch();
  }
  void TearDown() override { PushClient::shared().reset(); }
};

TEST_F(PushTest, RegistrationGivesATokenAndTheClientLogsInOnTheMainQueue) {
  PushClient& push = PushClient::shared();
  int logins = 0;
  auto obs = NotificationCenter::default_center().observe(kPushServiceDidLogin, [&](const Notification&) { ++logins; });
  // 64 is not a push type and is masked away, leaving 1|2|4 = 7.
  push.register_for_remote_notifications(kPushBadge | kPushSound | kPushAlert | 64);
  EXPECT_EQ(push.registered_types(), 7);
  EXPECT_TRUE(delegate_.tokens.empty()) << "never inline";
  drain_main_queue();
  ASSERT_EQ(delegate_.tokens.size(), 1u);
  // 32 random bytes written as hex give 64 lowercase hex characters.
  EXPECT_EQ(delegate_.tokens[0].size(), 64u);
  EXPECT_EQ(delegate_.tokens[0].find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_TRUE(push.registration_id().empty());
  // Handing the token back starts the login, whose notification waits for the main queue.
  push.register_device_token(delegate_.tokens[0]);
  EXPECT_EQ(logins, 0);
  drain_main_queue();
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(push.device_token(), delegate_.tokens[0]);
  EXPECT_FALSE(push.registration_id().empty());

  push.set_badge(4);
  push.reset_badge();
  EXPECT_EQ(push.badge(), 0);
  push.handle_remote_notification(Value(Value::Dict{{"sn", Value("X")}}));
  EXPECT_EQ(push.last_handled()["sn"], Value("X"));
}

struct InjectCase {
  const char* what;
  bool background;
  const char* payload;
  int want_badge;          // application badge afterwards (starts at 0)
  const char* want_shown;  // body shown on the desktop, nullptr for none
};

TEST_F(PushTest, InjectedNotificationsReachTheDelegateAndTheDesktop) {
  // For the same payload with badge 5 and alert "Motion", an active app keeps badge 0 and shows
  // nothing, while a background app takes badge 5 and shows "Motion". A dictionary alert shows its
  // body, and a payload without an alert shows nothing.
  const InjectCase cases[] = {
      {"active: to the delegate only", false, R"({"aps":{"alert":"Motion","badge":5},"sn":"SN1"})", 0, nullptr},
      {"background: shown, badge taken", true, R"({"aps":{"alert":"Motion","badge":5},"sn":"SN1"})", 5, "Motion"},
      {"background: alert with title and body", true, R"({"aps":{"alert":{"title":"Cam","body":"Door"}},"sn":"S"})", 0,
       "Door"},
      {"background: silent", true, R"({"aps":{"content-available":1},"sn":"S"})", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.background) app_.enter_background();
    // Each case starts at badge 0 with empty records. It returns to the foreground at the end, so
    // the next active case really is active.
    app_.set_badge_number(0);
    delegate_.payloads.clear();
    shown_.clear();
    const Value payload = *json_parse(c.payload);
    PushClient::deliver_remote_notification(payload);
    EXPECT_TRUE(delegate_.payloads.empty()) << "never inline";
    drain_main_queue();
    ASSERT_EQ(delegate_.payloads.size(), 1u);
    EXPECT_EQ(delegate_.payloads[0], payload);
    EXPECT_EQ(app_.badge_number(), c.want_badge);
    if (c.want_shown) {
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_EQ(shown_[0].body, c.want_shown);
    } else {
      EXPECT_TRUE(shown_.empty());
    }
    app_.enter_foreground();
  }
}

TEST_F(PushTest, TheLocalCommandInjectsThroughTheAppsSocket) {
  pelora::testing::TempDir dir;
  const std::string sock = dir.file("push.sock");
  ASSERT_TRUE(PushClient::shared().listen(sock));
  struct stat st {};
  ASSERT_EQ(stat(sock.c_str(), &st), 0);
  // The group and other permission bits of the socket file must all be clear.
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the owner may inject";

  const std::string tool = pelora::testing::binary_dir() + "/tools/push/pelora-push";
  // Returns the tool's exit code. Events are pumped inside the wait because the app's socket
  // handlers run on this thread and must answer before the tool can exit.
  auto run_tool = [&](const std::string& payload, std::string* reply) {
    pelora::testing::Process p({tool, "--socket", sock, payload}, dir.file("tool.out"));
    int rc = -1;
    EXPECT_TRUE(wait_until([&] {
      QCoreApplication::processEvents();
      drain_main_queue();
      if (p.running()) return false;
      rc = p.wait(std::chrono::milliseconds(100));
      return true;
    }));
    *reply = pelora::testing::read_file(dir.file("tool.out"));
    return rc;
  };
  std::string reply;
  EXPECT_EQ(run_tool(R"({"aps":{"alert":"Motion","badge":2},"sn":"SN42"})", &reply), 0) << reply;
  EXPECT_EQ(reply, "ok\n");
  // The socket reply comes before the main-queue delivery, so the delegate is waited for
  // separately.
  ASSERT_TRUE(wait_until([&] {
    drain_main_queue();
    return !delegate_.payloads.empty();
  }));
  EXPECT_EQ(delegate_.payloads[0]["sn"], Value("SN42"));

  for (const std::string& bad : {std::string("not json"), std::string("[1,2]"),
                                "{\"pad\":\"" + std::string(kMaxPushPayload, 'x') + "\"}"}) {
    EXPECT_EQ(run_tool(bad, &reply), 1);
    EXPECT_EQ(reply.rfind("error", 0), 0u) << reply;
  }
  drain_main_queue();
  // None of the rejected payloads reached the delegate; it still holds only the first one.
  EXPECT_EQ(delegate_.payloads.size(), 1u);
}

}  // namespace
}  // namespace pelora::platform
