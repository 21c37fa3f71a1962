// The social-share stand-in: registration of the application key and the
// chat platforms' ids and keys, the icon sheet with its per-platform
// settings, and the delegate told the chosen platform before the share.
//
// The sheet lists the request's platforms in the order given, each as an
// icon of our own (a simple mark) with its name. No chat service is behind
// the kit: the chat platforms count as not installed and show disabled, or
// not at all when hiding is on. E-mail and text message go to the mail and
// message composers with the title, the text and the picture, unless the
// delegate presented a composer of its own while it was told the choice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/compose/composers.h"
#include "platform/ui/view/image.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {

enum class SharePlatform { wechat_session, wechat_timeline, qq, weibo, sms, email };

// The name under a platform's icon, as the text tables key it (the sheet
// shows its localisation).
std::string share_platform_name(SharePlatform p);

struct ShareRequest {
  std::string app_key;
  std::string text;
  Image image;  // empty: no picture
  std::vector<SharePlatform> platforms;
};

class ShareDelegate {
 public:
  virtual ~ShareDelegate() = default;
  // The user picked `platform`; the delegate may change the request (e.g.
  // clear its text) or present its own composer before the kit shares.
  virtual void did_select_social_platform(SharePlatform platform, ShareRequest& request) = 0;
};

class ShareKit : private MailComposeDelegate, private MessageComposeDelegate {
 public:
  static ShareKit& shared();

  // The application key is a setting of the app (empty by default).
  void register_app(const std::string& app_key);
  const std::string& app_key() const { return app_key_; }
  // Ids, keys (never logged) and the link or redirect address of a platform.
  void set_platform(SharePlatform p, const std::string& app_id, const std::string& app_key, const std::string& url);
  bool platform_registered(SharePlatform p) const;
  bool app_installed(SharePlatform p) const;
  void set_hide_uninstalled(bool hide);
  void set_hide_completion_toast(bool hide);

  // Per-platform settings of the next share.
  void set_email_title(const std::string& title);
  const std::string& email_title() const { return email_title_; }
  void set_image_message(SharePlatform p, bool image);
  bool image_message(SharePlatform p) const;
  void set_qq_title(const std::string& title) { qq_title_ = title; }

  // Opens the sheet over `presenter` (the page the composers are presented on).
  void present_sheet(ViewController& presenter, ShareRequest request, ShareDelegate* delegate);
  bool sheet_open() const { return sheet_ != nullptr; }
  // The platforms on the sheet, in order.
  std::vector<SharePlatform> sheet_platforms() const;
  // The sheet's window (tests render it).
  Window* sheet_window() const { return sheet_.get(); }
  // The user's choice: the sheet closes, the delegate hears it, then the kit
  // shares. False when the platform is not on the sheet or cannot share here.
  bool choose(SharePlatform p);
  void dismiss_sheet();

  // A URL handed to the app by another program: none belongs to this kit.
  bool handle_open_url(const std::string& url) const;

  // Tags of the sheet's views: kPlatformTag + the platform's number, and cancel.
  enum Tag { kPlatformTag = 9300, kCancelTag = 9320, kPanelTag = 9321 };

  void reset();  // tests

 private:
  ShareKit() = default;
  void build_sheet();
  void mail_compose_did_finish(MailComposeViewController& c, MailComposeResult r, const std::string& error) override;
  void message_compose_did_finish(MessageComposeViewController& c, MessageComposeResult r) override;

  struct Keys {
    std::string app_id, app_key, url;
  };
  std::string app_key_;
  std::vector<std::pair<SharePlatform, Keys>> platforms_;
  bool hide_uninstalled_ = false;
  bool hide_toast_ = false;
  std::string email_title_;
  std::string qq_title_;
  std::vector<std::pair<SharePlatform, bool>> image_message_;
  std::shared_ptr<Window> sheet_;
  ShareRequest request_;
  ShareDelegate* delegate_ = nullptr;
  std::weak_ptr<ViewController> presenter_;
};

// Tests of pages: the sheet as the kit shows it, finished by the test.
// While one lives the kit's present_sheet only records what was asked.
class FakeShareSheet {
 public:
  struct Presented {
    ShareRequest request;
    ShareDelegate* delegate = nullptr;
    std::string email_title;
  };
  FakeShareSheet();
  ~FakeShareSheet();
  FakeShareSheet(const FakeShareSheet&) = delete;
  FakeShareSheet& operator=(const FakeShareSheet&) = delete;
  const std::vector<Presented>& presented() const { return presented_; }
  // The user picks `p` on the last sheet: its delegate hears it with the
  // request, which is returned as the delegate left it.
  ShareRequest choose(SharePlatform p);

 private:
  friend class ShareKit;
  std::vector<Presented> presented_;
};

}  // namespace pelora::ui
