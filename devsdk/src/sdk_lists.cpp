/*
 * Keeps the context's lists of users, live views, talks, playbacks and searches, plus each user's
 * pending VMP messages and each search's recordings. User, live, playback and search records are
 * counted: creation sets 2 (the list's and the caller's), finders add one under the list's read
 * lock and hand the record out, deletion unlinks under the write lock and drops the list's
 * reference, and the last release frees the record, live and playback ones with their play port.
 * Connecting, closing, play ports and tunnels go through hooks set from outside; an unset hook
 * makes its step fail or be skipped.
 */
#include "devsdk/src/sdk_lists.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "devsdk/src/sdk_lists_internal.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"

namespace {

// Each hook is loaded once per use, so a caller works with one value even while a setter replaces
// it.
std::atomic<SDK_CONNECT_PF> g_pfnConnect{nullptr};
std::atomic<SDK_CLOSE_CONNECT_PF> g_pfnCloseConnect{nullptr};
std::atomic<SDK_GET_PORT_PF> g_pfnGetPort{nullptr};
std::atomic<SDK_FREE_PORT_PF> g_pfnFreePort{nullptr};
std::atomic<SDK_END_TUNNEL_PF> g_pfnEndTunnel{nullptr};

template <class T>
T* from_link(SDK_LIST_NODE_S* pstLink) {
  return reinterpret_cast<T*>(pstLink);  // every record starts with its link
}

uint32_t get_play_port(uint32_t* pu32Port) {
  SDK_GET_PORT_PF pfn = g_pfnGetPort.load();
  // Without the hook the answer is 1, which add_live and SDK_AddVodCB turn into 400.
  return pfn == nullptr ? 1u : pfn(pu32Port);
}

void free_play_port(uint32_t u32Port) {
  SDK_FREE_PORT_PF pfn = g_pfnFreePort.load();
  if (pfn != nullptr) pfn(u32Port);
}

void close_msg_connection(MsgNode* pstMsg) {
  // A socket word of 0 means no connection; both words are zeroed after closing, so a second call
  // does nothing.
  if (pstMsg->lSocket == 0) return;
  SDK_CLOSE_CONNECT_PF pfn = g_pfnCloseConnect.load();
  if (pfn != nullptr) pfn(pstMsg->lSocket, pstMsg->lSocket2);
  pstMsg->lSocket = pstMsg->lSocket2 = 0;
}

void free_msg_node(MsgNode* pstMsg) {
  close_msg_connection(pstMsg);
  sema_destroy(&pstMsg->stSema);
  VMP_FreeMsgCls(pstMsg->pstMsgCls);
  delete[] pstMsg->pbyRecvBuf;
  delete pstMsg;
}

// Runs when the last reference is released, or directly on a record that was never listed
// (SDK_AddUserCBWithin over its limit).
void free_user(UserCB* pstUser) {
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  if (pstVmp != nullptr) {
    SDK_MutexLock(&pstVmp->stMsgLock);
    // Takes the front node until the list is empty, unlinking and counting down each before it is
    // freed, all under the message lock.
    while (pstVmp->stMsgHead.pstNext != &pstVmp->stMsgHead) {
      auto* pstMsg = from_link<MsgNode>(pstVmp->stMsgHead.pstNext);
      SDK_ListUnlinkNode(&pstMsg->stLink);
      pstVmp->u32MsgCount--;
      free_msg_node(pstMsg);
    }
    // A user freed while still bound must not leak its alarm connection.
    if (pstVmp->lAlarmSock != 0) {
      SDK_CLOSE_CONNECT_PF pfn = g_pfnCloseConnect.load();
      if (pfn != nullptr) pfn(pstVmp->lAlarmSock, pstVmp->lAlarmSock2);
      pstVmp->lAlarmSock = pstVmp->lAlarmSock2 = 0;
    }
    SDK_MutexUnlock(&pstVmp->stMsgLock);
    SDK_MutexDestroy(&pstVmp->stMsgLock);
    delete[] pstVmp->pbyAlarmBuf;
    delete pstVmp;
  }
  // A user lost to its keep-alive, or still listed at the clean-up, was
  // never logged out by the app (its logout is refused once the user is
  // lost): its tunnel ends with the record, not with the process.
  if (pstUser->pvTunnel != nullptr) {
    if (SDK_END_TUNNEL_PF pfn = g_pfnEndTunnel.load()) pfn(pstUser->pvTunnel);
    pstUser->pvTunnel = nullptr;
    pstUser->u32CloudFlag = 0;
  }
  delete pstUser->pstSoap;
  delete pstUser;
}

void free_find(VodFindNode* pstFind) {
  // Frees every recording under the search's file lock before the search itself.
  SDK_ListLockWrite(&pstFind->stFileLock);
  while (pstFind->stFileHead.pstNext != &pstFind->stFileHead) {
    SDK_LIST_NODE_S* pstLink = pstFind->stFileHead.pstNext;
    SDK_ListUnlinkNode(pstLink);
    delete from_link<VodFileNode>(pstLink);
  }
  SDK_ListUnlock(&pstFind->stFileLock);
  delete pstFind;
}

template <class T>
void release(T* pstRec, void (*pfnFree)(T*)) {
  // fetch_sub returns the count before the decrement, so only the caller that takes it from 1 to 0
  // frees the record, once, however many release at the same time; a null record is ignored, which
  // SDK_DelVodFind relies on when nothing matched.
  if (pstRec != nullptr && pstRec->lRef.fetch_sub(1) == 1) pfnFree(pstRec);
}

// Used only by SDK_FreeAllLists: unlike delete_with_port they leave the play port alone.
void delete_live(LiveNode* p) { delete p; }
void delete_vod(VodNode* p) { delete p; }

// A live or playback record owns its play port from its creation to its
// last reference: whatever found the record before it left the list (the
// RTSP stream callback feeding the port, a trampoline, a callback setter)
// may still use the port number until it lets go, and the number must not
// serve another view by then.
template <class Node>
void delete_with_port(Node* p) {
  free_play_port(p->u32PlayPort);
  delete p;
}

// Walks a list under its lock; the first record matching `pred` gets a
// reference and is handed out.
template <class T, class Pred>
uint32_t find_ref(SDK_LIST_S* pstList, T** ppstOut, uint32_t u32NotFound, Pred pred) {
  // A null out-pointer answers 5 before the list is touched; otherwise *ppstOut is null on every
  // miss.
  if (ppstOut == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  *ppstOut = nullptr;
  SDK_ListLockRead(&pstList->stLock);
  for (SDK_LIST_NODE_S* p = pstList->stHead.pstNext; p != &pstList->stHead; p = p->pstNext) {
    T* pstRec = from_link<T>(p);
    if (pred(pstRec)) {
      // The count goes up while the read lock is held: deletion unlinks under the write lock
      // before dropping the list's reference, so a listed record still has that reference when
      // found and cannot be freed between the find and the hand-out. The caller owes one release.
      pstRec->lRef.fetch_add(1);
      *ppstOut = pstRec;
      SDK_ListUnlock(&pstList->stLock);
      return 0;
    }
  }
  SDK_ListUnlock(&pstList->stLock);
  return u32NotFound;
}

// Unlinks the first record matching `pred` and returns it (null when none).
template <class T, class Pred>
T* unlink_first(SDK_LIST_S* pstList, Pred pred) {
  // Only unlinks and counts down: the list's reference is dropped by the caller, after the lock is
  // released.
  T* pstFound = nullptr;
  SDK_ListLockWrite(&pstList->stLock);
  for (SDK_LIST_NODE_S* p = pstList->stHead.pstNext; p != &pstList->stHead; p = p->pstNext) {
    T* pstRec = from_link<T>(p);
    if (pred(pstRec)) {
      SDK_ListUnlinkNode(p);
      pstList->u32Count--;
      pstFound = pstRec;
      break;
    }
  }
  SDK_ListUnlock(&pstList->stLock);
  return pstFound;
}

// Next local media port from a cursor: start again at the first port once
// the cursor reaches the range's last port. The player binds that port for
// UDP (a TCP stream connects out and binds none), so UDP is what is probed:
// a port held for UDP elsewhere would fail the stream's start.
uint32_t take_media_port(uint32_t* pu32Cursor, const pelora::PortRange& stRange, uint32_t* pu32Port) {
  // Worked: a cursor at 10000 with 10000 free gives port 10000 and leaves the cursor at 10002; a
  // cursor at or past the range's last port, or below its first, starts again at the first. On
  // failure the probe's own code is returned and *pu32Port is untouched.
  if (*pu32Cursor >= stRange.last() || *pu32Cursor < stRange.first) *pu32Cursor = stRange.first;
  uint16_t usPort = 0;
  const uint32_t u32Ret =
      SDK_GetFreeXpPort(SDK_PORT_KIND_UDP, static_cast<uint16_t>(*pu32Cursor), stRange.last(), &usPort);
  if (u32Ret != 0) return u32Ret;
  *pu32Port = usPort;
  *pu32Cursor = usPort + 2u;
  return 0;
}

// A record is listed before its start draws its handle (so the first picture
// already carries it), and the start writes the handle, or takes it back,
// outside the list's lock: lookups read it the way the start writes it.
template <typename Node>
int32_t handle_of(const Node* n) {
  return __atomic_load_n(&n->lPlayHandle, __ATOMIC_ACQUIRE);
}

}  // namespace

pelora::PortRange SDK_LivePortRange() { return pelora::port_range("devsdk.live", {10000, 10000}); }
pelora::PortRange SDK_VodPortRange() { return pelora::port_range("devsdk.vod", {20000, 10000}); }

// Each record leaves its list and loses the list's reference; one still referenced elsewhere lives
// on until its last release. Talk records carry no count and are deleted at once.
void SDK_FreeAllLists(SDK_CONTEXT_S* pstCtx) {
  auto drain = [](SDK_LIST_S* pstList, auto pfnFree) {
    if (pstList->stHead.pstNext == nullptr) return;  // a start-up that failed before the lists were set up
    SDK_ListLockWrite(&pstList->stLock);
    while (pstList->stHead.pstNext != &pstList->stHead) {
      SDK_LIST_NODE_S* p = pstList->stHead.pstNext;
      SDK_ListUnlinkNode(p);
      pstList->u32Count--;
      pfnFree(p);
    }
    SDK_ListUnlock(&pstList->stLock);
  };
  drain(&pstCtx->stUserList, [](SDK_LIST_NODE_S* p) { release(from_link<UserCB>(p), free_user); });
  // The player's clean-up that follows ends every port; freeing the live
  // and playback ports here, under the list's lock, would wait for port
  // threads that look records up under that lock.
  drain(&pstCtx->stLiveList, [](SDK_LIST_NODE_S* p) { release(from_link<LiveNode>(p), delete_live); });
  drain(&pstCtx->stTalkList, [](SDK_LIST_NODE_S* p) { delete from_link<TalkNode>(p); });
  drain(&pstCtx->stVodList, [](SDK_LIST_NODE_S* p) { release(from_link<VodNode>(p), delete_vod); });
  drain(&pstCtx->stFindList, [](SDK_LIST_NODE_S* p) { release(from_link<VodFindNode>(p), free_find); });
}

extern "C" {

void SDK_SetConnectHooks(SDK_CONNECT_PF pfnConnect, SDK_CLOSE_CONNECT_PF pfnClose) {
  // A null hook turns its step off: message connects then fail with 17 and closing is skipped.
  g_pfnConnect.store(pfnConnect);
  g_pfnCloseConnect.store(pfnClose);
}

void SDK_SetPlayPortHooks(SDK_GET_PORT_PF pfnGetPort, SDK_FREE_PORT_PF pfnFreePort) {
  // With no get-port hook every live or playback start fails with 400; with no free-port hook
  // ports are not given back.
  g_pfnGetPort.store(pfnGetPort);
  g_pfnFreePort.store(pfnFreePort);
}

// Without it a freed user's tunnel is only forgotten, not ended.
void SDK_SetTunnelHook(SDK_END_TUNNEL_PF pfnEnd) { g_pfnEndTunnel.store(pfnEnd); }

/* ---- users ---- */

uint32_t SDK_AddUserCB(UserCB** ppstUser) { return SDK_AddUserCBWithin(ppstUser, UINT32_MAX); }

uint32_t SDK_AddUserCBWithin(UserCB** ppstUser, uint32_t u32MaxUsers) {
  if (ppstUser == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 5;
  auto* pstUser = new (std::nothrow) UserCB{};
  if (pstUser == nullptr) {
    SDK_LOG(12, "pstUserCB malloc memory err");
    return 12;
  }
  // Each failed step deletes exactly what was built before it: the user, then its VMP part, then
  // its SOAP part.
  pstUser->pstVMPUserCB = new (std::nothrow) VMPUserCB{};
  if (pstUser->pstVMPUserCB == nullptr) {
    SDK_LOG(12, "pstVMPUserCB malloc memory err");
    delete pstUser;
    return 12;
  }
  pstUser->pstSoap = new (std::nothrow) SDK_SOAP_USER_S{};
  if (pstUser->pstSoap == nullptr) {
    delete pstUser->pstVMPUserCB;
    delete pstUser;
    return 12;
  }
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  if (SDK_MutexInit(&pstVmp->stMsgLock) != 0) {
    SDK_LOG(10, "mutex init err");
    delete pstUser->pstSoap;
    delete pstVmp;
    delete pstUser;
    return 3;
  }
  SDK_MutexLock(&pstVmp->stMsgLock);
  SDK_ListInitHead(&pstVmp->stMsgHead);
  pstVmp->u32MsgCount = 0;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  // The protocol stays undecided until something sets it; add_live and SDK_AddVodCB bind a media
  // port only for SDK_PROTOCOL_VMP.
  pstUser->u32Protocol = SDK_PROTOCOL_UNDECIDED;
  pstUser->lRef.store(2);  // the list's and the caller's
  SDK_ListLockWrite(&pstCtx->stUserList.stLock);
  // The limit is checked under the write lock, so two concurrent adds cannot both pass it;
  // SDK_AddUserCB's UINT32_MAX makes it unreachable.
  if (pstCtx->stUserList.u32Count >= u32MaxUsers) {
    SDK_ListUnlock(&pstCtx->stUserList.stLock);
    // Never listed, so nobody else holds it: freed directly, without going through the two
    // references.
    free_user(pstUser);
    return 22;
  }
  SDK_ListInsertFront(&pstCtx->stUserList.stHead, &pstUser->stLink);
  pstCtx->stUserList.u32Count++;
  SDK_ListUnlock(&pstCtx->stUserList.stLock);
  *ppstUser = pstUser;
  return 0;
}

int32_t SDK_UserLoggedOut(const UserCB* pstUser) {
  // Either part's flag counts, so a user logged out over VMP or over SOAP is logged out.
  if (pstUser->pstVMPUserCB != nullptr && pstUser->pstVMPUserCB->u32LoggedOut.load() != 0) return 1;
  if (pstUser->pstSoap != nullptr && pstUser->pstSoap->u32LoggedOut.load() != 0) return 1;
  return 0;
}

uint32_t SDK_FindUserCBEx(int32_t lUserID, int32_t bWithLoggedOut, UserCB** ppstUser) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (ppstUser == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  *ppstUser = nullptr;
  if (pstCtx == nullptr) return 104;
  UserCB* pstFirst = nullptr;
  // The first user with the ID decides (the most recent one after a wrap).
  const uint32_t u32Ret = find_ref<UserCB>(&pstCtx->stUserList, &pstFirst, 104,
                                           [&](UserCB* u) { return u->lUserID == lUserID; });
  if (u32Ret != 0) return u32Ret;
  // A logged-out user is refused unless asked for, and the reference find_ref took is dropped
  // before answering 104.
  if (bWithLoggedOut == 0 && SDK_UserLoggedOut(pstFirst) != 0) {
    SDK_ReleaseUserCB(pstFirst);
    return 104;
  }
  *ppstUser = pstFirst;
  return 0;
}

uint32_t SDK_FindUserCB(int32_t lUserID, UserCB** ppstUser) { return SDK_FindUserCBEx(lUserID, 0, ppstUser); }

uint32_t SDK_FindUserCBByRef(const char* pcRef, UserCB** ppstUser) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (ppstUser == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  *ppstUser = nullptr;
  // A null or empty reference never matches: 104 without scanning.
  if (pstCtx == nullptr || pcRef == nullptr || pcRef[0] == '\0') return 104;
  return find_ref<UserCB>(&pstCtx->stUserList, ppstUser, 104, [&](UserCB* u) {
    // Only SOAP users not logged out can match, so a reference shared by a logged-out user and a
    // live one resolves to the live one.
    return u->pstSoap != nullptr && SDK_UserLoggedOut(u) == 0 && strcmp(u->pstSoap->szSubscriptionRef, pcRef) == 0;
  });
}

uint32_t SDK_FindUserCBByAddr(const char* pcRef, UserCB** ppstUser) { return SDK_FindUserCBByRef(pcRef, ppstUser); }

uint32_t SDK_DelUserCB(UserCB* pstUser) {
  if (pstUser == nullptr) return 5;
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 5;
  bool bLinked = false;
  SDK_ListLockWrite(&pstCtx->stUserList.stLock);
  // An unlinked node points to itself (SDK_ListUnlinkNode leaves it so), so a second delete finds
  // it unlinked and does not drop the list's reference twice; the caller's own reference is not
  // touched.
  if (pstUser->stLink.pstNext != &pstUser->stLink) {
    SDK_ListUnlinkNode(&pstUser->stLink);
    pstCtx->stUserList.u32Count--;
    bLinked = true;
  }
  SDK_ListUnlock(&pstCtx->stUserList.stLock);
  if (bLinked) SDK_ReleaseUserCB(pstUser);  // the list's reference
  return 0;
}

// Only unlinks and drops the list's reference; the record is freed when the last holder releases
// it.
void SDK_FreeUserCB(UserCB* pstUser) { SDK_DelUserCB(pstUser); }

void SDK_ReleaseUserCB(UserCB* pstUser) { release(pstUser, free_user); }

/* ---- pending messages ---- */

static uint32_t new_msg_node(VMP_MSG_CLS_S* pstCls, MsgNode** ppstMsg) {
  // Answers 12 for the node, 13 for the buffer and 11 for the semaphore so callers can tell them
  // apart: SDK_AddMsg maps 13 to 12, SDK_AddMsgForAlarm maps 11 to 3 and the rest to 7.
  auto* pstMsg = new (std::nothrow) MsgNode{};
  if (pstMsg == nullptr) return 12;
  pstMsg->pbyRecvBuf = new (std::nothrow) uint8_t[SDK_RECV_BUF_LEN]();
  if (pstMsg->pbyRecvBuf == nullptr) {
    delete pstMsg;
    return 13;
  }
  if (sema_init(&pstMsg->stSema) != 0) {
    delete[] pstMsg->pbyRecvBuf;
    delete pstMsg;
    return 11;
  }
  pstMsg->pstMsgCls = pstCls;
  // The link starts self-linked, so SDK_DelMsg on a node that was never listed skips the unlink.
  SDK_ListInitHead(&pstMsg->stLink);
  *ppstMsg = pstMsg;
  return 0;
}

static void link_msg(VMPUserCB* pstVmp, MsgNode* pstMsg) {
  SDK_MutexLock(&pstVmp->stMsgLock);
  SDK_ListInsertFront(&pstVmp->stMsgHead, &pstMsg->stLink);
  pstVmp->u32MsgCount++;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
}

uint32_t SDK_AddMsg(VMP_MSG_CLS_S* pstCls, UserCB* pstUser, MsgNode** ppstMsg) {
  if (pstCls == nullptr || pstUser == nullptr || ppstMsg == nullptr || pstUser->pstVMPUserCB == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret = new_msg_node(pstCls, &pstMsg);
  if (u32Ret == 12) SDK_LOG(12, "pstMsg malloc err");
  if (u32Ret == 13) SDK_LOG(12, "pcRevBuff malloc memory err");
  if (u32Ret == 11) SDK_LOG(11, "sema init err");
  if (u32Ret != 0) return u32Ret == 13 ? 12 : u32Ret;
  SDK_CONNECT_PF pfnConnect = g_pfnConnect.load();
  int32_t lSock = 0, lSock2 = 0;
  // Without the connect hook, or when it fails, the node is freed at once and 17 answered; the
  // device address and login port come from the user record.
  if (pfnConnect == nullptr ||
      pfnConnect(pstUser->szDevIp, static_cast<uint16_t>(pstUser->u32LoginPort), pstMsg, &lSock, &lSock2) != 0) {
    pstMsg->pstMsgCls = nullptr;  // the caller still owns the class
    free_msg_node(pstMsg);
    return 17;
  }
  // The sockets are stored before the node is linked, so anything that finds it in the list sees
  // its connection.
  pstMsg->lSocket = lSock;
  pstMsg->lSocket2 = lSock2;
  link_msg(pstUser->pstVMPUserCB, pstMsg);
  *ppstMsg = pstMsg;
  return 0;
}

uint32_t SDK_AddMsgForAlarm(VMP_MSG_CLS_S* pstCls, UserCB* pstUser, MsgNode** ppstMsg) {
  // Unlike SDK_AddMsg no connection is made here; the new node gets no sockets.
  if (pstCls == nullptr || pstUser == nullptr || ppstMsg == nullptr || pstUser->pstVMPUserCB == nullptr) return 5;
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  // The alarm buffer is allocated before the node, so a failure leaves the user's current buffer
  // in place.
  auto* pbyAlarm = new (std::nothrow) uint8_t[SDK_RECV_BUF_LEN]();
  if (pbyAlarm == nullptr) return 7;
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret = new_msg_node(pstCls, &pstMsg);
  if (u32Ret != 0) {
    delete[] pbyAlarm;
    return u32Ret == 11 ? 3 : 7;
  }
  SDK_MutexLock(&pstVmp->stMsgLock);
  delete[] pstVmp->pbyAlarmBuf;  // a rebind replaces the old buffer
  pstVmp->pbyAlarmBuf = pbyAlarm;
  // The fill length is reset in the same lock hold as the swap, so under the lock the buffer and
  // its length change together.
  pstVmp->u32AlarmBufLen = 0;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  link_msg(pstVmp, pstMsg);
  *ppstMsg = pstMsg;
  return 0;
}

uint32_t SDK_FindMsg(uint32_t u32MsgId, UserCB* pstUser, MsgNode** ppstMsg) {
  if (pstUser == nullptr || ppstMsg == nullptr || pstUser->pstVMPUserCB == nullptr) return 5;
  *ppstMsg = nullptr;
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  // Hands back the first node whose request carries u32MsgId, without a reference; nodes without a
  // class or request are skipped, and 23 means none matched.
  for (SDK_LIST_NODE_S* p = pstVmp->stMsgHead.pstNext; p != &pstVmp->stMsgHead; p = p->pstNext) {
    MsgNode* pstMsg = from_link<MsgNode>(p);
    if (pstMsg->pstMsgCls != nullptr && pstMsg->pstMsgCls->pstReqMsg != nullptr &&
        VMP_MsgId(pstMsg->pstMsgCls->pstReqMsg) == u32MsgId) {
      *ppstMsg = pstMsg;
      return 0;
    }
  }
  return 23;
}

uint32_t SDK_DelMsg(MsgNode* pstMsg, UserCB* pstUser) {
  if (pstMsg == nullptr || pstUser == nullptr || pstUser->pstVMPUserCB == nullptr) return 5;
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  SDK_MutexLock(&pstVmp->stMsgLock);
  // Unlinks only a node still linked (self-link test), then frees it, all under the message lock.
  if (pstMsg->stLink.pstNext != &pstMsg->stLink) {
    SDK_ListUnlinkNode(&pstMsg->stLink);
    pstVmp->u32MsgCount--;
  }
  free_msg_node(pstMsg);
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  return 0;
}

uint32_t SDK_DelMsgForAlarm(MsgNode* pstMsg, UserCB* pstUser) { return SDK_DelMsg(pstMsg, pstUser); }

/* ---- live views ---- */

static uint32_t add_live(UserCB* pstUser, LiveNode** ppstLive, uint32_t u32StartState) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  // Order: the record, then a play port, then under the live list's write lock a media port for
  // VMP users and the insert. Each later failure gives back what came before: 400 for no play
  // port, 24 for no media port.
  if (pstUser == nullptr || ppstLive == nullptr || pstCtx == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  auto* pstLive = new (std::nothrow) LiveNode{};
  if (pstLive == nullptr) {
    SDK_LOG(12, "pstLiveNode is null");
    return 12;
  }
  // Starts at -1 rather than the zero fill; SDK_FindLiveCBByStream compares this word against a
  // stream number.
  pstLive->lRtspSessionNo = -1;
  pstLive->u32StartState.store(u32StartState);
  uint32_t u32Port = 0;
  uint32_t u32Ret = get_play_port(&u32Port);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "XPlayer_GetPort failed");
    delete pstLive;
    return 400;
  }
  SDK_LIST_S* pstList = &pstCtx->stLiveList;
  SDK_ListLockWrite(&pstList->stLock);
  if (pstUser->u32Protocol == SDK_PROTOCOL_VMP) {
    // The cursor is shared by all live starts, which is why it moves under the list lock.
    u32Ret = take_media_port(&pstCtx->u32NextLivePort, SDK_LivePortRange(), &pstLive->u32LocalPort);
    if (u32Ret != 0) {
      SDK_ListUnlock(&pstList->stLock);
      SDK_LOG(u32Ret, "SDK_GetFreeXpPort failed");
      free_play_port(u32Port);
      delete pstLive;
      return 24;
    }
  }
  pstLive->lUserID = pstUser->lUserID;
  pstLive->u32PlayPort = u32Port;
  pstLive->lRef.store(2);
  SDK_ListInsertFront(&pstList->stHead, &pstLive->stLink);
  pstList->u32Count++;
  SDK_ListUnlock(&pstList->stLock);
  *ppstLive = pstLive;
  return 0;
}

uint32_t SDK_AddLiveCB(UserCB* pstUser, LiveNode** ppstLive) {
  // A view listed as settled; the starting variant below differs only in its start state.
  return add_live(pstUser, ppstLive, SDK_LIVE_SETTLED);
}

uint32_t SDK_AddStartingLiveCB(UserCB* pstUser, LiveNode** ppstLive) {
  return add_live(pstUser, ppstLive, SDK_LIVE_STARTING);
}

uint32_t SDK_FindLiveCB(int32_t lPlayHandle, LiveNode** ppstLive) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 153;
  return find_ref<LiveNode>(&pstCtx->stLiveList, ppstLive, 153,
                            [&](LiveNode* n) { return handle_of(n) == lPlayHandle; });
}

uint32_t SDK_FindLiveCBByPort(uint32_t u32PlayPort, LiveNode** ppstLive) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 153;
  return find_ref<LiveNode>(&pstCtx->stLiveList, ppstLive, 153,
                            [&](LiveNode* n) { return n->u32PlayPort == u32PlayPort; });
}

