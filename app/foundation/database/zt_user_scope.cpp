/*
 * Keeps one process-wide reader of the logged-in user's id behind g_mu and turns its answer into
 * where fragments that limit rows to the current scope, reading it anew on each call.
 */
#include "app/foundation/database/zt_user_scope.h"

#include <mutex>

namespace pelora::app {

namespace {
std::mutex g_mu;
std::function<std::string()> g_reader;
}  // namespace

void setUserIdReader(std::function<std::string()> reader) {
  std::lock_guard<std::mutex> g(g_mu);
  g_reader = std::move(reader);
}

std::string currentUserId() {
  std::function<std::string()> reader;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Copied under the lock and called outside it, so a slow reader holds no lock.
    reader = g_reader;
  }
  std::string id = reader ? reader() : std::string();
  return id.empty() ? kDefaultUID : id;
}

SqlPart userScopeCondition() {
  const std::string user = currentUserId();
  if (user == kDefaultUID) return {"uid = ?", {user}};
  return {"(uid = ? Or uid = ?)", {std::string(kDefaultUID), user}};
}

SqlPart andUserScope() {
  SqlPart s = userScopeCondition();
  s.text = " And " + s.text + " ";
  return s;
}

DbValues joinBinds(DbValues a, const DbValues& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace pelora::app
