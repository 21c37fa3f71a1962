// The VMP link against the simulated recorder (pelora-vmp-sim) on 127.0.0.1:
// connections, the request exchange and its results, login, keep-alive on a
// driven clock, alarm pushes, PTZ and presets. Plus the TCP layer on its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "devsdk/src/vmp_link/tucl.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

// The simulated recorder without media; a clean exit is part of every test.
class Sim : public pelora::vmpsim::SimProcess {
 public:
  explicit Sim(const std::vector<std::string>& extra = {}) : SimProcess(args(extra)) {}
  ~Sim() { EXPECT_EQ(stop(), 0) << out(); }

 private:
  static std::vector<std::string> args(const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"--no-media"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

// Callbacks of the SDK, recorded.
struct Events {
  std::mutex mu;
  std::vector<std::vector<int64_t>> exceptions;  // type, user, handle, user word
  std::vector<std::vector<int64_t>> alarms;      // user, channel, time, type, reserved, length
};
Events g_events;
int g_userWord = 0;

void on_exception(int32_t lType, int32_t lUserID, int32_t lHandle, void* pUser) {
  std::lock_guard<std::mutex> lk(g_events.mu);
  g_events.exceptions.push_back({lType, lUserID, lHandle, pUser == &g_userWord ? 1 : 0});
}
void on_alarm(int32_t lUserID, int32_t lChannel, tagSYRVEXAlarmInfo* pstAlarm, uint32_t dwBufLen) {
  uint32_t u32Res = 0;
  memcpy(&u32Res, pstAlarm->byRes, 4);
  std::lock_guard<std::mutex> lk(g_events.mu);
  g_events.alarms.push_back({lUserID, lChannel, static_cast<int64_t>(pstAlarm->qwAlarmTime), pstAlarm->dwAlarmType,
                             u32Res, dwBufLen});
}
size_t exception_count() {
  std::lock_guard<std::mutex> lk(g_events.mu);
  return g_events.exceptions.size();
}
size_t alarm_count() {
  std::lock_guard<std::mutex> lk(g_events.mu);
  return g_events.alarms.size();
}
// Lets the SDK's report thread deliver what was reported so far.
void settle_reports() { EXPECT_EQ(SDK_WaitAppReports(pelora::testing::scaled(10s).count()), 1); }

// An SDK context with the receive thread; stops every thread it started.
class SdkEnv {
 public:
  explicit SdkEnv(pelora::ManualClock* clk = nullptr) : clk_(clk) {
    SDK_AllocContext();
    EXPECT_EQ(SDK_InitCommon(), 0u);
    EXPECT_EQ(SDK_StartMsgRecv(), 0u);
    SYRVEX_SetExceptionCallBack(0, nullptr, on_exception, &g_userWord);
    SYRVEX_SetAlarmCallBack(on_alarm);
    std::lock_guard<std::mutex> lk(g_events.mu);
    g_events.exceptions.clear();
    g_events.alarms.clear();
  }
  ~SdkEnv() {
    SDK_StopKeepAlive();
    // Pool tasks may still wait on a manual clock: keep it moving.
    std::atomic<bool> done{false};
    std::thread mover;
    if (clk_ != nullptr) mover = std::thread([&] {
        while (!done) {
          clk_->advance(1000);
          std::this_thread::sleep_for(2ms);
        }
      });
    SDK_CONTEXT_S* ctx = SDK_GetContext();
    SDK_ListLockRead(&ctx->stUserList.stLock);
    std::vector<UserCB*> users;
    for (SDK_LIST_NODE_S* p = ctx->stUserList.stHead.pstNext; p != &ctx->stUserList.stHead; p = p->pstNext)
      users.push_back(reinterpret_cast<UserCB*>(p));
    SDK_ListUnlock(&ctx->stUserList.stLock);
    for (UserCB* u : users) SDK_CloseAlarmConn(u);
    SDK_StopMsgRecv();
    SDK_DestroyContext();
    done = true;
    if (mover.joinable()) mover.join();
    EXPECT_EQ(TUCL_UsedSlots(), 0u);
  }
  uint32_t user_count() {
    SDK_CONTEXT_S* ctx = SDK_GetContext();
    SDK_ListLockRead(&ctx->stUserList.stLock);
    const uint32_t n = ctx->stUserList.u32Count;
    SDK_ListUnlock(&ctx->stUserList.stLock);
    return n;
  }

 private:
  pelora::ManualClock* clk_;
};

// A logged-in user, referenced for the test's lifetime.
struct User {
  int32_t id = -1;
  UserCB* cb = nullptr;
  tagSYRVEXDeviceInfo info{};
  User(uint16_t port, const char* password = "admin", const char* host = "127.0.0.1") {
    id = SDK_VMPLoginDevice(host, port, "admin", password, &info);
    if (id > 0) SDK_FindUserCB(id, &cb);
  }
  ~User() {
    if (cb != nullptr) SDK_ReleaseUserCB(cb);
  }
  uint32_t pending() {
    SDK_MutexLock(&cb->pstVMPUserCB->stMsgLock);
    const uint32_t n = cb->pstVMPUserCB->u32MsgCount;
    SDK_MutexUnlock(&cb->pstVMPUserCB->stMsgLock);
    return n;
  }
  // The receive thread writes the alarm connection under the message lock.
  int32_t alarm_sock() {
    SDK_MutexLock(&cb->pstVMPUserCB->stMsgLock);
    const int32_t s = cb->pstVMPUserCB->lAlarmSock;
    SDK_MutexUnlock(&cb->pstVMPUserCB->stMsgLock);
    return s;
  }
};

// Moves a manual clock in small steps until `pred` holds (real deadline);
// with `may_move`, a step is taken only while it holds.
bool drive_until(pelora::ManualClock& clk, const std::function<bool()>& pred, int64_t step_ms = 250,
                 std::chrono::milliseconds limit = 20s, const std::function<bool()>& may_move = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!may_move || may_move()) clk.advance(step_ms);
    std::this_thread::sleep_for(3ms);
  }
  return true;
}

