// What every YAPI request shares: the response envelope decoder, the login's
// Digest line, the session's nonce line and the reading of a challenge.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace ns_NetSDK {

// Result codes of the YAPI layer.
constexpr int32_t kYapiOk = 0;
constexpr int32_t kYapiInvalidParam = 102;
constexpr int32_t kYapiNoChallenge = 200;  // also: no local address
constexpr int32_t kYapiBadReply = 202;
constexpr int32_t kYapiWrongPassword = 11201;
constexpr int32_t kYapiLocked = 11211;

// Decodes {"Response": {"StatusCode", "StatusString", "CreatedID", "Data"}}
// found at the first '{' of `text` (header lines before it are skipped).
// On 0, 11201 and 11211 `root` receives the document (the caller frees it
// with cJSON_Delete) and the other two point into it; on any other result
// nothing is handed out. Codes: 102 no text, 202 no envelope, else the
// server's detailed code ("StatusString" when it reads as a non-zero number,
// else "StatusCode"; -1 without a readable "StatusCode").
int32_t ParseResponse(const char* text, cJSON** created_id, cJSON** data, cJSON** root);

// `Authorization: Digest username=.., realm=.., nonce=.., uri=.., response=..`
// for a PUT of `uri` (Digest without qop; the URI is the whole login URL).
std::string MakeDigestAuthorization(const std::string& user, const std::string& password,
                                    const std::string& realm, const std::string& nonce, const std::string& uri);

// realm and nonce of a "WWW-Authenticate: Digest ..." line: quoted parameters
// in any order and of any length. False when the line carries no realm.
bool ParseDigestChallenge(const std::string& line, std::string& realm, std::string& nonce);

}  // namespace ns_NetSDK
