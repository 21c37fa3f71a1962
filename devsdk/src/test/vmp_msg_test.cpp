// VMP wire format: golden requests written by hand from the layouts, reply
// fixtures, framing and byte order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp/bp_msg.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"
#include "devsdk/src/vmp/sdk_fill_msg_data.h"
#include "devsdk/src/vmp/vmp_convert.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& s) {
  Bytes out;
  std::string digits;
  for (char c : s)
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string zeros(int n) { return std::string(static_cast<size_t>(n) * 2, '0'); }

// IE 2 as the device returned it at login: head and 44 value bytes.
const std::string kSession = "0200 2c00" + std::string(88, '5') /* 44 x 0x55 */;

// A little-endian message: header fields and IE bytes (test-side framing).
Bytes msg(uint8_t kind, uint16_t type, uint32_t id, const std::string& ies_hex) {
  Bytes ies = hex(ies_hex);
  Bytes m = {0xBC, 0xBC, 0x05, kind, static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), 0, 0,
             static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
             static_cast<uint8_t>(id >> 24)};
  m.resize(28, 0);
  const uint32_t n = static_cast<uint32_t>(ies.size());
  for (int i = 0; i < 4; i++) m.push_back(static_cast<uint8_t>(n >> (8 * i)));
  m.resize(36, 0);
  m.insert(m.end(), ies.begin(), ies.end());
  return m;
}

class Vmp : public ::testing::Test {
 protected:
  void SetUp() override {
    old_tz_ = getenv("TZ") ? getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    SDK_AllocContext();
    ASSERT_EQ(SDK_InitCommon(), 0u);
    ASSERT_EQ(SDK_AddUserCB(&user_), 0u);
    user_->u32Protocol = SDK_PROTOCOL_VMP;
    user_->abyDevInfo[4] = 8;  // local channels
    strcpy(user_->szDevIp, "127.0.0.9");
    user_->u32LoginPort = 6000;
    user_->u32LocalAddr = 0x7F000005;  // 127.0.0.5, host order
    Bytes s = hex(kSession);
    memcpy(user_->pstVMPUserCB->abySessionIE, s.data(), s.size());
  }
  void TearDown() override {
    SDK_ReleaseUserCB(user_);
    SDK_DestroyContext();
    setenv("TZ", old_tz_.c_str(), 1);
    tzset();
  }
  std::string packed(VMP_MSG_CLS_S* c) {
    uint8_t* p = BP_PackMsg(c->pstReqMsg);
    std::string s = to_hex(p, VMP_HEAD_LEN + VMP_MsgIELen(c->pstReqMsg));
    free(p);
    return s;
  }
  UserCB* user_ = nullptr;
  std::string old_tz_;
};

struct Golden {
  const char* name;
  std::function<uint32_t(UserCB*, VMP_MSG_CLS_S**)> build;
  std::string expected;
};

