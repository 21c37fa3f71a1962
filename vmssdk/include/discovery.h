/* LAN search by WS-Discovery: one search per process. Start it, set the
 * callback, probe (address 0: broadcast Probe and ZentrovProbe from each IPv4
 * address of every up, multicast-capable, non-loopback interface, or of the
 * one interface a setting names; otherwise unicast Probes over a range),
 * wait for answers, stop it. The callback runs on the search's own thread,
 * once per matching answer entry, never after Discovery_Stop returned. */
#ifndef PELORA_VMSSDK_DISCOVERY_H
#define PELORA_VMSSDK_DISCOVERY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DISCOVERY_FIELD_LEN 64

/* One found device (384 bytes; the slots are read by position). */
typedef struct {
  char szIP[DISCOVERY_FIELD_LEN];       /* host of the answer's XAddrs */
  char szHardware[DISCOVERY_FIELD_LEN]; /* onvif://www.onvif.org/hardware/ */
  char szSerial[DISCOVERY_FIELD_LEN];   /* onvif://www.onvif.org/serial/ */
  char szMAC[DISCOVERY_FIELD_LEN];      /* onvif://www.onvif.org/macaddr/ */
  char szName[DISCOVERY_FIELD_LEN];     /* onvif://www.onvif.org/name/ */
  char szVersion[DISCOVERY_FIELD_LEN];  /* onvif://www.onvif.org/version/ */
} DISCOVERY_DEVICE_INFO;

typedef void (*Discovery_CallBack)(const DISCOVERY_DEVICE_INFO* info, uintptr_t user_data);

/* 0; a running search is kept. */
int Discovery_Start(void);
/* 0, or -1 without a search. */
int Discovery_SetCallBack(Discovery_CallBack cb, uintptr_t user_data);
/* IPv4 addresses in host byte order; 0, or -1 without a search. */
int Discovery_Probe(uint32_t start, uint32_t end);
/* Stops and joins the search's thread and frees the search. */
void Discovery_Stop(void);

#ifdef __cplusplus
}
#endif

#endif
