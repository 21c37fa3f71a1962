// Session and stream lists: handle ranges, logged-out users, concurrent
// logins, media ports, searches, pending messages and record lifetimes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"

namespace {

std::atomic<uint32_t> g_nextPort{0};
std::vector<uint32_t> g_freed;
std::mutex g_freedMu;

uint32_t fake_get_port(uint32_t* p) {
  *p = g_nextPort++ % 129;
  return 0;
}
void fake_free_port(uint32_t p) {
  std::lock_guard<std::mutex> lk(g_freedMu);
  g_freed.push_back(p);
}

int32_t fake_connect(const char*, uint16_t port, MsgNode*, int32_t* s1, int32_t* s2) {
  if (port == 1) return 9;  // refused
  *s1 = *s2 = 1000 + port;
  return 0;
}
std::atomic<int> g_closed{0};
int32_t fake_close(int32_t, int32_t) {
  g_closed++;
  return 0;
}

class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    SDK_AllocContext();
    ASSERT_EQ(SDK_InitCommon(), 0u);
    SDK_SetPlayPortHooks(fake_get_port, fake_free_port);
    SDK_SetConnectHooks(fake_connect, fake_close);
    ctx_ = SDK_GetContext();
  }
  void TearDown() override {
    SDK_DestroyContext();
    SDK_SetPlayPortHooks(nullptr, nullptr);
    SDK_SetConnectHooks(nullptr, nullptr);
  }
  UserCB* add_user(uint32_t protocol) {
    UserCB* u = nullptr;
    EXPECT_EQ(SDK_AddUserCB(&u), 0u);
    u->u32Protocol = protocol;
    u->lUserID = SDK_NewUserID();
    return u;
  }
  SDK_CONTEXT_S* ctx_ = nullptr;
};

TEST_F(Lists, HandleCountersWrap) {
  struct Row {
    SDK_LIST_S* list;
    int32_t (*draw)();
    uint32_t base;
  };
  const Row rows[] = {{&ctx_->stUserList, SDK_NewUserID, 100000000u},
                      {&ctx_->stLiveList, SDK_NewLiveHandle, 200000000u},
                      {&ctx_->stVodList, SDK_NewVodHandle, 300000000u},
                      {&ctx_->stFindList, SDK_NewFindHandle, 500000000u}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.draw(), static_cast<int32_t>(r.base + 1));
    r.list->u32Counter = r.base + 99999999u;
    EXPECT_EQ(r.draw(), static_cast<int32_t>(r.base + 100000000u));
    EXPECT_EQ(r.draw(), static_cast<int32_t>(r.base + 1));
  }
}

TEST_F(Lists, ConcurrentLoginsNeverShareAnId) {
  constexpr int kThreads = 8, kEach = 100;
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        UserCB* u = nullptr;
        ASSERT_EQ(SDK_AddUserCB(&u), 0u);
        u->lUserID = SDK_NewUserID();
        ids[t].push_back(u->lUserID);
        SDK_ReleaseUserCB(u);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(ctx_->stUserList.u32Count, static_cast<uint32_t>(kThreads * kEach));
}

TEST_F(Lists, LoggedOutUserIsRefusedButStaysUntilFreed) {
  UserCB* u = add_user(SDK_PROTOCOL_VMP);
  UserCB* found = nullptr;
  ASSERT_EQ(SDK_FindUserCB(u->lUserID, &found), 0u);
  EXPECT_EQ(found, u);
  SDK_ReleaseUserCB(found);
  u->pstVMPUserCB->u32LoggedOut = 1;
  EXPECT_EQ(SDK_FindUserCB(u->lUserID, &found), 104u);
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(SDK_FindUserCBEx(u->lUserID, 1, &found), 0u);
  SDK_ReleaseUserCB(found);
  EXPECT_EQ(SDK_FindUserCB(u->lUserID, nullptr), 5u);
  EXPECT_EQ(SDK_FindUserCB(12345, &found), 104u);
  // Deleted while this thread still holds it: freed on the last release.
  SDK_DelUserCB(u);
  EXPECT_EQ(ctx_->stUserList.u32Count, 0u);
  EXPECT_EQ(u->lUserID, 100000001);
  SDK_ReleaseUserCB(u);
}

TEST_F(Lists, SameIdAfterWrapResolvesToNewest) {
  UserCB* older = add_user(SDK_PROTOCOL_VMP);
  UserCB* newer = add_user(SDK_PROTOCOL_VMP);
  newer->lUserID = older->lUserID.load();
  UserCB* found = nullptr;
  ASSERT_EQ(SDK_FindUserCB(older->lUserID, &found), 0u);
  EXPECT_EQ(found, newer);
  SDK_ReleaseUserCB(found);
  SDK_ReleaseUserCB(older);
  SDK_ReleaseUserCB(newer);
}

