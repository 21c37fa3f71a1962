/*
 * Decodes the JSON envelope of YAPI replies, and builds and reads the Digest header lines used at
 * login. ParseResponse finds the first brace and parses from there, letting text follow the
 * object, then reads the status. On success, wrong password or lock it hands back the CreatedID
 * and Data members, and the whole document when asked. ParseDigestChallenge pulls realm and nonce
 * from a challenge line. MakeDigestAuthorization combines them with the user's credentials and the
 * URI into the answering header line.
 */
#include "vmssdk/sdk/yapi/yapi_protocol.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "vmssdk/sdk/base/common_func.h"
#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/src/vms_util.h"

namespace ns_NetSDK {

namespace {

// Longest Authorization line returned; longer lines are cut to exactly this many characters, so a
// 2000-character user name gives a 1023-character line.
constexpr size_t kDigestLineMax = 1023;

std::string Md5Hex(const std::string& text) {
  // Room for 32 hex digits plus the terminator; zeroed so the conversion to std::string stops at
  // the end of the digest.
  char hex[33] = {};
  MD5HexDigest(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()), hex);
  return hex;
}

}  // namespace

int32_t ParseResponse(const char* text, cJSON** created_id, cJSON** data, cJSON** root) {
  if (!text) {
    VMS_LOG(4, "Invalid param.");
    return kYapiInvalidParam;
  }
  const char* open = std::strchr(text, '{');
  cJSON* doc = nullptr;
  // Parsing starts at the first '{' so a status line and headers are skipped; the last argument
  // lets trailing text after the object pass, as in a body followed by " trailing".
  if (open && std::strchr(text, '}')) doc = cJSON_ParseWithOpts(open, nullptr, 0);
  if (!doc) {
    VMS_LOG(4, "Failed to decode response message.");
    return kYapiBadReply;
  }
  // cJSON_GetObjectItem matches names without regard to case, so "response", "statuscode",
  // "createdid" and "data" are accepted too.
  const cJSON* response = cJSON_GetObjectItem(doc, "Response");
  if (!response) {
    cJSON_Delete(doc);
    return kYapiBadReply;
  }
  // Stays -1 when the status is missing or not readable as an integer, and that -1 is then the
  // result.
  int32_t code = -1;
  GetJsonItemInt(response, "StatusCode", code);
  if (code != 0) {
    // The detailed code replaces the status code only when it is one: a text
    // that reads as 0 must not turn a refusal into success without data.
    int32_t detail = 0;
    if (GetJsonItemInt(response, "StatusString", detail) == 0 && detail != 0) code = detail;
    // Wrong password and lock still carry useful Data, so they go on to extraction and return
    // their code with it; StatusCode 1 with StatusString "11201" ends as 11201 plus Data. Every
    // other non-zero code frees the document and hands nothing out.
    if (code != kYapiWrongPassword && code != kYapiLocked) {
      cJSON_Delete(doc);
      return code;
    }
  }
  cJSON* created = cJSON_GetObjectItem(response, "CreatedID");
  if (!created) {
    VMS_LOG(4, "Get CreatedID failed.");
    cJSON_Delete(doc);
    return kYapiBadReply;
  }
  cJSON* payload = cJSON_GetObjectItem(response, "Data");
  if (!payload) {
    VMS_LOG(4, "Get Data failed.");
    cJSON_Delete(doc);
    return kYapiBadReply;
  }
  // Both pointers refer into doc; when root is given the caller takes doc and must release it with
  // cJSON_Delete, which also ends the life of these two pointers.
  if (created_id) *created_id = created;
  if (data) *data = payload;
  if (root) {
    *root = doc;
  } else {
    cJSON_Delete(doc);
  }
  return code;
}

std::string MakeDigestAuthorization(const std::string& user, const std::string& password,
                                    const std::string& realm, const std::string& nonce, const std::string& uri) {
  // Digest without qop: HA1 hashes user:realm:password, HA2 hashes the fixed method PUT with the
  // URI, and the response hashes HA1:nonce:HA2.
  const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = Md5Hex("PUT:" + uri);
  const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + ha2);
  std::string line = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                     "\", uri=\"" + uri + "\", response=\"" + response + "\"";
  if (line.size() > kDigestLineMax) line.resize(kDigestLineMax);
  return line;
}

bool ParseDigestChallenge(const std::string& line, std::string& realm, std::string& nonce) {
  size_t pos = line.find("Digest");
  if (pos == std::string::npos) return false;
  // Skips the six letters of "Digest"; the search is case-sensitive, so a "Basic" challenge
  // returns false.
  pos += 6;
  bool have_realm = false;
  std::string got_realm, got_nonce;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == ',')) ++pos;
    const size_t eq = line.find('=', pos);
    // A tail without '=' ends parsing; after realm="unterminated, nonce=" the leftover x" stops
    // the loop with no nonce found.
    if (eq == std::string::npos) break;
    std::string key = line.substr(pos, eq - pos);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    pos = eq + 1;
    std::string value;
    // A quoted value runs to the next quote, so commas inside it survive, as in realm="with,
    // comma"; an unquoted one ends at a comma, space, CR or LF.
    if (pos < line.size() && line[pos] == '"') {
      const size_t close = line.find('"', pos + 1);
      if (close == std::string::npos) break;  // an unterminated value is no value
      value = line.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else {
      const size_t end = line.find_first_of(", \r\n", pos);
      value = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? line.size() : end;
    }
    // Keys compare without case, and a later repeat of a key overwrites the earlier value.
    if (strcasecmp(key.c_str(), "realm") == 0) {
      got_realm = value;
      have_realm = true;
    } else if (strcasecmp(key.c_str(), "nonce") == 0) {
      got_nonce = value;
    }
  }
  // Outputs are written only on success, so a false return leaves realm and nonce as they were; a
  // challenge without a nonce yields an empty one.
  if (!have_realm) return false;
  realm = got_realm;
  nonce = got_nonce;
  return true;
}

}  // namespace ns_NetSDK
