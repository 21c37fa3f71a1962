// Where a VMS registered under a name is now: the DDNS service's
// "GetDevInfo" lookup, sent by the VMS SDK's own HTTP client.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace ns_NetSDK {

// The word sent as "u" and hashed into "p": "zenddns", or
// $PELORA_VMS_DDNS_WORD when set.
std::string DDNSServiceWord();

// POSTs {"t":"GetDevInfo","n":name,"u":word,"p":md5(word+name cut to 63)} to
// `url`. 0 with `ip` and `port` (the first field of "np") set; else -1 (no
// transfer, unknown result, "ip" or "np" not text), 5, 20, 19, 34 or 104.
int32_t CloudGetDDNSInfo(const std::string& url, const std::string& name, std::string& ip, uint16_t& port);

// {"result", "data"} at the first '{' of `reply`. 0 with `root` to free and
// `data` inside it; 5 no text, 20 no JSON object or (with `want_data`) no
// "data", else the non-zero "result" as an SDK code.
int32_t CloudDecodeResponse(const char* reply, bool want_data, cJSON** data, cJSON** root);

}  // namespace ns_NetSDK
