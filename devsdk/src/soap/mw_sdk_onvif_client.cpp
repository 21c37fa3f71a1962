// ONVIF client of a SOAP session: media profiles, the stream URI of a stream
// index rewritten for the user's address and media port, and PTZ presets.
// Every request carries a WS-Security UsernameToken with password digest.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/clock.h"
#include "devsdk/src/soap/mw_sdk_context.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "devsdk/src/soap/sdk_sha1.h"
#include "devsdk_gsoapH.h"
#include "wsseapi.h"

using devsdk_soap::SoapCall;

namespace {

// Subcodes of the ONVIF fault rows in table order, with their error numbers.
struct OnvifRow {
  // The row number fed to onvif_number_to_code, not the error that is returned.
  uint32_t number;
  const char* subcode;
};

// Several rows share a subcode and the lookup stops at the first match. So "ter:InvalidArgVal"
// always hits row 359, which maps to 357, and "ter:InvalidArgs" hits 346, which maps to 358.
constexpr OnvifRow kOnvifFaults[] = {
    {351, "ter:ActionNotSupported"}, {359, "ter:InvalidArgVal"}, {320, "ter:WellFormed"}, {321, "ter:TagMismatch"},
    {322, "ter:Tag"}, {323, "ter:Namespace"}, {324, "ter:MissingAttr"}, {325, "ter:ProhibAttr"},
    {346, "ter:InvalidArgs"}, {347, "ter:InvalidArgVal"}, {348, "ter:UnknownAction"},
    {349, "ter:OperationProhibited"}, {350, "ter:NotAuthorized"}, {352, "ter:Action"}, {353, "ter:CriticalError"},
    {256, "ter:OutofMemory"}, {354, "wsrf-r:ResourceUnknownFault"}, {257, "ter:InvalidArgVal"},
    {258, "ter:InvalidArgVal"}, {259, "ter:InvalidArgVal"}, {260, "ter:InvalidArgVal"}, {261, "ter:InvalidArgVal"},
    {262, "ter:InvalidArgVal"}, {263, "ter:InvalidArgVal"}, {264, "ter:InvalidArgVal"}, {265, "ter:InvalidArgVal"},
    {266, "ter:InvalidArgVal"}, {267, "ter:Action"}, {268, "ter:InvalidArgVal"}, {269, "ter:InvalidArgVal"},
    {270, "ter:InvalidArgVal"}, {271, "ter:OperationProhibited"}, {272, "ter:OperationProhibited"},
    {273, "ter:OperationProhibited"}, {274, "ter:OperationProhibited"}, {275, "ter:Action"},
    {276, "ter:OperationProhibited"}, {277, "ter:OperationProhibited"}, {278, "ter:InvalidArgVal"},
    {279, "ter:InvalidArgVal"}, {280, "ter:OperationProhibited"}, {281, "ter:InvalidArgVal"},
    {282, "ter:InvalidArgVal"}, {283, "ter:InvalidArgVal"}, {284, "ter:ActionNotSupported"},
    {285, "ter:InvalidArgVal"}, {286, "ter:InvalidArgVal"}, {287, "ter:ActionNotSupported"},
    {288, "ter:InvalidArgVal"}, {289, "ter:InvalidArgVal"}, {290, "ter:Action"}, {291, "ter:InvalidArgVal"},
    {292, "ter:InvalidArgVal"}, {293, "ter:Action"}, {294, "ter:ActionNotSupported"},
    {295, "ter:ActionNotSupported"}, {296, "ter:ActionNotSupported"}, {297, "ter:Action"},
    {298, "ter:InvalidArgVal"}, {299, "ter:OperationProhibited"}, {300, "ter:Action"}, {301, "ter:InvalidArgVal"},
    {302, "ter:InvalidArgVal"}, {303, "ter:InvalidArgVal"}, {304, "ter:InvalidArgVal"}, {305, "ter:InvalidArgVal"},
    {306, "ter:Action"}, {307, "ter:InvalidArgVal"}, {308, "ter:InvalidArgVal"}, {309, "ter:Action"},
    {310, "ter:Action"}, {311, "ter:InvalidArgVal"}, {312, "ter:Action"}, {313, "ter:Action"},
    {355, "ter:OperationProhibited"}, {356, "ter:Action"}, {357, "ter:OperationProhibited"},
    {358, "ter:InvalidArgVal"}, {360, "ter:Action"}, {361, "ter:InvalidArgVal"}, {362, "ter:ActionNotSupported"},
};
// Pins the table at 81 rows, so adding or losing a row fails to compile.
static_assert(sizeof kOnvifFaults / sizeof kOnvifFaults[0] == 81);

// Numbers not listed map to 357; e.g. 351, the first "ter:ActionNotSupported" row, gives 357, and
// so does 352 for "ter:Action".
uint32_t onvif_number_to_code(uint32_t number) {
  switch (number) {
    case 256: return 359;
    case 263: return 507;
    case 272: return 460;
    case 275: return 458;
    case 276: return 457;
    case 278: return 459;
    case 279: return 457;
    case 346:
    case 347: return 358;
    case 350: return 457;
    case 352: return 357;
    case 360: return 614;
    default: return 357;
  }
}

// Stream indexes 1, 2 and 3 select these profile names in MW_SDK_ONVIF_GetStreamUri.
const char* kProfileNames[] = {"media_profile1", "media_profile2", "media_profile3"};
// The profile token that every preset request sends.
const char* kPresetProfile = "media_profile1";

// Copies at most `max` characters of `src` into a zeroed buffer of `size`.
void copy_text(char* dst, size_t size, const char* src, size_t max) {
  std::memset(dst, 0, size);
  if (src == nullptr) return;
  // Copies at most max or size - 1 characters, whichever is smaller, so the last byte stays NUL.
  std::memcpy(dst, src, strnlen(src, max < size ? max : size - 1));
}

// A fresh context with the user's UsernameToken added; null code on success.
uint32_t prepare(SoapCall& call, UserCB* pstUser, const MW_SDK_USER_LOGIN_INFO_S** login_out,
                 const char** endpoint) {
  // The UsernameToken is added to the fresh context before any request is sent, and the endpoint
  // comes from the record's server IP and port. A missing record gives MW_SDK_ERR_NO_LOGIN_RECORD.
  const MW_SDK_USER_LOGIN_INFO_S* login = MW_SDK_LoginInfo(pstUser);
  if (login == nullptr) return MW_SDK_ERR_NO_LOGIN_RECORD;
  if (call.get() == nullptr) return MW_SDK_ERR_MEMORY_OUT;
  const uint32_t code = MW_SDK_ONVIF_SetUserInfo(call.get(), login);
  if (code != 0) return code;
  // One extra byte keeps a full server-IP field terminated.
  char ip[65] = {};
  std::memcpy(ip, login->szServerIP, sizeof login->szServerIP);
  *endpoint = call.endpoint(ip, login->usServerPort);
  *login_out = login;
  return 0;
}

// The preset token of an index: its decimal digits followed by "ld".
char* preset_token(struct soap* s, uint32_t index) {
  // Allocated from the call's context, so it lives as long as that context. Example: index 5 gives
  // "5ld".
  auto* token = static_cast<char*>(MW_SDK_ONVIF_Malloc(s, 63));
  if (token != nullptr) std::snprintf(token, 63, "%uld", index);
  return token;
}

// Copies at most room - 1 characters into zeroed context memory; returns null when the allocation
// fails.
char* context_text(struct soap* s, size_t room, const char* text) {
  auto* p = static_cast<char*>(MW_SDK_ONVIF_Malloc(s, room));
  if (p != nullptr) copy_text(p, room, text, room - 1);
  return p;
}

}  // namespace

