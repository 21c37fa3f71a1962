/*
 * Tests the mail and text-message composers. The fixture shows a window and sets a mail setup
 * whose drafts and outbox folders lie in a temporary directory. Its mail program is a shell
 * command that writes its arguments to a file. Recorder collects each delegate result as an
 * integer, and wait_mail pumps the UI driver and the main queue until enough mail results have
 * arrived. Written messages are parsed back with Python's e-mail package and their attachment
 * hashes compared with sha256sum, so the MIME output is judged by an independent reader.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {
namespace {

namespace fs = std::filesystem;

// Results are stored as the enum's integer. The cases below show, for mail, cancel 0, draft 1,
// sent 2 and failed 3; for text messages, cancel 0, sent 1 and failed 2.
struct Recorder : MailComposeDelegate, MessageComposeDelegate {
  std::vector<int> mail, message;
  std::string error;
  void mail_compose_did_finish(MailComposeViewController&, MailComposeResult r, const std::string& e) override {
    mail.push_back(static_cast<int>(r));
    // Only the last error text is kept; the tests expect it to be non-empty exactly for failed
    // mail.
    error = e;
  }
  void message_compose_did_finish(MessageComposeViewController&, MessageComposeResult r) override {
    message.push_back(static_cast<int>(r));
  }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Python's e-mail package reads the message back: subject, body, then per
// attachment its file name, type and SHA-256 of its bytes.
std::string read_back(const std::string& path) {
  static const char* script = R"(
import sys, email, hashlib
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
print(m['subject'])
print(m.get_body(('plain',)).get_content().strip())
for p in m.iter_attachments():
    print(p.get_filename(), p.get_content_type(), hashlib.sha256(p.get_payload(decode=True)).hexdigest())
)";
  std::string out;
  // A non-zero exit of the script fails the test, but its output is still returned for comparison.
  EXPECT_EQ(pelora::testing::run({"/usr/bin/python3", "-c", script, path}, &out), 0);
  return out;
}

std::string sha256(const std::vector<uint8_t>& b) {
  pelora::testing::TempDir d;
  std::ofstream(d.file("x"), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  std::string out;
  pelora::testing::run({"sha256sum", d.file("x")}, &out);
  // sha256sum prints the 64 hex digits first and then the file name; only the digits are kept.
  return out.substr(0, 64);
}

class ComposeTest : public ::testing::Test {
 protected:
  Driver driver;
  pelora::testing::TempDir dir;
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
  Recorder rec;
  void SetUp() override {
    window->make_key_and_visible();
    set_root_view_controller(*window, root);
    MailSetup s;
    s.drafts_folder = dir.file("Drafts");
    s.outbox_folder = dir.file("Outbox");
    // A mail program that keeps what it was handed.
    s.program = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > " + dir.file("handed.txt"), "mailer"};
    s.can_send = true;
    set_mail_setup(s);
  }
  void TearDown() override {
    set_root_view_controller(*window, nullptr);
    // Resetting the setup keeps one test's folders and program from carrying into the next test.
    set_mail_setup(MailSetup{});
  }
  bool wait_mail(size_t n) {
    return pelora::testing::wait_until([&] {
      // A result can arrive through the UI or through the main queue after the mail program exits,
      // so both are pumped on every check.
      driver.settle();
      platform::drain_main_queue();
      return rec.mail.size() >= n;
    });
  }
};

TEST_F(ComposeTest, SentMailReadsBackWithItsAttachmentsAndReachesTheMailProgram) {
  // The explicit length keeps the embedded NUL and CR LF, so the attachment must survive a
  // binary-safe encoding.
  const std::vector<uint8_t> jpeg = bytes_of(std::string("\xff\xd8\xff\xe0 picture \r\n\x00 bytes", 21));
  const std::vector<uint8_t> mp4 = bytes_of(std::string(100000, 'm'));
  auto mail = MailComposeViewController::create();
  mail->set_delegate(&rec);
  mail->set_subject("文件分享");
  mail->set_message_body("两个文件 attached");
  mail->add_attachment(jpeg, "image/jpeg", "20160305101112.jpg");
  mail->add_attachment(mp4, "video/mp4", "20160305101112.mp4");
  root->present(mail, false);
  EXPECT_TRUE(driver.shows_text("Subject: 文件分享"));
  // The 100000 bytes are shown as 100000 / 1024 ≈ 97.7 KB.
  EXPECT_TRUE(driver.shows_text("20160305101112.mp4  (video/mp4, 97.7 KB)"));
  ASSERT_TRUE(driver.answer("Send"));
  ASSERT_TRUE(wait_mail(1));
  // 2 is the sent result.
  EXPECT_EQ(rec.mail, (std::vector<int>{2})) << rec.error;

  ASSERT_EQ(fs::path(mail->written_path()).parent_path(), dir.file("Outbox"));
  EXPECT_EQ(read_back(mail->written_path()), "文件分享\n两个文件 attached\n20160305101112.jpg image/jpeg " + sha256(jpeg) +
                                                 "\n20160305101112.mp4 video/mp4 " + sha256(mp4) + "\n");
  const std::string handed = pelora::testing::read_file(dir.file("handed.txt"));
  // Dropping the last four characters of the written path gives the folder beside the message that
  // holds the attachment files passed with --attach.
  const std::string files = mail->written_path().substr(0, mail->written_path().size() - 4);
  EXPECT_EQ(handed, "--subject\n文件分享\n--body\n两个文件 attached\n--attach\n" + files + "/20160305101112.jpg\n--attach\n" +
                        files + "/20160305101112.mp4\n");
  // The 100000-byte video reaches its file whole.
  EXPECT_EQ(pelora::testing::read_file(files + "/20160305101112.mp4").size(), mp4.size());
  root->dismiss(false);
}

TEST_F(ComposeTest, EveryResultReachesTheDelegateOnce) {
  struct Case {
    const char* what;
    std::function<void(MailComposeViewController&)> act;
    std::vector<std::string> program;  // empty: the recording one
    int result;
  };
  // Expected results are cancel 0, draft 1 and sent 2. Failed, 3, is expected both when the
  // program exits non-zero and when it does not exist.
  const Case cases[] = {
      {"cancel", [](MailComposeViewController& m) { m.cancel(); }, {}, 0},
      {"save a draft", [](MailComposeViewController& m) { m.save_draft(); }, {}, 1},
      {"send", [](MailComposeViewController& m) { m.send(); }, {}, 2},
      {"the mail program fails", [](MailComposeViewController& m) { m.send(); }, {"false"}, 3},
      {"no mail program", [](MailComposeViewController& m) { m.send(); }, {dir.file("no-such-program")}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailSetup s = mail_setup();
    const MailSetup saved = s;
    if (!c.program.empty()) s.program = c.program;
    set_mail_setup(s);
    // A fresh Recorder for each case means each case expects exactly one result.
    rec = Recorder{};
    auto mail = MailComposeViewController::create();
    mail->set_delegate(&rec);
    mail->set_subject("Events");
    c.act(*mail);
    ASSERT_TRUE(wait_mail(1));
    mail->cancel();  // a finished composer reports nothing more
    driver.settle();
    EXPECT_EQ(rec.mail, (std::vector<int>{c.result})) << rec.error;
    // An error text comes with the failed result only.
    EXPECT_EQ(rec.error.empty(), c.result != 3);
    if (c.result == 1) {
      EXPECT_EQ(fs::path(mail->written_path()).parent_path(), dir.file("Drafts"));
    }
    set_mail_setup(saved);
  }

  // A drafts folder that cannot be made.
  MailSetup s = mail_setup();
  // A plain file named "file" makes "file/Drafts" impossible to create as a folder.
  std::ofstream(dir.file("file")) << "x";
  s.drafts_folder = dir.file("file/Drafts");
  set_mail_setup(s);
  rec = Recorder{};
  auto mail = MailComposeViewController::create();
  mail->set_delegate(&rec);
  mail->save_draft();
  // There is no wait here: the failure is expected to be reported before save_draft returns.
  EXPECT_EQ(rec.mail, (std::vector<int>{3}));
}

TEST_F(ComposeTest, HeaderValuesStayInTheirHeaders) {
  MailMessage m;
  m.subject = "Hello\r\nBcc: someone@127.0.0.1";
  // This attachment's type and file name carry CR LF and a relative path. The reader must see only
  // the base name "passwd", and its type falls back to application/octet-stream.
  m.attachments.push_back({bytes_of("x"), "image/jpeg\r\nX-Injected: 1", "../../etc/passwd\r\n", {}});
  m.attachments.push_back({bytes_of("y"), "video/mp4", "名字 \"quoted\".mp4", {}});
  // A fixed time and seed argument keep the output stable; the time shows up in the Date header
  // checked at the end of the test.
  const std::string text = mime_message_text(m, 1457172672, "seed");
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("\r\nX-Injected"), std::string::npos);
  std::ofstream(dir.file("m.eml"), std::ios::binary) << text;
  const std::string back = read_back(dir.file("m.eml"));
  // The CR LF in the subject survives only as two spaces inside the Subject header.
  EXPECT_EQ(back.substr(0, back.find('\n')), "Hello  Bcc: someone@127.0.0.1");
  EXPECT_NE(back.find("\npasswd application/octet-stream "), std::string::npos) << back;
  EXPECT_NE(back.find("\n名字 \"quoted\".mp4 video/mp4 "), std::string::npos) << back;
  EXPECT_NE(text.find("Date: Sat, 05 Mar 2016 10:11:12 +0000\r\n"), std::string::npos);
}

TEST_F(ComposeTest, TextMessagesCannotBeSentOnTheDesktop) {
  EXPECT_FALSE(MessageComposeViewController::can_send_text());
  auto msg = MessageComposeViewController::create();
  msg->set_delegate(&rec);
  // An attachment is refused when its bytes or its file name are empty.
  EXPECT_TRUE(msg->add_attachment(bytes_of("jpeg"), "image/jpg", "20160305101112.jpg"));
  EXPECT_FALSE(msg->add_attachment({}, "image/jpg", "empty.jpg"));
  EXPECT_FALSE(msg->add_attachment(bytes_of("jpeg"), "image/jpg", ""));
  EXPECT_EQ(msg->attachments().size(), 1u);
  root->present(msg, false);
  EXPECT_TRUE(driver.shows_text("20160305101112.jpg  (4 B)"));
  // The button is pressed, but since text cannot be sent, no result is reported.
  ASSERT_TRUE(driver.answer("Send"));  // disabled: nothing happens
  EXPECT_TRUE(rec.message.empty());
  msg->send();
  // Calling send directly reports 2, the failed result for text messages.
  EXPECT_EQ(rec.message, (std::vector<int>{2})) << "failed";
  root->dismiss(false);

  auto cancelled = MessageComposeViewController::create();
  cancelled->set_delegate(&rec);
  root->present(cancelled, false);
  ASSERT_TRUE(driver.answer("Cancel"));
  // Cancel through the button adds 0 after the earlier 2.
  EXPECT_EQ(rec.message, (std::vector<int>{2, 0}));
  root->dismiss(false);
}

TEST_F(ComposeTest, FakesAnswerCanSendAndKeepTheComposers) {
  {
    // While fakes lives, mail is reported as unsendable and text as sendable, and each composer
    // created meanwhile is kept in fakes.
    FakeComposers fakes(false, true);
    EXPECT_FALSE(MailComposeViewController::can_send_mail());
    EXPECT_TRUE(MessageComposeViewController::can_send_text());
    auto mail = MailComposeViewController::create();
    auto msg = MessageComposeViewController::create();
    mail->set_delegate(&rec);
    msg->set_delegate(&rec);
    ASSERT_EQ(fakes.mails().size(), 1u);
    ASSERT_EQ(fakes.messages().size(), 1u);
    // finish drives a kept composer's delegate directly, the way the user's choice would.
    fakes.mails()[0]->finish(MailComposeResult::sent);
    fakes.messages()[0]->finish(MessageComposeResult::sent);
    EXPECT_EQ(rec.mail, (std::vector<int>{2}));
    EXPECT_EQ(rec.message, (std::vector<int>{1}));
  }
  // Once fakes is destroyed, both answers come from the real setup again.
  EXPECT_FALSE(MessageComposeViewController::can_send_text());
  EXPECT_TRUE(MailComposeViewController::can_send_mail()) << "the setup answers again";
}

}  // namespace
}  // namespace pelora::ui
