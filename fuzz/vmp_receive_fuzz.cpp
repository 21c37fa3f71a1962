// The VMP receive path of the device SDK: chunks of fuzzed sizes reach a
// request connection and an alarm connection (reassembly, byte-order
// conversion, the alarm and exception handlers); every message cut out is
// also handed to every message class's request and reply decoder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp/bp_msg.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"
#include "devsdk/src/vmp/vmp_convert.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"

namespace {

struct Env {
  UserCB* user = nullptr;
  MsgNode node{};
  Env() {
    SDK_AllocContext();
    if (SDK_InitCommon() != 0 || SDK_AddUserCB(&user) != 0) std::abort();
    user->lUserID = 100000001;
    user->pstVMPUserCB->pbyAlarmBuf = new uint8_t[SDK_RECV_BUF_LEN]();
    node.pbyRecvBuf = new uint8_t[SDK_RECV_BUF_LEN]();
    node.pstMsgCls = VMP_NewKeepAliveMsgCls(0, nullptr, nullptr);
    VMP_FillReqMsgHeader(2, 7, 0, 254, 0, node.pstMsgCls);
  }
};

constexpr uint16_t kHighestType = 1024;

void decode_everywhere(const uint8_t* msg, uint32_t len) {
  std::vector<uint8_t> copy(msg, msg + len);
  auto* head = reinterpret_cast<VMP_MSG_HEAD_S*>(copy.data());
  VMP_ConvertRecvMsg(head, len);
  for (uint16_t type = 0; type < kHighestType; ++type) {
    VMP_MSG_CLS_S* rsp = VMP_NewMsgClsByType(type, nullptr, nullptr);
    if (!rsp) continue;
    if (VMP_SetRspMsg(rsp, head) == 0) VMP_Decode_Rsp(rsp);
    VMP_FreeMsgCls(rsp);
    VMP_MSG_CLS_S* req = VMP_NewMsgClsByType(type, head, nullptr);
    if (req) VMP_Decode_Req(req);
    VMP_FreeMsgCls(req);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  // Every message in the bytes, through every decoder.
  for (uint32_t at = 0; at < size;) {
    VMP_MSG_HEAD_S* msg = nullptr;
    uint32_t len = 0, skip = 0;
    if (SDK_GetOneMsg(data + at, uint32_t(size - at), &msg, &len, &skip) != 0) break;
    const auto offset = uint32_t(reinterpret_cast<const uint8_t*>(msg) - (data + at));
    decode_everywhere(reinterpret_cast<const uint8_t*>(msg), len);
    at += offset + len;
  }
  // The same bytes as reads on both kinds of connection.
  FuzzedDataProvider in(data, size);
  while (in.remaining_bytes() > 0) {
    const auto n = in.ConsumeIntegralInRange<uint32_t>(1, 4096);
    const std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(n);
    SDK_RecvMsg(chunk.data(), uint32_t(chunk.size()), nullptr, &env.node);
    SDK_RecvMsgForAlarm(chunk.data(), uint32_t(chunk.size()), nullptr, env.user);
  }
  // The next input starts on fresh connections.
  env.node.u32RecvLen = 0;
  env.user->pstVMPUserCB->u32AlarmBufLen = 0;
  return 0;
}
