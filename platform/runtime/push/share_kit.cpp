/*
 * Keeps the share sheet's state in one heap-allocated State behind a mutex in a process-wide
 * singleton: keys, per-platform settings, the open request with its delegate, and the last URL
 * given to the desktop. present_sheet opens the sheet and sheet_platforms filters its platforms.
 * choose closes the sheet, lets the delegate edit a copy of the request, and then builds a mailto:
 * or sms: URL for Application::open_url. Only sms and email count as installed, so any other
 * choice ends with the delegate.
 */
#include "platform/runtime/push/share_kit.h"

#include <QUrl>
#include <QUrlQuery>
#include <map>
#include <mutex>

#include "platform/runtime/app/application.h"

namespace pelora::platform {

struct ShareKit::State {
  mutable std::mutex mu;
  std::string app_key;
  struct Keys {
    std::string app_id, app_key, url;
  };
  std::map<SharePlatform, Keys> platforms;
  bool hide_uninstalled = false;
  bool hide_toast = false;
  std::string email_title;
  std::map<SharePlatform, bool> image_message;
  bool open = false;
  ShareRequest request;
  ShareDelegate* delegate = nullptr;
  std::string last_url;
};

ShareKit::ShareKit() : state_(new State) {}

ShareKit& ShareKit::shared() {
  static ShareKit* kit = new ShareKit;  // lives as long as the process
  return *kit;
}

void ShareKit::register_app(const std::string& app_key) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->app_key = app_key;
}

void ShareKit::set_platform(SharePlatform p, const std::string& app_id, const std::string& app_key,
                            const std::string& url) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->platforms[p] = State::Keys{app_id, app_key, url};
}

bool ShareKit::platform_registered(SharePlatform p) const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->platforms.count(p) != 0;
}

// Installed status is fixed: only sms and email, whatever platforms have been registered.
bool ShareKit::app_installed(SharePlatform p) const { return p == SharePlatform::sms || p == SharePlatform::email; }

void ShareKit::set_hide_uninstalled(bool hide) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->hide_uninstalled = hide;
}

void ShareKit::set_hide_completion_toast(bool hide) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->hide_toast = hide;
}

void ShareKit::set_email_title(const std::string& title) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->email_title = title;
}

void ShareKit::set_image_message(SharePlatform p, bool image) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->image_message[p] = image;
}

void ShareKit::present_sheet(ShareRequest request, ShareDelegate* delegate) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->request = std::move(request);
  state_->delegate = delegate;
  state_->open = true;
}

bool ShareKit::sheet_open() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->open;
}

std::vector<SharePlatform> ShareKit::sheet_platforms() const {
  std::lock_guard<std::mutex> g(state_->mu);
  std::vector<SharePlatform> out;
  if (!state_->open) return out;
  // With hiding on, only sms and email are kept; the request's order is preserved either way.
  for (SharePlatform p : state_->request.platforms)
    if (!state_->hide_uninstalled || app_installed(p)) out.push_back(p);
  return out;
}

bool ShareKit::choose(SharePlatform p) {
  bool listed = false;
  // sheet_platforms locks the mutex itself, so this check runs before choose takes the lock. A
  // closed sheet lists nothing and so refuses every choice.
  for (SharePlatform s : sheet_platforms())
    if (s == p) listed = true;
  if (!listed) return false;
  ShareRequest request;
  ShareDelegate* delegate = nullptr;
  std::string title;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    request = state_->request;
    delegate = state_->delegate;
    title = state_->email_title;
    // The sheet closes on any listed choice, including one that then cannot share.
    state_->open = false;
  }
  // The delegate gets the copy outside the lock and may change it; the URL below is built from its
  // edited text.
  if (delegate) delegate->did_select_platform(p, request);
  // A listed platform that is not installed: the delegate has heard the choice, but nothing is
  // shared.
  if (!app_installed(p)) return false;
  QUrl url;
  if (p == SharePlatform::email) {
    url = QUrl("mailto:");
    QUrlQuery q;
    // An empty title or text adds no query item. With the title "文件分享" and the text cleared, the
    // decoded query is just subject=文件分享.
    if (!title.empty()) q.addQueryItem("subject", QString::fromStdString(title));
    if (!request.text.empty()) q.addQueryItem("body", QString::fromStdString(request.text));
    url.setQuery(q);
  } else {
    url = QUrl("sms:");
    if (!request.text.empty()) {
      QUrlQuery q;
      q.addQueryItem("body", QString::fromStdString(request.text));
      url.setQuery(q);
    }
  }
  // Fully encoded, so a non-ASCII title or text is stored percent-encoded.
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->last_url = text;
  }
  // The URL is recorded even when there is no application to open it; in that case the result is
  // false.
  Application* app = Application::shared();
  return app && app->open_url(text);
}

void ShareKit::dismiss_sheet() {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->open = false;
}

std::string ShareKit::last_opened_url() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->last_url;
}

bool ShareKit::handle_open_url(const std::string&) const { return false; }

void ShareKit::reset() {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->app_key.clear();
  state_->platforms.clear();
  state_->hide_uninstalled = false;
  state_->hide_toast = false;
  state_->email_title.clear();
  state_->image_message.clear();
  state_->open = false;
  state_->request = ShareRequest{};
  state_->delegate = nullptr;
  state_->last_url.clear();
}

}  // namespace pelora::platform