TEST_F(Vmp, BuildersMatchGoldenBytes) {
  // Header: BC BC, version 5, kind 0, type, result 0, id 0x1234 (the
  // session's next sequence number), id prefix 0, origin 254, spare 0,
  // reserved 0, IE length, byte order 0, padding.
  auto head = [](const char* type, const char* ielen) {
    return std::string("bcbc0500") + type + "0000" + "34120000" + "00000000" + "fe000000" + "00000000" +
           "00000000" + ielen + "00000000";
  };
  LiveNode live{};
  live.u32Channel = 9;
  live.u32StreamType = 2;
  live.u32LinkMode = 1;
  live.u32LocalPort = 10002;
  VodNode vod{};
  vod.u32Channel = 1;
  vod.u32StreamType = 3;
  vod.u32LocalPort = 20000;
  vod.u32RecordType = 4;
  vod.stBegin = {2021, 7, 1, 0, 0, 0};
  vod.stEnd = {2021, 7, 1, 1, 0, 0};
  tagSYRVEXVideoCfg cfg{};
  cfg.iStreamCnt = 1;
  cfg.astStreamInfo[0] = {1, 1, 2, 3, 4, 5, 25, 2048, 50, 1920, 1080, 1920, 1080, 30};
  tagSYRVEXAlarmLogCond logCond{};
  logCond.dwMainType = 1;
  logCond.dwSubType = 257;
  const uint8_t secs[8] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22};
  memcpy(logCond.byRes, secs, 8);
  static const uint32_t paging[2] = {50, 1};
  static const uint8_t outCode[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const std::string name25 = "abcdefghijklmnopqrstuvwxy";
  const std::string pw63(63, 'p');

  const Golden rows[] = {
      {"keep-alive", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillKeepAliveMsg(u, c); },
       head("0200", "30000000") + kSession},
      {"stop live", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillStopLiveMsg(u, 0x0A0B0C0D, c); },
       head("6600", "38000000") + kSession + "0300 0400 0d0c0b0a"},
      {"record query, file type 10, no stream",
       [](UserCB* u, VMP_MSG_CLS_S** c) {
         SDK_VOD_QRY_COND_S q{9, 1000, 2000, 10, 0};
         return SDK_FillVodQryMsg(u, &q, c);
       },
       head("c900", "48000000") + kSession + "0500 0800 11000100 01000009" + "0400 0800 e8030000 d0070000"},
      {"record query with file and stream type",
       [](UserCB* u, VMP_MSG_CLS_S** c) {
         SDK_VOD_QRY_COND_S q{8, 1000, 2000, 1, 2};
         return SDK_FillVodQryMsg(u, &q, c);
       },
       head("c900", "58000000") + kSession + "0500 0800 10000800 01000008" + "fb01 0400 01000000" +
           "0400 0800 e8030000 d0070000" + "7502 0400 01000000"},
      {"PTZ command", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillPTZCommandMsg(u, 1, 0x0302, 5, c); },
       head("9701", "4c000000") + kSession + "0500 0800 10000100 01000001" + "3002 0c00 0203 05 05" + zeros(8)},
      {"go to preset", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillGotoPresetMsg(u, 2, 7, c); },
       head("9701", "4c000000") + kSession + "0500 0800 10000200 01000002" + "3002 0c00 0206 07 00" + zeros(8)},
      {"set preset", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillSetPresetMsg(u, 2, 7, c); },
       head("9001", "44000000") + kSession + "0500 0800 10000200 01000002" + "2b02 0400 07000000"},
      {"alarm output switch",
       [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillManuallyActionOutput(u, outCode, 1, c); },
       head("ec03", "44000000") + kSession + "1802 0400 0101 0000" + "0500 0800 1122334455667788"},
      {"log query",
       [&](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillQryLogMsg(u, &logCond, paging, c); },
       head("4206", "20000000") + "2902 0400 0100 0101" + "0400 0800 11111111 22222222" +
           "7c02 0800 32000000 01000000"},
      {"login",
       [&](UserCB* u, VMP_MSG_CLS_S** c) {
         return SDK_FillLoginMsg(u, name25.c_str(), pw63.c_str(), 0x7F000005, 0, nullptr, c);
       },
       // User name cut to 19 characters and a NUL; 63 password characters and a NUL.
       head("0000", "98000000") + "0000 5400" + "6162636465666768696a6b6c6d6e6f70717273 00" +
           [] {
             std::string s;
             for (int i = 0; i < 63; i++) s += "70";
             return s + "00";
           }() +
           "0100 1800 0200 0000 7f000005" + zeros(16) + "4502 0400 03000000" + "3403 1800 0200 0000 7f000009" +
           zeros(12) + "7017 0000"},
      {"stream configuration write",
       [&](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillSetStreamInfoMsg(u, 1, &cfg, c); },
       head("c302", "80000000") + kSession + "0500 0800 10000100 01000001" + "0b02 1800" + zeros(24) +
           "9d02 2400 01010203 04000000 05000000 19000000 00080000 32000000 3804 8007 8007 3804 1e 000000"},
      {"start live", [&](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillStartLiveMsg(u, &live, c); },
       head("6400", "68000000") + kSession + "0500 0800 11000100 01000009" + "f501 1800 05 00 1227 0200 0000 7f000005" +
           zeros(12) + "f601 0400 01000000" + "f701 0400 02000000"},
      {"playback open", [&](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillVodOpenMsg(u, &vod, c); },
       head("ca00", "b0000000") + kSession + "0500 0800 10000100 01000001" + "f501 1800 05 00 204e 0200 0000 7f000005" +
           zeros(12) + "fe01 4c00" + zeros(64) + "04000000 8005dd60 9013dd60" + "7502 0400 02000000"},
      {"channel capability", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillQryChlCapMsg(u, 8, c); },
       head("fa01", "84000000") + kSession + "0600 4800 10000800 01000008" + zeros(64) + "5002 0400 01000000"},
      {"encoder parameters", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillGetEncParamMsg(u, c); },
       head("0600", "00000000")},
      {"stream configuration read", [](UserCB* u, VMP_MSG_CLS_S** c) { return SDK_FillGetStreamInfoMsg(u, 9, c); },
       head("c202", "3c000000") + kSession + "0500 0800 11000100 01000009"},
  };
  for (const Golden& g : rows) {
    user_->pstVMPUserCB->u32ReqSeq = 0x1233;
    VMP_MSG_CLS_S* c = nullptr;
    ASSERT_EQ(g.build(user_, &c), 0u) << g.name;
    EXPECT_EQ(packed(c), to_hex(hex(g.expected).data(), hex(g.expected).size())) << g.name;
    VMP_FreeMsgCls(c);
  }
}

