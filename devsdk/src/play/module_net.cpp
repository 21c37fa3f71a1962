// Receive sockets and the identification packet of the play ports. Socket
// set-up, receive and statistics are the player's (player/core/module_net).
#include <sys/socket.h>

#include <cstring>

#include "devsdk/src/play/xp_log.h"
#include "devsdk/src/play/xp_port.h"

uint32_t XXNET_CreateRecvSocket(const char* local_ip, uint16_t local_port, const char* remote_ip, uint16_t remote_port,
                                uint32_t transport, XP_NET_S* net) {
  // Every nonzero result from the player's socket set-up becomes XP_ERR_SOCKET.
  return NET_CreateRecvSocket(local_ip, local_port, remote_ip, remote_port, transport, net) == 0 ? XP_OK
                                                                                                  : XP_ERR_SOCKET;
}

void XXNET_CloseRecvSocket(XP_NET_S* net) { NET_CloseRecvSocket(net); }

// The identifier goes in at offset 10 as its full XP_NAT_ID_LEN bytes, zero padding included.
// Bytes 26 and 27 are zero. out must hold XP_NAT_PKT_LEN bytes.
void XXNET_BuildNatPkt(const XP_NAT_PARAM_S* nat, uint8_t out[XP_NAT_PKT_LEN]) {
  static const uint8_t kHead[10] = {0x24, 0x00, 0x00, 0x18, 0xFF, 0xFD, 0x00, 0x30, 0x00, 0x01};
  std::memcpy(out, kHead, sizeof kHead);
  std::memcpy(out + 10, nat->acId, XP_NAT_ID_LEN);
  out[26] = 0;
  out[27] = 0;
}

uint32_t XXNET_TcpSendMsg(int sock, const uint8_t* data, uint32_t len) {
  // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. Any send of at least one byte, even a
  // short one, counts as success.
  const ssize_t n = send(sock, data, len, MSG_NOSIGNAL);
  if (n < 1) {
    XP_LOG(3, "send failed");
    return XP_ERR_SEND;
  }
  return XP_OK;
}

uint32_t XXNET_SendNatPkt(int sock, const XP_NAT_PARAM_S* nat) {
  uint8_t pkt[XP_NAT_PKT_LEN];
  XXNET_BuildNatPkt(nat, pkt);
  const uint32_t rc = XXNET_TcpSendMsg(sock, pkt, sizeof pkt);
  if (rc != 0) XP_LOG(4, "XXNET_TcpSendMsg failed");
  return rc;
}

uint32_t XXNET_SetNatParam(uint32_t flag, const char* id, XP_NAT_PARAM_S* nat) {
  // The field is cleared first, so shorter identifiers are zero padded. strnlen bounds the copy to
  // the field, so an identifier as long as the field is stored without a terminator.
  std::memset(nat->acId, 0, sizeof nat->acId);
  if (id) std::memcpy(nat->acId, id, strnlen(id, sizeof nat->acId));
  // The receive thread reads the identifier after it sees the flag.
  nat->ulSend.store(flag, std::memory_order_release);
  return XP_OK;
}
