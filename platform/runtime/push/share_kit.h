// The social-share stand-in: registration of the application key and the
// chat platforms' ids and keys, the platform sheet with its per-platform
// settings, and the delegate told the chosen platform. No chat service is
// behind it: the chat apps count as not installed (hidden from the sheet
// when hiding is on, refused when chosen); e-mail and text message go to
// the desktop's handlers as mailto: and sms: URLs (text and title only: an
// URL cannot carry the picture).
#pragma once

#include <string>
#include <vector>

namespace pelora::platform {

enum class SharePlatform { wechat_session, wechat_timeline, qq, weibo, sms, email };

struct ShareRequest {
  std::string app_key;
  std::string text;
  std::string image_path;  // empty: no picture
  std::vector<SharePlatform> platforms;
};

class ShareDelegate {
 public:
  virtual ~ShareDelegate() = default;
  // The user picked `platform`; the delegate may change the request (e.g.
  // clear its text) before the kit shares it.
  virtual void did_select_platform(SharePlatform platform, ShareRequest& request) = 0;
};

class ShareKit {
 public:
  static ShareKit& shared();

  void register_app(const std::string& app_key);
  // Ids, keys (never logged) and the link or redirect address of a platform.
  void set_platform(SharePlatform p, const std::string& app_id, const std::string& app_key, const std::string& url);
  bool platform_registered(SharePlatform p) const;
  bool app_installed(SharePlatform p) const;
  void set_hide_uninstalled(bool hide);
  void set_hide_completion_toast(bool hide);

  // Per-platform settings of the next share.
  void set_email_title(const std::string& title);
  void set_image_message(SharePlatform p, bool image);

  // Opens the sheet with the request's platforms (those shown, in order).
  void present_sheet(ShareRequest request, ShareDelegate* delegate);
  bool sheet_open() const;
  std::vector<SharePlatform> sheet_platforms() const;
  // The user's choice: the delegate hears it, then the kit shares. False
  // when the platform is not on the sheet or cannot share here.
  bool choose(SharePlatform p);
  void dismiss_sheet();
  // The URL the last e-mail or text-message share handed to the desktop.
  std::string last_opened_url() const;

  // A URL handed to the app by another program: none belongs to this kit.
  bool handle_open_url(const std::string& url) const;

  void reset();  // tests

  struct State;

 private:
  ShareKit();
  State* state_;
};

}  // namespace pelora::platform
