// Glue to the cloud tunnel. The tunnel library has no client handle yet, so
// no tunnel can be made and the STUN question for the phone's public
// address gets no answer; cloud logins then go as far as the forwarded ports.
#include "devsdk/src/api/sdk_api.h"

extern "C" {

void* SDK_T2U_New(void) { return nullptr; }

void SDK_T2U_Free(void*) {}

void SDK_T2U_SetTimeout(void*, uint32_t) {}

int32_t SDK_T2U_Connect(void* pvTunnel, const tagSYRVEXCloudLoginInfo*, const char*, const char*, const char*,
                        const char*, SDK_CLOUD_DEV_INFO_S*) {
  return pvTunnel == nullptr ? -1 : -2;
}

int32_t SDK_T2U_GetNatInfo(char* pcAddr, int32_t* plNatType) {
  if (pcAddr == nullptr) return -1;
  pcAddr[0] = '\0';
  if (plNatType != nullptr) *plNatType = 0;
  return -2;
}

}  // extern "C"