uint32_t SDK_FindLiveByPort(uint32_t u32PlayPort, LiveNode** ppstLive) {
  return SDK_FindLiveCBByPort(u32PlayPort, ppstLive);
}

uint32_t SDK_FindLiveCBByStream(int32_t lStream, LiveNode** ppstLive) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 153;
  return find_ref<LiveNode>(&pstCtx->stLiveList, ppstLive, 153,
                            [&](LiveNode* n) { return __atomic_load_n(&n->lRtspSessionNo, __ATOMIC_ACQUIRE) == lStream; });
}

uint32_t SDK_GetLiveNodeBySessionNo(uint32_t u32SessionNo, LiveNode** ppstLive) {
  return SDK_FindLiveCBByStream(static_cast<int32_t>(u32SessionNo), ppstLive);
}

uint32_t SDK_DelLiveCB(int32_t lPlayHandle) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  // Answers 0 whether or not a view matched; the play port is given back only when the last
  // reference goes.
  if (pstCtx == nullptr) return 0;
  LiveNode* pstLive =
      unlink_first<LiveNode>(&pstCtx->stLiveList, [&](LiveNode* n) { return handle_of(n) == lPlayHandle; });
  if (pstLive != nullptr) SDK_ReleaseLiveCB(pstLive);  // the list's reference
  return 0;
}

