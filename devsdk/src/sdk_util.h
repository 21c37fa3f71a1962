// Socket, time and address helpers of the device SDK.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "devsdk/include/syrvex_sdk.h"

#define SDK_PORT_KIND_UDP 0u
#define SDK_PORT_KIND_TCP 1u
#define SDK_INVALID_IP 0xFFFFFFFFu

extern "C" {

// 1 on a big-endian host, 0 on a little-endian one.
int32_t SDK_IsBigEndian(void);

// The local IPv4 address (host order) of the interface that reaches the
// device, found by a non-blocking connect with a 3 s limit; SDK_INVALID_IP (-1)
// when none can be found.
uint32_t SDK_GetLocalIP(const char* pcDevIp, uint16_t usPort);
uint32_t SDK_GetLocalIp(const char* pcDevIp, uint16_t usPort);

// Binds a UDP (kind 0) or TCP (kind 1) socket to the first free port of
// start, start+2, ... below end (start always tried). 0, 5 or 9.
uint32_t SDK_BindFreePort(uint32_t u32Kind, uint16_t usStart, uint16_t usEnd, uint16_t* pusPort, int32_t* plSock);
// As SDK_BindFreePort, closing the socket at once.
uint32_t SDK_GetFreeXpPort(uint32_t u32Kind, uint16_t usStart, uint16_t usEnd, uint16_t* pusPort);

// Flag 1: the fields are UTC; otherwise local time (DST decided by the zone).
void SDK_TimeToSec(const tagSYRVEXTime* pstTime, uint32_t* pu32Sec, uint32_t u32Flag);
// Flag 1: broken down as UTC; otherwise as local time.
void SDK_SecToTime(uint32_t u32Sec, tagSYRVEXTime* pstTime, uint32_t u32Flag);

// Dotted IPv4 text as is; anything else resolved (thread-safe) to its
// first IPv4 address. 1 with the address (network order) in *pu32Addr, 0
// when neither works.
int32_t SDK_ResolveIPv4(const char* pcHost, uint32_t* pu32Addr);

// "a.b.c.d" -> a + b<<8 + c<<16 + d<<24 (network order in memory on a
// little-endian host); 0 for an empty or invalid text.
void SDK_IPStrToInt(const char* pcIp, uint32_t* pu32Ip);
// "a.b.c.d" -> a<<24 + b<<16 + c<<8 + d (host order); 0 for empty or invalid.
void SDK_IPStrToIntBE(const char* pcIp, uint32_t* pu32Ip);
// Highest byte first; the buffer holds 16 characters. The text length.
int32_t SDK_IntToIPStr(uint32_t u32Ip, char* pcIp);
void SDK_IpToStr(uint32_t u32Ip, char* pcIp);

int32_t SDK_ThreadCreate(pthread_t* pThread, void* (*pfnStart)(void*), void* pArg);
int32_t SDK_Sleep(uint32_t u32Ms);

// Play ports start with their stream and have no window: both succeed.
int32_t XPlayer_StartPlay(uint32_t u32Port);
int32_t XPlayer_SetPlayWnd(uint32_t u32Port, uintptr_t ulWnd);

}  // extern "C"