// ---------------------------------------------------------------------------
// TCP layer

struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int accept_one() { return ::accept(fd, nullptr, nullptr); }
};

TUCL_ConnInfo record_for(uint16_t port, TUCL_RECV_PF cb = nullptr, void* user = nullptr) {
  TUCL_ConnInfo c{};
  c.usPort = htons(port);
  c.u64Addr = htonl(INADDR_LOOPBACK);
  c.pfnRecv = cb;
  c.pvUser = user;
  c.u32ConnTimeout = 3000;
  return c;
}

struct Reads {
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // length, state
};
uint32_t record_read(const uint8_t*, uint32_t len, TUCL_ConnInfo* conn, void* user) {
  static_cast<Reads*>(user)->calls.push_back({len, conn->u32State});
  return 0;
}

TEST(Tucl, RefusedConnectLeavesNoSlot) {
  const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
  TUCL_ConnInfo c = record_for(port);
  EXPECT_EQ(TUCL_Connect(&c), TUCL_E_CONNECT);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
}

TEST(Tucl, ReadsReachTheCallbackAndACloseIsReportedEachTime) {
  Listener l;
  Reads reads;
  TUCL_ConnInfo c = record_for(l.port, record_read, &reads);
  c.llKeySocket = 12345;  // overwritten
  ASSERT_EQ(TUCL_Connect(&c), 0u);
  EXPECT_GT(c.llSocket, 0);
  EXPECT_EQ(c.llSocket, c.llKeySocket);
  EXPECT_EQ(TUCL_UsedSlots(), 1u);
  const int peer = l.accept_one();
  TUCL_ConnInfo key{};
  key.llKeySocket = c.llKeySocket;
  EXPECT_EQ(TUCL_HandleMsg(0, &key), TUCL_E_TIMEOUT);
  EXPECT_TRUE(reads.calls.empty());
  ASSERT_EQ(::send(peer, "abcdef", 6, 0), 6);
  EXPECT_EQ(TUCL_HandleMsg(1000, &key), 0u);
  ::close(peer);
  EXPECT_EQ(TUCL_HandleMsg(1000, &key), 0u);
  EXPECT_EQ(TUCL_HandleMsg(1000, &key), 0u);
  ASSERT_EQ(reads.calls.size(), 3u);
  EXPECT_EQ(reads.calls[0], std::make_pair(6u, 0u));
  EXPECT_EQ(reads.calls[1], std::make_pair(0u, TUCL_STATE_CLOSED));
  EXPECT_EQ(reads.calls[2], std::make_pair(0u, TUCL_STATE_CLOSED));
  EXPECT_EQ(TUCL_CloseConnect(&c), 0u);
  EXPECT_EQ(c.llSocket, 0);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
}

TEST(Tucl, ConnectGivesUpAfterItsTimeOut) {
  // A listener that never accepts and whose queue is full leaves further
  // connects hanging.
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd, 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  bool hanging = false;
  for (int i = 0; i < 16 && !hanging; i++) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    fillers.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    hanging = ::poll(&p, 1, 200) == 0;
  }
  if (!hanging) {
    for (int fd : fillers) ::close(fd);
    ::close(lfd);
    GTEST_SKIP() << "the kernel completed every connect";
  }
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  TUCL_ConnInfo c = record_for(ntohs(a.sin_port));
  auto result = std::async(std::launch::async, [&] { return TUCL_Connect(&c); });
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  clk.advance(3000);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), TUCL_E_CONNECT);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
}

TEST(Tucl, FullTableRefusesTheConnection) {
  Listener l;
  std::vector<TUCL_ConnInfo> conns(TUCL_MAX_CONN);
  for (auto& c : conns) {
    c = record_for(l.port);
    ASSERT_EQ(TUCL_Connect(&c), 0u);
  }
  TUCL_ConnInfo extra = record_for(l.port);
  EXPECT_EQ(TUCL_Connect(&extra), TUCL_E_CONNECT);
  EXPECT_EQ(extra.llSocket, 0);
  for (auto& c : conns) TUCL_CloseConnect(&c);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
}