uint32_t SDK_DelLiveNode(LiveNode* pstLive) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr || pstLive == nullptr) return 0;
  // Matches by pointer, and drops the list's reference only when this call did the unlink, so
  // repeated deletes release once.
  if (unlink_first<LiveNode>(&pstCtx->stLiveList, [&](LiveNode* n) { return n == pstLive; }) != nullptr)
    SDK_ReleaseLiveCB(pstLive);  // the list's reference
  return 0;
}

void SDK_ReleaseLiveCB(LiveNode* pstLive) { release(pstLive, delete_with_port<LiveNode>); }

/* ---- playbacks ---- */

uint32_t SDK_AddVodCB(UserCB* pstUser, VodNode** ppstVod) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  // Unlike add_live, the media port is taken first in its own short lock hold, the play port
  // after, and the record is listed in a second hold; a failed media probe returns its own code
  // rather than 24.
  if (pstUser == nullptr || ppstVod == nullptr || pstCtx == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  auto* pstVod = new (std::nothrow) VodNode{};
  if (pstVod == nullptr) {
    SDK_LOG(12, "pstVodNode is null");
    return 12;
  }
  SDK_LIST_S* pstList = &pstCtx->stVodList;
  if (pstUser->u32Protocol == SDK_PROTOCOL_VMP) {
    // The cursor is shared by concurrent starts: move it under the list lock.
    SDK_ListLockWrite(&pstList->stLock);
    const uint32_t u32Ret = take_media_port(&pstCtx->u32NextVodPort, SDK_VodPortRange(), &pstVod->u32LocalPort);
    SDK_ListUnlock(&pstList->stLock);
    if (u32Ret != 0) {
      SDK_LOG(u32Ret, "SDK_GetFreeXpPort failed");
      delete pstVod;
      return u32Ret;
    }
  }
  uint32_t u32Port = 0;
  const uint32_t u32Ret = get_play_port(&u32Port);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "XPlayer_GetPort failed");
    delete pstVod;
    return 400;
  }
  pstVod->lUserID = pstUser->lUserID;
  pstVod->u32PlayPort = u32Port;
  pstVod->lRef.store(2);
  SDK_ListLockWrite(&pstList->stLock);
  SDK_ListInsertFront(&pstList->stHead, &pstVod->stLink);
  pstList->u32Count++;
  SDK_ListUnlock(&pstList->stLock);
  *ppstVod = pstVod;
  return 0;
}

