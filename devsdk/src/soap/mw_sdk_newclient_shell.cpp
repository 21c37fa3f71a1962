// Client of the cameras' own SOAP device interface: login with a scrambled
// password, keep-alive, logout, capability read, PTZ, talk and stream stop,
// plus the helpers of the SOAP play path (free local port, address and
// credentials of an RTSP URI) and the start-up of the SOAP side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/port_range.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/soap/mw_sdk_context.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "devsdk_gsoapH.h"
#include "player/rm/rm_shared.h"

using devsdk_soap::SoapCall;

namespace {

// One row of the fault table: the exact fault text a camera sends and the SDK error number
// MW_SDK_SoapFaultToCode turns it into.
struct FaultRow {
  const char* text;
  uint32_t code;
};

// Fault texts the cameras send (fault subcode under SOAP 1.2, fault string
// under SOAP 1.1); all carry the fault code SOAP-ENV:Receiver.
constexpr FaultRow kSoapFaults[] = {
    {"SOAP-ENC:InputParamInvalid", 358},
    {"SOAP-ENC:CommonFail", 357},
    {"SOAP-ENC:Server not init", 462},
    {"SOAP-ENC:sdk user full", 458},
    {"SOAP-ENC:user password invalid", 460},
    {"SOAP-ENC:sdk user invalid", 459},
    {"SOAP-ENC:sys memory out", 359},
    {"SOAP-ENC:sys commond fail", 360},
    {"SOAP-ENC:No enough buffer", 467},
    {"SOAP-ENC:Get file stat fail", 361},
    {"SOAP-ENC:File not exist", 362},
    {"SOAP-ENC:This cruise track in use", 612},
    {"SOAP-ENC:This cruise track not exist", 618},
    {"SOAP-ENC:Serial mode don't match", 614},
    {"SOAP-ENC:Mode cruise piont full", 626},
    {"SOAP-ENC:Device stream non exist", 261},
    {"SOAP-ENC:Biaudio or roadcast full", 557},
    {"SOAP-ENC:Stor resource not init", 558},
    {"SOAP-ENC:Remote user with weak passwd", 456},
};

// Guards the lazily loaded scramble settings below; scramble_settings and
// MW_SDK_SetScrambleSettings both take it, so a reader never sees a half-written g_scramble.
std::mutex g_scramble_mu;
// False until the first read or an explicit set; once true, scramble_settings no longer reads the
// environment.
bool g_scramble_set = false;
MW_SDK_SCRAMBLE_S g_scramble{};

// Loads the settings from the environment on first use unless MW_SDK_SetScrambleSettings already
// set them, and returns a copy so the value stays valid after the lock is released.
MW_SDK_SCRAMBLE_S scramble_settings() {
  std::lock_guard<std::mutex> lock(g_scramble_mu);
  if (!g_scramble_set) {
    g_scramble = MW_SDK_ScrambleSettingsFromEnv();
    g_scramble_set = true;
  }
  return g_scramble;
}

// Copies a C string into a fixed field (zero padded, cut to the field).
template <size_t N>
void put_field(char (&dst)[N], const char* src, size_t max_chars = N - 1) {
  // Zeroing first means a null or short source still leaves a padded, terminated field.
  std::memset(dst, 0, N);
  if (src == nullptr) return;
  // The bound is max_chars capped at N. With the default N - 1 the last byte stays NUL; passing N
  // lets a source fill the whole field with no terminator, as the login request's password does.
  const size_t n = strnlen(src, max_chars < N ? max_chars : N);
  std::memcpy(dst, src, n);
}

// Wire copy of a fixed field (the generated type is devsdk_gsoap's CHAR array).
template <size_t N>
void to_wire(char (&dst)[N], const char (&src)[N]) {
  // Copies all N bytes, padding included, so the wire field matches the record field byte for
  // byte.
  std::memcpy(dst, src, N);
}

// The five cursors of MW_SDK_GetUsablePort: one per range, named so that a
// deployment or a test can move it; the caller's start picks the cursor.
struct Cursor {
  // The range start a caller passes to MW_SDK_GetUsablePort must equal this exactly, or the call
  // is refused.
  uint32_t default_start;
  // Key under which pelora::port_range may return a moved range for this cursor.
  const char* name;
  // Next port to try; 0 or any value outside the current range makes the search begin at the range
  // start. Load and store are separate, so two callers can begin at the same port, and bind
  // decides which one gets it.
  std::atomic<uint32_t> next{0};
};
Cursor g_cursors[] = {{50000, "soap.50000"}, {51000, "soap.51000"}, {52000, "soap.52000"},
                      {53000, "soap.53000"}, {54000, "soap.54000"}};

// Set by MW_SDK_SetEventClientStart; while it is null, MW_SDK_Init only creates the semaphores.
MW_SDK_EVENT_START_PF g_event_start = nullptr;
std::mutex g_init_mu;
// Created once by MW_SDK_Init and reused by later calls; all three go to g_event_start on each
// MW_SDK_Init.
SDK_SEMA_S* g_event_semas[3] = {nullptr, nullptr, nullptr};

// Accepts only dotted IPv4 text that inet_pton takes; the address is stored in network byte order.
bool parse_dotted(const std::string& text, uint32_t* addr) {
  in_addr a{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *addr = a.s_addr;
  return true;
}

// Receives the reply element `tag` into `out` (the cameras send it without
// the "<op>Response" wrapper the generated receive stubs expect), or the
// fault in its place. The outcome is in soap->error.
template <class T, class Get>
void recv_reply(struct soap* s, T* out, const char* tag, Get get) {
  // Header and body are opened by hand, in the order the generated receive stubs use, because the
  // reply element is then read directly with `get`.
  if (soap_begin_recv(s) || soap_envelope_begin_in(s) || soap_recv_header(s) || soap_body_begin_in(s)) {
    soap_closesock(s);
    return;
  }
  // A missing element or a parse error means the body holds a fault instead, so soap_recv_fault
  // parses it and leaves its code in soap->error.
  if (get(s, out, tag, nullptr) == nullptr || s->error) {
    soap_recv_fault(s, 0);
    return;
  }
  if (soap_body_end_in(s) || soap_envelope_end_in(s) || soap_end_recv(s)) {
    soap_closesock(s);
    return;
  }
  soap_closesock(s);
}

}  // namespace

extern "C" {

// The login record is laid over the SOAP block's abyLoginBlock bytes, so every session call reads
// and writes the same record through this pointer; null when the user or its SOAP block is
// missing.
MW_SDK_USER_LOGIN_INFO_S* MW_SDK_LoginInfo(UserCB* pstUser) {
  if (pstUser == nullptr || pstUser->pstSoap == nullptr) return nullptr;
  return reinterpret_cast<MW_SDK_USER_LOGIN_INFO_S*>(pstUser->pstSoap->abyLoginBlock);
}

// Null restores the environment's settings. Either way the next scramble uses the new values,
// because scramble_settings reads them under the same lock.
void MW_SDK_SetScrambleSettings(const MW_SDK_SCRAMBLE_S* pstSettings) {
  std::lock_guard<std::mutex> lock(g_scramble_mu);
  g_scramble = pstSettings != nullptr ? *pstSettings : MW_SDK_ScrambleSettingsFromEnv();
  g_scramble_set = true;
}

// A no-op; all of its arguments are ignored.
void MW_SDK_WriteLog(uint32_t, uint32_t, const char*, uint32_t, const char*, ...) {}

// Returns 1 for null or an empty string, 0 otherwise.
int32_t MW_SDK_IsStrEmpty(const char* pcText) { return pcText == nullptr || pcText[0] == '\0' ? 1 : 0; }

// Scrambles u32Len bytes into 2 * u32Len characters plus a NUL. Returns 0 on success and all ones
// when an argument is null or the output room is too small.
uint32_t MW_SDK_EncryptPassword(const uint8_t* pbyData, uint32_t u32Len, uint32_t u32Room, char* pcOut) {
  // The room test is done in 64 bits so 2 * u32Len cannot wrap: a length of 0x80000000 needs
  // 0x100000001 bytes and is refused.
  if (pbyData == nullptr || pcOut == nullptr || u32Room < 2ull * u32Len + 1) return 0xFFFFFFFFu;
  // An empty password becomes a fixed 12-character text plus its NUL, so it needs a room of at
  // least 13.
  if (u32Len == 0) {
    if (u32Room <= 12) return 0xFFFFFFFFu;
    std::memcpy(pcOut, "blankcodexqz", 13);
    return 0;
  }
  const MW_SDK_SCRAMBLE_S s = scramble_settings();
  // Each byte is XORed with the key and written as two characters from acNibble, high nibble
  // first, and the key flips to its complement after every byte. Example with key 0x5A: 0x61 gives
  // 0x3B, written as acNibble[3] then acNibble[11], and the next byte uses 0xA5.
  uint8_t key = s.u8Key;
  for (uint32_t i = 0; i < u32Len; ++i) {
    const uint8_t v = static_cast<uint8_t>(pbyData[i] ^ key);
    pcOut[2 * i] = s.acNibble[v >> 4];
    pcOut[2 * i + 1] = s.acNibble[v & 15];
    key = static_cast<uint8_t>(~key);
  }
  pcOut[2 * u32Len] = '\0';
  return 0;
}

// Zero when there is no context or no error; otherwise the fault text is mapped through the fault
// table.
uint32_t MW_SDK_GetSoapErr(struct soap* pstSoap) {
  if (pstSoap == nullptr || pstSoap->error == SOAP_OK) return 0;
  const char* text = devsdk_soap::fault_text(pstSoap);
  return MW_SDK_SoapFaultToCode(text);
}

void MW_SDK_SetEventClientStart(MW_SDK_EVENT_START_PF pfnStart) {
  std::lock_guard<std::mutex> lock(g_init_mu);
  g_event_start = pfnStart;
}

// The semaphores are made only on the first successful call. On any failure every one made so far
// is deleted and none is published, so a later call starts over. Each call runs the event start
// hook, if one is set, and returns its result.
uint32_t MW_SDK_Init(void) {
  std::lock_guard<std::mutex> lock(g_init_mu);
  if (g_event_semas[0] == nullptr) {
    SDK_SEMA_S* semas[3] = {};
    for (auto& s : semas) {
      s = new (std::nothrow) SDK_SEMA_S{};
      if (s == nullptr || sema_init(s) != 0) {
        for (auto& t : semas) delete t;
        return MW_SDK_ERR_COMMON_FAIL;
      }
    }
    for (int i = 0; i < 3; ++i) g_event_semas[i] = semas[i];
  }
  if (g_event_start == nullptr) return 0;  // no event client in this build
  return g_event_start(g_event_semas[0], g_event_semas[1], g_event_semas[2]);
}

// Needs a login record holding the server IP, user name and password. On success it fills in the
// user ID, device IP, login port and local address.
uint32_t MW_SDK_Login(UserCB* pstUser) {
  MW_SDK_USER_LOGIN_INFO_S* login = MW_SDK_LoginInfo(pstUser);
  if (login == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  char ip[64];
  put_field(ip, login->szServerIP);
  uint32_t addr = 0;
  SDK_IPStrToInt(ip, &addr);
  // addr starts at 0, so text the parser leaves unwritten is refused here with 0 and all ones,
  // before any network traffic.
  if (addr == 0 || addr == 0xFFFFFFFFu) return MW_SDK_ERR_COMMON_FAIL;

  // A password that does not fit the 64-character field scrambled would be
  // sent cut and always refused: refuse it here instead.
  const size_t plain_len = strnlen(login->szPassword, sizeof login->szPassword);
  // The scrambled text needs 2 * plain_len + 1 bytes of `scrambled`; MW_SDK_EncryptPassword
  // refuses the call when they do not fit.
  if (plain_len > MW_SDK_MAX_PASSWORD) return MW_SDK_ERR_COMMON_FAIL;
  char scrambled[81];
  if (MW_SDK_EncryptPassword(reinterpret_cast<const uint8_t*>(login->szPassword), static_cast<uint32_t>(plain_len),
                             sizeof scrambled, scrambled) != 0)
    return MW_SDK_ERR_COMMON_FAIL;
  // A zero port is replaced in the record itself, so later session calls use the same default.
  if (login->usServerPort == 0) login->usServerPort = MW_SDK_DEFAULT_PORT;

  SoapCall call;
  if (call.get() == nullptr) return MW_SDK_ERR_MEMORY_OUT;
  devsdk_gsoap::MW_SDK_USER_LOGIN_INFO_S req{};
  devsdk_gsoap::MW_SDK_USER_LOGIN_INFO_S reply{};
  to_wire(req.szUserName, login->szUserName);
  put_field(req.szPassword, scrambled, sizeof req.szPassword);  // 64 characters, no room for a NUL
  to_wire(req.szUserID, login->szUserID);
  to_wire(req.szServerIP, login->szServerIP);
  req.usServerPort = login->usServerPort;
  // The plain password stays in the record; only the request copy is scrambled.
  if (devsdk_gsoap::soap_send_SDK_Login(call.get(), call.endpoint(ip, login->usServerPort), "", &req) == SOAP_OK)
    recv_reply(call.get(), &reply, "MW-SDK-USER-LOGIN-INFO-S", devsdk_gsoap::soap_get_MW_SDK_USER_LOGIN_INFO_S);
  // Both scrambled copies are wiped whether or not the request succeeded.
  std::memset(req.szPassword, 0, sizeof req.szPassword);
  std::memset(scrambled, 0, sizeof scrambled);
  // A send, receive or fault error returns here and leaves the record's user ID and the user
  // fields unchanged.
  const uint32_t code = MW_SDK_GetSoapErr(call.get());
  if (code != 0) return code;

  // The device's user ID replaces the record's, cut to 47 characters, so every later session call
  // sends it.
  put_field(login->szUserID, reply.szUserID, 47);
  put_field(pstUser->szDevIp, ip, 63);
  pstUser->u32LoginPort = login->usServerPort;
  // The reply's server-IP field is kept as the local address, both as text and as a big-endian
  // integer.
  put_field(pstUser->pstSoap->szLocalAddr, reply.szServerIP, 47);
  SDK_IPStrToIntBE(pstUser->pstSoap->szLocalAddr, &pstUser->u32LocalAddr);
  return 0;
}

}  // extern "C"

namespace {

// Runs one session request: `send` issues the generated call.
template <class Send>
uint32_t session_call(UserCB* pstUser, int64_t timeout_ms, Send send) {
  // Each request gets a fresh context. The endpoint comes from the record's server IP and port,
  // and the record's user ID, cut to 47 characters, names the session. Returns the mapped SOAP
  // error, 0 on success.
  MW_SDK_USER_LOGIN_INFO_S* login = MW_SDK_LoginInfo(pstUser);
  if (login == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  SoapCall call(timeout_ms);
  if (call.get() == nullptr) return MW_SDK_ERR_MEMORY_OUT;
  char ip[64];
  put_field(ip, login->szServerIP);
  char user_id[48];
  put_field(user_id, login->szUserID);
  send(call.get(), call.endpoint(ip, login->usServerPort), user_id);
  return MW_SDK_GetSoapErr(call.get());
}

}  // namespace

extern "C" {

uint32_t MW_SDK_UserKeepAlive(UserCB* pstUser) {
  // Only keep-alive passes its own timeout; the other session calls pass 0.
  return session_call(pstUser, MW_SDK_KEEPALIVE_TIMEOUT_MS, [](struct soap* s, const char* ep, char* id) {
    devsdk_gsoap::SDK_UserKeepAliveResponse r{};
    if (devsdk_gsoap::soap_send_SDK_UserKeepAlive(s, ep, "", id) == SOAP_OK)
      recv_reply(s, &r, "SDK-UserKeepAliveResponse", devsdk_gsoap::soap_get_SDK_UserKeepAliveResponse);
  });
}

uint32_t MW_SDK_Logout(UserCB* pstUser) {
  return session_call(pstUser, 0, [](struct soap* s, const char* ep, char* id) {
    devsdk_gsoap::SDK_LogoutResponse r{};
    if (devsdk_gsoap::soap_send_SDK_Logout(s, ep, "", id) == SOAP_OK)
      recv_reply(s, &r, "SDK-LogoutResponse", devsdk_gsoap::soap_get_SDK_LogoutResponse);
  });
}

// *pu32Len is sent as the caller's room and comes back as the needed size, the data length plus
// one. Example: 100 data bytes with *pu32Len 50 give *pu32Len 101 and MW_SDK_ERR_NO_BUFFER, so the
// caller retries with 101 bytes.
uint32_t MW_SDK_GetCapability(UserCB* pstUser, uint32_t u32Type, uint32_t* pu32Len, char* pcBuf) {
  if (pu32Len == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  uint32_t result = 0;
  const uint32_t code = session_call(pstUser, 0, [&](struct soap* s, const char* ep, char* id) {
    devsdk_gsoap::MW_SDK_GET_DATA_S r{};
    if (devsdk_gsoap::soap_send_SDK_GetCapability(s, ep, "", id, u32Type, *pu32Len) == SOAP_OK)
      recv_reply(s, &r, "MW-SDK-GET-DATA-S", devsdk_gsoap::soap_get_MW_SDK_GET_DATA_S);
    // On a transport or SOAP fault error the code from session_call is returned instead, and
    // *pu32Len keeps its input value.
    if (s->error != SOAP_OK) return;
    // This also keeps data_len + 1 from wrapping to zero in 32 bits.
    if (r.ulDataLen >= 0xFFFFFFFFul) {  // a length no buffer can hold
      result = MW_SDK_ERR_COMMON_FAIL;
      return;
    }
    const uint32_t data_len = static_cast<uint32_t>(r.ulDataLen);
    if (*pu32Len < data_len + 1) {
      *pu32Len = data_len + 1;
      result = MW_SDK_ERR_NO_BUFFER;
    } else if (pcBuf == nullptr) {
      // Enough room claimed but no buffer: the input is invalid and *pu32Len stays as passed.
      result = MW_SDK_ERR_INPUT_INVALID;
    } else {
      *pu32Len = data_len + 1;
      std::memset(pcBuf, 0, data_len);
      // Copies up to the first NUL or data_len bytes. The rest stays zero from the memset, and the
      // terminator sits at data_len.
      if (r.pcData != nullptr) std::memcpy(pcBuf, r.pcData, strnlen(r.pcData, data_len));
      pcBuf[data_len] = '\0';
    }
  });
  // A session error wins over a buffer or length result.
  return code != 0 ? code : result;
}

// Only the four command fields are copied to the wire type; the channel is sent as its own
// argument.
uint32_t MW_SDK_PtzCommand(UserCB* pstUser, uint32_t u32Channel, const OVRA_MW_PTZ_COMMAND_S* pstCmd) {
  if (pstCmd == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  return session_call(pstUser, 0, [&](struct soap* s, const char* ep, char* id) {
    devsdk_gsoap::OVRA_MW_PTZ_COMMAND_S cmd{};
    cmd.ulPTZCmdID = pstCmd->ulPTZCmdID;
    cmd.lPTZCmdPara1 = pstCmd->lPTZCmdPara1;
    cmd.lPTZCmdPara2 = pstCmd->lPTZCmdPara2;
    cmd.lPTZCmdPara3 = pstCmd->lPTZCmdPara3;
    devsdk_gsoap::SDK_PtzCommandResponse r{};
    if (devsdk_gsoap::soap_send_SDK_PtzCommand(s, ep, "", id, u32Channel, &cmd) == SOAP_OK)
      recv_reply(s, &r, "SDK-PtzCommandResponse", devsdk_gsoap::soap_get_SDK_PtzCommandResponse);
  });
}

uint32_t MW_SDK_StopVoiceTalk(UserCB* pstUser) {
  return session_call(pstUser, 0, [](struct soap* s, const char* ep, char* id) {
    devsdk_gsoap::SDK_StopVoiceTalkResponse r{};
    if (devsdk_gsoap::soap_send_SDK_StopVoiceTalk(s, ep, "", id) == SOAP_OK)
      recv_reply(s, &r, "SDK-StopVoiceTalkResponse", devsdk_gsoap::soap_get_SDK_StopVoiceTalkResponse);
  });
}

// The live node's RTSP session ID names the stream. It is copied into a buffer one byte larger, so
// a full field still ends with a NUL.
uint32_t MW_SDK_StopMediaStream(UserCB* pstUser, const LiveNode* pstLive) {
  if (pstLive == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  return session_call(pstUser, 0, [&](struct soap* s, const char* ep, char* id) {
    char stream[sizeof pstLive->szRtspSessionId + 1];
    put_field(stream, pstLive->szRtspSessionId);
    devsdk_gsoap::SDK_StopMediaStreamResponse r{};
    if (devsdk_gsoap::soap_send_SDK_StopMediaStream(s, ep, "", id, stream) == SOAP_OK)
      recv_reply(s, &r, "SDK-StopMediaStreamResponse", devsdk_gsoap::soap_get_SDK_StopMediaStreamResponse);
  });
}

// Opens a UDP or TCP socket and binds it to a free port in the range chosen by u32Start. It tries
// every second port from the cursor and wraps once. On success the caller gets the port and owns
// the bound socket. An unknown kind, a failed socket and a full range all give MW_SDK_ERR_NO_PORT.
uint32_t MW_SDK_GetUsablePort(uint32_t u32Kind, uint32_t u32Start, uint32_t u32End, uint32_t* pu32Port,
                              int32_t* plSock) {
  if (pu32Port == nullptr || plSock == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  int type = 0;
  if (u32Kind == MW_SDK_PORT_KIND_UDP) {
    type = SOCK_DGRAM;
  } else if (u32Kind == MW_SDK_PORT_KIND_TCP) {
    type = SOCK_STREAM;
  } else {
    return MW_SDK_ERR_NO_PORT;
  }
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return MW_SDK_ERR_NO_PORT;
  Cursor* cursor = nullptr;
  for (auto& c : g_cursors)
    if (c.default_start == u32Start) cursor = &c;
  // u32End is exclusive and the count is u32End - u32Start, so 50000 and 51000 give ports 50000 to
  // 50999.
  if (cursor == nullptr || u32End <= u32Start || u32End > 65536) {
    ::close(fd);
    return MW_SDK_ERR_INPUT_INVALID;
  }
  // The cursor's name may map to a moved range; the caller's start and count are the fallback.
  const pelora::PortRange range = pelora::port_range(
      cursor->name, pelora::PortRange{static_cast<uint16_t>(u32Start), static_cast<uint16_t>(u32End - u32Start)});
  const uint32_t start = range.first;
  const uint32_t end = static_cast<uint32_t>(range.first) + range.count;  // first port past the range
  uint32_t port = cursor->next.load();
  if (port < start || port >= end) port = start;
  const uint32_t origin = port;
  bool wrapped = false;
  // Wrap example for 50000..50999 starting at 50998: if 50998 fails, 51000 reaches the end and
  // wraps to 50000. The loop then gives up once it is back at 50998 or higher.
  for (;;) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    port += 2;
    if (port >= end) {
      port = start;
      wrapped = true;
    }
    if (wrapped && port >= origin) {
      ::close(fd);
      return MW_SDK_ERR_NO_PORT;
    }
  }
  // The next search begins two ports further on. A value at or past the end makes the next call
  // start at the range start.
  cursor->next.store(port + 2 > end ? start : port + 2);
  *pu32Port = port;
  *plSock = fd;
  return 0;
}

// Runs the same search but closes the socket at once, so the port is only known free at the time
// of the call and may be taken before the caller binds it.
uint32_t MW_SDK_GetFreePort(uint32_t u32Kind, uint32_t u32Start, uint32_t u32End, uint32_t* pu32Port) {
  if (pu32Port == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  int32_t fd = -1;
  const uint32_t code = MW_SDK_GetUsablePort(u32Kind, u32Start, u32End, pu32Port, &fd);
  if (code == 0) ::close(fd);
  return code;
}

uint32_t MW_SDK_GetIPFromUri(const char* pcUri, char* pcIp) {
  if (pcUri == nullptr || pcIp == nullptr || strnlen(pcUri, 8) < 7) return MW_SDK_ERR_INPUT_INVALID;
  const char* host = pcUri + 7;
  const size_t n = std::strcspn(host, "/:");
  // Under 64 characters also leaves room for a NUL in pcIp.
  if (n >= 64) return MW_SDK_ERR_INPUT_INVALID;
  const std::string text(host, n);
  uint32_t addr = 0;
  if (!parse_dotted(text, &addr) || addr == 0 || addr == 0xFFFFFFFFu) return MW_SDK_ERR_INPUT_INVALID;
  std::memset(pcIp, 0, 64);
  std::memcpy(pcIp, text.data(), n);
  return 0;
}

uint32_t MW_SDK_AddAuthToUri(const MW_SDK_USER_LOGIN_INFO_S* pstLogin, char* pcUri) {
  if (pstLogin == nullptr || pcUri == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  char rest[MW_SDK_URI_LEN] = {};
  // A URI of 7 characters or fewer leaves rest empty, so the result ends at '@'.
  if (strnlen(pcUri, MW_SDK_URI_LEN) > 7) std::strncpy(rest, pcUri + 7, sizeof rest - 1);
  char name[65] = {}, password[65] = {}, user_id[49] = {};
  // The extra byte in each buffer keeps the copy terminated when a field is full.
  std::memcpy(name, pstLogin->szUserName, sizeof pstLogin->szUserName);
  std::memcpy(password, pstLogin->szPassword, sizeof pstLogin->szPassword);
  std::memcpy(user_id, pstLogin->szUserID, sizeof pstLogin->szUserID);
  // A user name starting with "DDNS" is replaced by the user ID.
  const char* user = std::strncmp(name, "DDNS", 4) == 0 ? user_id : name;
  std::string out = "rtsp://" + pelora::rm::percent_encode(user) + ":" + pelora::rm::percent_encode(password) + "@" + rest;
  if (out.size() > MW_SDK_URI_LEN - 1) out.resize(MW_SDK_URI_LEN - 1);
  std::memcpy(pcUri, out.c_str(), out.size() + 1);
  return 0;
}

}  // extern "C"

// Matches exactly and case-sensitively. A null text gives common fail, "Timeout" gives the timeout
// code, and unknown text gives common fail.
uint32_t MW_SDK_SoapFaultToCode(const char* pcText) {
  if (pcText == nullptr || pcText[0] == '\0') return MW_SDK_ERR_COMMON_FAIL;  // "[no reason]"
  for (const auto& row : kSoapFaults)
    if (std::strcmp(row.text, pcText) == 0) return row.code;
  return std::strcmp(pcText, "Timeout") == 0 ? MW_SDK_ERR_TIMEOUT : MW_SDK_ERR_COMMON_FAIL;
}