TEST_F(Vmp, ConsecutiveRequestsCarryConsecutiveIds) {
  user_->pstVMPUserCB->u32ReqSeq = 41;
  VMP_MSG_CLS_S *a = nullptr, *b = nullptr;
  ASSERT_EQ(SDK_FillKeepAliveMsg(user_, &a), 0u);
  ASSERT_EQ(SDK_FillBindNotifyMsg(user_, &b), 0u);
  EXPECT_EQ(VMP_MsgId(a->pstReqMsg), 42u);
  EXPECT_EQ(VMP_MsgId(b->pstReqMsg), 43u);
  VMP_FreeMsgCls(a);
  VMP_FreeMsgCls(b);
}

struct Fixture {
  const char* name;
  uint16_t type;
  bool response;
  std::string ies;
  uint32_t code;
  std::function<void(VMP_MSG_CLS_S*)> check;
};

TEST(VmpDecode, RepliesAndReports) {
  const std::string s2 = "0200 2c00" + zeros(44);
  const std::string ie3 = "0300 0400 01000000";
  const std::string ie501 = "f501 1800" + zeros(24);
  const std::string ie573 = "3d02 1000" + zeros(16);
  const std::string ie510 = "fe01 4c00" + zeros(76);
  const std::string ie523 = "0b02 1800" + zeros(24);
  const std::string ie669 = "9d02 2400" + zeros(36);
  const std::string ie5 = "0500 0800 1000010001000001";
  const std::string ie536 = "1802 0400 01000000";
  const Fixture rows[] = {
      {"record query reply without recordings", 201, true, "", 0,
       [](VMP_MSG_CLS_S* c) { EXPECT_EQ(VMP_ClsRspCount(c, 510), 0u); }},
      {"record query reply with two recordings", 201, true, ie510 + ie510, 0,
       [](VMP_MSG_CLS_S* c) { EXPECT_EQ(VMP_ClsRspCount(c, 510), 2u); }},
      {"recording of the wrong length", 201, true, "fe01 4b00" + zeros(75), 5, nullptr},
      {"log reply without its total", 1602, true, "2a02 6400" + zeros(100), 5, nullptr},
      {"log reply with total only", 1602, true, "7d02 0400 07000000", 0,
       [](VMP_MSG_CLS_S* c) {
         EXPECT_EQ(VMP_ClsRspCount(c, 554), 0u);
         EXPECT_EQ(VMP_Rd32(VMP_IEValue(VMP_ClsRspIE(c, 637)), 0), 7u);
       }},
      {"playback open reply in order", 202, true, ie3 + ie501 + ie573, 0, nullptr},
      {"playback open reply out of order", 202, true, ie501 + ie3 + ie573, 5, nullptr},
      {"playback close request in order", 205, false, s2 + ie3, 0, nullptr},
      {"playback close request swapped", 205, false, ie3 + s2, 5, nullptr},
      {"stream configuration reply: 669 run sets the count", 706, true,
       "0600 4800" + zeros(72) + ie523 + ie523 + ie523 + ie669 + ie669, 0,
       [](VMP_MSG_CLS_S* c) {
         EXPECT_EQ(VMP_ClsRspCount(c, 523), 2u);
         EXPECT_EQ(VMP_ClsRspCount(c, 669), 2u);
       }},
      {"stream configuration reply without 523", 706, true, "0600 4800" + zeros(72), 5, nullptr},
      {"login reply without an optional IE", 0, true,
       s2 + "f401 0800" + zeros(8) + "0b00 2c00" + zeros(44) + "b402 0400 01000000", 0,
       [](VMP_MSG_CLS_S* c) {
         EXPECT_EQ(VMP_ClsRspPresent(c, 818), 0u);
         EXPECT_EQ(VMP_ClsRspPresent(c, 692), 1u);
       }},
      {"login reply without device information", 0, true, s2 + "f401 0800" + zeros(8), 5, nullptr},
      {"play status reply starting with 511", 206, true, "ff01 0800" + zeros(8) + ie3, 5, nullptr},
      {"play status reply in order", 206, true, ie3 + "ff01 0800" + zeros(8), 0, nullptr},
      {"capability reply with 632 only", 506, true, "7802 0400 00000000", 112, nullptr},
      {"capability reply with 594", 506, true, "5202 1800" + zeros(24) + "7802 0400 00000000", 0,
       [](VMP_MSG_CLS_S* c) { EXPECT_EQ(c->u32CapMask, 0x2u); }},
      {"alarm outputs: three codes, two states", 1005, true, ie5 + ie5 + ie5 + ie536 + ie536, 5, nullptr},
      // A device without outputs sends neither run: an empty list.
      {"alarm outputs: neither run", 1005, true, "", 0,
       [](VMP_MSG_CLS_S* c) {
         EXPECT_EQ(VMP_ClsRspCount(c, 5), 0u);
         EXPECT_EQ(VMP_ClsRspCount(c, 536), 0u);
       }},
      {"alarm outputs: codes without states", 1005, true, ie5 + ie5, 5, nullptr},
      {"alarm outputs: states without codes", 1005, true, ie536, 5, nullptr},
      {"alarm outputs: two and two", 1005, true, ie5 + ie5 + ie536 + ie536, 0,
       [](VMP_MSG_CLS_S* c) { EXPECT_EQ(VMP_ClsRspCount(c, 536), 2u); }},
      {"live start reply without 573", 100, true, ie501 + ie3, 4, nullptr},
      {"exception report", 5, false, ie5 + "f901 0800 05000000 00000000", 0,
       [](VMP_MSG_CLS_S* c) { EXPECT_EQ(VMP_Rd32(VMP_IEValue(VMP_ClsReqIE(c, 505)), 0), 5u); }},
      {"alarm report", 7, false, ie5 + "8402 1400 0300 0000 8005dd6000000000" + zeros(8), 0,
       [](VMP_MSG_CLS_S* c) {
         const uint8_t* v = VMP_IEValue(VMP_ClsReqIE(c, 644));
         EXPECT_EQ(VMP_Rd16(v, 0), 3u);
         EXPECT_EQ(VMP_Rd64(v, 4), 1625097600u);
       }},
      {"alarm report without the alarm", 7, false, ie5, 5, nullptr},
  };
  for (const Fixture& f : rows) {
    Bytes m = msg(f.response ? 2 : 1, f.type, 9, f.ies);
    VMP_MSG_CLS_S* c = nullptr;
    uint32_t code;
    if (f.response) {
      c = VMP_NewMsgClsByType(f.type, nullptr, nullptr);
      ASSERT_NE(c, nullptr) << f.name;
      ASSERT_EQ(VMP_SetRspMsg(c, reinterpret_cast<VMP_MSG_HEAD_S*>(m.data())), 0u);
      code = VMP_Decode_Rsp(c);
    } else {
      // A report wraps the received bytes; freeing the class leaves them.
      c = VMP_NewMsgClsByType(f.type, reinterpret_cast<VMP_MSG_HEAD_S*>(m.data()), nullptr);
      ASSERT_NE(c, nullptr) << f.name;
      code = VMP_Decode_Req(c);
    }
    EXPECT_EQ(code, f.code) << f.name;
    if (code == 0 && f.check) f.check(c);
    VMP_FreeMsgCls(c);
  }
}

