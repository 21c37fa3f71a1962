// The cloud client: reaches a device behind NAT given its cloud name, a
// cloud account and the STUN server the rendezvous service names.
//
// One ClientHandle per cloud login. The device lookup fills the handle's
// device entry; a tunnel attempt makes a CloudState that keeps two UDP
// sockets registered at the STUN server (the service pushes to the first),
// re-detects the NAT type every 180 s, answers the service's pushes and
// punches a hole to the device; the tunnel-connected callback then lets the
// caller add its port rules. Results come back through callbacks.
//
// Every wait reads pelora::clock(); the STUN sockets' ports come from the
// port range "tunnel.stun" (30002..32000), the keep-alive rule's local port
// from "tunnel.keepalive" (10000..10999).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CloudState CloudState;
typedef struct ClientSync ClientSync;

// (level, text): "[file:line] message\n", at most 1021 characters. Levels:
// 3 errors, 4 warnings, 6 progress, 7 debugging, 8 address details.
typedef void (*LibcloudLogCallBack)(int level, const char *text);
// Called once the tunnel is up so the caller adds its rules; result unused.
typedef int (*TunnelConnectedCallBack)(void *user, const char *sessionClsid, const char *tunnelMode);
typedef void (*TunnelClosedCallBack)(void *user, const char *sessionClsid);
// Internal: a probed address or the NAT type changed.
typedef int (*StunInfoChangedCallBack)(void *user, CloudState *state);
// Internal: hole punching ended; null local and peer IP mean failure.
typedef int (*StunTunnelOpenedCallBack)(void *user, const char *sessionClsid, const char *localIp, int32_t localPort,
                                        const char *peerIp, int32_t peerPort, const char *operation);
// (user, kind 2, byte-count growth since the last tick, "").
typedef void (*LibcloudTrafficCallBack)(void *user, int32_t kind, int64_t growth, const char *text);

// The looked-up device (texts NUL-terminated).
typedef struct ClientDeviceEntry {
  char serial[64];
  char publicIp[64];
  char name[64];
  int32_t natPorts[2];
  char sessionClsid[64];   // of the current tunnel attempt
  char sessionClsid2[64];  // made when an operation text is given
  char password[64];
  char user[64];
  char tunnelMode[32];  // "TunnelMode":"<m>" from the TryStun/TryTurn reply
} ClientDeviceEntry;

typedef struct ClientHandle {
  char user[64];
  char password[64];
  int32_t deviceCount;  // 1 once a lookup succeeded
  ClientDeviceEntry device;
  CloudState *state;  // null until the first tunnel attempt
  int32_t natType;
  char probedIp1[16];
  char probedIp2[16];
  int32_t probedPort1;  // public port of STUN socket 1, 0 = unknown
  int32_t probedPort2;
  char stunServer[20];  // "sip" of the lookup
  int32_t tryStunPosted;
  int32_t tryTurnPosted;
  ClientSync *sync;  // locks, callbacks, quit flag and keep-alive thread
} ClientHandle;

// Client.
ClientHandle *LibZenMycloud_CreateClient(const char *user, const char *password);
int32_t Libcloud_DeleteClient(ClientHandle *h);
int32_t Libcloud_SetClientTunnelConnectedCallBack(ClientHandle *h, void *user, TunnelConnectedCallBack cb);
// Not installed by any operation of the library; the caller may set one.
int32_t Libcloud_SetClientTunnelClosedCallBack(ClientHandle *h, void *user, TunnelClosedCallBack cb);

// Log: one sink for this library and t2u.
int32_t Libcloud_SetLogCallBack(LibcloudLogCallBack cb, void *context);
LibcloudLogCallBack Libcloud_GetLogFunc(int level);
// The STUN threads' tick in seconds (> 0).
int32_t Libcloud_SetSleepTime(int32_t seconds);

// Rendezvous. The base URL's scheme may be http or https (certificates
// verified); the default comes from PELORA_CLOUD_URL.
int32_t Libcloud_SetDDNSURL(const char *baseUrl);
const char *Libcloud_GetDeviceListURL(void);
const char *Libcloud_GetStunReqURL(void);
int32_t Libcloud_ClientGetDevice(ClientHandle *h, const char *deviceName);
int32_t Libcloud_ClientListAllDevice(ClientHandle *h, const char *deviceName);
// A fresh session id, or an empty text when the kernel gave no random bytes.
const char *Libcloud_NewSessionId(void);
int32_t Libcloud_ClientPostStunReq2(ClientHandle *h, const char *serial, int32_t unused, int32_t type,
                                    const char *operation);
int32_t Libcloud_ClientTryStun(ClientHandle *h, const char *serial, const char *operation);
int32_t Libcloud_ClientTryConnectDeviceViaTennel2_BeginNewT2UPair(ClientHandle *h);
int32_t Libcloud_ClientTryConnectDeviceViaTennel2(ClientHandle *h, const char *serial);

// STUN state of a tunnel attempt.
CloudState *Libcloud_NewCloud(void);
int32_t Libcloud_SetStunInfoChangedCallBack(CloudState *s, void *user, StunInfoChangedCallBack cb);
int32_t Libcloud_SetStunTunnelOpenedCallBack(CloudState *s, void *user, StunTunnelOpenedCallBack cb);
int32_t Libcloud_SetTrafficCallBack(CloudState *s, void *user, LibcloudTrafficCallBack cb);
int32_t Libcloud_StartStunThreads(CloudState *s, const char *stunServer);
int32_t Libcloud_CleanUpCloud(CloudState *s);
int32_t ClientStunInfoChanged(void *handle, CloudState *s);
// A paced UDP test stream (payload at most 1400 bytes, count and interval
// capped); owned by the process and joined at exit.
int32_t Libcloud_StartUdpForward(const char *srcIp, int32_t srcPort, const char *dstIp, int32_t dstPort,
                                 int32_t payloadLen, int32_t count, int32_t intervalMs);

// What the state learnt (copies; for callbacks and the glue).
int32_t Libcloud_GetStateNatType(CloudState *s);
void Libcloud_GetStateProbed(CloudState *s, char ip1[16], int32_t *port1, char ip2[16], int32_t *port2);

// Hole punching and the t2u session of a state.
int32_t ConnectToTunnelPeer(CloudState *s, const char *sessionClsid, const char *localIp, int32_t localPort,
                            const char *peerIp, int32_t peerPort, const char *operation);
int32_t InfoTryStunFailed(CloudState *s, const char *sessionClsid, const char *operation);
int32_t ClientStunOpened(void *handle, const char *sessionClsid, const char *localIp, int32_t localPort,
                         const char *peerIp, int32_t peerPort, const char *operation);
int32_t Libcloud_CreateT2USession(CloudState *s, const char *sessionClsid, const char *localIp, int32_t localPort,
                                  const char *peerIp, int32_t peerPort);
int32_t Libcloud_AddT2URule(CloudState *s, const char *sessionClsid, int32_t mode, const char *service,
                            const char *addr, int32_t port);
int32_t Libcloud_CloseT2USession(CloudState *s, const char *sessionClsid);
int32_t Libcloud_BindLocalTcpPort(int32_t port);

// STUN (tunnel/stun): mapped address and NAT type.
int Libcloud_StunGetMappedAddr(const char *localIp, int localPort, const char *server, int serverPort, char *outIp,
                               int *outPort);
int Libcloud_StunGetNatType(const char *server);

#ifdef __cplusplus
}
#endif