namespace {

// An even port from which the media-port search finds each of the next
// `n` even ports free right now: a neighbour's socket on one of them would
// move the ports a test expects.
uint16_t free_even_run(uint16_t n) {
  uint16_t first = 0;
  for (int attempt = 0; attempt < 50; attempt++) {
    first = static_cast<uint16_t>(pelora::testing::free_port(SOCK_STREAM) & ~1u);
    bool all_free = true;
    for (uint16_t i = 0; i < n && all_free; i += 2) {
      uint16_t got = 0;
      const auto p = static_cast<uint16_t>(first + i);
      all_free = SDK_GetFreeXpPort(SDK_PORT_KIND_UDP, p, static_cast<uint16_t>(p + 1), &got) == 0 && got == p;
    }
    if (all_free) break;
  }
  return first;
}

}  // namespace

// Live media arrives over UDP on the port a view takes: a port some other
// socket holds for UDP is passed over, whatever TCP says of it.
TEST_F(Lists, AMediaPortHeldForUdpElsewhereIsPassedOver) {
  const uint16_t first = free_even_run(6);
  const int held = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(first);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  pelora::set_port_range("devsdk.live", {first, 6});
  ctx_->u32NextLivePort = first;
  UserCB* vmp = add_user(SDK_PROTOCOL_VMP);
  LiveNode* l = nullptr;
  ASSERT_EQ(SDK_AddLiveCB(vmp, &l), 0u);
  EXPECT_EQ(l->u32LocalPort, first + 2u);
  SDK_ReleaseLiveCB(l);
  pelora::set_port_range("devsdk.live", {0, 0});
  close(held);
  SDK_ReleaseUserCB(vmp);
}

TEST_F(Lists, LiveViewsTakeMediaPortsOnlyForVmpUsers) {
  const uint16_t first = free_even_run(6);
  pelora::set_port_range("devsdk.live", {first, 6});
  SDK_CONTEXT_S* c = ctx_;
  c->u32NextLivePort = first;
  UserCB* soap = add_user(SDK_PROTOCOL_SOAP);
  UserCB* vmp = add_user(SDK_PROTOCOL_VMP);
  LiveNode* l = nullptr;
  ASSERT_EQ(SDK_AddLiveCB(soap, &l), 0u);
  EXPECT_EQ(l->u32LocalPort, 0u);
  EXPECT_EQ(l->lRtspSessionNo, -1);
  SDK_ReleaseLiveCB(l);
  std::vector<uint32_t> ports;
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(SDK_AddLiveCB(vmp, &l), 0u);
    l->lPlayHandle = SDK_NewLiveHandle();
    ports.push_back(l->u32LocalPort);
    SDK_ReleaseLiveCB(l);
  }
  for (size_t i = 1; i < ports.size(); i++) EXPECT_EQ((ports[i] - first) % 2, 0u);
  EXPECT_GT(ports[1], ports[0]);
  // Past the range's end the cursor starts again at its first port.
  EXPECT_LT(ports[3], ports[2]);
  pelora::set_port_range("devsdk.live", {0, 0});

  ASSERT_EQ(SDK_FindLiveCB(200000002, &l), 0u);
  const uint32_t port = l->u32PlayPort;
  EXPECT_EQ(SDK_DelLiveCB(200000002), 0u);
  EXPECT_EQ(l->lPlayHandle, 200000002);  // still ours until released
  SDK_ReleaseLiveCB(l);
  EXPECT_EQ(SDK_FindLiveCB(200000002, &l), 153u);
  EXPECT_EQ(g_freed.back(), port);
  EXPECT_EQ(SDK_DelLiveCB(42), 0u);
  EXPECT_EQ(SDK_FindVodCB(200000001, nullptr), 5u);
  SDK_ReleaseUserCB(soap);
  SDK_ReleaseUserCB(vmp);
}

// A removed live record keeps its play port while anything that found it
// before its removal still holds it (the RTSP stream callback feeding the
// port, say), and frees it exactly once with its last reference.
TEST_F(Lists, RemovedLiveRecordFreesItsPortOnceWithItsLastHolder) {
  auto freed = [](uint32_t port) {
    std::lock_guard<std::mutex> lk(g_freedMu);
    return std::count(g_freed.begin(), g_freed.end(), port);
  };
  UserCB* soap = add_user(SDK_PROTOCOL_SOAP);
  LiveNode* l = nullptr;
  ASSERT_EQ(SDK_AddLiveCB(soap, &l), 0u);
  const uint32_t port = l->u32PlayPort;
  const auto before = freed(port);
  l->lRtspSessionNo = 41;
  LiveNode* feeding = nullptr;
  ASSERT_EQ(SDK_GetLiveNodeBySessionNo(41, &feeding), 0u);
  ASSERT_EQ(feeding, l);
  EXPECT_EQ(SDK_DelLiveNode(l), 0u);
  EXPECT_EQ(SDK_DelLiveNode(l), 0u);  // removed once only
  LiveNode* late = nullptr;
  EXPECT_EQ(SDK_GetLiveNodeBySessionNo(41, &late), 153u);
  SDK_ReleaseLiveCB(l);
  EXPECT_EQ(freed(port), before) << "freed while the stream callback still holds the record";
  SDK_ReleaseLiveCB(feeding);
  EXPECT_EQ(freed(port), before + 1);
  SDK_ReleaseUserCB(soap);
}

