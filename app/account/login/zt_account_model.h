// The remembered cloud accounts: every account that logged in successfully
// here, with its password digest, in "AccountInfomationList.plist" in the
// documents folder. The file is an array of one-entry dictionaries (account
// -> digest), oldest login first, rewritten whole and atomically on every
// change. Each digest is stored sealed by the install's secret box (it is
// the credential the service accepts), and the file is readable by its
// owner only. No state is kept in memory: every call reads the file afresh.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelora::app {

inline constexpr const char* kAccountListFileName = "AccountInfomationList.plist";
inline constexpr const char* kOldAccountListFileName = "AccountInfoList.plist";

class ZTAccountModel {
 public:
  // Merges a store of the older layout, if any, and removes it.
  ZTAccountModel();

  // Remembers `account` as the most recent login with `password` (a digest).
  void saveAccount(const std::string& account, const std::string& password);
  void deleteAccount(const std::string& account);
  // Keeps the account in its place; its digest becomes empty.
  void deletePasswordWithAccount(const std::string& account);
  // Most recent login first; nullopt when there is no readable store.
  std::optional<std::vector<std::string>> readAccounts() const;
  // The digest (empty when cleared or when its sealed form cannot be
  // opened here), nullopt when the account is not remembered.
  std::optional<std::string> readPasswordWithAccount(const std::string& account) const;
  bool existAccount(const std::string& account) const;
  static std::string getPlistPath();
  // The older layout: one dictionary account -> password.
  void readAccountInfoFromOldPlist();
};

}  // namespace pelora::app
