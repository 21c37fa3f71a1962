// Common functions of the VMS SDK: typed readers of members of parsed JSON
// objects (member names ignore letter case), the credential insertion of RTSP
// URLs, the IPv4 address test and the local address towards a server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct cJSON;

namespace ns_NetSDK {

// Each reader returns 0, or -1 (logged) leaving the output unchanged.
int GetJsonItemString(const cJSON* parent, const char* name, std::string& out);
int GetJsonItemToBuffer(const cJSON* parent, const char* name, char* buf, size_t size);
int GetJsonItemInt(const cJSON* parent, const char* name, int32_t& out);
int GetJsonItemInt64(const cJSON* parent, const char* name, int64_t& out);
int GetJsonItemBool(const cJSON* parent, const char* name, bool& out);
// The item printed as JSON and read as an unsigned decimal number (low 32
// bits); 0 for a null item, a literal or a quoted text.
uint32_t GetJsonValueUInt(const cJSON* item);

// Leading decimal digits after optional white space and sign; 0 for none or
// a null text; saturates at the 32-bit limits.
int32_t SafeAtoi(const char* text);

// An IPv4 address in inet_addr's forms (a.b.c.d, a.b.c, a.b, a), neither
// 0.0.0.0 nor 255.255.255.255.
bool IsIPAddress(const char* text);

// The local IPv4 address on the route to server:port; 0 or -1.
int GetLocalIPAddress(const char* server, uint16_t port, std::string& local);

// Replaces the first seven characters of `url` ("rtsp://") by
// "rtsp://user:password@". User and password are percent-encoded (the RTSP
// client decodes them), so ':', '@' and '/' in them keep the URL sound. A URL
// shorter than seven characters is left as it is.
void AddUserToRtspUrl(const char* user, const char* password, std::string& url);

}  // namespace ns_NetSDK
