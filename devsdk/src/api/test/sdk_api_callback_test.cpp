// The callback setters of live views and playbacks hold the record they
// found until they are done with it, also when its play port refuses the
// callback after a stop took the record off its list meanwhile.
#include <gtest/gtest.h>

#include <atomic>

#include "devsdk/src/api/sdk_api_callback.h"
#include "devsdk/src/sdk_context.h"

namespace {

// A record as the setters see one: slots, a play port and a reference count
// whose last holder frees it.
struct Record {
  SDK_CB_SLOT_S astCB[4] = {};
  uint32_t u32PlayPort = 7;
  std::atomic<int32_t> lRef{1};  // the list's
};

Record* g_record = nullptr;

Record* find_record(int32_t) {
  g_record->lRef.fetch_add(1);
  return g_record;
}

void release_record(Record* pstRecord) {
  if (pstRecord->lRef.fetch_sub(1) == 1) delete pstRecord;
}

typedef int32_t (*TRAMPOLINE_PF)(uint32_t);
int32_t trampoline(uint32_t) { return 0; }
int32_t app_callback(uint32_t) { return 0; }
int32_t old_callback(uint32_t) { return 0; }

constexpr uint32_t kPortGone = 259;

// The port was freed by a stop that also dropped the list's reference: the
// setter's own reference is the record's last.
uint32_t port_freed_by_a_stop(uint32_t, TRAMPOLINE_PF, uint32_t, int32_t) {
  release_record(g_record);
  return kPortGone;
}

uint32_t port_refuses(uint32_t, TRAMPOLINE_PF, uint32_t, int32_t) { return kPortGone; }

uint32_t port_accepts(uint32_t u32Port, TRAMPOLINE_PF pfn, uint32_t u32Cont, int32_t) {
  EXPECT_EQ(u32Port, 7u);
  EXPECT_EQ(pfn, &trampoline);
  EXPECT_EQ(u32Cont, 1u);
  return 0;
}

class SlotCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    SDK_AllocContext();
    ASSERT_EQ(SDK_InitCommon(), 0u);
    g_record = new Record;
    g_record->astCB[2].pfnCallBack = reinterpret_cast<void*>(&old_callback);
    g_record->astCB[2].ulUser = 3;
  }
  void TearDown() override { SDK_DestroyContext(); }
};

TEST_F(SlotCallback, RefusedByAPortAStopFreedTheRecordOutlivesTheSetter) {
  EXPECT_EQ(SDK_SetSlotCallback(find_record, release_record, 1, reinterpret_cast<void*>(&app_callback), 5, 2,
                                port_freed_by_a_stop, &trampoline, "port refused"),
            FALSE);
  EXPECT_EQ(SDK_GetContext()->u32LastError.load(), SDK_PlayerErrToSdk(kPortGone));
}

TEST_F(SlotCallback, RefusedCallbackLeavesTheSlotAsItWas) {
  EXPECT_EQ(SDK_SetSlotCallback(find_record, release_record, 1, reinterpret_cast<void*>(&app_callback), 5, 2,
                                port_refuses, &trampoline, "port refused"),
            FALSE);
  EXPECT_EQ(g_record->astCB[2].pfnCallBack, reinterpret_cast<void*>(&old_callback));
  EXPECT_EQ(g_record->astCB[2].ulUser, 3u);
  EXPECT_EQ(g_record->lRef.load(), 1);
  release_record(g_record);
}

TEST_F(SlotCallback, AcceptedCallbackStaysInItsSlot) {
  EXPECT_EQ(SDK_SetSlotCallback(find_record, release_record, 1, reinterpret_cast<void*>(&app_callback), 5, 2,
                                port_accepts, &trampoline, "port refused"),
            TRUE);
  EXPECT_EQ(g_record->astCB[2].pfnCallBack, reinterpret_cast<void*>(&app_callback));
  EXPECT_EQ(g_record->astCB[2].ulUser, 5u);
  EXPECT_EQ(g_record->lRef.load(), 1);
  release_record(g_record);
}

}  // namespace
