/*
 * Asks a store's lookup service over HTTP for the newest published version of the app and compares
 * it with the running bundle version. The store identifier and the two lookup addresses sit in a
 * file-local StoreConfiguration that configMu guards. sharedInstance makes the one object and
 * queues checkVersion on the global queue. checkVersion resets both flags and stops when there is
 * no identifier or no network. Otherwise it GETs the address, keeps the first result's page
 * address and notes under mu_, and passes the outcome to setAnswer. setAnswer posts the change
 * notification on the main queue only when a flag really flipped.
 */
#include "app/foundation/version/zt_version_check_util.h"

#include <vector>

#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/http/http_client.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

namespace {

// Holds the defaults until setStoreConfiguration replaces all three fields at once. An empty
// storeId makes checkVersion return before any request.
struct StoreConfiguration {
  std::string storeId;
  std::string chinaLookup = "https://store.pelora.example/cn/lookup?id=";
  std::string defaultLookup = "https://store.pelora.example/lookup?id=";
};

// Guards every read and write of config(), which checkVersion reaches from the global queue while
// callers may set it from any thread.
std::mutex configMu;
// A function-local static, so it is built on first use and is never read before it exists.
StoreConfiguration& config() {
  static StoreConfiguration c;
  return c;
}

// Splits on every dot and keeps empty pieces, so the result always has at least one element: "1.2"
// gives {"1","2"}, "" gives {""}, and "1..2" gives {"1","","2"}.
std::vector<std::string> components(const std::string& version) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t dot = version.find('.', from);
    out.push_back(version.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return out;
    from = dot + 1;
  }
}

}  // namespace

// The lambda runs once, even under concurrent first calls. The object is not deleted here, so the
// pointer captured by the queued task stays valid. The check is only queued, so the caller returns
// before any network traffic.
ZTVersionCheckUtil& ZTVersionCheckUtil::sharedInstance() {
  static ZTVersionCheckUtil* instance = [] {
    auto* util = new ZTVersionCheckUtil();
    platform::global_queue()->async([util] { util->checkVersion(); });
    return util;
  }();
  return *instance;
}

void ZTVersionCheckUtil::setStoreConfiguration(const std::string& storeId, const std::string& chinaLookupAddress,
                                               const std::string& defaultLookupAddress) {
  std::lock_guard<std::mutex> lock(configMu);
  config() = {storeId, chinaLookupAddress, defaultLookupAddress};
}

// Matches "zh-Hans" anywhere in the text. "zh-Hans-CN" picks the Chinese address and "zh-Hant-TW"
// the default one, each with storeId appended.
std::string ZTVersionCheckUtil::lookupAddress(const std::string& language) {
  std::lock_guard<std::mutex> lock(configMu);
  const StoreConfiguration& c = config();
  return (language.find("zh-Hans") != std::string::npos ? c.chinaLookup : c.defaultLookup) + c.storeId;
}

// Compares only as many components as the shorter version has. For "1.9" against "1.10", 1 equals
// 1 and then 9 < 10, so the store is newer. For "1.2" against "1.2.1", the two compared components
// are equal and the result is false.
bool ZTVersionCheckUtil::isNewerVersion(const std::string& running, const std::string& store) {
  const std::vector<std::string> a = components(running), b = components(store);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const int64_t x = platform::text_integer_value(a[i]), y = platform::text_integer_value(b[i]);
    if (x != y) return x < y;
  }
  // Every compared component was equal, so extra store components never make it newer.
  return false;
}

// Each setter keeps the other flag's current value and goes through setAnswer, so the rule for
// notifying lives in one place.
void ZTVersionCheckUtil::setHasNewVersion(bool v) { setAnswer(v, storeAnswered_.load()); }

void ZTVersionCheckUtil::setStoreAnswered(bool v) { setAnswer(hasNewVersion_.load(), v); }