uint32_t SDK_FindVodCB(int32_t lPlayHandle, VodNode** ppstVod) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 251;
  return find_ref<VodNode>(&pstCtx->stVodList, ppstVod, 251,
                           [&](VodNode* n) { return handle_of(n) == lPlayHandle; });
}

uint32_t SDK_FindVodCBByPort(uint32_t u32PlayPort, VodNode** ppstVod) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 251;
  return find_ref<VodNode>(&pstCtx->stVodList, ppstVod, 251,
                           [&](VodNode* n) { return n->u32PlayPort == u32PlayPort; });
}

uint32_t SDK_FindVodByPort(uint32_t u32PlayPort, VodNode** ppstVod) { return SDK_FindVodCBByPort(u32PlayPort, ppstVod); }

uint32_t SDK_DelVodCB(int32_t lPlayHandle) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 0;
  VodNode* pstVod =
      unlink_first<VodNode>(&pstCtx->stVodList, [&](VodNode* n) { return handle_of(n) == lPlayHandle; });
  if (pstVod != nullptr) SDK_ReleaseVodCB(pstVod);  // the list's reference
  return 0;
}

uint32_t SDK_DelVodNode(VodNode* pstVod) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr || pstVod == nullptr) return 0;
  if (unlink_first<VodNode>(&pstCtx->stVodList, [&](VodNode* n) { return n == pstVod; }) != nullptr)
    SDK_ReleaseVodCB(pstVod);  // the list's reference
  return 0;
}

