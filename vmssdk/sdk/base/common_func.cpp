#include "vmssdk/sdk/base/common_func.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vmssdk/sdk/src/survms_log.h"
#include "player/rm/rm_shared.h"

namespace ns_NetSDK {

namespace {

const cJSON* member(const cJSON* parent, const char* name) {
  if (!parent || !name) return nullptr;
  return cJSON_GetObjectItem(parent, name);  // ignores letter case
}

}  // namespace

int32_t SafeAtoi(const char* text) {
  if (!text) return 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int GetJsonItemString(const cJSON* parent, const char* name, std::string& out) {
  const cJSON* item = member(parent, name);
  if (!item) {
    VMS_LOG(4, "get item %s failed", name ? name : "(null)");
    return -1;
  }
  if (!cJSON_IsString(item)) {
    VMS_LOG(4, "Unknown json type : %d", item->type);
    return -1;
  }
  if (!item->valuestring) {
    VMS_LOG(4, "Item->valuestring is NULL");
    return -1;
  }
  out = item->valuestring;
  return 0;
}

int GetJsonItemToBuffer(const cJSON* parent, const char* name, char* buf, size_t size) {
  std::string text;
  if (GetJsonItemString(parent, name, text) != 0) return -1;
  if (buf && size > 0) std::snprintf(buf, size, "%s", text.c_str());
  return 0;
}

namespace {

// The integer readers: a text member by its leading decimal digits (32-bit,
// widened), a number member through `from_number`.
template <class T, class FromNumber>
int read_integer(const cJSON* parent, const char* name, T& out, FromNumber from_number) {
  const cJSON* item = member(parent, name);
  if (!item) {
    VMS_LOG(4, "get item %s fail", name ? name : "(null)");
    return -1;
  }
  if (cJSON_IsString(item)) {
    if (!item->valuestring) {
      VMS_LOG(4, "item->valuestring is NULL");
      return -1;
    }
    out = SafeAtoi(item->valuestring);
    return 0;
  }
  if (cJSON_IsNumber(item)) {
    out = from_number(item);
    return 0;
  }
  VMS_LOG(4, "unknown json type %d", item->type);
  return -1;
}

}  // namespace

int GetJsonItemInt(const cJSON* parent, const char* name, int32_t& out) {
  // cJSON saturates the integer value.
  return read_integer(parent, name, out, [](const cJSON* item) -> int32_t { return item->valueint; });
}

int GetJsonItemInt64(const cJSON* parent, const char* name, int64_t& out) {
  return read_integer(parent, name, out, [](const cJSON* item) -> int64_t {
    const double d = item->valuedouble;
    // Out-of-range doubles (and NaN) would make the conversion undefined.
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
  });
}

uint32_t GetJsonValueUInt(const cJSON* item) {
  if (!item) return 0;
  char* text = cJSON_Print(item);
  if (!text) return 0;
  uint32_t v = 0;
  if (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == ' ' || text[0] == '+' || text[0] == '-')
    v = static_cast<uint32_t>(std::strtoull(text, nullptr, 10));
  cJSON_free(text);
  return v;
}

int GetJsonItemBool(const cJSON* parent, const char* name, bool& out) {
  const cJSON* item = member(parent, name);
  if (!item) {
    VMS_LOG(4, "get item %s fail", name ? name : "(null)");
    return -1;
  }
  out = GetJsonValueUInt(item) != 0;
  return 0;
}

bool IsIPAddress(const char* text) {
  if (!text) return false;
  in_addr a{};
  if (inet_aton(text, &a) == 0) return false;
  // Printed back and converted again, as the dotted form is what callers use.
  char dotted[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, dotted, sizeof dotted)) return false;
  in_addr b{};
  if (inet_aton(dotted, &b) == 0) return false;
  return b.s_addr != htonl(INADDR_ANY) && b.s_addr != htonl(INADDR_BROADCAST);
}

int GetLocalIPAddress(const char* server, uint16_t port, std::string& local) {
  if (!server) return -1;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(server);
  // A datagram connect sends nothing; it only fixes the route.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in me{};
  socklen_t len = sizeof me;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &me.sin_addr, dotted, sizeof dotted);
  if (std::strcmp(dotted, "0.0.0.0") == 0) {
    VMS_LOG(4, "Get local ip address failed.");
    return -1;
  }
  local = dotted;
  return 0;
}

void AddUserToRtspUrl(const char* user, const char* password, std::string& url) {
  if (url.size() < 7) return;
  url = "rtsp://" + pelora::rm::percent_encode(user ? user : "") + ":" + pelora::rm::percent_encode(password ? password : "") +
        "@" + url.substr(7);
}

}  // namespace ns_NetSDK