TEST(Tucl, SendOnAFullSocketGivesUpAfterFiveTries) {
  Listener l;
  TUCL_ConnInfo c = record_for(l.port);
  ASSERT_EQ(TUCL_Connect(&c), 0u);
  const int peer = l.accept_one();  // never reads
  // Fixed small buffers: the kernel must not grow them (and free room) while
  // the test fills them. Filled until the socket stays unwritable for 50 ms.
  const int small = 4096;
  const int fd = static_cast<int>(c.llSocket);
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> block(65536, 0x55);
  pollfd writable{fd, POLLOUT, 0};
  do {
    while (::send(fd, block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
  } while (::poll(&writable, 1, 50) > 0);
  const uint8_t ten[10] = {};
  TUCL_SendInfo s{};
  s.llSocket = c.llSocket;
  s.lLen = 10;
  s.pbyData = ten;
  EXPECT_EQ(TUCL_SendData(&s), TUCL_E_SEND);
  EXPECT_EQ(s.lLen, 0);
  TUCL_CloseConnect(&c);
  ::close(peer);
}

TEST(Tucl, PowModIsBoundedAndExact) {
  EXPECT_EQ(SDK_PowMod(2, 10, 1000), 24u);
  EXPECT_EQ(SDK_PowMod(7, 0, 13), 1u);
  EXPECT_EQ(SDK_PowMod(5, 3, 0), 125u);
  EXPECT_EQ(SDK_PowMod(2, 64, 0), 0u);  // no modulus: 64-bit arithmetic
  // Largest 32-bit prime: Fermat says 1, after 32 squarings rather than 4e9 steps.
  EXPECT_EQ(SDK_PowMod(3, 4294967290u, 4294967291u), 1u);
  uint32_t out[20];
  EXPECT_EQ(SDK_PowModString("abc", 3, 20, 1, 0, out), 0u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[2], 'c');
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(out[19], 0u);
  EXPECT_EQ(SDK_PowModString("abcdefghijklmnopqrstu", 21, 20, 1, 0, out), 112u);
}

// ---------------------------------------------------------------------------
// Receive callbacks on hand-built bytes

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes ie(uint16_t type, Bytes value) {
  // Sized once and copied into: GCC 12 at -O2 warns (falsely) on growing a
  // four-byte vector by insert.
  Bytes b(4 + value.size());
  b[0] = static_cast<uint8_t>(type);
  b[1] = static_cast<uint8_t>(type >> 8);
  b[2] = static_cast<uint8_t>(value.size());
  b[3] = static_cast<uint8_t>(value.size() >> 8);
  std::copy(value.begin(), value.end(), b.begin() + 4);
  return b;
}

// A little-endian message: header, then the IEs.
Bytes message(uint8_t kind, uint16_t type, uint32_t id, std::vector<Bytes> ies = {}) {
  Bytes b(36, 0);
  b[0] = b[1] = 0xBC;
  b[2] = 5;
  b[3] = kind;
  b[4] = static_cast<uint8_t>(type);
  b[5] = static_cast<uint8_t>(type >> 8);
  put32(b, 8, id);
  for (const Bytes& e : ies) b.insert(b.end(), e.begin(), e.end());
  put32(b, 28, static_cast<uint32_t>(b.size() - 36));
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(VmpRecv, RequestConnectionAttachesOnlyItsReply) {
  MsgNode node{};
  node.pbyRecvBuf = new uint8_t[SDK_RECV_BUF_LEN];
  node.pstMsgCls = VMP_NewKeepAliveMsgCls(0, nullptr, nullptr);
  VMP_FillReqMsgHeader(2, 7, 0, 254, 0, node.pstMsgCls);
  // Garbage, another request's reply, then ours split over two reads.
  const Bytes ours = message(2, 2, 7);
  const Bytes first = Bytes{0x00, 0xBC, 0x11} + message(2, 2, 6) + Bytes(ours.begin(), ours.begin() + 20);
  SDK_RecvMsg(first.data(), static_cast<uint32_t>(first.size()), nullptr, &node);
  EXPECT_EQ(node.pstMsgCls->pstRspMsg, nullptr);
  EXPECT_EQ(node.u32RecvLen, 20u);
  SDK_RecvMsg(ours.data() + 20, static_cast<uint32_t>(ours.size() - 20), nullptr, &node);
  ASSERT_NE(node.pstMsgCls->pstRspMsg, nullptr);
  EXPECT_EQ(VMP_MsgId(node.pstMsgCls->pstRspMsg), 7u);
  EXPECT_EQ(node.u32RecvLen, 0u);
  EXPECT_EQ(sema_timewait(&node.stSema, 0), 0);  // signalled once
  VMP_FreeMsgCls(node.pstMsgCls);
  delete[] node.pbyRecvBuf;
}

TEST(VmpRecv, AReadThatOverrunsTheBufferIsTakenInParts) {
  MsgNode node{};
  node.pbyRecvBuf = new uint8_t[SDK_RECV_BUF_LEN];
  node.pstMsgCls = VMP_NewKeepAliveMsgCls(0, nullptr, nullptr);
  VMP_FillReqMsgHeader(2, 7, 0, 254, 0, node.pstMsgCls);
  // Our reply 50 bytes short of the buffer, all but its last 100 bytes kept.
  std::vector<Bytes> ies;
  size_t body = SDK_RECV_BUF_LEN - 50 - 36;
  while (body > 0) {
    const size_t n = std::min<size_t>(body - 4, 60000);
    ies.push_back(ie(9999, Bytes(n, 0x5A)));
    body -= 4 + n;
  }
  const Bytes ours = message(2, 2, 7, ies);
  ASSERT_EQ(ours.size(), SDK_RECV_BUF_LEN - 50);
  SDK_RecvMsg(ours.data(), static_cast<uint32_t>(ours.size() - 100), nullptr, &node);
  EXPECT_EQ(node.pstMsgCls->pstRspMsg, nullptr);
  // The next read holds its end, another reply and the start of a third:
  // more than the 150 bytes left behind the kept ones.
  const Bytes third = message(2, 2, 10);
  const Bytes next = Bytes(ours.end() - 100, ours.end()) + message(2, 2, 9) + Bytes(third.begin(), third.begin() + 20);
  SDK_RecvMsg(next.data(), static_cast<uint32_t>(next.size()), nullptr, &node);
  ASSERT_NE(node.pstMsgCls->pstRspMsg, nullptr);
  EXPECT_EQ(VMP_MsgId(node.pstMsgCls->pstRspMsg), 7u);
  EXPECT_EQ(VMP_MsgIELen(node.pstMsgCls->pstRspMsg) + 36, ours.size());
  EXPECT_EQ(node.u32RecvLen, 20u);
  VMP_FreeMsgCls(node.pstMsgCls);
  delete[] node.pbyRecvBuf;
}

TEST(VmpRecv, AlarmConnectionDecodesReportsAndDropsBrokenOnes) {
  SdkEnv env;
  UserCB* cb = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&cb), 0u);
  cb->lUserID = 100000042;
  cb->pstVMPUserCB->pbyAlarmBuf = new uint8_t[SDK_RECV_BUF_LEN]();
  const Bytes res = {16, 0, 3, 0, 1, 0, 0, 3};
  Bytes code(8, 0);
  put32(code, 0, 5);
  Bytes alarm(20, 0);
  alarm[0] = 1;
  put32(alarm, 4, 1700000000u);
  const Bytes exception_report = message(0, 5, 1, {ie(5, res), ie(505, code)});
  const Bytes good_alarm = message(1, 7, 2, {ie(5, res), ie(644, alarm)});
  const Bytes broken_alarm = message(1, 7, 3, {ie(5, res)});  // no 644
  struct Case {
    Bytes bytes;
    size_t exceptions, alarms;
  } cases[] = {
      {exception_report, 1, 0},
      {broken_alarm + good_alarm, 1, 0},  // the rest of the chunk goes with it
      {good_alarm, 1, 1},
  };
  for (const Case& c : cases) {
    SDK_RecvMsgForAlarm(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), nullptr, cb);
    settle_reports();
    EXPECT_EQ(exception_count(), c.exceptions);
    EXPECT_EQ(alarm_count(), c.alarms);
  }
  EXPECT_EQ(cb->pstVMPUserCB->u32AlarmBufLen, 0u);
  {
    std::lock_guard<std::mutex> lk(g_events.mu);
    EXPECT_EQ(g_events.exceptions[0], (std::vector<int64_t>{5, 100000042, 3, 1}));
    EXPECT_EQ(g_events.alarms[0], (std::vector<int64_t>{100000042, 3, 1700000000, 1, 0, 16}));
  }
  cb->pstVMPUserCB->u32LoggedOut = 1;  // a logged-out session hears nothing
  SDK_RecvMsgForAlarm(good_alarm.data(), static_cast<uint32_t>(good_alarm.size()), nullptr, cb);
  settle_reports();
  EXPECT_EQ(alarm_count(), 1u);
  SDK_DelUserCB(cb);
  SDK_ReleaseUserCB(cb);
}

