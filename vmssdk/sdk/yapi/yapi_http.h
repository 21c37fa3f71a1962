// The blocking HTTP operations every YAPI request and the DDNS lookup go
// through: one libcurl easy handle per call, nothing reused. Each returns 0
// when the transfer completed, whatever HTTP status the server answered, and
// -1 when it could not be made (no connection, time-out, write error).
//
// Time limits (10 s to connect, 10 s in all) read the process clock, so tests
// drive them; libcurl's progress callback looks at it about once a second even
// while the peer is silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ns_NetSDK {

constexpr int64_t kHttpConnectTimeoutMs = 10000;
constexpr int64_t kHttpTotalTimeoutMs = 10000;
// A reply larger than this ends the transfer with a write error.
constexpr size_t kHttpMaxReplyBytes = 8u << 20;
// The challenge line kept by the header callback, at most this less one byte.
constexpr size_t kChallengeBufferSize = 1024;

int32_t HttpGet(const std::string& url, const std::string& header, std::string& reply);
int32_t HttpPost(const std::string& url, const std::string& body, std::string& reply);
// `reply`: the last challenge line, then the reply's header lines and body.
int32_t HttpPostCapture(const std::string& url, const std::string& header, const std::string& body,
                        std::string& reply);
// Sends " " and keeps only the last "WWW-Authenticate: Digest realm" header
// line (empty when none came); the reply body is dropped.
int32_t HttpPutChallenge(const std::string& url, const std::string& header, std::string& challenge);
int32_t HttpPut(const std::string& url, const std::string& header, const std::string& body, std::string& reply);
int32_t HttpDelete(const std::string& url, const std::string& header, const std::string& body,
                   std::string& reply);

// libcurl callbacks, given here so their rules can be checked alone.
// Appends to the std::string `target`; 0 (a write error) without target or
// data, or once the reply would pass kHttpMaxReplyBytes.
size_t HttpWriteCallBack(char* data, size_t size, size_t count, void* target);
// Keeps the line in the kChallengeBufferSize-byte `buffer` when it contains
// "WWW-Authenticate: Digest realm"; always takes the whole line.
size_t HttpHeaderCallBack(char* line, size_t size, size_t count, void* buffer);

}  // namespace ns_NetSDK
