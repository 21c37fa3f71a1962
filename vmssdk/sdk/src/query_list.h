// The query lists behind find handles: each holds the records of one reply
// in reply order and hands them out first to last.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/base_query.h"

namespace ns_NetSDK {

// The interface's record sizes are what callers allocate.
static_assert(sizeof(tagSURVMSDevBasicInfo) == 1584);
static_assert(sizeof(tagSURVMSOrgInfo) == 780);
static_assert(sizeof(tagSURVMSDevChnInfo) == 916);
static_assert(sizeof(tagSURVMSFindCond) == 328);
static_assert(sizeof(tagSURVMSFindData) == 448);
static_assert(sizeof(tagSURVMSAlarmFindCond) == 4236);
static_assert(sizeof(tagSURVMSAlarmLogInfo) == 952);
static_assert(sizeof(tagSURVMSPreset) == 260);

template <class T>
class CQueryList : public CBaseQuery {
 public:
  using Record = T;
  void Append(const T& record) { records_.push_back(record); }
  // The first record, taken off the list; false when the list is empty.
  bool TakeFirst(T& out) {
    if (records_.empty()) return false;
    out = std::move(records_.front());
    records_.pop_front();
    return true;
  }
  size_t Size() const { return records_.size(); }

 private:
  std::deque<T> records_;
};

// One recording of a record search.
struct CRecordElement {
  int64_t begin_time = 0;
  int64_t end_time = 0;
  uint32_t record_type = 0;
  std::string file_name;
};

class CDevInfoQueryList final : public CQueryList<tagSURVMSDevBasicInfo> {};
class COrgQueryList final : public CQueryList<tagSURVMSOrgInfo> {};
class CDevChnQueryList final : public CQueryList<tagSURVMSDevChnInfo> {};
class CRecordQueryList final : public CQueryList<CRecordElement> {};
class CAlarmLogQueryList final : public CQueryList<tagSURVMSAlarmLogInfo> {};

}  // namespace ns_NetSDK