void SDK_ReleaseVodCB(VodNode* pstVod) { release(pstVod, delete_with_port<VodNode>); }

/* ---- recording searches ---- */

uint32_t SDK_AddVodFind(VodFindNode** ppstFind, uint32_t u32Channel) {
  return SDK_AddVodFindOfUser(ppstFind, u32Channel, 0);
}

uint32_t SDK_AddVodFindOfUser(VodFindNode** ppstFind, uint32_t u32Channel, int32_t lUserID) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (ppstFind == nullptr || pstCtx == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  auto* pstFind = new (std::nothrow) VodFindNode{};
  if (pstFind == nullptr) {
    SDK_LOG(12, "pstVodFindNode is null, malloc failed");
    return 12;
  }
  // The handle is drawn before listing, so the search is findable by it as soon as it is inserted.
  pstFind->lFindHandle = SDK_NewFindHandle();
  pstFind->u32Channel = u32Channel;
  pstFind->lUserID = lUserID;
  SDK_ListInitHead(&pstFind->stFileHead);
  // The cursor starts at the head, which SDK_GetNextVodFileNode reads as the end: recordings added
  // later are handed out only after SDK_RewindVodFind moves the cursor to the first one.
  pstFind->pstCursor = &pstFind->stFileHead;
  SDK_ListLockInit(&pstFind->stFileLock);
  pstFind->lRef.store(2);
  SDK_ListLockWrite(&pstCtx->stFindList.stLock);
  SDK_ListInsertFront(&pstCtx->stFindList.stHead, &pstFind->stLink);
  pstCtx->stFindList.u32Count++;
  SDK_ListUnlock(&pstCtx->stFindList.stLock);
  *ppstFind = pstFind;
  return 0;
}