// ---------------------------------------------------------------------------
// Login

TEST(VmpLogin, ReturnsUserIdAndDeviceInfo) {
  Sim sim({"--channels", "3", "--ip-channels", "2", "--name", "Lobby NVR"});
  SdkEnv env;
  User u(sim.port, "admin", "localhost");
  ASSERT_GE(u.id, 100000001);
  EXPECT_LE(u.id, 200000000);
  EXPECT_EQ(u.info.byDeviceType, 1);
  EXPECT_EQ(u.info.byChanNum, 3);
  EXPECT_EQ(u.info.byIPChanNum, 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(u.info.byRes2) + 2, "Lobby NVR");
  EXPECT_EQ(memcmp(u.cb->abyDevInfo, &u.info, 44), 0);
  EXPECT_EQ(u.cb->u32Protocol, SDK_PROTOCOL_VMP);
  EXPECT_STREQ(u.cb->szDevIp, "127.0.0.1");
  EXPECT_EQ(u.pending(), 0u);
  const auto logins = sim.requests(0);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].find("result=0"), std::string::npos);
  EXPECT_EQ(VMP_KeepAlive(u.cb), 0u);  // the session element travels back
  EXPECT_EQ(SDK_VMPLogoutDevice(u.id), 1);
  EXPECT_EQ(SDK_VMPLogoutDevice(u.id), 0);
  EXPECT_EQ(SYRVEX_GetLastError(), 104u);
  EXPECT_EQ(sim.count(1), 1u);
}

TEST(VmpLogin, PasswordTransformOfferedByTheDevice) {
  struct Case {
    const char* password;
  } cases[] = {{"secret"}, {"a-password-of-21-char"}};  // the long one goes without the block
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Sim sim({"--password", c.password, "--transform", "65537:4294967291"});
    SdkEnv env;
    User u(sim.port, c.password);
    EXPECT_GT(u.id, 0) << SYRVEX_GetLastError();
    EXPECT_EQ(sim.count(6), 1u);
  }
}