TEST_F(Lists, RecordingSearches) {
  VodFindNode* f = nullptr;
  ASSERT_EQ(SDK_AddVodFind(&f, 3), 0u);
  EXPECT_EQ(f->lFindHandle, 500000001);
  VodFileNode* file = nullptr;
  EXPECT_EQ(SDK_GetNextVodFileNode(f, &file), 4u);
  SDK_VOD_ITEM_S item{"x", 7, 1000, 2000};
  ASSERT_EQ(SDK_AddVodFileNode(f, &item, &file), 0u);
  EXPECT_STREQ(file->szName, "3B1000E2000");
  EXPECT_STREQ(item.szName, "3B1000E2000");
  EXPECT_EQ(f->u32LastType.load(), 7u);
  SDK_VOD_ITEM_S item2{"", 8, 3000, 4000};
  ASSERT_EQ(SDK_AddVodFileNode(f, &item2, &file), 0u);
  SDK_RewindVodFind(f);
  ASSERT_EQ(SDK_GetNextVodFileNode(f, &file), 0u);
  EXPECT_EQ(file->u64Begin, 1000u);
  ASSERT_EQ(SDK_GetNextVodFileNode(f, &file), 0u);
  EXPECT_EQ(file->u64Begin, 3000u);
  EXPECT_EQ(SDK_GetNextVodFileNode(f, &file), 4u);
  SDK_ReleaseVodFind(f);
  EXPECT_EQ(SDK_FindVodFind(500000001, &f), 0u);
  SDK_ReleaseVodFind(f);
  EXPECT_EQ(SDK_DelVodFind(500000001), 0u);
  EXPECT_EQ(SDK_FindVodFind(500000001, &f), 253u);
}

TEST_F(Lists, PendingMessages) {
  UserCB* u = add_user(SDK_PROTOCOL_VMP);
  u->u32LoginPort = 6000;
  VMP_MSG_CLS_S* cls = VMP_NewKeepAliveMsgCls(0, nullptr, nullptr);
  VMP_FillReqMsgHeader(2, 77, 0, 254, 0, cls);
  MsgNode* m = nullptr;
  ASSERT_EQ(SDK_AddMsg(cls, u, &m), 0u);
  EXPECT_EQ(m->lSocket, 7000);
  EXPECT_EQ(u->pstVMPUserCB->u32MsgCount, 1u);
  MsgNode* found = nullptr;
  SDK_MutexLock(&u->pstVMPUserCB->stMsgLock);
  EXPECT_EQ(SDK_FindMsg(77, u, &found), 0u);
  EXPECT_EQ(found, m);
  EXPECT_EQ(SDK_FindMsg(78, u, &found), 23u);
  SDK_MutexUnlock(&u->pstVMPUserCB->stMsgLock);
  EXPECT_EQ(SDK_DelMsg(m, u), 0u);
  EXPECT_EQ(g_closed.load(), 1);
  EXPECT_EQ(u->pstVMPUserCB->u32MsgCount, 0u);

  u->u32LoginPort = 1;  // the connection is refused
  cls = VMP_NewKeepAliveMsgCls(0, nullptr, nullptr);
  EXPECT_EQ(SDK_AddMsg(cls, u, &m), 17u);
  VMP_FreeMsgCls(cls);

  // An alarm record holds no connection; a user freed with pending
  // records frees them too.
  cls = VMP_NewBindNotifyMsgCls(nullptr, nullptr);
  ASSERT_EQ(SDK_AddMsgForAlarm(cls, u, &m), 0u);
  EXPECT_EQ(m->lSocket, 0);
  EXPECT_NE(u->pstVMPUserCB->pbyAlarmBuf, nullptr);
  // A user freed while its alarm connection is open closes it.
  u->pstVMPUserCB->lAlarmSock = u->pstVMPUserCB->lAlarmSock2 = 4242;
  const int closed_before = g_closed.load();
  SDK_DelUserCB(u);
  SDK_ReleaseUserCB(u);
  EXPECT_EQ(g_closed.load(), closed_before + 1);
}

}  // namespace
