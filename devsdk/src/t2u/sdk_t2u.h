// The device SDK's glue to the cloud tunnel: one context per cloud login
// through the tunnel. It creates the cloud client, looks the device up,
// starts the tunnel and waits for it; once the tunnel is up it maps five
// device services to local TCP ports on 127.0.0.1 and writes them into the
// cloud device record, so the login talks to 127.0.0.1 as if the device
// were local. Also the phone's public address by one STUN question.
#pragma once

#include <stdint.h>

#include "devsdk/src/cloud/sdk_cloud.h"
#include "tunnel/cloud/libcloud.h"

struct SDK_T2U_CTX_S;

extern "C" {

// A new context; null when memory runs out.
SDK_T2U_CTX_S* SDK_T2U_Create(void);
// Seconds to wait for the tunnel (0: 20 s); -1 for negative seconds.
int32_t SDK_T2U_SetTimeout(SDK_T2U_CTX_S* pstCtx, int32_t lSeconds);
// Lookup, tunnel start and wait: 0 when the tunnel came up in time (the
// record's NAT ports of kinds "http", "sdk", "rtsp" and "live" then hold
// the local ports), else -1. The STUN server text is the lookup's.
int32_t TryT2UConnect(SDK_T2U_CTX_S* pstCtx, const char* pcUser, const char* pcPassword, const char* pcDevName,
                      const char* pcSerial, const char* pcStunServer, SDK_CLOUD_DEV_INFO_S* pstInfo);
// Ends the tunnel and frees the context; null is ignored.
void SDK_T2U_Destroy(SDK_T2U_CTX_S* pstCtx);
// Contexts created and not yet destroyed: each holds a tunnel's threads and
// sockets once connected.
uint32_t SDK_T2U_Live(void);
// The phone's public IPv4 text (16 bytes) and port from the STUN host:
// 0; -1 for a null text; -2 when no STUN answer came.
int32_t SDK_T2U_GetNatInfo(char* pcIp, int32_t* plPort);
// The cloud service's base URL for the tunnel's requests: 0 or -1.
int32_t SDK_T2U_SetCloudURL(const char* pcUrl);
// The STUN host ("host[:port]", default port 3478) that GetNatInfo asks;
// PELORA_CLOUD_STUN gives the default. 0 or -1 for a missing text.
int32_t SDK_T2U_SetStunHost(const char* pcHost);

// The tunnel library's log sink and tunnel-connected callback.
void SDK_T2U_LogCallBack(int lLevel, const char* pcText);
int SDK_T2U_TunnelConnectedCallBack(void* pvCtx, const char* pcSession, const char* pcTunnelMode);
// "<local time> <tag><text>" on the standard output, with a newline.
void SDK_T2U_PrintStamped(const char* pcTag, const char* pcText);
// A TCP socket bound on any address at the port, or -1.
int SDK_T2U_BindTcpPort(int32_t lPort);

}  // extern "C"