TEST(VmpLogin, RefusalsUseTheLoginTable) {
  struct Case {
    const char* control;
    const char* password;
    uint32_t error;
  } cases[] = {
      {"normal", "wrong", 101},           // 50801
      {"refuse 50802 0", "admin", 104},   // unknown user
      {"refuse 50806 0", "admin", 102},   // too many logins
      {"refuse 50810 0", "admin", 801},   // weak password
      {"refuse 50899 0", "admin", 1},     // anything else
  };
  Sim sim;
  SdkEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    sim.control(c.control);
    User u(sim.port, c.password);
    EXPECT_EQ(u.id, -1);
    EXPECT_EQ(SYRVEX_GetLastError(), c.error);
    EXPECT_EQ(env.user_count(), 0u);  // a failed login leaves no record
    sim.control("normal");
  }
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
}

// Logins that meet at the last place of the user list leave one of them in:
// the others are refused with 22 and send nothing. They are let go together
// and resolve a name (not a dotted address) between their first look at
// the count and adding their record, as a caller's logins would; the race is
// run a few times, since it is won or lost by the scheduler.
TEST(VmpLogin, LoginsRacingForTheLastPlaceLeaveOneIn) {
  Sim sim;
  SdkEnv env;
  while (env.user_count() < SDK_MAX_USERS - 1) {
    UserCB* filler = nullptr;
    ASSERT_EQ(SDK_AddUserCB(&filler), 0u);
    SDK_ReleaseUserCB(filler);  // the list keeps it until the context goes
  }
  constexpr int kRacers = 8, kRounds = 5;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE(round);
    std::vector<int32_t> ids(kRacers, -1);
    std::vector<uint32_t> codes(kRacers, 0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; i++)
      racers.emplace_back([&, i] {
        ready++;
        while (!go.load()) std::this_thread::yield();
        tagSYRVEXDeviceInfo info{};
        ids[i] = SDK_VMPLoginDevice("localhost", sim.port, "admin", "admin", &info);
        codes[i] = SYRVEX_GetLastError();
      });
    while (ready.load() < kRacers) std::this_thread::yield();
    go = true;
    for (auto& t : racers) t.join();
    std::vector<int32_t> in;
    for (int i = 0; i < kRacers; i++) {
      if (ids[i] > 0)
        in.push_back(ids[i]);
      else
        EXPECT_EQ(codes[i], 22u) << i;
    }
    EXPECT_EQ(in.size(), 1u);
    EXPECT_EQ(env.user_count(), SDK_MAX_USERS);
    EXPECT_EQ(sim.requests(0).size(), in.size());
    sim.control("clear");
    // Back to one free place: the winners log out and their records go.
    for (int32_t id : in) {
      EXPECT_EQ(SDK_VMPLogoutDevice(id), 1);
      UserCB* u = nullptr;
      ASSERT_EQ(SDK_FindUserCBEx(id, 1, &u), 0u);
      SDK_DelUserCB(u);
      SDK_ReleaseUserCB(u);
    }
    ASSERT_EQ(env.user_count(), SDK_MAX_USERS - 1);
  }
}

// ---------------------------------------------------------------------------
// The exchange

TEST(VmpExchange, DeviceBehaviourGivesTheResultCodes) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  Sim sim;
  SdkEnv env(&clk);
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  // 36 garbage bytes that frame as a message start announcing 2 MiB.
  const std::string too_long = "bcbc0502" + std::string(48, '0') + "00002000" + std::string(6, '0');
  struct Case {
    std::string control;
    uint32_t result;
    bool waits;  // the answer comes only from the 5000 ms wait
  } cases[] = {
      {"normal", 0, false},
      {"silent 2", 19, true},
      {"wrong-id 2", 19, true},
      {"refuse 50002 2", 50002, false},
      {"split", 0, false},
      {"split 1 1", 0, false},
      {"garbage", 0, false},
      {"garbage " + too_long, 19, true},
      {"byteorder big", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_NE(sim.control(c.control).rfind("ok", 0), std::string::npos);
    const size_t before = sim.count(2);
    auto result = std::async(std::launch::async, [&] { return VMP_KeepAlive(u.cb); });
    if (c.waits) {
      ASSERT_TRUE(wait_until([&] { return sim.count(2) == before + 1; }));
      // Nothing happens until the wait runs out.
      EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
      ASSERT_TRUE(drive_until(clk, [&] { return result.wait_for(0ms) == std::future_status::ready; }));
    }
    EXPECT_EQ(result.get(), c.result);
    EXPECT_EQ(u.pending(), 0u);
    EXPECT_EQ(TUCL_UsedSlots(), 0u);  // every exchange closes its connection
    sim.control("normal");
  }
}

TEST(VmpExchange, ReplyInTheOtherByteOrderArrivesConverted) {
  Sim sim;
  SdkEnv env;
  sim.control("byteorder big");
  User u(sim.port);
  ASSERT_GT(u.id, 0) << SYRVEX_GetLastError();
  EXPECT_EQ(u.info.byDeviceType, 1);
  EXPECT_EQ(u.info.byChanNum, 4);
  // The session element (its numbers swapped on the wire) goes back as the
  // device handed it out: the device knows the session.
  sim.control("normal");
  EXPECT_EQ(VMP_KeepAlive(u.cb), 0u);
  const auto lines = sim.requests(2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("2:s1"), std::string::npos) << lines[0];
}

