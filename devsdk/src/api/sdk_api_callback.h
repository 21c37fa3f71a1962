// The callback setters of live views and playbacks: a record found by its
// handle keeps the app's callback in one of its slots, and the play port
// calls the record's trampoline for that slot.
#pragma once

#include <stdint.h>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/sdk_log.h"

// `find` gives a referenced record or null (last error set), `release`
// gives the reference back. The setters differ in the port call, the
// trampoline, the slot and the failure text.
template <class Node, class PortSet, class Trampoline>
int32_t SDK_SetSlotCallback(Node* (*find)(int32_t), void (*release)(Node*), int32_t lPlayHandle, void* pfnApp,
                            int32_t lUser, int iSlot, PortSet pfnPortSet, Trampoline pfnTrampoline,
                            const char* pcFailText) {
  if (SDK_GetContext() == nullptr) return FALSE;
  Node* pstNode = find(lPlayHandle);
  if (pstNode == nullptr) return FALSE;
  SDK_CB_SLOT_S& stSlot = pstNode->astCB[iSlot];
  // The slot is filled before the port calls the trampoline, so the first
  // delivery already finds it; a refusal puts the old one back.
  void* pfnOld = __atomic_exchange_n(&stSlot.pfnCallBack, pfnApp, __ATOMIC_ACQ_REL);
  const uintptr_t ulOldUser = stSlot.ulUser;
  stSlot.ulUser = static_cast<uintptr_t>(static_cast<uint32_t>(lUser));
  const uint32_t u32Ret = pfnPortSet(pstNode->u32PlayPort, pfnApp != nullptr ? pfnTrampoline : nullptr, 1, lUser);
  if (u32Ret != 0) {
    stSlot.ulUser = ulOldUser;
    __atomic_store_n(&stSlot.pfnCallBack, pfnOld, __ATOMIC_RELEASE);
  }
  // Held until here: the record keeps its play port until its last
  // reference goes, so a stop that took it off its list meanwhile has only
  // closed the port, and the number is not serving another view.
  release(pstNode);
  if (u32Ret != 0) {
    const uint32_t u32Code = SDK_PlayerErrToSdk(u32Ret);
    SDK_LOG(u32Code, "%s", pcFailText);
    SDK_SetLastError(u32Code);
    return FALSE;
  }
  return TRUE;
}
