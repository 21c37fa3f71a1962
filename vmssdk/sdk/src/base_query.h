// Base of the query lists whose addresses are find handles. Lists are owned
// by the session that created them (its find-handle map) and are not
// reference-counted: one caller uses a find handle at a time.
#pragma once

namespace ns_NetSDK {

class CBaseQuery {
 public:
  CBaseQuery() = default;
  virtual ~CBaseQuery() = default;
  CBaseQuery(const CBaseQuery&) = delete;
  CBaseQuery& operator=(const CBaseQuery&) = delete;
};

}  // namespace ns_NetSDK
