// Cost of building and packing a VMP request, and of framing, converting
// and decoding a record-query reply with many recordings.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp/bp_msg.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"
#include "devsdk/src/vmp/sdk_fill_msg_data.h"
#include "devsdk/src/vmp/vmp_convert.h"

namespace {

struct Session {
  Session() {
    SDK_AllocContext();
    SDK_InitCommon();
    SDK_AddUserCB(&user);
    user->abyDevInfo[4] = 8;
    user->u32LocalAddr = 0x7F000001;
  }
  ~Session() {
    SDK_ReleaseUserCB(user);
    SDK_DestroyContext();
  }
  UserCB* user = nullptr;
};

void BM_BuildAndPackRecordQuery(benchmark::State& state) {
  Session s;
  SDK_VOD_QRY_COND_S q{1, 1000, 2000, 1, 2};
  for (auto _ : state) {
    VMP_MSG_CLS_S* c = nullptr;
    SDK_FillVodQryMsg(s.user, &q, &c);
    uint8_t* p = BP_PackMsg(c->pstReqMsg);
    benchmark::DoNotOptimize(p);
    free(p);
    VMP_FreeMsgCls(c);
  }
}
BENCHMARK(BM_BuildAndPackRecordQuery);

// A reply with N recordings, in little-endian order.
std::vector<uint8_t> reply(int n) {
  std::vector<uint8_t> m(36, 0);
  m[0] = m[1] = 0xBC;
  m[2] = 5;
  m[3] = 2;
  m[4] = 201;
  const uint32_t ielen = static_cast<uint32_t>(n) * 80;
  memcpy(&m[28], &ielen, 4);
  for (int i = 0; i < n; i++) {
    uint8_t ie[80] = {0xFE, 0x01, 0x4C, 0x00};
    m.insert(m.end(), ie, ie + 80);
  }
  return m;
}

void BM_FrameAndDecodeReply(benchmark::State& state) {
  const std::vector<uint8_t> bytes = reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VMP_MSG_HEAD_S* h = nullptr;
    uint32_t len = 0, skip = 0;
    SDK_GetOneMsg(bytes.data(), static_cast<uint32_t>(bytes.size()), &h, &len, &skip);
    VMP_ConvertRecvMsg(h, len);
    VMP_MSG_CLS_S* c = VMP_NewVodQryMsgCls(0, nullptr, nullptr);
    VMP_SetRspMsg(c, h);
    benchmark::DoNotOptimize(VMP_Decode_Rsp(c));
    VMP_FreeMsgCls(c);
  }
}
BENCHMARK(BM_FrameAndDecodeReply)->Arg(16)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