TEST(VmpExchange, TwoRequestsOfOneUserEachHaveTheirOwnConnection) {
  Sim sim;
  SdkEnv env;
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  sim.control("split 1 25");  // each reply trickles in over about a second
  auto a = std::async(std::launch::async, [&] { return VMP_KeepAlive(u.cb); });
  auto b = std::async(std::launch::async, [&] { return VMP_KeepAlive(u.cb); });
  EXPECT_TRUE(wait_until([&] { return TUCL_UsedSlots() == 2 && u.pending() == 2; }));
  EXPECT_EQ(a.get(), 0u);
  EXPECT_EQ(b.get(), 0u);
  EXPECT_EQ(u.pending(), 0u);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
  const auto lines = sim.requests(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].substr(0, lines[0].find(" result")), lines[1].substr(0, lines[1].find(" result")));
}

TEST(VmpExchange, RefusedConnectionFailsAtOnce) {
  SdkEnv env;
  UserCB* cb = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&cb), 0u);
  snprintf(cb->szDevIp, sizeof cb->szDevIp, "127.0.0.1");
  cb->u32LoginPort = pelora::testing::free_port(SOCK_STREAM);
  EXPECT_EQ(VMP_KeepAlive(cb), 17u);
  cb->szDevIp[0] = '\0';
  EXPECT_EQ(VMP_KeepAlive(cb), 17u);
  EXPECT_EQ(cb->pstVMPUserCB->u32MsgCount, 0u);
  SDK_DelUserCB(cb);
  SDK_ReleaseUserCB(cb);
}

// ---------------------------------------------------------------------------
// Keep-alive on a driven clock

TEST(VmpKeepAlive, SilenceMakesTheThirdFailedCycleTearDown) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  Sim sim;
  SdkEnv env(&clk);
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  sim.control("silent 2");
  ASSERT_EQ(SDK_StartKeepAlive(), 0u);
  ASSERT_TRUE(drive_until(clk, [&] { return exception_count() > 0; }));
  {
    std::lock_guard<std::mutex> lk(g_events.mu);
    ASSERT_EQ(g_events.exceptions.size(), 1u);
    EXPECT_EQ(g_events.exceptions[0], (std::vector<int64_t>{0x8000, u.id, 0, 1}));
  }
  EXPECT_EQ(sim.count(2), 9u);  // three cycles of three attempts
  UserCB* found = nullptr;
  EXPECT_EQ(SDK_FindUserCB(u.id, &found), 104u);
  EXPECT_EQ(sim.count(1), 0u);  // the teardown is local
  // The next cycle frees the record and sends nothing more.
  ASSERT_TRUE(drive_until(clk, [&] { return env.user_count() == 0; }));
  EXPECT_EQ(sim.count(2), 9u);
  EXPECT_EQ(exception_count(), 1u);
}

TEST(VmpKeepAlive, ASuccessResetsTheFailureCount) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  Sim sim;
  SdkEnv env(&clk);
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  // Time moves only while no answer is on its way: a keep-alive runs no
  // request, or the device left its latest one unanswered. An answer is then
  // read before the driven clock can run the reply wait out, however slowly
  // the machine goes.
  const auto no_answer_due = [&] {
    if (u.pending() == 0) return true;
    const std::string latest =
        " id=" + std::to_string(u.cb->pstVMPUserCB->u32ReqSeq.load()) + " result=silent";
    const auto lines = sim.requests(2);
    return !lines.empty() && lines.back().find(latest) != std::string::npos;
  };
  const auto drive = [&](const std::function<bool()>& pred) { return drive_until(clk, pred, 250, 20s, no_answer_due); };
  sim.control("silent 2");
  ASSERT_EQ(SDK_StartKeepAlive(), 0u);
  // Two failed cycles, then the device answers the first attempt of the third.
  ASSERT_TRUE(drive([&] { return sim.count(2) == 6; }));
  sim.control("normal");
  ASSERT_TRUE(drive([&] { return sim.count(2) == 7 && u.cb->u32KeepAliveFail == 0; }));
  sim.control("silent 2");
  ASSERT_TRUE(drive([&] { return sim.count(2) == 13; }));
  EXPECT_EQ(exception_count(), 0u);
  ASSERT_TRUE(drive([&] { return exception_count() == 1; }));
  EXPECT_EQ(sim.count(2), 16u);
}

