// The mail and text-message composers: pages presented modally that let
// the user look over a prepared message and send it, and then tell their
// delegate how it ended.
//
// On the desktop the mail sheet shows the subject, the body and the
// attachments. Send writes the message (RFC 5322, multipart) into the
// outbox folder and hands it to the mail program through `xdg-email`
// (subject, body and the attachments as files); Save Draft keeps it in the
// drafts folder. Mail can be sent when a mail program is registered for
// mailto: links. The desktop has no text messages: the message composer
// collects its attachments but cannot send.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/compose/mime_message.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::ui {

enum class MailComposeResult { cancelled = 0, saved = 1, sent = 2, failed = 3 };
enum class MessageComposeResult { cancelled = 0, sent = 1, failed = 2 };

class MailComposeViewController;
class MessageComposeViewController;

class MailComposeDelegate {
 public:
  virtual ~MailComposeDelegate() = default;
  // `error` is empty unless the result is `failed`.
  virtual void mail_compose_did_finish(MailComposeViewController& composer, MailComposeResult result,
                                       const std::string& error) = 0;
};

class MessageComposeDelegate {
 public:
  virtual ~MessageComposeDelegate() = default;
  virtual void message_compose_did_finish(MessageComposeViewController& composer, MessageComposeResult result) = 0;
};

// Where the desktop mail goes: the program handed a message (its arguments
// follow: --subject S --body B --attach FILE ...) and the two folders.
struct MailSetup {
  std::vector<std::string> program = {"xdg-email"};
  std::string drafts_folder;  // empty: "Mail/Drafts" in the app's data folder
  std::string outbox_folder;  // empty: "Mail/Outbox" in the app's data folder
  // Whether a mail program is registered; unset: asks xdg-mime for the
  // handler of mailto: links.
  std::optional<bool> can_send;
};
void set_mail_setup(MailSetup setup);
const MailSetup& mail_setup();

class MailComposeViewController : public ViewController {
 public:
  // Made through create() so the composers of a test can be followed.
  static std::shared_ptr<MailComposeViewController> create();
  static bool can_send_mail();

  void set_delegate(MailComposeDelegate* d) { delegate_ = d; }
  void set_to_recipients(std::vector<std::string> to) { message_.to = std::move(to); }
  void set_subject(const std::string& s);
  void set_message_body(const std::string& body);  // plain text
  void add_attachment(std::vector<uint8_t> data, const std::string& mime_type, const std::string& file_name);
  // A file attached as it is when the mail is written or sent, never held
  // in memory; false (nothing attached) when it is no readable file.
  bool add_attachment_file(const std::string& path, const std::string& mime_type, const std::string& file_name);
  const MailMessage& message() const { return message_; }

  // What the sheet's buttons do.
  void cancel();
  void save_draft();
  void send();
  // The file the last send or save wrote, empty before.
  const std::string& written_path() const { return written_path_; }
  bool finished() const { return finished_; }
  // Reports to the delegate (once); the pages then dismiss the sheet.
  void finish(MailComposeResult result, const std::string& error = "");

  // Tags of the sheet's views.
  enum Tag { kCancelButton = 9101, kSaveButton = 9102, kSendButton = 9103, kSubjectLabel = 9104, kBodyView = 9105,
             kAttachmentList = 9106 };

  MailComposeViewController();

 protected:
  void init_views() override;

 private:
  void refresh();
  // Writes the message into `folder`; its path, or empty with `error` set.
  std::string write_message(const std::string& folder, std::string* error);
  MailComposeDelegate* delegate_ = nullptr;
  MailMessage message_;
  std::string written_path_;
  bool finished_ = false;
  bool sending_ = false;
};

class MessageComposeViewController : public ViewController {
 public:
  static std::shared_ptr<MessageComposeViewController> create();
  static bool can_send_text();
  static bool can_send_attachments();

  struct Attachment {
    std::vector<uint8_t> data;
    std::string type_identifier;
    std::string file_name;
  };
  void set_delegate(MessageComposeDelegate* d) { delegate_ = d; }
  void set_body(const std::string& body) { body_ = body; }
  const std::string& body() const { return body_; }
  // Whether the attachment was added: not for empty data or an empty name.
  bool add_attachment(std::vector<uint8_t> data, const std::string& type_identifier, const std::string& file_name);
  const std::vector<Attachment>& attachments() const { return attachments_; }

  void cancel();
  // Sending fails where no text messages exist.
  void send();
  bool finished() const { return finished_; }
  void finish(MessageComposeResult result);

  enum Tag { kCancelButton = 9201, kSendButton = 9202, kAttachmentList = 9203 };

 protected:
  void init_views() override;

 private:
  MessageComposeDelegate* delegate_ = nullptr;
  std::string body_;
  std::vector<Attachment> attachments_;
  bool finished_ = false;
};

// Tests: answers "can send" as told and keeps every composer made while it
// lives, newest last, so a test can look at them and finish them.
class FakeComposers {
 public:
  FakeComposers(bool can_send_mail, bool can_send_text);
  ~FakeComposers();
  FakeComposers(const FakeComposers&) = delete;
  FakeComposers& operator=(const FakeComposers&) = delete;
  const std::vector<std::shared_ptr<MailComposeViewController>>& mails() const;
  const std::vector<std::shared_ptr<MessageComposeViewController>>& messages() const;
};

}  // namespace pelora::ui