extern "C" {

// Context memory comes back zeroed; a null context gives null.
void* MW_SDK_ONVIF_Malloc(struct soap* pstSoap, size_t n) {
  if (pstSoap == nullptr) return nullptr;
  void* p = soap_malloc(pstSoap, n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

// Builds a WS-Security UsernameToken with a password digest on the context. It draws 16 random
// nonce bytes, takes the creation time from the injectable clock and hashes them with the
// password. It adds the token, then patches the nonce and creation time into it.
uint32_t MW_SDK_ONVIF_SetUserInfo(struct soap* pstSoap, const MW_SDK_USER_LOGIN_INFO_S* pstLogin) {
  if (pstSoap == nullptr || pstLogin == nullptr) return MW_SDK_ERR_COMMON_FAIL;
  // The extra byte in each buffer keeps full fields terminated for strlen.
  char id[49] = {}, user[65] = {}, password[65] = {};
  std::memcpy(id, pstLogin->szUserID, sizeof pstLogin->szUserID);
  std::memcpy(user, pstLogin->szUserName, sizeof pstLogin->szUserName);
  std::memcpy(password, pstLogin->szPassword, sizeof pstLogin->szPassword);
  // The creation time of the token is the injectable clock's wall time.
  const time_t when = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
  // The time text is copied into context memory so it stays valid for the token that points to it.
  const char* created = soap_strdup(pstSoap, soap_dateTime2s(pstSoap, when));
  char nonce[16];
  soap_wsse_rand_nonce(nonce, sizeof nonce);
  // Password digest: Base64(SHA-1(nonce + created + password)), with the SDK's SHA-1.
  SHA1Context sha;
  SHA1Reset(&sha);
  SHA1Input(&sha, reinterpret_cast<const uint8_t*>(nonce), sizeof nonce);
  if (created != nullptr) SHA1Input(&sha, reinterpret_cast<const uint8_t*>(created), std::strlen(created));
  SHA1Input(&sha, reinterpret_cast<const uint8_t*>(password), std::strlen(password));
  // The plain password copy is wiped as soon as it has been hashed.
  std::memset(password, 0, sizeof password);
  uint8_t digest[SHA1_HASH_SIZE];
  char digest64[32] = {};
  // A null creation time or a failed SHA-1 returns common fail before any token is added.
  if (created == nullptr || SHA1Result(&sha, digest) != 1) return MW_SDK_ERR_COMMON_FAIL;
  // The 20 digest bytes become 28 Base64 characters, which fit in digest64 with its NUL.
  soap_s2base64(pstSoap, digest, digest64, SHA1_HASH_SIZE);
  if (soap_wsse_add_UsernameTokenText(pstSoap, soap_strdup(pstSoap, id), user, digest64) != SOAP_OK)
    return MW_SDK_ERR_COMMON_FAIL;
  // The token just added is fetched back so its password type can be set to digest and its nonce
  // and creation time filled in.
  _wsse__UsernameToken* token = soap_wsse_UsernameToken(pstSoap, nullptr);
  auto* encoded = static_cast<wsse__EncodedString*>(soap_malloc(pstSoap, sizeof(wsse__EncodedString)));
  if (token == nullptr || token->Password == nullptr || encoded == nullptr) return MW_SDK_ERR_COMMON_FAIL;
  soap_default_wsse__EncodedString(pstSoap, encoded);
  // The nonce is sent Base64-encoded; these are the same 16 bytes that went into the digest.
  encoded->__item = soap_s2base64(pstSoap, reinterpret_cast<const unsigned char*>(nonce), nullptr, sizeof nonce);
  encoded->EncodingType = const_cast<char*>(wsse_Base64BinaryURI);
  token->Password->Type = const_cast<char*>(wsse_PasswordDigestURI);
  token->Nonce = encoded;
  token->wsu__Created = const_cast<char*>(created);
  return 0;
}

uint32_t MW_SDK_ONVIF_GetErr(struct soap* pstSoap) {
  if (pstSoap == nullptr || pstSoap->error == SOAP_OK) return 0;
  const char* text = devsdk_soap::fault_text(pstSoap);
  return MW_SDK_OnvifFaultToCode(text);
}

// Gives each of the u32Count entries zeroed 64-byte name and token buffers and one zeroed flag. On
// a failed allocation it returns at once and leaves earlier buffers for the caller to free.
uint32_t MW_SDK_ONVIF_InitProfiles(MW_SDK_ONVIF_PROFILE_S* pstProfiles, uint32_t u32Count) {
  if (pstProfiles == nullptr && u32Count != 0) return MW_SDK_ERR_INPUT_INVALID;
  for (uint32_t i = 0; i < u32Count; ++i) {
    pstProfiles[i].pcName = static_cast<char*>(std::calloc(1, 64));
    pstProfiles[i].pcToken = static_cast<char*>(std::calloc(1, 64));
    pstProfiles[i].pu32Fixed = static_cast<uint32_t*>(std::calloc(1, sizeof(uint32_t)));
    if (pstProfiles[i].pcName == nullptr || pstProfiles[i].pcToken == nullptr || pstProfiles[i].pu32Fixed == nullptr)
      return MW_SDK_ERR_MEMORY_OUT;
  }
  return 0;
}

// The list comes from calloc, so entries not yet filled hold nulls and MW_SDK_ONVIF_FreeProfiles
// can free a partly built list. A count of zero gives a null list and success.
uint32_t MW_SDK_ONVIF_AllocProfiles(uint32_t u32Count, MW_SDK_ONVIF_PROFILE_S** ppstProfiles) {
  if (ppstProfiles == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  *ppstProfiles = nullptr;
  if (u32Count == 0) return 0;
  auto* list = static_cast<MW_SDK_ONVIF_PROFILE_S*>(std::calloc(u32Count, sizeof(MW_SDK_ONVIF_PROFILE_S)));
  if (list == nullptr) return MW_SDK_ERR_MEMORY_OUT;
  if (MW_SDK_ONVIF_InitProfiles(list, u32Count) != 0) {
    MW_SDK_ONVIF_FreeProfiles(list, u32Count);  // frees what was allocated (free of null is a no-op)
    return MW_SDK_ERR_MEMORY_OUT;
  }
  *ppstProfiles = list;
  return 0;
}

// Frees each entry's buffers and then the list; u32Count must be the count the list was allocated
// with.
void MW_SDK_ONVIF_FreeProfiles(MW_SDK_ONVIF_PROFILE_S* pstProfiles, uint32_t u32Count) {
  if (pstProfiles == nullptr) return;
  for (uint32_t i = 0; i < u32Count; ++i) {
    std::free(pstProfiles[i].pcName);
    std::free(pstProfiles[i].pcToken);
    std::free(pstProfiles[i].pu32Fixed);
  }
  std::free(pstProfiles);
}

// On success the caller owns pstList->pstProfiles and frees it with MW_SDK_ONVIF_FreeProfiles and
// pstList->u32Count.
uint32_t MW_SDK_ONVIF_GetProfiles(UserCB* pstUser, MW_SDK_ONVIF_PROFILES_S* pstList) {
  if (pstUser == nullptr || pstList == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  SoapCall call;
  const MW_SDK_USER_LOGIN_INFO_S* login = nullptr;
  const char* endpoint = nullptr;
  uint32_t code = prepare(call, pstUser, &login, &endpoint);
  if (code != 0) return code;
  devsdk_gsoap::_trt__GetProfiles req{};
  devsdk_gsoap::_trt__GetProfilesResponse reply{};
  devsdk_gsoap::soap_call___trt__GetProfiles(call.get(), endpoint, nullptr, &req, &reply);
  code = MW_SDK_ONVIF_GetErr(call.get());
  if (code != 0) return code;
  // A negative size in the reply counts as zero.
  const uint32_t count = reply.__sizeProfiles > 0 ? static_cast<uint32_t>(reply.__sizeProfiles) : 0;
  MW_SDK_ONVIF_PROFILE_S* entries = nullptr;
  if (MW_SDK_ONVIF_AllocProfiles(count, &entries) != 0) return MW_SDK_ERR_MEMORY_OUT;
  // With zero profiles and a null array this returns common fail rather than an empty list.
  if (reply.Profiles == nullptr) {
    MW_SDK_ONVIF_FreeProfiles(entries, count);
    return MW_SDK_ERR_COMMON_FAIL;
  }
  uint32_t filled = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto& p = reply.Profiles[i];
    // Profiles missing a name, token or fixed flag are skipped, and the filled entries are packed
    // at the front.
    if (p.Name == nullptr || p.token == nullptr || p.fixed == nullptr) continue;
    copy_text(entries[filled].pcName, 64, p.Name, 63);
    copy_text(entries[filled].pcToken, 64, p.token, 63);
    *entries[filled].pu32Fixed = *p.fixed == devsdk_gsoap::true_ ? 1u : 0u;
    ++filled;
  }
  // u32Count is the allocated count, which freeing needs; entries after the filled ones keep empty
  // strings and a zero flag.
  pstList->u32Count = count;
  pstList->pstProfiles = entries;
  return 0;
}

// A nonzero u32Tcp asks for RTP unicast over TCP, zero for UDP. pcUri must hold MW_SDK_URI_LEN
// bytes and is zeroed just before the request, so an error from the request leaves it empty. At
// most 126 characters of the returned URI are copied.
uint32_t MW_SDK_ONVIF_GetStreamUriByToken(UserCB* pstUser, const char* pcToken, uint32_t u32Tcp, char* pcUri) {
  if (pstUser == nullptr || pcToken == nullptr || pcUri == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  SoapCall call;
  const MW_SDK_USER_LOGIN_INFO_S* login = nullptr;
  const char* endpoint = nullptr;
  uint32_t code = prepare(call, pstUser, &login, &endpoint);
  if (code != 0) return code;
  devsdk_gsoap::tt__Transport transport{};
  transport.Protocol = u32Tcp != 0 ? devsdk_gsoap::tt__TransportProtocol__TCP : devsdk_gsoap::tt__TransportProtocol__UDP;
  devsdk_gsoap::tt__StreamSetup setup{};
  setup.Stream = devsdk_gsoap::tt__StreamType__RTP_Unicast;
  setup.Transport = &transport;
  devsdk_gsoap::_trt__GetStreamUri req{};
  req.StreamSetup = &setup;
  req.ProfileToken = context_text(call.get(), 63, pcToken);
  if (req.ProfileToken == nullptr) return MW_SDK_ERR_MEMORY_OUT;
  devsdk_gsoap::_trt__GetStreamUriResponse reply{};
  std::memset(pcUri, 0, MW_SDK_URI_LEN);
  devsdk_gsoap::soap_call___trt__GetStreamUri(call.get(), endpoint, nullptr, &req, &reply);
  code = MW_SDK_ONVIF_GetErr(call.get());
  if (code != 0) return code;
  if (reply.MediaUri != nullptr && reply.MediaUri->Uri != nullptr)
    std::memcpy(pcUri, reply.MediaUri->Uri, strnlen(reply.MediaUri->Uri, 126));
  return 0;
}

// Resolves the stream index to its profile's token and asks for that profile's URI. It then
// rewrites the URI's host to the record's server IP and its port to pstUser->usMediaPort. A link
// mode of 1 asks for TCP; any other value asks for UDP.
uint32_t MW_SDK_ONVIF_GetStreamUri(UserCB* pstUser, uint32_t u32StreamIndex, uint32_t u32LinkMode, char* pcUri) {
  if (pstUser == nullptr || pcUri == nullptr || u32StreamIndex < 1 || u32StreamIndex > 3)
    return MW_SDK_ERR_INPUT_INVALID;
  const char* wanted = kProfileNames[u32StreamIndex - 1];
  MW_SDK_ONVIF_PROFILES_S list{};
  uint32_t code = MW_SDK_ONVIF_GetProfiles(pstUser, &list);
  if (code != 0) return code;
  char token[64] = {};
  bool found = false;
  for (uint32_t i = 0; i < list.u32Count && !found; ++i) {
    if (std::strcmp(list.pstProfiles[i].pcName, wanted) == 0) {
      // The token is copied out because the profile list is freed before the second request.
      copy_text(token, sizeof token, list.pstProfiles[i].pcToken, 62);
      found = true;
    }
  }
  MW_SDK_ONVIF_FreeProfiles(list.pstProfiles, list.u32Count);
  // If no profile has the wanted name, no URI request is made.
  if (!found) return MW_SDK_ERR_NO_PROFILE;
  code = MW_SDK_ONVIF_GetStreamUriByToken(pstUser, token, u32LinkMode == 1 ? 1u : 0u, pcUri);
  if (code != 0) return code;

  // Host: after the scheme's 7 characters up to the first '/' or ':'.
  const MW_SDK_USER_LOGIN_INFO_S* login = MW_SDK_LoginInfo(pstUser);
  // login cannot be null here, because the profile request already found the record.
  char server[65] = {};
  std::memcpy(server, login->szServerIP, sizeof login->szServerIP);
  const std::string uri(pcUri, strnlen(pcUri, MW_SDK_URI_LEN));
  if (uri.size() < 7) return MW_SDK_ERR_INPUT_INVALID;
  const size_t host_end_rel = uri.find_first_of("/:", 7);
  const size_t host_end = host_end_rel == std::string::npos ? uri.size() : host_end_rel;
  if (host_end - 7 >= 64) return MW_SDK_ERR_INPUT_INVALID;
  const std::string host = uri.substr(7, host_end - 7);
  std::string head = uri.substr(0, 7) + (host != server ? std::string(server) : host);
  std::string tail = uri.substr(host_end);
  // Port: replaced by the media port unless a ':' is followed by no '/'
  // within 7 characters (then the URI's own port stays).
  bool rewrite_port = true;
  std::string path;
  // Examples with media port 8554: tail ":554/stream1" has '/' at index 4, so path is "/stream1"
  // and the port becomes 8554. Tail "/s" gets ":8554" put before it. Tail ":5541234" has no '/' in
  // its first 7 characters and is kept as it is.
  if (!tail.empty() && tail[0] == ':') {
    const size_t slash = tail.substr(0, 7).find('/');
    if (slash == std::string::npos) {
      rewrite_port = false;
    } else {
      path = tail.substr(slash);
    }
  } else {
    path = tail;
  }
  std::string out = rewrite_port ? head + ":" + std::to_string(pstUser->usMediaPort) + path : head + tail;
  // Cut to MW_SDK_URI_LEN - 1 so the zeroed buffer keeps its NUL.
  if (out.size() > MW_SDK_URI_LEN - 1) out.resize(MW_SDK_URI_LEN - 1);
  std::memset(pcUri, 0, MW_SDK_URI_LEN);
  std::memcpy(pcUri, out.data(), out.size());
  return 0;
}

}  // extern "C"

namespace {

// Shared frame of the preset calls: a prepared context, the preset profile token in context
// memory, then `send`. A nonzero code from `send` is returned first; otherwise the SOAP error, if
// any, of the request it made.
template <class Send>
uint32_t preset_call(UserCB* pstUser, Send send) {
  if (pstUser == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  SoapCall call;
  const MW_SDK_USER_LOGIN_INFO_S* login = nullptr;
  const char* endpoint = nullptr;
  const uint32_t code = prepare(call, pstUser, &login, &endpoint);
  if (code != 0) return code;
  char* profile = context_text(call.get(), 63, kPresetProfile);
  if (profile == nullptr) return MW_SDK_ERR_MEMORY_OUT;
  const uint32_t r = send(call.get(), endpoint, profile);
  return r != 0 ? r : MW_SDK_ONVIF_GetErr(call.get());
}

}  // namespace

extern "C" {

uint32_t MW_SDK_ONVIF_SetPreset(UserCB* pstUser, uint32_t, const MW_SDK_ONVIF_PRESET_S* pstPreset) {
  if (pstPreset == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  // The index is sent as a preset token such as "5ld", and the name is cut to 67 characters.
  return preset_call(pstUser, [&](struct soap* s, const char* ep, char* profile) -> uint32_t {
    devsdk_gsoap::_tptz__SetPreset req{};
    req.ProfileToken = profile;
    req.PresetToken = preset_token(s, pstPreset->u32Index);
    req.PresetName = context_text(s, 68, pstPreset->szName);
    if (req.PresetToken == nullptr || req.PresetName == nullptr) return MW_SDK_ERR_MEMORY_OUT;
    devsdk_gsoap::_tptz__SetPresetResponse reply{};
    devsdk_gsoap::soap_call___tptz__SetPreset(s, ep, nullptr, &req, &reply);
    return 0;
  });
}

// Sends only the profile token and the preset token built from u32Index.
uint32_t MW_SDK_ONVIF_RemovePreset(UserCB* pstUser, uint32_t, uint32_t u32Index) {
  return preset_call(pstUser, [&](struct soap* s, const char* ep, char* profile) -> uint32_t {
    devsdk_gsoap::_tptz__RemovePreset req{};
    req.ProfileToken = profile;
    req.PresetToken = preset_token(s, u32Index);
    if (req.PresetToken == nullptr) return MW_SDK_ERR_MEMORY_OUT;
    devsdk_gsoap::_tptz__RemovePresetResponse reply{};
    devsdk_gsoap::soap_call___tptz__RemovePreset(s, ep, nullptr, &req, &reply);
    return 0;
  });
}

// Moves to the preset whose token is built from u32Index; e.g. index 2 sends "2ld".
uint32_t MW_SDK_ONVIF_GotoPreset(UserCB* pstUser, uint32_t, uint32_t u32Index) {
  return preset_call(pstUser, [&](struct soap* s, const char* ep, char* profile) -> uint32_t {
    devsdk_gsoap::_tptz__GotoPreset req{};
    req.ProfileToken = profile;
    req.PresetToken = preset_token(s, u32Index);
    if (req.PresetToken == nullptr) return MW_SDK_ERR_MEMORY_OUT;
    devsdk_gsoap::_tptz__GotoPresetResponse reply{};
    devsdk_gsoap::soap_call___tptz__GotoPreset(s, ep, nullptr, &req, &reply);
    return 0;
  });
}

}  // extern "C"

// Matches the subcode exactly. Null gives common fail, "Timeout" gives the timeout code, and an
// unknown subcode gives common fail.
uint32_t MW_SDK_OnvifFaultToCode(const char* pcText) {
  if (pcText == nullptr || pcText[0] == '\0') return MW_SDK_ERR_COMMON_FAIL;  // "[no reason]"
  for (const auto& row : kOnvifFaults)
    if (std::strcmp(row.subcode, pcText) == 0) return onvif_number_to_code(row.number);
  return std::strcmp(pcText, "Timeout") == 0 ? MW_SDK_ERR_TIMEOUT : MW_SDK_ERR_COMMON_FAIL;
}