TEST(VmpKeepAlive, ACycleMoreThan45sAfterThePreviousTearsDownAtOnce) {
  struct Case {
    int64_t gap_ms;
    bool torn_down;
  } cases[] = {{45000, false}, {46000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    pelora::ManualClock clk;
    pelora::ScopedClock scoped(clk);
    Sim sim;
    SdkEnv env(&clk);
    User u(sim.port);
    ASSERT_GT(u.id, 0);
    const uint64_t runs = SDK_KeepAliveRuns();
    ASSERT_EQ(SDK_StartKeepAlive(), 0u);
    // The first cycle is over (its reply read) before time jumps.
    ASSERT_TRUE(wait_until([&] { return SDK_KeepAliveRuns() == runs + 1; }));
    ASSERT_EQ(sim.count(2), 1u);
    clk.advance(c.gap_ms);  // the process was away
    if (c.torn_down) {
      ASSERT_TRUE(wait_until([&] { return exception_count() == 1; }));
      ASSERT_TRUE(wait_until([&] { return SDK_KeepAliveRuns() == runs + 2; }));  // that cycle is over
      EXPECT_EQ(sim.count(2), 1u);  // no keep-alive in that cycle
      UserCB* found = nullptr;
      EXPECT_EQ(SDK_FindUserCB(u.id, &found), 104u);
    } else {
      ASSERT_TRUE(wait_until([&] { return sim.count(2) == 2; }));
      EXPECT_EQ(exception_count(), 0u);
    }
    SDK_StopKeepAlive();
  }
}

std::atomic<bool> g_holdWorkers{false};
std::atomic<int> g_heldWorkers{0};
void hold_worker(uintptr_t) {
  g_heldWorkers++;
  while (g_holdWorkers) std::this_thread::sleep_for(1ms);
  g_heldWorkers--;
}

TEST(VmpKeepAlive, ABusyPoolDoesNotLogHealthyDevicesOut) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  Sim sim;
  SdkEnv env(&clk);
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  const uint64_t runs = SDK_KeepAliveRuns();
  ASSERT_EQ(SDK_StartKeepAlive(), 0u);
  ASSERT_TRUE(wait_until([&] { return SDK_KeepAliveRuns() == runs + 1; }));
  g_holdWorkers = true;
  for (int i = 0; i < 5; i++) thread_pool_add_task(SDK_GetContext()->pstThreadPool, hold_worker, 0);
  ASSERT_TRUE(wait_until([&] { return g_heldWorkers == 5; }));
  // Four cycles pass while every worker is busy.
  const int64_t start = clk.now_ms();
  ASSERT_TRUE(drive_until(clk, [&] { return clk.now_ms() - start >= 61000; }));
  g_holdWorkers = false;
  // The cycles queued while the pool was busy run as one, once its reply is read.
  ASSERT_TRUE(wait_until([&] { return SDK_KeepAliveRuns() == runs + 2; }));
  EXPECT_EQ(sim.count(2), 2u);
  EXPECT_EQ(exception_count(), 0u);
  UserCB* found = nullptr;
  ASSERT_EQ(SDK_FindUserCB(u.id, &found), 0u);
  SDK_ReleaseUserCB(found);
}

std::atomic<int> g_portsFreed{0}, g_livesStopped{0}, g_vodsClosed{0};
uint32_t fake_get_port(uint32_t* port) {
  static std::atomic<uint32_t> next{0};
  *port = next++ % 129;
  return 0;
}
void fake_free_port(uint32_t) { g_portsFreed++; }

TEST(VmpKeepAlive, LocalTeardownRemovesOnlyTheUsersStreams) {
  SdkEnv env;
  g_portsFreed = g_livesStopped = g_vodsClosed = 0;
  SDK_SetPlayPortHooks(fake_get_port, fake_free_port);
  SDK_SetCleanUserHooks([](LiveNode*) { g_livesStopped++; }, nullptr, [](VodNode*) { g_vodsClosed++; });
  UserCB* users[2] = {};
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(SDK_AddUserCB(&users[i]), 0u);
    users[i]->lUserID = SDK_NewUserID();
    users[i]->u32Protocol = SDK_PROTOCOL_SOAP;  // no media port reservation here
  }
  auto add_live = [](UserCB* u) {
    LiveNode* n = nullptr;
    ASSERT_EQ(SDK_AddLiveCB(u, &n), 0u);
    n->lPlayHandle = SDK_NewLiveHandle();
    SDK_ReleaseLiveCB(n);
  };
  add_live(users[0]);
  add_live(users[0]);
  add_live(users[1]);
  VodNode* vod = nullptr;
  ASSERT_EQ(SDK_AddVodCB(users[0], &vod), 0u);
  vod->lPlayHandle = SDK_NewVodHandle();
  SDK_ReleaseVodCB(vod);
  VodFindNode* find = nullptr;
  ASSERT_EQ(SDK_AddVodFind(&find, 1), 0u);
  find->lUserID = users[0]->lUserID;
  SDK_ReleaseVodFind(find);

  EXPECT_EQ(SDK_CleanUserRes(users[0]->lUserID), 1);
  SDK_CONTEXT_S* ctx = SDK_GetContext();
  EXPECT_EQ(ctx->stLiveList.u32Count, 1u);
  EXPECT_EQ(ctx->stVodList.u32Count, 0u);
  EXPECT_EQ(ctx->stFindList.u32Count, 0u);
  EXPECT_EQ(g_portsFreed, 3);
  EXPECT_EQ(g_livesStopped, 2);
  EXPECT_EQ(g_vodsClosed, 1);
  EXPECT_EQ(SDK_UserLoggedOut(users[0]), 1);
  EXPECT_EQ(SDK_UserLoggedOut(users[1]), 0);
  EXPECT_EQ(SDK_CleanUserRes(users[0]->lUserID), 0);  // no longer found
  EXPECT_EQ(SYRVEX_GetLastError(), 104u);
  SDK_SetCleanUserHooks(nullptr, nullptr, nullptr);
  SDK_SetPlayPortHooks(nullptr, nullptr);
  for (UserCB* u : users) SDK_ReleaseUserCB(u);
}

// ---------------------------------------------------------------------------
// Alarm connection

