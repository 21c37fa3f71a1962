// The user scope of stored rows: the logged-in cloud user's id, or
// "DefaultUID" when nobody is logged in. The settings store answers it
// (readUserId); it registers itself here so the stores need not know it.
#pragma once

#include <functional>
#include <string>

#include "app/foundation/database/zt_database.h"

namespace pelora::app {

inline constexpr const char* kDefaultUID = "DefaultUID";

void setUserIdReader(std::function<std::string()> reader);
// The reader's answer, "DefaultUID" without a reader or for an empty answer.
std::string currentUserId();

// A where fragment and the values bound to it.
struct SqlPart {
  std::string text;
  DbValues binds;
};

// The rows the current user sees: "uid = ?" without a login, else
// "(uid = ? Or uid = ?)" with "DefaultUID" and the user; read anew per call.
SqlPart userScopeCondition();
// The same as a clause to append: " And uid = ? " or " And (uid = ? Or uid = ?) ".
SqlPart andUserScope();

// `a` followed by `b`, for statements whose binds come from several parts.
DbValues joinBinds(DbValues a, const DbValues& b);

}  // namespace pelora::app
