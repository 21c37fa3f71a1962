#include "devsdk/src/vmp_link/sdk_abandon.h"

#include <vector>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"

namespace {

// The users in the list, each referenced, collected under the list's lock
// so that their message locks are taken outside it.
std::vector<UserCB*> listed_users(SDK_CONTEXT_S* pstCtx) {
  std::vector<UserCB*> apst;
  SDK_ListLockRead(&pstCtx->stUserList.stLock);
  for (SDK_LIST_NODE_S* p = pstCtx->stUserList.stHead.pstNext; p != &pstCtx->stUserList.stHead; p = p->pstNext) {
    auto* pstUser = reinterpret_cast<UserCB*>(p);
    pstUser->lRef.fetch_add(1);
    apst.push_back(pstUser);
  }
  SDK_ListUnlock(&pstCtx->stUserList.stLock);
  return apst;
}

}  // namespace

extern "C" {

void VMP_AbandonRequests(void) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return;
  // The mark first: a request linked after the sweep below sees it before it waits.
  pstCtx->u32Abandoned.store(1);
  for (UserCB* pstUser : listed_users(pstCtx)) {
    VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
    if (pstVmp != nullptr) {
      // A pending message stays linked, so alive, while its user's message
      // lock is held; its waiter finds no reply and gives up.
      SDK_MutexLock(&pstVmp->stMsgLock);
      for (SDK_LIST_NODE_S* p = pstVmp->stMsgHead.pstNext; p != &pstVmp->stMsgHead; p = p->pstNext)
        sema_post(&reinterpret_cast<MsgNode*>(p)->stSema);
      SDK_MutexUnlock(&pstVmp->stMsgLock);
    }
    SDK_ReleaseUserCB(pstUser);
  }
}

int32_t VMP_RequestsAbandoned(void) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  return pstCtx != nullptr && pstCtx->u32Abandoned.load() != 0 ? 1 : 0;
}

}  // extern "C"