TEST(VmpDecode, ElementRunningPastTheMessageIsNeverRead) {
  // IE 3 claims 4 value bytes but the message ends after 2.
  Bytes m = msg(0, 205, 1, "0200 2c00" + zeros(44) + "0300 0400 0100");
  VMP_MSG_CLS_S* c = VMP_NewVodCloseMsgCls(0, reinterpret_cast<VMP_MSG_HEAD_S*>(m.data()), nullptr);
  EXPECT_EQ(VMP_Decode_Req(c), 5u);
  VMP_FreeMsgCls(c);
}

TEST(VmpEncode, StreamConfigurationRunsShareTheCount) {
  VMP_MSG_CLS_S* c = VMP_NewSetStreamInfoMsgCls(0, nullptr, nullptr);
  VMP_ClsSetReqCount(c, 7, 0);
  VMP_ClsSetReqCount(c, 522, 2);
  VMP_ClsSetReqCount(c, 523, 3);
  VMP_ClsSetReqFlag(c, 669, 1);
  ASSERT_EQ(VMP_Encode_Req(c), 0u);
  uint8_t* p = BP_PackMsg(c->pstReqMsg);
  const uint32_t len = VMP_HEAD_LEN + VMP_MsgIELen(c->pstReqMsg);
  VMP_MSG_HEAD_S* raw = nullptr;
  ASSERT_EQ(BP_AllocRawMsg(len, &raw), 0u);
  memcpy(raw, p, len);
  free(p);
  std::vector<uint16_t> types;
  for (VMP_IE_S* ie = nullptr; BP_GetNextIE(raw, ie, &ie) == 0;) types.push_back(VMP_IEType(ie));
  EXPECT_EQ(types, (std::vector<uint16_t>{2, 5, 522, 522, 523, 523, 523, 669, 669, 669}));
  BP_FreeMsgData(raw);
  VMP_FreeMsgCls(c);
}