TEST(VmpAlarm, PushesReachTheCallbacksDecoded) {
  Sim sim;
  SdkEnv env;
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  EXPECT_EQ(VMP_UnbindAlarmNotify(u.cb), 33u);  // nothing bound, nothing sent
  EXPECT_EQ(sim.count(4), 0u);
  ASSERT_EQ(VMP_BindAlarmNotify(u.cb), 0u);
  EXPECT_NE(u.alarm_sock(), 0);
  EXPECT_EQ(u.pending(), 0u);
  EXPECT_EQ(sim.control("push exception 7 2"), "ok 1\n");
  ASSERT_TRUE(wait_until([&] { return exception_count() == 1; }));
  sim.control("split 5 1");  // a push in parts is reassembled
  EXPECT_EQ(sim.control("push alarm 3 1 1700000123"), "ok 1\n");
  ASSERT_TRUE(wait_until([&] { return alarm_count() == 1; }));
  sim.control("normal");
  {
    std::lock_guard<std::mutex> lk(g_events.mu);
    EXPECT_EQ(g_events.exceptions[0], (std::vector<int64_t>{7, u.id, 2, 1}));
    EXPECT_EQ(g_events.alarms[0], (std::vector<int64_t>{u.id, 1, 1700000123, 3, 0, 16}));
  }
  // The unbind travels on the alarm connection, which then ends.
  EXPECT_EQ(VMP_UnbindAlarmNotify(u.cb), 0u);
  EXPECT_EQ(sim.count(4), 1u);
  EXPECT_EQ(u.alarm_sock(), 0);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
  EXPECT_EQ(sim.control("push exception 7 2"), "ok 0\n");
}

TEST(VmpAlarm, OtherByteOrderAndOverlongMessagesOnTheAlarmConnection) {
  Sim sim;
  SdkEnv env;
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  sim.control("byteorder big");
  ASSERT_EQ(VMP_BindAlarmNotify(u.cb), 0u);  // the reply's id is read converted
  EXPECT_EQ(sim.control("push exception 9 3"), "ok 1\n");
  ASSERT_TRUE(wait_until([&] { return exception_count() == 1; }));
  {
    std::lock_guard<std::mutex> lk(g_events.mu);
    EXPECT_EQ(g_events.exceptions[0], (std::vector<int64_t>{9, u.id, 3, 1}));
  }
  // A header announcing 2 MiB can never fit the reassembly buffer: the
  // connection is closed rather than filled.
  sim.control("normal");
  sim.control("garbage bcbc0501" + std::string(48, '0') + "00002000" + std::string(6, '0'));
  sim.control("push alarm 1 1");
  ASSERT_TRUE(wait_until([&] { return u.alarm_sock() == 0; }));
  EXPECT_EQ(alarm_count(), 0u);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
}

TEST(VmpAlarm, ASecondBindReplacesTheFirstConnection) {
  Sim sim;
  SdkEnv env;
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  ASSERT_EQ(VMP_BindAlarmNotify(u.cb), 0u);
  ASSERT_EQ(VMP_BindAlarmNotify(u.cb), 0u);
  EXPECT_EQ(TUCL_UsedSlots(), 1u);
  EXPECT_EQ(sim.control("push exception 1 1"), "ok 1\n");
  ASSERT_TRUE(wait_until([&] { return exception_count() == 1; }));
}

TEST(VmpAlarm, ARefusedBindLeavesNoConnection) {
  Sim sim;
  SdkEnv env;
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  sim.control("refuse 50002 3");
  EXPECT_EQ(VMP_BindAlarmNotify(u.cb), 50002u);
  EXPECT_EQ(SYRVEX_GetLastError(), 50002u);
  EXPECT_EQ(u.alarm_sock(), 0);
  EXPECT_EQ(TUCL_UsedSlots(), 0u);
  EXPECT_EQ(u.pending(), 0u);
}

// ---------------------------------------------------------------------------
// PTZ and presets

TEST(VmpPtz, MovesAndPresetsArriveWithTheirElements) {
  Sim sim;  // four local channels
  SdkEnv env;
  User u(sim.port);
  ASSERT_GT(u.id, 0);
  struct Case {
    std::function<uint32_t()> call;
    int type;
    std::string ies;  // after the session element
  } cases[] = {
      {[&] { return VMP_PTZControl(2, 0x0402, 99, 5, u.cb); }, 407, "5:1000020001000002,560:020405050000000000000000"},
      {[&] { return VMP_PTZPreset(3, SDK_PTZ_PRESET_GOTO, 1, u.cb); }, 407,
       "5:1000030001000003,560:020600000000000000000000"},
      {[&] { return VMP_PTZPreset(1, SDK_PTZ_PRESET_GOTO, 0, u.cb); }, 407,
       "5:1000010001000001,560:020600000000000000000000"},
      {[&] { return VMP_PTZPreset(1, SDK_PTZ_PRESET_DEL, 8, u.cb); }, 407,
       "5:1000010001000001,560:030607000000000000000000"},
      {[&] { return VMP_PTZPreset(6, SDK_PTZ_PRESET_SET, 3, u.cb); }, 400, "5:1100020001000006,555:02000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ies);
    sim.control("clear");
    EXPECT_EQ(c.call(), 0u);
    const auto lines = sim.requests(c.type);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("result=0 ies=2:s1," + c.ies), std::string::npos) << lines[0];
  }
  sim.control("clear");
  EXPECT_EQ(VMP_PTZPreset(1, 5, 1, u.cb), 0u);  // no such command: nothing sent
  EXPECT_EQ(sim.count(407) + sim.count(400), 0u);
  sim.control("refuse 50503 407");
  EXPECT_EQ(VMP_PTZControl(1, 0x0402, 0, 5, u.cb), 50503u);  // passed on untranslated
}

}  // namespace
