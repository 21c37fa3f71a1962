// The store version check: once per process, the store's public lookup
// service is asked for the newest published version of the app, which is
// compared with the running one. The check runs on the global queue, so
// nobody waits for the network; `hasNewVersion` is read from any thread and
// kNotificationZTVersionCheckChanged is posted on the main queue when it
// (or whether the store answered at all) changes, for the marks of the side
// menu and the pages.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace pelora::ui {
class AlertView;
}

namespace pelora::app {

inline constexpr const char* kNotificationZTVersionCheckChanged = "kNotificationZTVersionCheckChanged";

class ZTVersionCheckUtil {
 public:
  // The one instance; its creation queues the check and returns at once.
  static ZTVersionCheckUtil& sharedInstance();

  // Deployment values: the app's store identifier (empty: no check) and the
  // lookup addresses of the Chinese store and the default store, each ending
  // so that the identifier can be appended ("…/cn/lookup?id=", "…/lookup?id=").
  static void setStoreConfiguration(const std::string& storeId, const std::string& chinaLookupAddress,
                                    const std::string& defaultLookupAddress);
  // The lookup address for the preferred language ("zh-Hans" picks the
  // Chinese store) with the identifier appended.
  static std::string lookupAddress(const std::string& language);

  ZTVersionCheckUtil() = default;
  ZTVersionCheckUtil(const ZTVersionCheckUtil&) = delete;
  ZTVersionCheckUtil& operator=(const ZTVersionCheckUtil&) = delete;

  // The check itself, on the calling thread (blocks up to 3 s plus the
  // connection time).
  void checkVersion();

  bool hasNewVersion() const { return hasNewVersion_.load(); }
  void setHasNewVersion(bool v);
  // Whether the last check got the store's published version: until then
  // "no new version" only means "not known", never "up to date".
  bool storeAnswered() const { return storeAnswered_.load(); }
  void setStoreAnswered(bool v);
  // Both at once, told once when either changed.
  void setAnswer(bool newer, bool answered);
  std::string trackViewURL() const;
  std::string releaseNotes() const;

  // The update alert (main thread): "版本更新", the release notes, "下次更新"
  // (index 0) and "访问Store" (index 1, opens the store page).
  void alertNewVersionDetail();
  void alertViewClickedButtonAtIndex(int index);
  std::shared_ptr<ui::AlertView> alertView() const { return alertView_; }

  // Dotted versions compared component by component as integers (a
  // component not starting with a digit is 0) over the shorter count.
  static bool isNewerVersion(const std::string& running, const std::string& store);

 private:
  std::atomic<bool> hasNewVersion_{false};
  std::atomic<bool> storeAnswered_{false};
  mutable std::mutex mu_;
  std::string trackViewURL_;
  std::string releaseNotes_;
  std::shared_ptr<ui::AlertView> alertView_;
};

}  // namespace pelora::app