TEST(VmpEncode, OptionalSessionOnlyWithItsFlag) {
  VMP_MSG_CLS_S* c = VMP_NewStopLiveMsgCls(nullptr, nullptr);
  ASSERT_EQ(VMP_Encode_Req(c), 0u);
  EXPECT_EQ(VMP_MsgIELen(c->pstReqMsg), 8u);  // IE 3 alone
  EXPECT_EQ(VMP_ClsReqIE(c, 2), nullptr);
  VMP_FreeMsgCls(c);
  c = VMP_NewQryLogMsgCls(0, nullptr, nullptr);
  ASSERT_EQ(VMP_Encode_Req(c), 0u);
  EXPECT_EQ(VMP_MsgIELen(c->pstReqMsg), 8u + 12u + 12u);  // 553, 4, 636
  VMP_FreeMsgCls(c);
}

TEST(VmpBuffer, CreateAddFindPack) {
  VMP_MSG_HEAD_S* m = nullptr;
  ASSERT_EQ(BP_CreateMsg(&m), 0u);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(m);
  EXPECT_EQ(b[0], 0xBC);
  EXPECT_EQ(b[1], 0xBC);
  EXPECT_EQ(b[2], 0x05);
  EXPECT_EQ(VMP_MsgIELen(m), 0u);
  EXPECT_EQ(VMP_Rd32(m, VMP_OFF_ID_PREFIX), 0x101u);
  EXPECT_EQ(VMP_Rd32(m, VMP_OFF_ORIGIN), 1u);
  EXPECT_GE(VMP_MsgId(m), 0x10000000u);
  EXPECT_LE(VMP_MsgId(m), 0x10000000u + 99999u);
  VMP_IE_S* ie = nullptr;
  ASSERT_EQ(BP_AddIE(m, {2, 44}, &ie), 0u);
  EXPECT_EQ(VMP_MsgIELen(m), 48u);
  ASSERT_EQ(BP_AddIEArray(m, {510, 76}, 3, &ie), 0u);
  EXPECT_EQ(VMP_MsgIELen(m), 288u);
  EXPECT_EQ(VMP_IEType(VMP_IEAt(ie, 2, 76)), 510u);
  uint8_t* p = BP_PackMsg(m);
  EXPECT_EQ(VMP_Rd16(p, 36), 2u);
  EXPECT_EQ(VMP_Rd16(p, 36 + 48), 510u);
  EXPECT_EQ(VMP_Rd16(p, 36 + 48 + 80 * 2), 510u);
  free(p);
  BP_FreeMsgData(m);

  struct HeaderCase {
    uint32_t seq, prefix, id;
  };
  for (const HeaderCase& h : {HeaderCase{0x1234, 0, 0x1234}, HeaderCase{0x1FFFFFFF, 0, 0x0FFFFFFF},
                              HeaderCase{5, 1, 0x10000005}}) {
    VMP_MSG_CLS_S* c = VMP_NewKeepAliveMsgCls(0, nullptr, nullptr);
    VMP_FillReqMsgHeader(2, h.seq, h.prefix, 254, 0, c);
    EXPECT_EQ(VMP_MsgId(c->pstReqMsg), h.id);
    EXPECT_EQ(VMP_Rd32(c->pstReqMsg, VMP_OFF_ID_PREFIX), h.prefix);
    VMP_FreeMsgCls(c);
  }

  const std::string ie510 = "fe01 4c00" + zeros(76);
  Bytes raw = msg(2, 201, 1, "0200 2c00" + zeros(44) + "0500 0800" + zeros(8) + ie510 + ie510 + ie510 +
                                 "7502 0400 00000000");
  auto* rm = reinterpret_cast<VMP_MSG_HEAD_S*>(raw.data());
  uint16_t n = 0;
  ASSERT_EQ(BP_FindIEArray(rm, 510, &ie, &n), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(ie->aucHead - raw.data(), 36 + 48 + 12);
  EXPECT_EQ(BP_FindIE(rm, 7, &ie), 5u);
  EXPECT_EQ(ie, nullptr);
  ASSERT_EQ(BP_FindIE(rm, 629, &ie), 0u);
  EXPECT_EQ(BP_GetNextIE(rm, ie, &ie), 5u);
}

TEST(VmpFraming, CutsWholeMessagesOutOfAStream) {
  Bytes full = msg(2, 1, 1, "0300 0400 01000000");  // IE length 8
  Bytes stream = {0x00, 0x11};
  stream.insert(stream.end(), full.begin(), full.end() - 4);
  VMP_MSG_HEAD_S* h = nullptr;
  uint32_t len = 0, skip = 0;
  EXPECT_EQ(SDK_GetOneMsg(stream.data(), static_cast<uint32_t>(stream.size()), &h, &len, &skip), 1u);
  EXPECT_EQ(skip, 2u);
  stream.insert(stream.end(), full.end() - 4, full.end());
  ASSERT_EQ(SDK_GetOneMsg(stream.data(), static_cast<uint32_t>(stream.size()), &h, &len, &skip), 0u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(h), stream.data() + 2);
  EXPECT_EQ(len, 44u);

  Bytes noise = hex("00 bc 01 bc");
  EXPECT_EQ(SDK_GetOneMsg(noise.data(), 4, &h, &len, &skip), 1u);
  EXPECT_EQ(skip, 4u);

  Bytes be = hex("bcbc0501 0001 0000 00000001" + zeros(16) + "00000008 01000000" + zeros(8));
  ASSERT_EQ(SDK_GetOneMsg(be.data(), static_cast<uint32_t>(be.size()), &h, &len, &skip), 0u);
  EXPECT_EQ(len, 44u);

  // A header claiming more than a receiver can hold is no message start.
  Bytes bogus = hex("bcbc0500 0000 0000 00000000" + zeros(16) + "ffffff7f 00000000");
  bogus.insert(bogus.end(), full.begin(), full.end());
  ASSERT_EQ(SDK_GetOneMsg(bogus.data(), static_cast<uint32_t>(bogus.size()), &h, &len, &skip), 0u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(h), bogus.data() + 36);
}

TEST(VmpByteOrder, ForeignMessagesAreConvertedInPlace) {
  // Big-endian: type 201, id 7, IE 510 with the begin time 0x01020304 at 64,
  // IE 5 (single bytes), IE 559 (16-bit fields at 0, 2 and in 16 entries).
  std::string ie559;
  for (int i = 0; i < 100; i++) {
    char b[3];
    snprintf(b, sizeof(b), "%02x", i);
    ie559 += b;
  }
  const std::string ies = "01fe 004c" + zeros(64) + "01020304" + zeros(8) + "0005 0008 0102030405060708" +
                          "022f 0064" + ie559;
  Bytes m = hex("bcbc0502 00c9 0000 00000007 00000000 00000000 00000000 00000000 000000c4 01000000" + ies);
  ASSERT_EQ(m.size(), 36u + 0xc4);
  auto* h = reinterpret_cast<VMP_MSG_HEAD_S*>(m.data());
  ASSERT_EQ(VMP_ConvertRecvMsg(h, static_cast<uint32_t>(m.size())), 0u);
  EXPECT_EQ(VMP_MsgType(h), 201u);
  EXPECT_EQ(VMP_MsgId(h), 7u);
  EXPECT_EQ(VMP_MsgIELen(h), 0xc4u);
  EXPECT_EQ(VMP_MsgByteOrder(h), 0u);
  VMP_IE_S* ie = nullptr;
  ASSERT_EQ(BP_FindIE(h, 510, &ie), 0u);
  EXPECT_EQ(VMP_IELen(ie), 76u);
  EXPECT_EQ(VMP_Rd32(VMP_IEValue(ie), 64), 0x01020304u);
  ASSERT_EQ(BP_FindIE(h, 5, &ie), 0u);
  EXPECT_EQ(to_hex(VMP_IEValue(ie), 8), "0102030405060708");
  ASSERT_EQ(BP_FindIE(h, 559, &ie), 0u);
  std::vector<int> swapped = {0, 2};
  for (int k = 0; k < 16; k++) swapped.push_back(4 + 6 * k + 2);
  std::vector<uint8_t> want(100);
  for (int i = 0; i < 100; i++) want[i] = static_cast<uint8_t>(i);
  for (int off : swapped) std::swap(want[off], want[off + 1]);
  EXPECT_EQ(swapped.size(), 18u);
  EXPECT_EQ(to_hex(VMP_IEValue(ie), 100), to_hex(want.data(), 100));

  // Own order: untouched.
  Bytes own = msg(2, 201, 7, "fe01 4c00" + zeros(76));
  Bytes copy = own;
  VMP_ConvertRecvMsg(reinterpret_cast<VMP_MSG_HEAD_S*>(own.data()), static_cast<uint32_t>(own.size()));
  EXPECT_EQ(own, copy);

  // The last IE claims more than remains: converted up to it, not beyond.
  Bytes cut = hex("bcbc0502 0003 0000 00000001 00000000 00000000 00000000 00000000 00000010 01000000" +
                  std::string("0003 0004 00000009") + "0003 0008 00000009");
  ASSERT_EQ(VMP_ConvertRecvMsg(reinterpret_cast<VMP_MSG_HEAD_S*>(cut.data()), static_cast<uint32_t>(cut.size())),
            0u);
  EXPECT_EQ(to_hex(cut.data() + 36, 16), "0300040009000000" "0003000800000009");
}

}  // namespace