void ZTVersionCheckUtil::setAnswer(bool newer, bool answered) {
  // exchange returns the previous value, so a flag counts as changed only when it really flipped.
  const bool newerChanged = hasNewVersion_.exchange(newer) != newer;
  const bool answeredChanged = storeAnswered_.exchange(answered) != answered;
  // A repeated check with the same outcome posts nothing.
  if (!newerChanged && !answeredChanged) return;
  // The post is only queued, so observers run later on the main queue and never inside the
  // checking thread.
  platform::main_queue_async([] {
    platform::NotificationCenter::default_center().post(kNotificationZTVersionCheckChanged);
  });
}

// Copied under mu_ because checkVersion writes it from the global queue.
std::string ZTVersionCheckUtil::trackViewURL() const {
  std::lock_guard<std::mutex> lock(mu_);
  return trackViewURL_;
}

std::string ZTVersionCheckUtil::releaseNotes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return releaseNotes_;
}

// Resetting first makes observers see "not known" while the request runs. A previous (true, true)
// therefore posts one notification here.
void ZTVersionCheckUtil::checkVersion() {
  setAnswer(false, false);
  std::string storeId;
  {
    // Only the identifier is copied under the lock, which is released before lookupAddress takes
    // the same non-recursive mutex again.
    std::lock_guard<std::mutex> lock(configMu);
    storeId = config().storeId;
  }
  // Both early returns leave the flags at (false, false), meaning unknown rather than up to date.
  if (storeId.empty() || KLORNetworkUtil::currentNetworkStatus() == 0) return;
  const std::string address = lookupAddress(currentLanguage(ZTAppStorage::sharedInstance().store()));
  // The trailing 3 is the request's time limit that the header describes as 3 s.
  const platform::HttpResponse r = platform::http_perform({"GET", address, {}, "", 3});
  // A refused connection or a non-success status is only logged, and storeAnswered stays false.
  if (!r.ok()) {
    PELORA_LOG_WARN("version check: %d %s (HTTP %d)", r.error, r.error_text.c_str(), r.status);
    return;
  }
  // Unparsable JSON becomes an empty Value, so the lookup below finds no array and the function
  // returns.
  const platform::Value reply = platform::json_parse(r.body).value_or(platform::Value());
  const platform::Value::Array* results = reply["results"].array();
  // No results means the store does not know this identifier; only the first result is ever used.
  if (!results || results->empty()) return;
  const platform::Value& newest = results->front();
  {
    // The page address and notes are stored before the version is checked, so they are kept even
    // when the version is missing.
    std::lock_guard<std::mutex> lock(mu_);
    trackViewURL_ = newest["trackViewUrl"].to_string();
    releaseNotes_ = newest["releaseNotes"].to_string();
  }
  const std::string storeVersion = newest["version"].to_string();
  // A result without a version leaves the store unanswered.
  if (storeVersion.empty()) return;
  const std::string running = platform::info_value("CFBundleShortVersionString").to_string();
  // Both flags are set together, so a changed answer posts a single notification.
  setAnswer(isNewerVersion(running, storeVersion), true);
}

void ZTVersionCheckUtil::alertNewVersionDetail() {
  // The view is kept in alertView_ so it outlives this call; a second call drops the previous one.
  alertView_ = std::make_shared<ui::AlertView>(
      platform::localized("版本更新"), releaseNotes(), platform::localized("下次更新"),
      std::vector<std::string>{platform::localized("访问Store")},
      [this](ui::AlertView&, int index) { alertViewClickedButtonAtIndex(index); });
  alertView_->show();
}

void ZTVersionCheckUtil::alertViewClickedButtonAtIndex(int index) {
  // Index 0 is the cancel button and only index 1 opens the page. An empty address or no
  // Application instance does nothing.
  if (index != 1) return;
  const std::string url = trackViewURL();
  if (url.empty()) return;
  if (platform::Application* app = platform::Application::shared()) app->open_url(url);
}

}  // namespace pelora::app
