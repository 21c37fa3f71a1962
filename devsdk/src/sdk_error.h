// The three tables that turn play-port, VMP and SOAP-layer codes into SDK
// codes (1 for anything unlisted).
#pragma once

#include <stdint.h>

extern "C" {

uint32_t SDK_PlayerErrToSDK(uint32_t u32Code);
uint32_t SDK_VMPErrToSDK(uint32_t u32Code);
uint32_t SDK_SOAPErrToSDK(uint32_t u32Code);
// The same tables under their other names.
uint32_t SDK_PlayerErrToSdk(uint32_t u32Code);
uint32_t SDK_VmpErrToSdk(uint32_t u32Code);
uint32_t SDK_SoapErrToSdk(uint32_t u32Code);

}  // extern "C"