uint32_t SDK_FindVodFind(int32_t lFindHandle, VodFindNode** ppstFind) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 253;
  return find_ref<VodFindNode>(&pstCtx->stFindList, ppstFind, 253,
                               [&](VodFindNode* n) { return n->lFindHandle == lFindHandle; });
}

uint32_t SDK_DelVodFind(int32_t lFindHandle) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 0;
  VodFindNode* pstFind = unlink_first<VodFindNode>(
      &pstCtx->stFindList, [&](VodFindNode* n) { return n->lFindHandle == lFindHandle; });
  // release ignores null, so an unknown handle still answers 0.
  SDK_ReleaseVodFind(pstFind);
  return 0;
}

void SDK_ReleaseVodFind(VodFindNode* pstFind) { release(pstFind, free_find); }

uint32_t SDK_AddVodFileNode(VodFindNode* pstFind, SDK_VOD_ITEM_S* pstItem, VodFileNode** ppstFile) {
  if (pstFind == nullptr || pstItem == nullptr || ppstFile == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  auto* pstFile = new (std::nothrow) VodFileNode{};
  if (pstFile == nullptr) {
    SDK_LOG(12, "pstVodFileNode is null, malloc failed");
    return 12;
  }
  // Worked: channel 2, begin 1000, end 1600 give the name "2B1000E1600"; snprintf truncates to the
  // field, and the name is copied back into the item.
  snprintf(pstFile->szName, sizeof(pstFile->szName), "%dB%dE%d", static_cast<int>(pstFind->u32Channel),
           static_cast<int>(pstItem->u32Begin), static_cast<int>(pstItem->u32End));
  SDK_SecToTime(pstItem->u32Begin, &pstFile->stBegin, 0);
  SDK_SecToTime(pstItem->u32End, &pstFile->stEnd, 0);
  pstFile->u64Begin = pstItem->u32Begin;
  pstFile->u64End = pstItem->u32End;
  memcpy(pstItem->szName, pstFile->szName, sizeof(pstItem->szName));
  pstFile->u32RecordType = pstItem->u32Type;
  pstFind->u32LastType.store(pstItem->u32Type);
  SDK_ListLockWrite(&pstFind->stFileLock);
  // Appended at the tail, so recordings are read back in the order they were added.
  SDK_ListInsertTail(&pstFind->stFileHead, &pstFile->stLink);
  pstFind->u32FileCount++;
  SDK_ListUnlock(&pstFind->stFileLock);
  *ppstFile = pstFile;
  return 0;
}

uint32_t SDK_GetNextVodFileNode(VodFindNode* pstFind, VodFileNode** ppstFile) {
  if (pstFind == nullptr || ppstFile == nullptr) return 5;
  // Taking a recording moves the cursor: two readers of one search must not
  // hand out the same one.
  SDK_ListLockWrite(&pstFind->stFileLock);
  // A cursor at the head means no more recordings: 4 and a null out-pointer. The recording is
  // handed out without a reference, so it lives only as long as its search.
  if (pstFind->pstCursor == &pstFind->stFileHead) {
    SDK_ListUnlock(&pstFind->stFileLock);
    *ppstFile = nullptr;
    return 4;
  }
  *ppstFile = from_link<VodFileNode>(pstFind->pstCursor);
  // After the last recording the cursor lands back on the head, so the next call answers 4.
  pstFind->pstCursor = pstFind->pstCursor->pstNext;
  SDK_ListUnlock(&pstFind->stFileLock);
  return 0;
}

void SDK_RewindVodFind(VodFindNode* pstFind) {
  if (pstFind == nullptr) return;
  SDK_ListLockWrite(&pstFind->stFileLock);
  // Points at the first recording, or at the head when there is none, so the next read then
  // answers 4.
  pstFind->pstCursor = pstFind->stFileHead.pstNext;
  SDK_ListUnlock(&pstFind->stFileLock);
}

}  // extern "C"
